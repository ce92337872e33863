// A fresh process and a legacy device whose feature file says which version of it a store read,
// so that a test can tell a rebuilt store from the first one by its contents alone.
#ifndef OVEL_TESTS_STORE_VERSIONED_DEVICE_H
#define OVEL_TESTS_STORE_VERSIONED_DEVICE_H

#include <gtest/gtest.h>

#include <string>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"

namespace ovel::testing {

class VersionedDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProcessState();
        WriteVersion("1");
    }
    void TearDown() override { ResetProcessState(); }

    void WriteVersion(const std::string& version) const {
        device_.Write(
            "/system/csc/cscfeature.xml",
            "<?xml version=\"1.0\"?>\n<FeatureSet><Version>" + version +
                "</Version><Tag>plain</Tag><Tag network=\"310\">net</Tag></FeatureSet>\n");
    }

    static std::string Version(OvelNativeFeature* store) { return store->getString("Version"); }

    DeviceTree device_;
};

}  // namespace ovel::testing

#endif  // OVEL_TESTS_STORE_VERSIONED_DEVICE_H
