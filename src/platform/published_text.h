// A short text in a plain character buffer that one writer at a time rewrites while any number of
// threads copy it, without a lock on the reading side: a sequence lock.
//
// The writer makes the sequence odd, stores the bytes, and makes it even again; a reader copies
// the bytes between two reads of the sequence and starts again when the sequence was odd or
// moved. Every byte is stored and loaded atomically (release and acquire), so a copy that
// overlapped a rewrite is never used and the program has no data race. The buffers themselves
// stay plain `char` arrays: the network name ids are public globals of that type.
//
// Not async-signal-safe: a reader interrupted by a signal handler that rewrites the same text, or
// a writer interrupted by one that reads it, waits forever.
#ifndef OVEL_PLATFORM_PUBLISHED_TEXT_H
#define OVEL_PLATFORM_PUBLISHED_TEXT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace ovel::platform {

class TextSequence {
  public:
    constexpr TextSequence() = default;  // constant-initialised: loading the library runs no code

    // Copies the NUL-terminated text of `buffer` (at most `size` - 1 bytes) into `out`, which
    // holds `size` bytes, with its terminator; returns its length.
    size_t Read(const char* buffer, size_t size, char* out) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1) != 0) {
                // A rewrite is under way. It takes nanoseconds unless its thread was preempted,
                // so let that thread run instead of spinning on.
                std::this_thread::yield();
                continue;
            }
            size_t length = 0;
            // Acquire loads keep the second read of the sequence after every byte loaded.
            while (length + 1 < size) {
                const char c = __atomic_load_n(&buffer[length], __ATOMIC_ACQUIRE);
                if (c == '\0') break;
                out[length++] = c;
            }
            out[length] = '\0';
            if (sequence_.load(std::memory_order_relaxed) == before) return length;
        }
    }

    // Rewrites `buffer` with `text` (`length` bytes, less than `size`) and its terminator. Only
    // one writer at a time: the caller holds the writers' lock.
    void Write(char* buffer, size_t size, const char* text, size_t length) {
        if (length >= size) length = size - 1;
        const uint32_t before = sequence_.load(std::memory_order_relaxed);
        sequence_.store(before + 1, std::memory_order_relaxed);
        // Release stores keep the odd sequence ahead of every byte stored.
        for (size_t i = 0; i < length; ++i) __atomic_store_n(&buffer[i], text[i], __ATOMIC_RELEASE);
        __atomic_store_n(&buffer[length], '\0', __ATOMIC_RELEASE);
        sequence_.store(before + 2, std::memory_order_release);
    }

  private:
    std::atomic<uint32_t> sequence_{0};
};

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_PUBLISHED_TEXT_H
