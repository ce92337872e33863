// What getInstance() takes over from its last read of the properties while the property serial
// says that nothing changed: never an id that was superseded before the call began, whichever
// step a publishing thread is stopped at, however many changes the serial has counted, and
// never a network name id buffer that differs from its property.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "platform/host_properties.h"
#include "process/network_ids.h"
#include "support/device_tree.h"

namespace {

using ovel::process::PublicationStep;
using ovel::testing::DeviceTree;
using ovel::testing::ResetProcessState;

class PropertyShortcut : public ::testing::Test {
  protected:
    void SetUp() override {
        device_.Write("/system/csc/cscfeature.xml",
                      "<?xml version=\"1.0\"?>\n<F><Id n=\"A\">a</Id><Id n=\"K\">k</Id></F>\n");
        ResetProcessState();
    }
    void TearDown() override {
        ovel::process::publication_pause_for_testing = nullptr;
        ResetProcessState();
    }

    DeviceTree device_;
};

// A publishing thread stopped at a step of the test's choice until the test lets it go on.
std::atomic<int> stop_at{-1};     // the step it stops at next, -1 none
std::atomic<int> stopped_at{-1};  // the step it is stopped at, -1 running
std::thread::id publishing_thread;
void StopThePublisher(PublicationStep step) {
    if (std::this_thread::get_id() != publishing_thread) return;
    if (static_cast<int>(step) != stop_at.load()) return;
    stopped_at = static_cast<int>(step);
    while (stop_at.load() == static_cast<int>(step)) std::this_thread::yield();
    stopped_at = -1;
}
void WaitUntilStoppedAt(PublicationStep step) {
    while (stopped_at.load() != static_cast<int>(step)) std::this_thread::yield();
}

// The publisher reads "K" and stops; the property goes back to "A" and a query reads it; the
// publisher then publishes its "K" and stops again before its last step. Every C query begun now
// must answer for "A", the property since before it began. (A member query answers with the ids
// as published, which are the stopped publisher's until it goes on.)
TEST_F(PropertyShortcut, AnIdSupersededBeforeTheQueryBeganIsNeverTheAnswer) {
    property_set("ril.NwNmId", "A");
    ASSERT_STREQ(OvelNativeFeature_getString("Id"), "a");
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    property_set("ril.NwNmId", "K");
    ovel::process::publication_pause_for_testing = StopThePublisher;
    stop_at = static_cast<int>(PublicationStep::kRead);
    std::thread publisher([] {
        publishing_thread = std::this_thread::get_id();
        getNwNmID();
    });
    WaitUntilStoppedAt(PublicationStep::kRead);
    property_set("ril.NwNmId", "A");
    EXPECT_STREQ(OvelNativeFeature_getString("Id"), "a");
    stop_at = static_cast<int>(PublicationStep::kWritten);
    WaitUntilStoppedAt(PublicationStep::kWritten);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(OvelNativeFeature_getString("Id"), "a") << "query " << i;
        EXPECT_STREQ(OvelNativeFeature_getStringForSlot(0, "Id"), "a") << "query " << i;
    }
    stop_at = -1;
    publisher.join();
    // Once the publisher is done, what it leaves published is the property as it is then.
    EXPECT_STREQ(sNwNmID, "A");
    EXPECT_STREQ(store->getString("Id"), "a");
    EXPECT_STREQ(OvelNativeFeature_getString("Id"), "a");
    EXPECT_STREQ(OvelNativeFeature::getInstance()->getString("Id"), "a");
    EXPECT_STREQ(sNwNmID, "A");
}

// 2^32 changes with no query between bring a 32-bit serial back to the value the last query
// read: the change among them must still be seen.
TEST_F(PropertyShortcut, TheSerialNeverComesBackToAValueAQueryRead) {
    property_set("ril.NwNmId", "A");
    ASSERT_STREQ(OvelNativeFeature_getString("Id"), "a");
    ovel::platform::HostPropertyStore().SkipChangesForTesting((uint64_t{1} << 32) - 1);
    property_set("ril.NwNmId", "K");
    EXPECT_STREQ(OvelNativeFeature_getString("Id"), "k");
    EXPECT_STREQ(sNwNmID, "K");
}

// Every getInstance() leaves sNwNmID and sNwNmID2 as their properties are, also when nothing
// changed since the last call; the queries never answer with what a caller wrote there.
TEST_F(PropertyShortcut, EveryCallPutsTheIdBuffersRightWhereACallerWroteOverThem) {
    property_set("ril.NwNmId", "A");
    property_set("ril.NwNmId2", "K");
    ASSERT_STREQ(OvelNativeFeature_getString("Id"), "a");
    std::strcpy(sNwNmID, "Z");
    std::strcpy(sNwNmID2, "");
    EXPECT_STREQ(OvelNativeFeature::getInstance()->getString("Id"), "a");
    EXPECT_STREQ(sNwNmID, "A");
    EXPECT_STREQ(sNwNmID2, "K");
    std::strcpy(sNwNmID, "K");
    EXPECT_STREQ(OvelNativeFeature_getString("Id"), "a");
    EXPECT_STREQ(sNwNmID, "A");
}

}  // namespace
