#include "loader/table_builder.h"

#include <endian.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>

namespace ovel::loader {
namespace {

// Where a deferred run goes in key order: the key's first 16 bytes as two numbers, so that most
// comparisons while ordering are integer compares (feature names often share their first 8
// bytes), and the run's place in the document, which keeps runs of one key in document order.
struct RunOrder {
    uint64_t high;
    uint64_t low;
    size_t run;
};

// 8 bytes of `key` from `from`, most significant first, zero-padded. Padding is safe: where two
// prefixes tie, the whole keys decide.
uint64_t KeyBytes(std::string_view key, size_t from) {
    unsigned char bytes[8] = {};
    if (from < key.size()) {
        std::memcpy(bytes, key.data() + from, std::min(key.size() - from, sizeof(bytes)));
    }
    uint64_t number;
    std::memcpy(&number, bytes, sizeof(number));
    return be64toh(number);
}

// The prefix byte `index` (0 the most significant of `high`, 15 the least of `low`).
unsigned PrefixByte(const RunOrder& run, int index) {
    const uint64_t half = index < 8 ? run.high : run.low;
    return static_cast<unsigned>(half >> (8 * (7 - index % 8))) & 0xffu;
}

// Orders runs by their key prefixes, keeping document order among equal ones: a stable radix
// sort, least significant byte first, one counting pass for all 16 bytes. Bytes that are the
// same in every key (the zero padding of short keys, prefixes that every name of an area
// shares) are skipped. A comparison sort of this many short keys spends most of its time on
// mispredicted branches; this makes a few sequential passes instead.
constexpr int kPrefixBytes = 16;
constexpr size_t kByteValues = 256;
// The counts of every prefix byte value: 32 KiB on 64-bit targets, too much for the stack of a
// caller's thread.
constexpr size_t kPrefixCounts = kPrefixBytes * kByteValues;

// `order` and `spread` hold `count` runs each, `counts` kPrefixCounts zeros; returns the one of
// `order` and `spread` that holds the runs sorted.
RunOrder* SortByPrefix(RunOrder* order, RunOrder* spread, size_t count, size_t* counts) {
    if (count < 2) return order;
    for (size_t i = 0; i < count; ++i) {
        for (int index = 0; index < kPrefixBytes; ++index) {
            ++counts[index * kByteValues + PrefixByte(order[i], index)];
        }
    }
    for (int index = kPrefixBytes - 1; index >= 0; --index) {
        size_t* share = &counts[index * kByteValues];
        if (share[PrefixByte(order[0], index)] == count) continue;  // the same in every key
        size_t start = 0;
        for (size_t byte = 0; byte < kByteValues; ++byte) {
            const size_t runs = share[byte];
            share[byte] = start;
            start += runs;
        }
        for (size_t i = 0; i < count; ++i) spread[share[PrefixByte(order[i], index)]++] = order[i];
        std::swap(order, spread);
    }
    return order;
}

}  // namespace

TableBuilder::TableBuilder(OvelFeatureTable* table, base::TransientArena* arena)
    : table_(table),
      started_empty_(table->empty()),
      deferring_(started_empty_),
      arena_(arena),
      collected_(arena),
      runs_(arena),
      undo_(arena) {}

void TableBuilder::Add(const std::string& element, const std::string& attribute, const char* text,
                       size_t length) {
    if (deferring_) {
        Defer(element, attribute, text, length);
    } else {
        AddNow(element, attribute, text, length);
    }
}

void TableBuilder::AddNow(const std::string& element, const std::string& attribute,
                          const char* text, size_t length) {
    if (in_run_) {
        current_->second.append(text, length);
        return;
    }
    key_.assign(element);
    if (!attribute.empty()) {
        key_.push_back(',');
        key_.append(attribute);
    }
    // An empty table is emptied again on a rollback: nothing to remember for it.
    const bool remember = keep_undo_ && !started_empty_;
    // Room first, since that may throw: then a change is never left unrecorded.
    if (remember && undo_.size() == undo_.capacity() &&
        !undo_.Reserve(std::max<size_t>(64, 2 * undo_.size()))) {
        throw std::bad_alloc();
    }
    // A key met again, in this document or an earlier one, gets the new text appended.
    auto it = table_->lower_bound(key_);
    size_t old_length = kNewEntry;
    if (it != table_->end() && it->first == key_) {
        old_length = it->second.size();
        it->second.append(text, length);
    } else {
        it = table_->emplace_hint(it, key_, std::string(text, length));
    }
    // Cannot fail: the room was taken above.
    if (remember) static_cast<void>(undo_.PushBack(Undo{it, old_length}));
    current_ = it;
    in_run_ = true;
}

void TableBuilder::Defer(const std::string& element, const std::string& attribute, const char* text,
                         size_t length) {
    if (in_run_) {
        if (!collected_.Append(text, length)) throw std::bad_alloc();
        runs_.back().text_length += length;
        return;
    }
    if (collected_.size() >= deferred_limit_) {
        // From here on the table is not empty, and runs are stored as they arrive.
        if (!StoreDeferred()) throw std::bad_alloc();
        AddNow(element, attribute, text, length);
        return;
    }
    const size_t key_length = element.size() + (attribute.empty() ? 0 : 1 + attribute.size());
    const size_t start = collected_.size();
    if (!runs_.PushBack(Run{start, key_length, 0})) throw std::bad_alloc();
    const char comma = ',';
    const bool collected =
        collected_.Append(element.data(), element.size()) &&
        (attribute.empty() ||
         (collected_.PushBack(comma) && collected_.Append(attribute.data(), attribute.size()))) &&
        collected_.Append(text, length);
    if (!collected) {
        // No run without its text: a key with an empty value is not what the document holds.
        collected_.Truncate(start);
        runs_.Truncate(runs_.size() - 1);
        throw std::bad_alloc();
    }
    runs_.back().text_length = length;
    in_run_ = true;
}

void TableBuilder::ExpectDocument(size_t bytes) noexcept {
    if (!deferring_) return;
    // A typical feature element takes some 60 bytes of a document; fewer runs only cost a regrowth.
    constexpr size_t kBytesPerRun = 48;
    const size_t text_bytes = bytes;
    deferred_limit_ = std::max(kDeferredTextLimit, bytes);
    // Without memory for that, growing as the document is read needs less at once.
    if (collected_.Reserve(text_bytes)) (void)runs_.Reserve(text_bytes / kBytesPerRun);
}

bool TableBuilder::Finish() noexcept { return !deferring_ || StoreDeferred(); }

void TableBuilder::Rollback() noexcept {
    if (started_empty_) {
        table_->clear();
    } else {
        // Newest first, so that an entry ends with the length it had before its first run.
        for (size_t i = undo_.size(); i-- > 0;) {
            const Undo& undo = undo_[i];
            if (undo.old_length == kNewEntry) {
                table_->erase(undo.entry);
            } else {
                undo.entry->second.resize(undo.old_length);
            }
        }
    }
    undo_.Release();
    collected_.Release();
    runs_.Release();
    deferring_ = false;
    in_run_ = false;
}

bool TableBuilder::StoreDeferred() noexcept {
    const std::string_view collected(collected_.data(), collected_.size());
    const auto key_of = [&](size_t run) {
        return collected.substr(runs_[run].key_offset, runs_[run].key_length);
    };
    const auto text_of = [&](size_t run) {
        const Run& r = runs_[run];
        return collected.substr(r.key_offset + r.key_length, r.text_length);
    };
    bool stored = true;
    try {
        const size_t count = runs_.size();
        // The ordering's work space in one block: the runs, as many again for the radix passes,
        // and the counts, so that one large block of the load can be reused whole.
        base::TransientArray<RunOrder> work(arena_);
        constexpr size_t kCountsAsRuns =
            (kPrefixCounts * sizeof(size_t) + sizeof(RunOrder) - 1) / sizeof(RunOrder);
        if (count > (SIZE_MAX / sizeof(RunOrder) - kCountsAsRuns) / 2 ||
            !work.Reserve(2 * count + kCountsAsRuns)) {
            throw std::bad_alloc();
        }
        RunOrder* const sorted = work.data();
        RunOrder* const spread = sorted + count;
        size_t* const counts = reinterpret_cast<size_t*>(spread + count);
        std::memset(counts, 0, kPrefixCounts * sizeof(size_t));
        for (size_t run = 0; run < count; ++run) {
            const std::string_view key = key_of(run);
            sorted[run] = RunOrder{KeyBytes(key, 0), KeyBytes(key, 8), run};
        }
        // First by the prefixes alone; then each stretch of equal prefixes (keys that share
        // their first 16 bytes) by the whole keys.
        const auto same_prefix = [](const RunOrder& a, const RunOrder& b) {
            return a.high == b.high && a.low == b.low;
        };
        RunOrder* const order_begin = SortByPrefix(sorted, spread, count, counts);
        RunOrder* const order_end = order_begin + count;
        const RunOrder* const order = order_begin;
        for (RunOrder* first = order_begin; first != order_end;) {
            auto last = std::next(first);
            while (last != order_end && same_prefix(*first, *last)) ++last;
            if (last - first > 1) {
                std::sort(first, last, [&](const RunOrder& a, const RunOrder& b) {
                    const int keys = key_of(a.run).compare(key_of(b.run));
                    return keys != 0 ? keys < 0 : a.run < b.run;
                });
            }
            first = last;
        }
        // The table was empty and keys now come in ascending order: each entry goes at the end,
        // with its value built once at its final size from all runs of its key. Those must lie
        // side by side, in document order: a second insert of a key would be refused, its text
        // lost.
        for (size_t first = 0; first < count;) {
            const std::string_view key = key_of(order[first].run);
            size_t last = first + 1;
            size_t value_length = text_of(order[first].run).size();
            // Keys whose prefixes differ differ: most neighbours are told apart without a compare.
            for (; last < count && order[last].high == order[first].high &&
                   order[last].low == order[first].low && key_of(order[last].run) == key;
                 ++last) {
                value_length += text_of(order[last].run).size();
            }
            // Sized by the constructor, which allocates exactly this much (reserve() may round up).
            std::string value(value_length, '\0');
            char* out = value.data();
            for (size_t i = first; i < last; ++i) {
                const std::string_view text = text_of(order[i].run);
                out = std::copy(text.begin(), text.end(), out);
            }
            table_->emplace_hint(table_->end(), std::piecewise_construct,
                                 std::forward_as_tuple(key.data(), key.size()),
                                 std::forward_as_tuple(std::move(value)));
            first = last;
        }
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    collected_.Release();
    runs_.Release();
    deferring_ = false;
    in_run_ = false;
    return stored;
}

}  // namespace ovel::loader
