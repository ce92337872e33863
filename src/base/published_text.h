// Short texts that one writer at a time rewrites while any number of threads copy them, and a
// reader never waits for the writer: the texts are kept twice, a rewrite goes into the copy that
// is not current, and a sequence number then makes it current. With the texts goes a 64-bit tag,
// the state they are valid for. A rewrite writes all of them and the tag, and a reader gets them
// as one rewrite left them: never the text of one rewrite with the tag or another text of
// another.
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

// `Count` texts of at most `Size` bytes each, terminator included.
template <size_t Size, size_t Count = 1>
class PublishedText {
    static_assert(Size > 0 && Count > 0);

  public:
    constexpr PublishedText() = default;

    // Copies the text into `out` (`Size` bytes) with its terminator, and the tag into `*tag`
    // when `tag` is not null; returns its length. For one text.
    size_t Read(char* out, uint64_t* tag = nullptr) const {
        static_assert(Count == 1);
        return ReadOne(0, out, tag);
    }

    // Copies text `which` alone into `out` (`Size` bytes); returns its length.
    size_t ReadOne(size_t which, char* out, uint64_t* tag = nullptr) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            const size_t current = Current(before);
            if (tag != nullptr) *tag = tags_[current].load(std::memory_order_acquire);
            const size_t length = Copy(texts_[current][which], out);
            if (Unchanged(before)) return length;
        }
    }

    // Copies every text into `out`, and the tag into `*tag`.
    void ReadAll(char (&out)[Count][Size], uint64_t* tag) const {
        const char* const none[Count] = {};
        bool same[Count];
        ReadAll(out, tag, none, same);
    }

    // The same, telling in `same[i]` whether text i equals the text at `others[i]` (when not
    // null), which other threads may rewrite byte by byte with relaxed atomic stores: compared in
    // the same pass as the copy, which costs a load a byte.
    void ReadAll(char (&out)[Count][Size], uint64_t* tag, const char* const (&others)[Count],
                 bool (&same)[Count]) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            const size_t current = Current(before);
            *tag = tags_[current].load(std::memory_order_acquire);
            for (size_t i = 0; i < Count; ++i) {
                same[i] = Copy(texts_[current][i], out[i], others[i]);
            }
            if (Unchanged(before)) return;
        }
    }

    // Rewrites the text with `text` (`length` bytes, cut to `Size` - 1) and the tag with `tag`.
    // For one text. One writer at a time: the caller holds the writers' lock. A rewrite left half
    // done (by a writer of the process this one was forked from) is simply done again.
    void Write(const char* text, size_t length, uint64_t tag = 0) {
        Write(text, length, tag, [](size_t) {});
    }

    // The same, calling `after_byte(i)` once byte i is stored: tests stop a writer there.
    template <typename AfterByte>
    void Write(const char* text, size_t length, uint64_t tag, AfterByte&& after_byte) {
        static_assert(Count == 1);
        const char* const texts[1] = {text};
        WriteAll(texts, tag, &length, after_byte);
    }

    // Rewrites every text, each NUL-terminated and cut to `Size` - 1, and the tag.
    void WriteAll(const char* const (&texts)[Count], uint64_t tag) {
        WriteAll(texts, tag, nullptr, [](size_t) {});
    }

  private:
    // The copy that is current once the sequence is `sequence` (rounded down to even).
    static size_t Current(uint32_t sequence) { return (sequence >> 1) & 1; }

    // true when no rewrite began into the copy read since the sequence was `before`. Acquire
    // loads of the bytes keep this load after them.
    bool Unchanged(uint32_t before) const {
        const uint32_t base = before & ~uint32_t{1};
        return sequence_.load(std::memory_order_relaxed) - base <= 2;
    }

    // `lengths` null: each text up to its terminator.
    template <typename AfterByte>
    void WriteAll(const char* const (&texts)[Count], uint64_t tag, const size_t* lengths,
                  AfterByte&& after_byte) {
        const uint32_t base = sequence_.load(std::memory_order_relaxed) & ~uint32_t{1};
        // Release: a reader that sees this rewrite begun also sees the rewrite before it whole,
        // whichever thread made that one.
        sequence_.store(base + 1, std::memory_order_release);
        // Release stores keep the odd sequence ahead of every byte: a reader that loads one of
        // them then sees the rewrite begun.
        const size_t copy = Current(base + 2);
        tags_[copy].store(tag, std::memory_order_release);
        size_t stored = 0;
        for (size_t t = 0; t < Count; ++t) {
            char* target = texts_[copy][t];
            const char* text = texts[t];
            size_t length = 0;
            if (lengths != nullptr) {
                length = lengths[t];
            } else {
                while (length + 1 < Size && text[length] != '\0') ++length;
            }
            if (length >= Size) length = Size - 1;
            for (size_t i = 0; i <= length; ++i) {
                __atomic_store_n(&target[i], i < length ? text[i] : '\0', __ATOMIC_RELEASE);
                after_byte(stored++);
            }
        }
        sequence_.store(base + 2, std::memory_order_release);
    }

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

    // Copy(), comparing with `other` (null: nothing to compare, true). Reads `other` no further
    // than its first byte that differs.
    static bool Copy(const char* text, char* out, const char* other) {
        bool same = other != nullptr;
        size_t length = 0;
        while (length + 1 < Size) {
            const char c = __atomic_load_n(&text[length], __ATOMIC_ACQUIRE);
            if (same && __atomic_load_n(&other[length], __ATOMIC_RELAXED) != c) same = false;
            if (c == '\0') break;
            out[length++] = c;
        }
        out[length] = '\0';
        if (same && length + 1 == Size)
            same = __atomic_load_n(&other[length], __ATOMIC_RELAXED) == '\0';
        return same || other == nullptr;
    }

    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint64_t> tags_[2] = {};
    char texts_[2][Count][Size] = {};
};

}  // namespace ovel::base

#endif  // OVEL_BASE_PUBLISHED_TEXT_H
