#include "loader/table_builder.h"

#include <endian.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>

#include "loader/owners.h"

namespace ovel::loader {
namespace {

// Where a deferred run goes in key order: the key's first 16 bytes as two numbers, so that most
// comparisons while ordering are integer compares (feature names often share their first 8
// bytes), and where the run was collected.
struct RunOrder {
    uint64_t high;
    uint64_t low;
    const char* run;
};

// 8 bytes of `key` from `from`, most significant first, zero-padded. Padding is safe: where two
// prefixes tie, the whole keys decide.
uint64_t KeyBytes(std::string_view key, size_t from) {
    uint64_t number;
    if (key.size() >= from + sizeof(number)) {
        // Most keys: one load of 8 bytes, with no call to copy a length known only at run time.
        std::memcpy(&number, key.data() + from, sizeof(number));
        return be64toh(number);
    }
    unsigned char bytes[8] = {};
    if (from < key.size()) std::memcpy(bytes, key.data() + from, key.size() - from);
    std::memcpy(&number, bytes, sizeof(number));
    return be64toh(number);
}

// The prefix byte `index` (0 the most significant of `high`, 15 the least of `low`).
unsigned PrefixByte(const RunOrder& run, int index) {
    const uint64_t half = index < 8 ? run.high : run.low;
    return static_cast<unsigned>(half >> (8 * (7 - index % 8))) & 0xffu;
}

// Orders runs by their key prefixes, keeping document order among equal ones: a stable radix
// sort, most significant byte first, each stretch of runs that share the bytes so far spread by
// the next byte, until a stretch is short enough to order by insertion or its 16 bytes are used
// up. Most keys part within their first few bytes, so most runs take two or three spreading
// passes. A comparison sort of this many short keys spends most of its time on mispredicted
// branches; sorting least significant byte first made 16 passes over every run of the realistic
// document, and took 1.7 times as long.
constexpr int kPrefixBytes = 16;
constexpr size_t kByteValues = 256;
// The counts of one prefix byte's values for each depth of the spreading: 32 KiB on 64-bit
// targets, too much for the stack of a caller's thread.
constexpr size_t kPrefixCounts = kPrefixBytes * kByteValues;
// Stretches of runs up to this long are ordered by insertion: by their prefixes while spreading,
// by their whole keys where the prefixes are alike.
constexpr ptrdiff_t kInsertionSortRuns = 16;

bool PrefixLess(const RunOrder& a, const RunOrder& b) {
    return a.high < b.high || (a.high == b.high && a.low < b.low);
}

// Orders the `count` runs of `order` by their prefixes from byte `index` on, the bytes before it
// alike in all of them; `spread` is room for as many runs, `counts` kPrefixCounts zeros, left
// zero again.
void SortByPrefix(RunOrder* order, RunOrder* spread, size_t count, size_t* counts, int index) {
    if (static_cast<ptrdiff_t>(count) <= kInsertionSortRuns) {
        for (size_t next = 1; next < count; ++next) {
            const RunOrder run = order[next];
            size_t at = next;
            for (; at > 0 && PrefixLess(run, order[at - 1]); --at) order[at] = order[at - 1];
            order[at] = run;
        }
        return;
    }
    // A stretch in order already is left as it is: a document written in key order (its root's
    // own run aside, which the first spreading parts from the rest) costs one pass, and any other
    // stretch the first few runs, where the first pair out of order is met.
    if (std::is_sorted(order, order + count, PrefixLess)) return;
    // Bytes the same in every run (a name's start that a stretch shares, the zero padding of
    // short keys) are skipped: the first byte where any run differs from the first decides.
    uint64_t high_differs = 0;
    uint64_t low_differs = 0;
    for (size_t i = 1; i < count; ++i) {
        high_differs |= order[i].high ^ order[0].high;
        low_differs |= order[i].low ^ order[0].low;
    }
    if (high_differs != 0) {
        index = std::max(index, __builtin_clzll(high_differs) / 8);
    } else if (low_differs != 0) {
        index = std::max(index, 8 + __builtin_clzll(low_differs) / 8);
    } else {
        return;  // the whole prefixes are alike
    }
    // Keys are mostly letters: only the byte values between the least and the greatest met are
    // walked.
    size_t* const share = &counts[index * kByteValues];
    unsigned least = kByteValues - 1;
    unsigned greatest = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned byte = PrefixByte(order[i], index);
        ++share[byte];
        least = std::min(least, byte);
        greatest = std::max(greatest, byte);
    }
    size_t start = 0;
    for (unsigned byte = least; byte <= greatest; ++byte) {
        const size_t runs = share[byte];
        share[byte] = start;
        start += runs;
    }
    for (size_t i = 0; i < count; ++i) spread[share[PrefixByte(order[i], index)]++] = order[i];
    std::copy(spread, spread + count, order);
    // share[byte] is now where the runs of `byte` end.
    size_t begin = 0;
    for (unsigned byte = least; byte <= greatest; ++byte) {
        const size_t end = share[byte];
        share[byte] = 0;
        if (end - begin > 1) {
            SortByPrefix(order + begin, spread + begin, end - begin, counts, index + 1);
        }
        begin = end;
    }
}

// The collection's blocks: sized to the document within these bounds, so that storing in document
// order (each block freed once its runs are in) never holds much more than the table.
constexpr size_t kMaxBlockBytes = size_t{1} << 20;
constexpr size_t kMinBlockBytes = size_t{64} << 10;
// The longest run collected, its key and text: one that grows past this is stored as it arrives.
constexpr size_t kMaxRunBytes = kMaxBlockBytes / 2;

}  // namespace

