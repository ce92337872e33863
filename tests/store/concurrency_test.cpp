// getInstance() from many threads at once: one store, one rebuild. Also run under ThreadSanitizer
// (see .ci/run), which must report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OvelNativeFeature.h"
#include "store/versioned_device.h"
#include "support/device_tree.h"

namespace {

using ovel::testing::DeviceTree;
using ovel::testing::ResetProcessState;
using ovel::testing::SetProperty;

constexpr int kThreads = 16;

// Runs `call` on kThreads threads that are released together once all of them have started,
// and returns what each call gave.
template <typename Call>
auto RunAtOnce(Call call) -> std::vector<decltype(call())> {
    std::vector<decltype(call())> results(kThreads);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            results[i] = call();
        });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
}

class Concurrency : public ovel::testing::VersionedDevice {
  protected:
    // `round` on a fresh process state, several times: without the lock, an overlap of two
    // builds is a matter of timing.
    template <typename Round>
    static void InRounds(Round round) {
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE("round " + std::to_string(i));
            ResetProcessState();
            round();
        }
    }

    // getInstance() on every thread at once, and every thread got the store that is now the
    // shared one.
    static void ExpectAllGotTheSharedStore() {
        const std::vector<OvelNativeFeature*> stores =
            RunAtOnce([] { return OvelNativeFeature::getInstance(); });
        ASSERT_NE(OvelNativeFeature::_instance, nullptr);
        for (OvelNativeFeature* store : stores) EXPECT_EQ(store, OvelNativeFeature::_instance);
    }
};

TEST_F(Concurrency, FirstCallsBuildOneStore) {
    InRounds([] {
        SetProperty("ril.NwNmId", "310");
        ExpectAllGotTheSharedStore();
        EXPECT_FALSE(bReloadFeature);
        EXPECT_STREQ(sNwNmID, "310");
        EXPECT_EQ(Version(OvelNativeFeature::_instance), "1");
    });
}

TEST_F(Concurrency, FirstCallsWhenDoneBuildOneFinalStore) {
    InRounds([] {
        SetProperty("mdc.set_partnerid", "done");
        ExpectAllGotTheSharedStore();
        EXPECT_TRUE(bReloadFeature);
    });
}

// Each thread sees "done": the first one through rebuilds, and the others answer from the store
// it replaces meanwhile, or from the new one once it is published; never from a third store,
// which a second rebuild would make.
TEST_F(Concurrency, DoneRebuildsOnceWhileOthersAnswerFromTheOldStore) {
    InRounds([this] {
        WriteVersion("1");
        OvelNativeFeature* first = OvelNativeFeature::getInstance();
        ASSERT_EQ(Version(first), "1");
        WriteVersion("2");
        SetProperty("mdc.set_partnerid", "done");
        const std::vector<OvelNativeFeature*> stores =
            RunAtOnce([] { return OvelNativeFeature::getInstance(); });
        OvelNativeFeature* rebuilt = OvelNativeFeature::_instance;
        ASSERT_NE(rebuilt, first);
        for (OvelNativeFeature* store : stores) EXPECT_TRUE(store == first || store == rebuilt);
        EXPECT_TRUE(bReloadFeature);
        EXPECT_EQ(Version(rebuilt), "2");
        EXPECT_EQ(OvelNativeFeature::getInstance(), rebuilt);
    });
}

// Once the store is final no call can rebuild it, so C callers may query from many threads.
TEST_F(Concurrency, CEntryPointsOnFinalStore) {
    SetProperty("mdc.set_partnerid", "done");
    SetProperty("ril.NwNmId", "310");
    ASSERT_NE(OvelNativeFeature::getInstance(), nullptr);
    // int, not bool: the threads write their results side by side.
    const std::vector<int> answers = RunAtOnce([] {
        int right = 1;
        for (int i = 0; i < 200; ++i) {
            right = right && std::string(OvelNativeFeature_getString("Tag")) == "net" &&
                    OvelNativeFeature_getInteger("Version") == 1 &&
                    OvelNativeFeature_getEnableStatusWithDefault("Absent", 1) == 1;
        }
        return right;
    });
    for (int right : answers) EXPECT_EQ(right, 1);
}

}  // namespace
