// Short texts that one writer at a time rewrites while any number of threads copy them, without a
// lock on the reading side: sequence locks.
//
// The writer makes the sequence odd, stores the bytes, and makes it even again; a reader copies
// the bytes between two reads of the sequence and starts again when they overlapped a rewrite.
// Every byte is stored and loaded atomically (release and acquire), so a copy that overlapped a
// rewrite is never used and the program has no data race.
//
// A child forked while its parent rewrote a text inherits the rewrite half done, and the thread
// doing it does not exist there. The writer's next rewrite, under the writers' lock it took over
// (base/fork_safe_mutex.h), starts from that odd sequence and completes it.
//
// Not async-signal-safe: a writer interrupted by a signal handler that rewrites the same text
// breaks it, and a reader of a TextSequence interrupted by one waits.
#ifndef OVEL_BASE_PUBLISHED_TEXT_H
#define OVEL_BASE_PUBLISHED_TEXT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ovel::base {

namespace text_detail {

// Copies the NUL-terminated text of `buffer` (at most `size` - 1 bytes) into `out` with its
// terminator; returns its length. Acquire loads keep any later read of a sequence after them.
inline size_t CopyText(const char* buffer, size_t size, char* out) {
    size_t length = 0;
    while (length + 1 < size) {
        const char c = __atomic_load_n(&buffer[length], __ATOMIC_ACQUIRE);
        if (c == '\0') break;
        out[length++] = c;
    }
    out[length] = '\0';
    return length;
}

// Release stores keep the odd sequence stored before them ahead of every byte.
inline void StoreText(char* buffer, size_t size, const char* text, size_t length) {
    if (length >= size) length = size - 1;
    for (size_t i = 0; i < length; ++i) __atomic_store_n(&buffer[i], text[i], __ATOMIC_RELEASE);
    __atomic_store_n(&buffer[length], '\0', __ATOMIC_RELEASE);
}

}  // namespace text_detail

// The sequence of a text kept in a plain character buffer of its own, which others may read as it
// is: the network name ids are public globals of that type. A reader waits while a rewrite is
// under way.
class TextSequence {
  public:
    constexpr TextSequence() = default;  // constant-initialised: loading the library runs no code

    // Copies the text of `buffer` (at most `size` - 1 bytes) into `out`, which holds `size` bytes,
    // with its terminator; returns its length. While a rewrite is under way it calls `stalled()`,
    // which waits for the writer (or, where the writer is gone, completes the rewrite itself).
    template <typename Stalled>
    size_t Read(const char* buffer, size_t size, char* out, Stalled&& stalled) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1) != 0) {
                stalled();
                continue;
            }
            const size_t length = text_detail::CopyText(buffer, size, out);
            if (sequence_.load(std::memory_order_relaxed) == before) return length;
        }
    }

    // true while a rewrite is under way, or was left half done by a thread of another process.
    bool RewriteUnderWay() const { return (sequence_.load(std::memory_order_acquire) & 1) != 0; }

    // Rewrites `buffer` with `text` (`length` bytes, less than `size`) and its terminator. Only
    // one writer at a time: the caller holds the writers' lock.
    void Write(char* buffer, size_t size, const char* text, size_t length) {
        const uint32_t base = sequence_.load(std::memory_order_relaxed) & ~uint32_t{1};
        sequence_.store(base + 1, std::memory_order_relaxed);
        text_detail::StoreText(buffer, size, text, length);
        sequence_.store(base + 2, std::memory_order_release);
    }

  private:
    std::atomic<uint32_t> sequence_{0};
};

// A text of at most `Size` - 1 bytes in two buffers, so that a reader never waits for a writer:
// a rewrite goes into the buffer that does not hold the current text, and the sequence then
// makes it current. A reader copies the current buffer, which only the rewrite after next
// overwrites, and starts again only when that one began meanwhile. A child forked during a
// rewrite reads the text as it was before it.
template <size_t Size>
class PublishedText {
  public:
    constexpr PublishedText() = default;

    // Copies the text into `out` (`Size` bytes) with its terminator; returns its length.
    size_t Read(char* out) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            const size_t length = text_detail::CopyText(texts_[Current(before)], Size, out);
            // The buffer just copied is rewritten by the rewrite that makes the sequence odd
            // after base + 2, so it still held one text unless the sequence went past that.
            const uint32_t base = before & ~uint32_t{1};
            if (sequence_.load(std::memory_order_relaxed) - base <= 2) return length;
        }
    }

    // Rewrites the text with `text` (`length` bytes, less than `Size`). Only one writer at a
    // time: the caller holds the writers' lock.
    void Write(const char* text, size_t length) {
        const uint32_t base = sequence_.load(std::memory_order_relaxed) & ~uint32_t{1};
        sequence_.store(base + 1, std::memory_order_relaxed);
        text_detail::StoreText(texts_[Current(base + 2)], Size, text, length);
        sequence_.store(base + 2, std::memory_order_release);
    }

  private:
    // The buffer that is current once the sequence is `sequence` (rounded down to even).
    static size_t Current(uint32_t sequence) { return (sequence >> 1) & 1; }

    std::atomic<uint32_t> sequence_{0};
    char texts_[2][Size] = {};
};

}  // namespace ovel::base

#endif  // OVEL_BASE_PUBLISHED_TEXT_H
