// Locks that record the process holding them: waited for while a thread of this process holds
// them, taken over in a child forked while its parent held them, also when the recorded holder
// bears the child's own process id (an id reused after the process that held the lock ended).
#include "base/fork_safe_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/instrumentation.h"

namespace {

using ovel::base::ForkGeneration;
using ovel::base::ForkSafeMutex;
using ovel::base::ProcessToken;
using ovel::base::ProcessTokenOf;
using ovel::testing::ChildOutcome;
using ovel::testing::RunInChild;

TEST(ForkSafeMutex, WaitsForAThreadOfThisProcess) {
    ForkSafeMutex mutex;
    ASSERT_FALSE(mutex.Lock());
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        mutex.Unlock();
    });
    EXPECT_TRUE(mutex.HeldInThisProcess());
    EXPECT_FALSE(mutex.Lock()) << "a lock of this process is never taken over";
    EXPECT_TRUE(released.load());
    mutex.Unlock();
    holder.join();
    EXPECT_FALSE(mutex.HeldInThisProcess());
}

TEST(ForkSafeMutex, ChildTakesOverALockHeldInItsParent) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    ForkSafeMutex mutex;
    ASSERT_FALSE(mutex.Lock());
    const ChildOutcome outcome = RunInChild(10, [&] {
        alarm(5);
        if (mutex.HeldInThisProcess()) return 1;
        if (!mutex.Lock()) return 2;  // taken over: the caller learns it
        mutex.Unlock();
        return mutex.Lock() ? 3 : 0;  // then an ordinary lock of this process
    });
    mutex.Unlock();
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

// A grandchild that got the process id of an ancestor which held the lock when the grandchild's
// parent was forked, and has ended since, finds that ancestor's token with its own process id. The
// test writes that token itself, since process ids cannot be chosen.
TEST(ForkSafeMutex, HolderWithThisProcessIdFromAnotherGenerationIsTakenOver) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    ForkSafeMutex mutex;
    (void)ProcessToken();  // as any lock of the library does before it records a holder
    const uint32_t generation = ForkGeneration();
    const ChildOutcome outcome = RunInChild(10, [&] {
        alarm(5);
        if (ForkGeneration() == generation) return 1;  // the fork did not count
        mutex.HoldForTesting(ProcessTokenOf(getpid(), generation));
        if (mutex.HeldInThisProcess()) return 2;
        return mutex.Lock() ? 0 : 3;
    });
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

}  // namespace
