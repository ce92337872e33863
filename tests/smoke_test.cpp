/*
 * Loads a plain and an encoded feature file from a device tree into one store, then reads a flag
 * from the first and a number from the second.
 */
#include <gtest/gtest.h>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"

TEST(Smoke, LegacyDeviceAnswers) {
    ovel::testing::ResetProcessState();
    ovel::testing::DeviceTree device;
    device.Write("/system/csc/cscfeature.xml",
                 "<?xml version=\"1.0\"?>\n<Feature><A>TRUE</A><B x=\"y\">1</B></Feature>");
    device.WriteEncoded("/system/csc/cscfeature_network.xml",
                        "<?xml version=\"1.0\"?>\n<F><N id=\"7\">42</N></F>");
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->getEnableStatus("A"));
    // The key is the element name, a comma and the attribute's value.
    EXPECT_EQ(store->getInteger("N,7"), 42);
    ovel::testing::ResetProcessState();
}
