// A lock that a child forked at any moment can take: it records which process holds it, and a
// child that finds it held by a process it was forked from takes it over, since the holding
// thread does not exist there. No lock is held across fork() and no fork handler is needed, so
// the library never makes a fork wait and never waits on another library's handlers
// (docs/fork-safety.md).
#ifndef OVEL_BASE_FORK_SAFE_MUTEX_H
#define OVEL_BASE_FORK_SAFE_MUTEX_H

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/process_identity.h"

namespace ovel::base {

// For namespace scope: constant-initialised, never destroyed. Not recursive. A waiting thread
// yields, then sleeps briefly: the locks guard a short rewrite or the build of a store, for which
// a millisecond more does not count.
class ForkSafeMutex {
  public:
    constexpr ForkSafeMutex() = default;
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    enum class Taken {
        kNo,         // another thread of this process holds it (TryLock() only)
        kFree,       // it was free
        kTakenOver,  // a process this one was forked from held it: what it guards may be half
                     // changed, and the caller finishes or redoes that
    };

    // Takes the lock, waiting while another thread of this process holds it.
    Taken Lock() {
        for (unsigned round = 0;; ++round) {
            const Taken taken = TryLock();
            if (taken != Taken::kNo) return taken;
            Pause(round);
        }
    }

    // Takes the lock unless another thread of this process holds it. The process is asked anew at
    // every attempt: a waiting thread may find itself in a child that a signal handler forked.
    Taken TryLock() {
        const uint64_t self = ThisProcess();
        uint64_t seen = 0;
        while (!holder_.compare_exchange_weak(seen, self, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
            if (seen == self) return Taken::kNo;
        }
        return seen == 0 ? Taken::kFree : Taken::kTakenOver;
    }

    void Unlock() { holder_.store(0, std::memory_order_release); }

    // true when a process this one was forked from held the lock when it forked.
    bool HeldByAnAncestor() const {
        const uint64_t holder = holder_.load(std::memory_order_relaxed);
        return holder != 0 && holder != ThisProcess();
    }

    // For tests: records `process` as the holder, as a thread of that process would.
    void HoldForTesting(uint64_t process) { holder_.store(process, std::memory_order_release); }

  private:
    static void Pause(unsigned round) {
        if (round < 64) {
            sched_yield();
            return;
        }
        // 50 us, doubling up to 1.6 ms.
        const unsigned shift = round - 64 < 5 ? round - 64 : 5;
        const timespec pause = {0, 50'000L << shift};
        nanosleep(&pause, nullptr);
    }

    std::atomic<uint64_t> holder_{0};  // ThisProcess() of the holder, 0 when free
};

// Holds a ForkSafeMutex for a scope: waits for it, or with std::try_to_lock only takes it if no
// other thread of this process holds it.
class ForkSafeLock {
  public:
    explicit ForkSafeLock(ForkSafeMutex& mutex) : mutex_(mutex), taken_(mutex.Lock()) {}
    ForkSafeLock(ForkSafeMutex& mutex, std::try_to_lock_t)
        : mutex_(mutex), taken_(mutex.TryLock()) {}
    ~ForkSafeLock() {
        if (owns()) mutex_.Unlock();
    }
    ForkSafeLock(const ForkSafeLock&) = delete;
    ForkSafeLock& operator=(const ForkSafeLock&) = delete;

    bool owns() const { return taken_ != ForkSafeMutex::Taken::kNo; }
    // true when the lock was taken over from a process this one was forked from.
    bool inherited() const { return taken_ == ForkSafeMutex::Taken::kTakenOver; }

  private:
    ForkSafeMutex& mutex_;
    const ForkSafeMutex::Taken taken_;
};

}  // namespace ovel::base

#endif  // OVEL_BASE_FORK_SAFE_MUTEX_H
