// The memory a store holds: heap bytes held after `new OvelNativeFeature` has loaded the
// realistic document, against the bytes of its keys and values.
//
// heap_counter.cpp replaces the global operator new and delete to count the heap chunks they
// hold, which is all a store allocates (its tables use std::allocator).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "OvelNativeFeature.h"
#include "bench_device.h"
#include "heap_counter.h"

namespace {

using ovel::bench::ChunkFor;

// The node of a table entry, as std::map lays it out: the tree links and colour, then the key
// and the value.
constexpr size_t kNodeSize = 4 * sizeof(void*) + sizeof(OvelFeatureTable::value_type);

// What one string of a table keeps on the heap beyond its own object: nothing while it fits the
// string's inline buffer, else one chunk for its capacity and terminator. `fitted` gets what it
// would keep with no spare capacity.
size_t StringHeap(const std::string& text, size_t* slack, size_t* fitted) {
    const size_t inline_capacity = std::string().capacity();
    if (text.size() > inline_capacity) *fitted += ChunkFor(text.size() + 1);
    if (text.capacity() <= inline_capacity) return 0;
    *slack += text.capacity() - text.size();
    return ChunkFor(text.capacity() + 1);
}

void StoreMemory(benchmark::State& state) {
    size_t held = 0, blocks = 0, malloc_held = 0;
    size_t entries = 0, key_value = 0, nodes = 0, strings = 0, slack = 0, fitted = 0;
    for (auto _ : state) {
        const size_t bytes_before = ovel::bench::HeldHeapBytes();
        const size_t blocks_before = ovel::bench::HeldHeapBlocks();
        const struct mallinfo2 info_before = mallinfo2();
        auto* store = new OvelNativeFeature;
        const struct mallinfo2 info_after = mallinfo2();
        held = ovel::bench::HeldHeapBytes() - bytes_before;
        blocks = ovel::bench::HeldHeapBlocks() - blocks_before;
        malloc_held =
            (info_after.uordblks + info_after.hblkhd) - (info_before.uordblks + info_before.hblkhd);

        entries = key_value = nodes = strings = slack = fitted = 0;
        for (const OvelFeatureTable* table : {&store->slot1Table, &store->slot2Table}) {
            for (const auto& entry : *table) {
                ++entries;
                key_value += entry.first.size() + entry.second.size();
                nodes += ChunkFor(kNodeSize);
                strings += StringHeap(entry.first, &slack, &fitted) +
                           StringHeap(entry.second, &slack, &fitted);
            }
        }
        delete store;
    }
    if (entries == 0) {
        state.SkipWithError("the store loaded nothing");
        return;
    }
    state.counters["heap_bytes"] = static_cast<double>(held);
    state.counters["key_value_bytes"] = static_cast<double>(key_value);
    state.counters["ratio"] = static_cast<double>(held) / static_cast<double>(key_value);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["heap_blocks"] = static_cast<double>(blocks);
    // Cross-checks: malloc's own count (which also sees chunks it caches for reuse), and the
    // layout of the entries as computed from their strings.
    state.counters["malloc_bytes"] = static_cast<double>(malloc_held);
    state.counters["node_bytes"] = static_cast<double>(nodes);
    state.counters["string_heap_bytes"] = static_cast<double>(strings);
    state.counters["string_slack_bytes"] = static_cast<double>(slack);
    const size_t store_object = ChunkFor(sizeof(OvelNativeFeature));
    state.counters["store_object_bytes"] = static_cast<double>(store_object);
    // The least any store of this table type holds for these entries: the store, one node per
    // entry, and each string too long for its inline buffer in a chunk that fits it exactly.
    state.counters["floor_bytes"] = static_cast<double>(store_object + nodes + fitted);
}

BENCHMARK(StoreMemory)->Name("store_memory/library")->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!ovel::bench::SetUpBenchDevice(nullptr, 0)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
