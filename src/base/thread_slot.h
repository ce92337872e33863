// A pthread key made on first use without pthread_once() or a guarded static, so that a child
// forked at any moment can make it.
//
// Why: a child forked while another thread of its parent was inside pthread_once()'s routine, or
// inside the initialisation of a function-local static, inherits that initialisation as under way
// with no thread to finish it, and waits for it for ever where the C library does not reset it at
// fork() (bionic's pthread_once() does not, and no C++ runtime resets its guards). Here threads
// that find the key missing each make one and publish it with a compare-and-swap; those that lose
// delete theirs. A child forked in between makes its own, leaving one key unused.
#ifndef OVEL_BASE_THREAD_SLOT_H
#define OVEL_BASE_THREAD_SLOT_H

#include <pthread.h>

#include <atomic>

namespace ovel::base {

class ThreadSlot {
  public:
    // `destructor` as for pthread_key_create(); constant-initialised: loading runs no code.
    constexpr explicit ThreadSlot(void (*destructor)(void*)) : destructor_(destructor) {}
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The key in `*key`; false when none can be made now (tried again at the next call).
    bool Get(pthread_key_t* key) noexcept {
        unsigned long made = made_.load(std::memory_order_acquire);
        if (made == 0) {
            pthread_key_t fresh;
            if (pthread_key_create(&fresh, destructor_) != 0) return false;
            const unsigned long mine = static_cast<unsigned long>(fresh) + 1;
            if (made_.compare_exchange_strong(made, mine, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
                made = mine;
            } else {
                pthread_key_delete(fresh);  // another thread's key is the one
            }
        }
        *key = static_cast<pthread_key_t>(made - 1);
        return true;
    }

  private:
    void (*const destructor_)(void*);
    std::atomic<unsigned long> made_{0};  // the key + 1; 0 until one is made
};

}  // namespace ovel::base

#endif  // OVEL_BASE_THREAD_SLOT_H
