// Locks held across fork(), so that a child never inherits a lock that another thread of its
// parent held, with what that lock guarded half changed.
#ifndef OVEL_PLATFORM_FORK_GUARD_H
#define OVEL_PLATFORM_FORK_GUARD_H

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace ovel::platform {

// Registers, once per process, fork handlers that take `Locks::Lock()` before fork() and
// `Locks::Unlock()` after it, in the parent and in the child. Call Ensure() before taking any of
// the locks.
//
// Registration is lazy (loading the library runs no code) and must never wait on a fork: fork()
// holds the C library's handler list while it runs, and pthread_atfork() waits for it. So the
// registering thread leaves its process id behind while it registers. A thread that finds its
// own process id there waits for that thread. A thread that finds another process id is the
// only thread of a child forked during the registration, and registers again: in the child the
// handlers may then be registered twice, so taking and releasing the locks is made idempotent.
template <typename Locks>
class ForkGuard {
  public:
    static void Ensure() noexcept {
        const long self = static_cast<long>(getpid());
        for (;;) {
            long state = state_.load(std::memory_order_acquire);
            if (state == kRegistered) return;
            if (state == self) {  // another thread of this process is registering
                std::this_thread::yield();
                continue;
            }
            if (state_.compare_exchange_strong(state, self, std::memory_order_acq_rel)) {
                pthread_atfork(&Prepare, &Release, &Release);
                state_.store(kRegistered, std::memory_order_release);
                return;
            }
        }
    }

  private:
    static constexpr long kRegistered = -1;

    // Fork handlers run one at a time, on the forking thread.
    static void Prepare() {
        if (held_) return;
        Locks::Lock();
        held_ = true;
    }
    static void Release() {
        if (!held_) return;
        held_ = false;
        Locks::Unlock();
    }

    inline static std::atomic<long> state_{0};
    inline static bool held_ = false;
};

// A mutex for namespace scope: constant-initialised and never destroyed, with whatever C++
// library the library is built (std::mutex has a destructor, and a static constructor, in some).
class StaticMutex {
  public:
    constexpr StaticMutex() = default;
    StaticMutex(const StaticMutex&) = delete;
    StaticMutex& operator=(const StaticMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_FORK_GUARD_H