void TableBuilder::AddNow(std::string_view key, const char* text, size_t length) {
    if (in_run_) {
        current_->second.append(text, length);
        return;
    }
    key_.assign(key.data(), key.size());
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

void TableBuilder::Defer(std::string_view key, const char* text, size_t length) {
    if (in_run_) {
        if (Extend(text, length)) return;
    } else if (collected_bytes_ < deferred_limit_ && Collect(key, text, length)) {
        in_run_ = true;
        return;
    }
    // The limit is reached, or there is no memory to collect more: what was collected goes into
    // the table, and from here on runs are stored as they arrive, the one in progress included.
    if (!StoreDeferred()) throw std::bad_alloc();
    AddNow(key, text, length);
}

TableBuilder::CollectedRun TableBuilder::Read(const char* run) {
    RunHeader header;
    std::memcpy(&header, run, sizeof(header));
    const char* key = run + sizeof(header);
    return {std::string_view(key, header.key_length),
            std::string_view(key + header.key_length, header.text_length)};
}

size_t TableBuilder::Footprint(const char* run) {
    const CollectedRun collected = Read(run);
    return sizeof(RunHeader) + collected.key.size() + collected.text.size();
}

bool TableBuilder::MakeRoom(size_t bytes, bool for_last_run) noexcept {
    Block* last = *last_link_;
    if (last != nullptr && last->capacity - last->used >= bytes) return true;
    // A run's bytes lie in one block: the last run, when it grows, moves with the room it needs.
    const size_t moved = for_last_run ? Footprint(last_run_) : 0;
    if (bytes > SIZE_MAX / 4 - moved) return false;
    const size_t needed = moved + bytes;
    const size_t capacity = std::max(block_bytes_, 2 * needed);
    if (last != nullptr && last->used == moved) {
        // The run is all the block holds: the block grows, in place where the allocator can.
        void* grown = std::realloc(last, sizeof(Block) + capacity);
        if (grown == nullptr) return false;
        last = static_cast<Block*>(grown);
        last->capacity = capacity;
        *last_link_ = last;
        if (for_last_run) last_run_ = last->runs();
        return true;
    }
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + capacity));
    if (block == nullptr) return false;
    *block = Block{nullptr, moved, capacity};
    if (moved > 0) {
        std::memcpy(block->runs(), last_run_, moved);
        last->used -= moved;
        last_run_ = block->runs();
    }
    if (last != nullptr) {
        last->next = block;
        last_link_ = &last->next;
    } else {
        first_block_ = block;
    }
    block_bytes_ = std::min(2 * block_bytes_, std::max(block_bytes_, kMaxBlockBytes));
    return true;
}

