// Replaces the global operator new and delete to count what they hold. A file of its own: the
// compiler then cannot inline the replacements into their callers and mistake the malloc/free
// pairing underneath for a new/free mismatch.
#include "heap_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace ovel::bench {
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

}  // namespace

size_t HeldHeapBytes() { return held_bytes; }
size_t HeldHeapBlocks() { return held_blocks; }

size_t ChunkFor(size_t size) {
    const size_t chunk = (size + kChunkHeader + 15) & ~size_t{15};
    return chunk < 32 ? 32 : chunk;
}

}  // namespace ovel::bench

// The replacements live at global scope, as the language requires.
using ovel::bench::Allocate;
using ovel::bench::Release;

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
