// Locks that a child forked at any moment can take, without fork handlers that hold them across
// fork().
//
// Why not hold the locks across fork(): a prepare handler that takes a lock must be registered
// before the fork starts, and fork() does not run a handler registered while it is under way
// (another library's prepare handler may be running when this library is first used); two threads
// forking at once run their handlers at the same time, so which fork holds a lock is per fork, not
// per process; and every fork would wait for a build of the store. So no lock is held across
// fork(), and the parent's forks never wait for the library.
//
// Instead each lock records which process holds it. A thread that finds its lock held by another
// process is in a child forked while a thread of that process held it: that thread does not
// exist here and never releases it. It takes the lock over and finishes or redoes what the holder
// left half done (the caller knows what: Lock() tells it). Threads of its own process it waits for.
//
// The holder cannot be recorded as a bare process id: a process id is reused once its process
// has ended. A child C of P that inherited a lock P held, and never took it, can fork a
// grandchild that gets P's id after P ended; that grandchild would wait for itself for ever. So a
// process is told by a token: its process id and its fork generation, a count that the child
// handler below raises in every child fork() makes. A token written in P cannot be mistaken in a
// descendant D: a direct child of P has another process id (P was alive when it forked); any
// deeper descendant has a higher generation, because every fork after the first one from P runs
// the child handler. The first fork might not run it: fork() skips a handler registered while it
// is under way. But a token is only written once the handler is registered (ProcessToken()
// registers it first), so a fork that copies a token also copies the handler, and the forks
// that follow from the child run it. That handler is the library's only fork handler; it runs
// in the child alone, takes no lock and never waits. (Child handlers run in the order they were
// registered: one of another library that calls this library runs with the generation not yet
// raised, and the process id alone then tells this child apart, as after the first fork.)
//
// Registration waits for no other registering thread (a child forked meanwhile would wait for it
// for ever): a thread that finds the handler unregistered registers it. Threads that do so at once
// (or a child forked in between, which has the flag unset) register it more than once; the
// generation then rises by more than one at a fork, which keeps every token apart just the same.
//
// Forks that run no handlers: vfork() and posix_spawn() share the parent's memory until exec, and
// their child must not call the library; a child of _Fork() or of a raw clone() keeps its
// parent's generation, so it is told apart by its process id alone, as the first fork above is.
#ifndef OVEL_BASE_FORK_SAFE_MUTEX_H
#define OVEL_BASE_FORK_SAFE_MUTEX_H

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace ovel::base {

// A lock held by another process must be told apart and taken over in one step, with no lock of
// the C library's behind the atomic (which a child could inherit taken).
static_assert(std::atomic<uint64_t>::is_always_lock_free);

namespace fork_detail {

// Constant-initialised: loading the library runs no code.
inline std::atomic<uint32_t> generation{0};
inline std::atomic<bool> child_handler_registered{false};

// Runs in the child of every fork() once registered; the child has one thread.
inline void EnterChild() { generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace fork_detail

// The token of `pid` in fork generation `generation`; never 0.
constexpr uint64_t ProcessTokenOf(pid_t pid, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(pid);
}

// This process's fork generation (for tests).
inline uint32_t ForkGeneration() { return fork_detail::generation.load(std::memory_order_relaxed); }

// This process, as no other process that shares its memory's past can be. Registers the child
// handler first. Without memory for that registration it tries again next time; meanwhile the
// process id alone tells processes apart, as for a child of _Fork().
inline uint64_t ProcessToken() {
    if (!fork_detail::child_handler_registered.load(std::memory_order_acquire) &&
        pthread_atfork(nullptr, nullptr, &fork_detail::EnterChild) == 0) {
        fork_detail::child_handler_registered.store(true, std::memory_order_release);
    }
    return ProcessTokenOf(getpid(), ForkGeneration());
}

// A mutex for namespace scope (constant-initialised, never destroyed) that records the process
// holding it. Not recursive. Waiting threads yield, then sleep briefly: the locks guard short
// rewrites, and the build of the store, for which a millisecond more does not count.
class ForkSafeMutex {
  public:
    constexpr ForkSafeMutex() = default;
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    // Takes the lock, waiting while another thread of this process holds it. true when it was
    // held by another process: this one was forked while a thread there held it, and what the
    // lock guards may be half changed.
    bool Lock() {
        const uint64_t self = ProcessToken();
        uint64_t seen = 0;
        for (unsigned round = 0;;) {
            // When `seen` is another process's token, this takes the lock over from it.
            if (holder_.compare_exchange_weak(seen, self, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
                return seen != 0;
            }
            if (seen == self) {
                Pause(round++);
                seen = 0;
            }
        }
    }
    void Unlock() { holder_.store(0, std::memory_order_release); }

    // true when a thread of this process holds the lock.
    bool HeldInThisProcess() const {
        return holder_.load(std::memory_order_relaxed) == ProcessToken();
    }

    // For tests: records `token` as the holder, as a thread of the process it names would.
    void HoldForTesting(uint64_t token) { holder_.store(token, std::memory_order_release); }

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

    std::atomic<uint64_t> holder_{0};
};

// Holds a ForkSafeMutex for a scope.
class ForkSafeLock {
  public:
    explicit ForkSafeLock(ForkSafeMutex& mutex) : mutex_(mutex), inherited_(mutex.Lock()) {}
    ~ForkSafeLock() { mutex_.Unlock(); }
    ForkSafeLock(const ForkSafeLock&) = delete;
    ForkSafeLock& operator=(const ForkSafeLock&) = delete;

    // true when the lock was taken over from the process this one was forked from.
    bool inherited() const { return inherited_; }

  private:
    ForkSafeMutex& mutex_;
    const bool inherited_;
};

}  // namespace ovel::base

#endif  // OVEL_BASE_FORK_SAFE_MUTEX_H
