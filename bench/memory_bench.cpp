// The memory a store holds: heap bytes held after `new OvelNativeFeature` has loaded the
// realistic document, against the bytes of its keys and values.
//
// This program replaces the global operator new and delete to count the heap chunks they hold,
// which is all a store allocates (its tables use std::allocator). It is a program of its own so
// that the counting costs the speed benchmarks nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "OvelNativeFeature.h"
#include "bench_device.h"

namespace {

// glibc keeps one size word in front of every chunk in use: a chunk holds its usable size and
// that word.
constexpr size_t kChunkHeader = sizeof(size_t);

size_t held_bytes = 0;
size_t held_blocks = 0;

void* Allocate(size_t size) noexcept {
    void* memory = std::malloc(size > 0 ? size : 1);
    if (memory != nullptr) {
        held_bytes += malloc_usable_size(memory) + kChunkHeader;
        ++held_blocks;
    }
    return memory;
}

void Release(void* memory) noexcept {
    if (memory == nullptr) return;
    held_bytes -= malloc_usable_size(memory) + kChunkHeader;
    --held_blocks;
    std::free(memory);
}

// The chunk glibc hands out for a request of `size` bytes on x86-64.
size_t ChunkFor(size_t size) {
    const size_t chunk = (size + kChunkHeader + 15) & ~size_t{15};
    return chunk < 32 ? 32 : chunk;
}

// The node of a table entry, as std::map lays it out: the tree links and colour, then the key
// and the value.
constexpr size_t kNodeSize = 4 * sizeof(void*) + sizeof(OvelFeatureTable::value_type);

// What one string of a table keeps on the heap beyond its own object: nothing while it fits the
// string's inline buffer, else one chunk for its capacity and terminator.
size_t StringHeap(const std::string& text, size_t* slack) {
    const std::string empty;
    if (text.capacity() <= empty.capacity()) return 0;
    *slack += text.capacity() - text.size();
    return ChunkFor(text.capacity() + 1);
}

void StoreMemory(benchmark::State& state) {
    size_t held = 0, blocks = 0, malloc_held = 0;
    size_t entries = 0, key_value = 0, nodes = 0, strings = 0, slack = 0;
    for (auto _ : state) {
        const size_t bytes_before = held_bytes;
        const size_t blocks_before = held_blocks;
        const struct mallinfo2 info_before = mallinfo2();
        auto* store = new OvelNativeFeature;
        const struct mallinfo2 info_after = mallinfo2();
        held = held_bytes - bytes_before;
        blocks = held_blocks - blocks_before;
        malloc_held =
            (info_after.uordblks + info_after.hblkhd) - (info_before.uordblks + info_before.hblkhd);

        entries = key_value = nodes = strings = slack = 0;
        for (const OvelFeatureTable* table : {&store->slot1Table, &store->slot2Table}) {
            for (const auto& entry : *table) {
                ++entries;
                key_value += entry.first.size() + entry.second.size();
                nodes += ChunkFor(kNodeSize);
                strings += StringHeap(entry.first, &slack) + StringHeap(entry.second, &slack);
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
    state.counters["store_object_bytes"] = static_cast<double>(ChunkFor(sizeof(OvelNativeFeature)));
}

BENCHMARK(StoreMemory)->Name("store_memory/library")->Iterations(1);

}  // namespace

void* operator new(size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, size_t) noexcept { Release(memory); }
void operator delete[](void* memory, size_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!ovel::bench::SetUpBenchDevice(nullptr, 0)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