bool TableBuilder::Collect(std::string_view key, const char* text, size_t length) noexcept {
    const size_t key_length = key.size();
    if (last_run_ != nullptr && Read(last_run_).key == key) return Extend(text, length);
    // A run larger than a block is stored as it arrives (see Extend()).
    if (key_length > kMaxRunBytes || length > kMaxRunBytes - key_length) return false;
    const size_t footprint = sizeof(RunHeader) + key_length + length;
    Block* block = *last_link_;
    if (block == nullptr || block->capacity - block->used < footprint) {
        if (!MakeRoom(footprint, false)) return false;
        block = *last_link_;
    }
    char* run = block->runs() + block->used;
    const RunHeader header{static_cast<uint32_t>(key_length), static_cast<uint32_t>(length)};
    std::memcpy(run, &header, sizeof(header));
    char* out = run + sizeof(header);
    std::memcpy(out, key.data(), key_length);
    if (length > 0) std::memcpy(out + key_length, text, length);
    block->used += footprint;
    last_run_ = run;
    ++run_count_;
    collected_bytes_ += key_length + length;
    return true;
}

bool TableBuilder::Extend(const char* text, size_t length) noexcept {
    RunHeader header;
    std::memcpy(&header, last_run_, sizeof(header));
    // A run that outgrows a block is stored as it arrives: it is one entry whatever the order,
    // and held twice over (collected, then in the table) it would need twice what storing it
    // as it arrives needs.
    const size_t run_bytes = size_t{header.key_length} + header.text_length;
    if (length > kMaxRunBytes - run_bytes || !MakeRoom(length, true)) return false;
    Block* block = *last_link_;
    if (length > 0) std::memcpy(block->runs() + block->used, text, length);
    block->used += length;
    header.text_length += static_cast<uint32_t>(length);
    std::memcpy(last_run_, &header, sizeof(header));
    collected_bytes_ += length;
    return true;
}

void TableBuilder::ExpectDocument(size_t bytes) noexcept {
    if (!deferring_) return;
    deferred_limit_ = std::max(kDeferredTextLimit, bytes);
    // A document's keys and texts, with their headers, take about its own size: a small one is
    // collected in one block.
    block_bytes_ = std::clamp(bytes, kMinBlockBytes, kMaxBlockBytes);
}

bool TableBuilder::Finish() noexcept {
    const bool stored = !deferring_ || StoreDeferred();
    in_run_ = false;
    return stored;
}

void TableBuilder::FreeCollection() noexcept {
    while (first_block_ != nullptr) {
        Block* next = first_block_->next;
        std::free(first_block_);
        first_block_ = next;
    }
    last_link_ = &first_block_;
    last_run_ = nullptr;
    run_count_ = collected_bytes_ = 0;
}

bool TableBuilder::StoreDeferred() noexcept {
    bool stored = StoreInKeyOrder();
    if (!stored) {
        try {
            StoreInDocumentOrder();
            stored = true;
        } catch (const std::bad_alloc&) {
        }
    }
    FreeCollection();
    deferring_ = false;
    if (!stored) in_run_ = false;  // its entry may not be there
    return stored;
}

void TableBuilder::StoreInDocumentOrder() {
    // Each block goes once its runs are stored, so that the table can take its memory.
    while (first_block_ != nullptr) {
        Block* const block = first_block_;
        for (size_t at = 0; at < block->used;) {
            const char* run = block->runs() + at;
            const CollectedRun collected = Read(run);
            key_.assign(collected.key.data(), collected.key.size());
            current_ = Store(key_, collected.text.data(), collected.text.size());
            at += Footprint(run);
        }
        first_block_ = block->next;
        if (first_block_ == nullptr) last_link_ = &first_block_;
        std::free(block);
    }
    last_run_ = nullptr;
}

