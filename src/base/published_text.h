// A short text that one writer at a time rewrites while any number of threads copy it, and a
// reader never waits for the writer: the text is kept twice, a rewrite goes into the copy that is
// not current, and a sequence number then makes it current. With the text goes a 64-bit tag, the
// state it is valid for, written and read with it: a reader never gets the text of one rewrite
// with the tag of another.
//
// A reader copies the current copy between two loads of the sequence. Only the rewrite after the
// next one writes into that copy again, so the reader starts again only when that rewrite began
// meanwhile, which takes a writer that finished one whole rewrite and began another: a writer
// preempted, stopped or gone (a child forked during a rewrite has no writer) holds up no reader.
// Every byte is stored and loaded atomically (release and acquire), so the program has no data
// race and a torn copy is never used. Constant-initialised and trivially destructible: for
// namespace scope and for memory shared between processes alike.
#ifndef OVEL_BASE_PUBLISHED_TEXT_H
#define OVEL_BASE_PUBLISHED_TEXT_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ovel::base {

template <size_t Size>
class PublishedText {
    static_assert(Size > 0);

  public:
    constexpr PublishedText() = default;

    // Copies the text into `out` (`Size` bytes) with its terminator, and its tag into `*tag`
    // when `tag` is not null; returns its length.
    size_t Read(char* out, uint64_t* tag = nullptr) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            const size_t current = Current(before);
            if (tag != nullptr) *tag = tags_[current].load(std::memory_order_acquire);
            const size_t length = Copy(texts_[current], out);
            // Acquire loads of the bytes keep this load after them.
            const uint32_t base = before & ~uint32_t{1};
            if (sequence_.load(std::memory_order_relaxed) - base <= 2) return length;
        }
    }

    // Rewrites the text with `text` (`length` bytes, cut to `Size` - 1) and its tag with `tag`.
    // One writer at a time: the caller holds the writers' lock. A rewrite left half done (by a
    // writer of the process this one was forked from) is simply done again.
    void Write(const char* text, size_t length, uint64_t tag = 0) {
        Write(text, length, tag, [](size_t) {});
    }

    // The same, calling `after_byte(i)` once byte i is stored: tests stop a writer there.
    template <typename AfterByte>
    void Write(const char* text, size_t length, uint64_t tag, AfterByte&& after_byte) {
        if (length >= Size) length = Size - 1;
        const uint32_t base = sequence_.load(std::memory_order_relaxed) & ~uint32_t{1};
        // Release: a reader that sees this rewrite begun also sees the rewrite before it whole,
        // whichever thread made that one.
        sequence_.store(base + 1, std::memory_order_release);
        // Release stores keep the odd sequence ahead of every byte: a reader that loads one of
        // them then sees the rewrite begun.
        const size_t copy = Current(base + 2);
        tags_[copy].store(tag, std::memory_order_release);
        char* target = texts_[copy];
        for (size_t i = 0; i <= length; ++i) {
            __atomic_store_n(&target[i], i < length ? text[i] : '\0', __ATOMIC_RELEASE);
            after_byte(i);
        }
        sequence_.store(base + 2, std::memory_order_release);
    }

  private:
    // The copy that is current once the sequence is `sequence` (rounded down to even).
    static size_t Current(uint32_t sequence) { return (sequence >> 1) & 1; }

    static size_t Copy(const char* text, char* out) {
        size_t length = 0;
        while (length + 1 < Size) {
            const char c = __atomic_load_n(&text[length], __ATOMIC_ACQUIRE);
            if (c == '\0') break;
            out[length++] = c;
        }
        out[length] = '\0';
        return length;
    }

    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint64_t> tags_[2] = {};
    char texts_[2][Size] = {};
};

}  // namespace ovel::base

#endif  // OVEL_BASE_PUBLISHED_TEXT_H
