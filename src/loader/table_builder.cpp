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
void SortByPrefix(std::vector<RunOrder>& order) {
    constexpr int kPrefixBytes = 16;
    constexpr size_t kByteValues = 256;
    if (order.size() < 2) return;
    std::vector<size_t> counts(kPrefixBytes * kByteValues);
    for (const RunOrder& run : order) {
        for (int index = 0; index < kPrefixBytes; ++index) {
            ++counts[index * kByteValues + PrefixByte(run, index)];
        }
    }
    std::vector<RunOrder> spread(order.size());
    for (int index = kPrefixBytes - 1; index >= 0; --index) {
        size_t* count = &counts[index * kByteValues];
        if (count[PrefixByte(order.front(), index)] == order.size()) continue;  // all alike
        size_t start = 0;
        for (size_t byte = 0; byte < kByteValues; ++byte) {
            const size_t share = count[byte];
            count[byte] = start;
            start += share;
        }
        for (const RunOrder& run : order) spread[count[PrefixByte(run, index)]++] = run;
        order.swap(spread);
    }
}

}  // namespace

TableBuilder::TableBuilder(OvelFeatureTable* table) : table_(table), deferring_(table->empty()) {}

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
    // A key met again, in this document or an earlier one, gets the new text appended.
    auto it = table_->lower_bound(key_);
    if (it != table_->end() && it->first == key_) {
        it->second.append(text, length);
    } else {
        it = table_->emplace_hint(it, key_, std::string(text, length));
    }
    current_ = it;
    in_run_ = true;
}

void TableBuilder::Defer(const std::string& element, const std::string& attribute, const char* text,
                         size_t length) {
    if (in_run_) {
        arena_.append(text, length);
        runs_.back().text_length += length;
        return;
    }
    if (arena_.size() >= kDeferredTextLimit) {
        // From here on the table is not empty, and runs are stored as they arrive.
        if (!StoreDeferred()) throw std::bad_alloc();
        AddNow(element, attribute, text, length);
        return;
    }
    const size_t key_length = element.size() + (attribute.empty() ? 0 : 1 + attribute.size());
    runs_.push_back(Run{arena_.size(), key_length, 0});
    try {
        arena_.append(element);
        if (!attribute.empty()) {
            arena_.push_back(',');
            arena_.append(attribute);
        }
        arena_.append(text, length);
    } catch (const std::bad_alloc&) {
        // No run without its text: a key with an empty value is not what the document holds.
        arena_.resize(runs_.back().key_offset);
        runs_.pop_back();
        throw;
    }
    runs_.back().text_length = length;
    in_run_ = true;
}

void TableBuilder::ExpectDocument(size_t bytes) noexcept {
    if (!deferring_) return;
    // A typical feature element takes some 60 bytes of a document; fewer runs only cost a regrowth.
    constexpr size_t kBytesPerRun = 48;
    const size_t text_bytes = std::min(bytes, kDeferredTextLimit);
    try {
        arena_.reserve(text_bytes);
        runs_.reserve(text_bytes / kBytesPerRun);
    } catch (const std::bad_alloc&) {
        // Growing as the document is read needs less at once.
    }
}

bool TableBuilder::Finish() noexcept { return !deferring_ || StoreDeferred(); }

bool TableBuilder::StoreDeferred() noexcept {
    const auto key_of = [this](size_t run) {
        return std::string_view(arena_).substr(runs_[run].key_offset, runs_[run].key_length);
    };
    const auto text_of = [this](size_t run) {
        const Run& r = runs_[run];
        return std::string_view(arena_).substr(r.key_offset + r.key_length, r.text_length);
    };
    bool stored = true;
    try {
        std::vector<RunOrder> order;
        order.reserve(runs_.size());
        for (size_t run = 0; run < runs_.size(); ++run) {
            const std::string_view key = key_of(run);
            order.push_back(RunOrder{KeyBytes(key, 0), KeyBytes(key, 8), run});
        }
        // First by the prefixes alone; then each stretch of equal prefixes (keys that share
        // their first 16 bytes) by the whole keys.
        const auto same_prefix = [](const RunOrder& a, const RunOrder& b) {
            return a.high == b.high && a.low == b.low;
        };
        SortByPrefix(order);
        for (auto first = order.begin(); first != order.end();) {
            auto last = std::next(first);
            while (last != order.end() && same_prefix(*first, *last)) ++last;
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
        for (size_t first = 0; first < order.size();) {
            const std::string_view key = key_of(order[first].run);
            size_t last = first + 1;
            size_t value_length = text_of(order[first].run).size();
            // Keys whose prefixes differ differ: most neighbours are told apart without a compare.
            for (; last < order.size() && order[last].high == order[first].high &&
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
    std::string().swap(arena_);
    std::vector<Run>().swap(runs_);
    deferring_ = false;
    in_run_ = false;
    return stored;
}

}  // namespace ovel::loader