bool TableBuilder::StoreInKeyOrder() noexcept {
    const size_t count = run_count_;
    // The ordering's work space in one block: the runs, as many again for the radix passes, and
    // the counts.
    constexpr size_t kCountsAsRuns =
        (kPrefixCounts * sizeof(size_t) + sizeof(RunOrder) - 1) / sizeof(RunOrder);
    if (count > (SIZE_MAX / sizeof(RunOrder) - kCountsAsRuns) / 2) return false;
    const ScopedMemory<RunOrder> work(
        static_cast<RunOrder*>(std::malloc((2 * count + kCountsAsRuns) * sizeof(RunOrder))));
    if (!work) return false;
    RunOrder* const sorted = work.get();
    RunOrder* const spread = sorted + count;
    size_t* const counts = reinterpret_cast<size_t*>(spread + count);
    std::memset(counts, 0, kPrefixCounts * sizeof(size_t));
    size_t filled = 0;
    for (Block* block = first_block_; block != nullptr; block = block->next) {
        for (size_t at = 0; at < block->used; at += Footprint(block->runs() + at)) {
            const char* run = block->runs() + at;
            const std::string_view key = Read(run).key;
            sorted[filled++] = RunOrder{KeyBytes(key, 0), KeyBytes(key, 8), run};
        }
    }
    // First by the prefixes alone; then each stretch of equal prefixes (keys that share their
    // first 16 bytes) by the whole keys, stably, so that runs of one key stay in document order.
    const auto same_prefix = [](const RunOrder& a, const RunOrder& b) {
        return a.high == b.high && a.low == b.low;
    };
    SortByPrefix(sorted, spread, count, counts, 0);
    RunOrder* const order_begin = sorted;
    RunOrder* const order_end = order_begin + count;
    const RunOrder* const order = order_begin;
    for (RunOrder* first = order_begin; first != order_end;) {
        auto last = std::next(first);
        while (last != order_end && same_prefix(*first, *last)) ++last;
        // A key shorter than the prefix is all of it (keys hold no zero byte): runs that share
        // its prefix share the key, and are in document order already.
        if (last - first == 1 || Read(first->run).key.size() < kPrefixBytes) {
            first = last;
            continue;
        }
        const auto key_less = [](const RunOrder& a, const RunOrder& b) {
            return Read(a.run).key < Read(b.run).key;
        };
        if (last - first <= kInsertionSortRuns) {
            // Most stretches are a few runs: an insertion sort, stable, with no buffer.
            for (RunOrder* next = first + 1; next < last; ++next) {
                const RunOrder run = *next;
                RunOrder* at = next;
                for (; at != first && key_less(run, *(at - 1)); --at) *at = *(at - 1);
                *at = run;
            }
        } else {
            // Without memory for its buffer, stable_sort merges in place.
            std::stable_sort(first, last, key_less);
        }
        first = last;
    }
    // The table was empty and keys now come in ascending order: each entry goes at the end, with
    // its value built once at its final size from all runs of its key. Those must lie side by
    // side, in document order: a second insert of a key would be refused, its text lost.
    try {
        for (size_t first = 0; first < count;) {
            const std::string_view key = Read(order[first].run).key;
            size_t last = first + 1;
            size_t value_length = Read(order[first].run).text.size();
            bool holds_last_run = order[first].run == last_run_;
            // Keys whose prefixes differ differ: most neighbours are told apart without a compare.
            for (; last < count && same_prefix(order[last], order[first]) &&
                   (key.size() < kPrefixBytes || Read(order[last].run).key == key);
                 ++last) {
                value_length += Read(order[last].run).text.size();
                holds_last_run = holds_last_run || order[last].run == last_run_;
            }
            OvelFeatureTable::iterator entry;
            if (last == first + 1) {
                // Most keys have one run: its text is the value, copied once.
                const std::string_view text = Read(order[first].run).text;
                entry = table_->emplace_hint(table_->end(), std::piecewise_construct,
                                             std::forward_as_tuple(key.data(), key.size()),
                                             std::forward_as_tuple(text.data(), text.size()));
            } else {
                // Sized by the constructor, which allocates exactly this much (reserve() may
                // round up).
                std::string value(value_length, '\0');
                char* out = value.data();
                for (size_t i = first; i < last; ++i) {
                    const std::string_view text = Read(order[i].run).text;
                    out = std::copy(text.begin(), text.end(), out);
                }
                entry = table_->emplace_hint(table_->end(), std::piecewise_construct,
                                             std::forward_as_tuple(key.data(), key.size()),
                                             std::forward_as_tuple(std::move(value)));
            }
            // The run in progress, if any, goes on in its entry.
            if (holds_last_run) current_ = entry;
            first = last;
        }
    } catch (const std::bad_alloc&) {
        // A prefix in key order is not what the document had stored up to here: the table goes
        // back to empty, and the caller stores in document order.
        table_->clear();
        return false;
    }
    return true;
}

}  // namespace ovel::loader
