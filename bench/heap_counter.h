// Heap bytes held through operator new, counted by the replacement operators in
// heap_counter.cpp. Only ovel_memory_bench links them, so the timings pay nothing for counting.
#ifndef OVEL_BENCH_HEAP_COUNTER_H
#define OVEL_BENCH_HEAP_COUNTER_H

#include <cstddef>

namespace ovel::bench {

// Chunk bytes (usable size and malloc's size word) and blocks now held through operator new.
size_t HeldHeapBytes();
size_t HeldHeapBlocks();

// The chunk glibc takes for a request of `size` bytes on x86-64.
size_t ChunkFor(size_t size);

}  // namespace ovel::bench

#endif  // OVEL_BENCH_HEAP_COUNTER_H
