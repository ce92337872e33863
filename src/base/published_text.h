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
// Every word is stored and loaded atomically (release and acquire), so the program has no data
// race and a torn copy is never used. Constant-initialised and trivially destructible: for
// namespace scope and for memory shared between processes alike.
#ifndef OVEL_BASE_PUBLISHED_TEXT_H
#define OVEL_BASE_PUBLISHED_TEXT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
            const size_t length = Copy(texts_[current][which], out, nullptr, nullptr);
            if (Unchanged(before)) return length;
        }
    }

    // Copies every text into `out`, and the tag into `*tag`.
    void ReadAll(char (&out)[Count][Size], uint64_t* tag) const {
        const char* const none[Count] = {};
        bool same[Count];
        ReadAll(out, tag, none, same);
    }

    // The same, telling in `same[i]` whether text i equals `others[i]` (when not null): a copy of
    // a text that StoreCopy() keeps, which other threads may rewrite meanwhile. Compared in the
    // same pass as the copy, a word at a time.
    // Their lengths go into `lengths` when it is not null.
    void ReadAll(char (&out)[Count][Size], uint64_t* tag, const char* const (&others)[Count],
                 bool (&same)[Count], size_t (*lengths)[Count] = nullptr) const {
        for (;;) {
            const uint32_t before = sequence_.load(std::memory_order_acquire);
            const size_t current = Current(before);
            *tag = tags_[current].load(std::memory_order_acquire);
            for (size_t i = 0; i < Count; ++i) {
                same[i] = true;
                const size_t length = Copy(texts_[current][i], out[i], others[i],
                                           others[i] != nullptr ? &same[i] : nullptr);
                if (lengths != nullptr) (*lengths)[i] = length;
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

    // Writes `text` (NUL-terminated, cut to `Size` - 1) into `copy`, a plain text of `Size` bytes
    // aligned to a machine word that callers read (a copy they make while it is rewritten may be
    // torn), in the words ReadAll() compares it in: every byte after the terminator up to the end
    // of its word is zero. Stored atomically, whole words where they fit in `Size`, else bytes.
    static void StoreCopy(char* copy, const char* text) {
        const size_t length = Length(text, nullptr);
        for (size_t offset = 0; offset <= length; offset += kWordSize) {
            const Word word = WordOf(text, length, offset);
            if (offset + kWordSize <= Size) {
                __atomic_store_n(reinterpret_cast<AliasedWord*>(copy + offset), word,
                                 __ATOMIC_RELAXED);
            } else {
                for (size_t i = offset; i < Size; ++i) {
                    __atomic_store_n(&copy[i], i <= length ? text[i] : '\0', __ATOMIC_RELAXED);
                }
            }
        }
    }

    // true when `copy`, kept by StoreCopy(), holds `text` (NUL-terminated).
    static bool CopyHolds(const char* copy, const char* text) {
        const size_t length = Length(text, nullptr);
        for (size_t offset = 0; offset <= length; offset += kWordSize) {
            if (offset + kWordSize <= Size) {
                if (__atomic_load_n(reinterpret_cast<const AliasedWord*>(copy + offset),
                                    __ATOMIC_RELAXED) != WordOf(text, length, offset)) {
                    return false;
                }
                continue;
            }
            for (size_t i = offset; i <= length; ++i) {
                if (__atomic_load_n(&copy[i], __ATOMIC_RELAXED) != text[i]) return false;
            }
        }
        return text[length] == '\0';
    }

  private:
    // Texts are stored in machine words, so that a reader copies a short text in a load or two.
    using Word = uintptr_t;
    using AliasedWord [[gnu::may_alias]] = Word;
    static constexpr size_t kWordSize = sizeof(Word);
    static constexpr size_t kWords = (Size + kWordSize - 1) / kWordSize;

    // The copy that is current once the sequence is `sequence` (rounded down to even).
    static size_t Current(uint32_t sequence) { return (sequence >> 1) & 1; }

    // true when no rewrite began into the copy read since the sequence was `before`. Acquire
    // loads of the words keep this load after them.
    bool Unchanged(uint32_t before) const {
        const uint32_t base = before & ~uint32_t{1};
        return sequence_.load(std::memory_order_relaxed) - base <= 2;
    }

    // `length` bytes of `text` (or up to its terminator when `length` is null), cut to Size - 1.
    static size_t Length(const char* text, const size_t* length) {
        size_t n = 0;
        if (length != nullptr) {
            n = *length;
        } else {
            while (n + 1 < Size && text[n] != '\0') ++n;
        }
        return n < Size ? n : Size - 1;
    }

    // The word at `offset` of a text of `length` bytes and its terminator, zeros after it.
    static Word WordOf(const char* text, size_t length, size_t offset) {
        char bytes[kWordSize] = {};
        for (size_t i = 0; i < kWordSize && offset + i < length; ++i) bytes[i] = text[offset + i];
        Word word;
        std::memcpy(&word, bytes, kWordSize);
        return word;
    }

    // The index of the first zero byte of `word` in memory order, or kWordSize: in registers,
    // the high bit of each byte set exactly where the byte is zero.
    static size_t ZeroByte(Word word) {
        constexpr Word kLow7 = ~Word{0} / 0xff * 0x7f;
        const Word zeros = ~(((word & kLow7) + kLow7) | word | kLow7);
        if (zeros == 0) return kWordSize;
        static_assert(sizeof(Word) == sizeof(unsigned long));
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return static_cast<size_t>(__builtin_ctzl(zeros)) / 8;
#else
        return static_cast<size_t>(__builtin_clzl(zeros)) / 8;
#endif
    }

    // `lengths` null: each text up to its terminator.
    template <typename AfterByte>
    void WriteAll(const char* const (&texts)[Count], uint64_t tag, const size_t* lengths,
                  AfterByte&& after_byte) {
        const uint32_t base = sequence_.load(std::memory_order_relaxed) & ~uint32_t{1};
        // Release: a reader that sees this rewrite begun also sees the rewrite before it whole,
        // whichever thread made that one.
        sequence_.store(base + 1, std::memory_order_release);
        // Release stores keep the odd sequence ahead of every word: a reader that loads one of
        // them then sees the rewrite begun.
        const size_t copy = Current(base + 2);
        tags_[copy].store(tag, std::memory_order_release);
        size_t stored = 0;
        for (size_t t = 0; t < Count; ++t) {
            const size_t length = Length(texts[t], lengths != nullptr ? &lengths[t] : nullptr);
            for (size_t offset = 0; offset <= length; offset += kWordSize) {
                texts_[copy][t][offset / kWordSize].store(WordOf(texts[t], length, offset),
                                                          std::memory_order_release);
                for (size_t i = offset; i <= length && i < offset + kWordSize; ++i) {
                    after_byte(stored++);
                }
            }
        }
        sequence_.store(base + 2, std::memory_order_release);
    }

    // Copies a text into `out` with its terminator and returns its length; when `same` is not
    // null, clears it unless `other` (kept by StoreCopy()) holds the same text. Reads `other` no
    // further than its first word that differs.
    static size_t Copy(const std::atomic<Word>* words, char* out, const char* other, bool* same) {
        if constexpr (kWords > 1) {
            // Most texts end in their first word.
            const Word first = words[0].load(std::memory_order_acquire);
            const size_t zero = ZeroByte(first);
            if (zero < kWordSize) {
                std::memcpy(out, &first, kWordSize);
                if (same != nullptr && *same) {
                    *same = __atomic_load_n(reinterpret_cast<const AliasedWord*>(other),
                                            __ATOMIC_RELAXED) == first;
                }
                return zero;
            }
        }
        bool equal = same != nullptr && *same;
        for (size_t w = 0; w < kWords; ++w) {
            const size_t offset = w * kWordSize;
            const Word word = words[w].load(std::memory_order_acquire);
            const bool whole = w + 1 < kWords || Size % kWordSize == 0;
            if (whole) {
                std::memcpy(out + offset, &word, kWordSize);
                if (equal) {
                    equal = __atomic_load_n(reinterpret_cast<const AliasedWord*>(other + offset),
                                            __ATOMIC_RELAXED) == word;
                }
            } else {
                std::memcpy(out + offset, &word, Size % kWordSize);
                for (size_t i = 0; i < Size % kWordSize && equal; ++i) {
                    equal =
                        __atomic_load_n(&other[offset + i], __ATOMIC_RELAXED) == out[offset + i];
                }
            }
            const size_t zero = ZeroByte(word);
            if (zero < (whole ? kWordSize : Size % kWordSize)) {
                if (same != nullptr) *same = equal;
                return offset + zero;
            }
        }
        out[Size - 1] = '\0';  // a copy torn mid-rewrite, which the caller reads again
        if (same != nullptr) *same = equal;
        return Size - 1;
    }

    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    static_assert(std::atomic<Word>::is_always_lock_free);
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint64_t> tags_[2] = {};
    std::atomic<Word> texts_[2][Count][kWords] = {};
};

}  // namespace ovel::base

#endif  // OVEL_BASE_PUBLISHED_TEXT_H
