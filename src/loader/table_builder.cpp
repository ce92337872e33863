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
    : table_(table), deferring_(table->empty()), arena_(arena), collected_(arena), runs_(arena) {}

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
    current_ = Store(key_, text, length);
    in_run_ = true;
}

OvelFeatureTable::iterator TableBuilder::Store(const std::string& key, const char* text,
                                               size_t length) {
    // A key met again, in this document or an earlier one, gets the new text appended.
    auto it = table_->lower_bound(key);
    if (it != table_->end() && it->first == key) {
        it->second.append(text, length);
        return it;
    }
    return table_->emplace_hint(it, key, std::string(text, length));
}

void TableBuilder::Defer(const std::string& element, const std::string& attribute, const char* text,
                         size_t length) {
    if (in_run_) {
        if (collected_.Append(text, length)) {
            runs_.back().text_length += length;
            return;
        }
    } else if (collected_.size() < deferred_limit_ && Collect(element, attribute, text, length)) {
        in_run_ = true;
        return;
    }
    // The limit is reached, or there is no memory to collect more: what was collected goes into
    // the table, and from here on runs are stored as they arrive, the one in progress included.
    if (!StoreDeferred()) throw std::bad_alloc();
    AddNow(element, attribute, text, length);
}

bool TableBuilder::Collect(const std::string& element, const std::string& attribute,
                           const char* text, size_t length) noexcept {
    const size_t key_length = element.size() + (attribute.empty() ? 0 : 1 + attribute.size());
    const size_t start = collected_.size();
    if (!runs_.PushBack(Run{start, key_length, length})) return false;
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
    }
    return collected;
}

void TableBuilder::ExpectDocument(size_t bytes) noexcept {
    if (!deferring_) return;
    // A typical feature element takes some 60 bytes of a document; fewer runs only cost a regrowth.
    constexpr size_t kBytesPerRun = 48;
    deferred_limit_ = std::max(kDeferredTextLimit, bytes);
    // Without memory for that, growing as the document is read needs less at once.
    if (collected_.Reserve(bytes)) (void)runs_.Reserve(bytes / kBytesPerRun);
}

bool TableBuilder::Finish() noexcept {
    const bool stored = !deferring_ || StoreDeferred();
    in_run_ = false;
    return stored;
}

std::string_view TableBuilder::KeyOf(size_t run) const {
    return std::string_view(collected_.data() + runs_[run].key_offset, runs_[run].key_length);
}

std::string_view TableBuilder::TextOf(size_t run) const {
    const Run& r = runs_[run];
    return std::string_view(collected_.data() + r.key_offset + r.key_length, r.text_length);
}

bool TableBuilder::StoreDeferred() noexcept {
    bool stored = false;
    try {
        stored = StoreInKeyOrder() || StoreInDocumentOrder();
    } catch (const std::bad_alloc&) {
    }
    collected_.Release();
    runs_.Release();
    deferring_ = false;
    if (!stored) in_run_ = false;  // its entry may not be there
    return stored;
}

bool TableBuilder::StoreInDocumentOrder() {
    for (size_t run = 0; run < runs_.size(); ++run) {
        const std::string_view key = KeyOf(run);
        const std::string_view text = TextOf(run);
        key_.assign(key.data(), key.size());
        current_ = Store(key_, text.data(), text.size());
    }
    return true;
}

bool TableBuilder::StoreInKeyOrder() {
    const size_t count = runs_.size();
    // The ordering's work space in one block: the runs, as many again for the radix passes, and
    // the counts, so that one large block of the load can be reused whole.
    base::TransientArray<RunOrder> work(arena_);
    constexpr size_t kCountsAsRuns =
        (kPrefixCounts * sizeof(size_t) + sizeof(RunOrder) - 1) / sizeof(RunOrder);
    if (count > (SIZE_MAX / sizeof(RunOrder) - kCountsAsRuns) / 2 ||
        !work.Reserve(2 * count + kCountsAsRuns)) {
        return false;
    }
    RunOrder* const sorted = work.data();
    RunOrder* const spread = sorted + count;
    size_t* const counts = reinterpret_cast<size_t*>(spread + count);
    std::memset(counts, 0, kPrefixCounts * sizeof(size_t));
    for (size_t run = 0; run < count; ++run) {
        const std::string_view key = KeyOf(run);
        sorted[run] = RunOrder{KeyBytes(key, 0), KeyBytes(key, 8), run};
    }
    // First by the prefixes alone; then each stretch of equal prefixes (keys that share their
    // first 16 bytes) by the whole keys.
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
                const int keys = KeyOf(a.run).compare(KeyOf(b.run));
                return keys != 0 ? keys < 0 : a.run < b.run;
            });
        }
        first = last;
    }
    // The table was empty and keys now come in ascending order: each entry goes at the end, with
    // its value built once at its final size from all runs of its key. Those must lie side by
    // side, in document order: a second insert of a key would be refused, its text lost.
    for (size_t first = 0; first < count;) {
        const std::string_view key = KeyOf(order[first].run);
        size_t last = first + 1;
        size_t value_length = TextOf(order[first].run).size();
        bool holds_last_run = order[first].run == count - 1;
        // Keys whose prefixes differ differ: most neighbours are told apart without a compare.
        for (; last < count && same_prefix(order[last], order[first]) &&
               KeyOf(order[last].run) == key;
             ++last) {
            value_length += TextOf(order[last].run).size();
            holds_last_run = holds_last_run || order[last].run == count - 1;
        }
        // Sized by the constructor, which allocates exactly this much (reserve() may round up).
        std::string value(value_length, '\0');
        char* out = value.data();
        for (size_t i = first; i < last; ++i) {
            const std::string_view text = TextOf(order[i].run);
            out = std::copy(text.begin(), text.end(), out);
        }
        const auto entry = table_->emplace_hint(table_->end(), std::piecewise_construct,
                                                std::forward_as_tuple(key.data(), key.size()),
                                                std::forward_as_tuple(std::move(value)));
        // The run in progress, if any, goes on in its entry.
        if (holds_last_run) current_ = entry;
        first = last;
    }
    return true;
}

}  // namespace ovel::loader
