// Locks that record the process holding them: waited for while a thread of this process holds
// them, taken over in a child forked while a process it descends from held them, also when that
// child was forked by a signal handler that interrupted a thread waiting for the lock.
#include "base/fork_safe_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/process_identity.h"
#include "support/child_process.h"
#include "support/instrumentation.h"

namespace {

using ovel::base::ForkSafeLock;
using ovel::base::ForkSafeMutex;
using ovel::base::ThisProcess;
using ovel::testing::ChildOutcome;
using ovel::testing::RunInChild;
using ovel::testing::WaitWithDeadline;
using Taken = ForkSafeMutex::Taken;

TEST(ForkSafeMutex, WaitsForAThreadOfThisProcess) {
    ForkSafeMutex mutex;
    ASSERT_EQ(mutex.Lock(), Taken::kFree);
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        mutex.Unlock();
    });
    EXPECT_EQ(mutex.TryLock(), Taken::kNo) << "a lock of this process is never taken over";
    EXPECT_FALSE(mutex.HeldByAnAncestor());
    EXPECT_EQ(mutex.Lock(), Taken::kFree);
    EXPECT_TRUE(released.load());
    mutex.Unlock();
    holder.join();
}

TEST(ForkSafeMutex, TryLockTakesAFreeLockAndLeavesAHeldOne) {
    ForkSafeMutex mutex;
    {
        ForkSafeLock lock(mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns());
        EXPECT_FALSE(lock.inherited());
        ForkSafeLock again(mutex, std::try_to_lock);
        EXPECT_FALSE(again.owns());
    }  // `again`, which does not own it, must not release it before `lock` goes
    ForkSafeLock after(mutex, std::try_to_lock);
    EXPECT_TRUE(after.owns());
}

TEST(ForkSafeMutex, ChildTakesOverALockHeldInItsParent) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    ForkSafeMutex mutex;
    ASSERT_EQ(mutex.Lock(), Taken::kFree);
    const ChildOutcome outcome = RunInChild(10, [&] {
        alarm(5);
        if (!mutex.HeldByAnAncestor()) return 1;
        if (mutex.Lock() != Taken::kTakenOver) return 2;  // the caller learns it
        mutex.Unlock();
        return mutex.Lock() == Taken::kFree ? 0 : 3;  // then an ordinary lock of this process
    });
    mutex.Unlock();
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

// A grandchild made by _Fork(), which runs no fork handlers, of a child that never took the lock.
TEST(ForkSafeMutex, GrandchildOfForkWithoutHandlersTakesOver) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    ForkSafeMutex mutex;
    ASSERT_EQ(mutex.Lock(), Taken::kFree);
    const ChildOutcome outcome = RunInChild(10, [&] {
        const uint64_t child = ThisProcess();
        const pid_t pid = _Fork();
        if (pid == 0) {
            alarm(5);
            _exit(ThisProcess() != child && mutex.Lock() == Taken::kTakenOver ? 0 : 1);
        }
        return ovel::testing::WaitWithDeadline(pid, 8).Succeeded() ? 0 : 1;
    });
    mutex.Unlock();
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

// A thread waits for a lock that another thread holds; a signal handler on the waiting thread
// forks. In the child that thread goes on waiting, for a holder that is not there.
std::atomic<pid_t> forked_by_handler{0};
void ForkFromHandler(int) {
    const pid_t pid = fork();
    if (pid != 0) forked_by_handler.store(pid);  // -1 when the fork failed
}

TEST(ForkSafeMutex, ChildForkedByASignalHandlerOfAWaitingThreadTakesOver) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizers' runtimes do not fork in a handler";
    static ForkSafeMutex mutex;
    ASSERT_EQ(mutex.Lock(), Taken::kFree);
    struct sigaction action = {};
    action.sa_handler = ForkFromHandler;
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    forked_by_handler = 0;
    const pid_t parent = getpid();
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        mutex.Lock();
        if (getpid() != parent) _exit(0);  // the child took it over: done
        mutex.Unlock();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside Lock()
    pthread_kill(waiter.native_handle(), SIGUSR1);
    while (forked_by_handler.load() == 0) std::this_thread::yield();  // the handler runs at once
    const ChildOutcome outcome = WaitWithDeadline(forked_by_handler.load(), 5);  // -1: not forked
    mutex.Unlock();
    waiter.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

}  // namespace
