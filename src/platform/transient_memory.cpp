#include "platform/transient_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace ovel::platform {

struct alignas(16) TransientArena::Mapping {
    Mapping* newer;
    Mapping* older;
    size_t bytes;  // the mapping's length
    size_t used;   // from its start, this header included
    bool own;      // holds one large block
};

namespace {

constexpr size_t kAlignment = 16;
// Small blocks share mappings of this size; a block larger than a quarter of it gets its own, so
// that a shared mapping is never left mostly empty by one block that did not fit.
constexpr size_t kSharedMappingBytes = size_t{64} << 10;
constexpr size_t kOwnMappingThreshold = kSharedMappingBytes / 4;

struct alignas(16) BlockHeader {
    size_t size;  // as asked for
    TransientArena::Mapping* mapping;
};

constexpr size_t kMappingHeader = sizeof(TransientArena::Mapping);
static_assert(kMappingHeader % kAlignment == 0);
static_assert(sizeof(BlockHeader) % kAlignment == 0);

size_t Rounded(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

size_t PageSize() {
    static const size_t page = [] {
        const long size = sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<size_t>(size) : size_t{4096};
    }();
    return page;
}

BlockHeader* HeaderOf(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
}

// The bytes a block of `size` takes in its mapping, its header included; 0 when too large.
size_t Footprint(size_t size) {
    if (size > SIZE_MAX / 2) return 0;
    return sizeof(BlockHeader) + Rounded(size > 0 ? size : 1, kAlignment);
}

bool EndsMapping(const BlockHeader* header, size_t size) {
    const char* end = reinterpret_cast<const char*>(header) + Footprint(size);
    return end == reinterpret_cast<const char*>(header->mapping) + header->mapping->used;
}

// The thread's binding. A pthread key and not thread_local: a library opened with dlopen() gets
// its thread-local block from malloc on first use, and glibc ends the process when that fails.
pthread_key_t binding_slot;
bool binding_slot_made = false;

void MakeBindingSlot() { binding_slot_made = pthread_key_create(&binding_slot, nullptr) == 0; }

bool HaveBindingSlot() {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, MakeBindingSlot);
    return binding_slot_made;
}

}  // namespace

TransientArena::~TransientArena() {
    while (mappings_ != nullptr) Unmap(mappings_);
}

TransientArena::Mapping* TransientArena::Map(size_t payload) noexcept {
    if (payload > SIZE_MAX / 2) return nullptr;
    const size_t bytes = Rounded(kMappingHeader + payload, PageSize());
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    auto* mapping = static_cast<Mapping*>(pages);
    *mapping = Mapping{nullptr, mappings_, bytes, kMappingHeader, false};
    if (mappings_ != nullptr) mappings_->newer = mapping;
    mappings_ = mapping;
    mapped_bytes_ += bytes;
    return mapping;
}

void TransientArena::Unmap(Mapping* mapping) noexcept {
    if (mapping->newer != nullptr) mapping->newer->older = mapping->older;
    if (mapping->older != nullptr) mapping->older->newer = mapping->newer;
    if (mappings_ == mapping) mappings_ = mapping->older;
    if (shared_ == mapping) shared_ = nullptr;
    mapped_bytes_ -= mapping->bytes;
    munmap(mapping, mapping->bytes);
}

void* TransientArena::Allocate(size_t size) noexcept {
    const size_t footprint = Footprint(size);
    if (footprint == 0) return nullptr;
    Mapping* mapping = shared_;
    if (footprint > kOwnMappingThreshold) {
        mapping = Map(footprint);
        if (mapping == nullptr) return nullptr;
        mapping->own = true;
    } else if (mapping == nullptr || mapping->bytes - mapping->used < footprint) {
        mapping = Map(kSharedMappingBytes - kMappingHeader);
        if (mapping == nullptr) return nullptr;
        shared_ = mapping;
    }
    auto* header = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(mapping) + mapping->used);
    *header = BlockHeader{size, mapping};
    mapping->used += footprint;
    return header + 1;
}

void* TransientArena::Reallocate(void* block, size_t size) noexcept {
    if (block == nullptr) return Allocate(size);
    BlockHeader* header = HeaderOf(block);
    Mapping* mapping = header->mapping;
    const size_t footprint = Footprint(size);
    if (footprint == 0) return nullptr;
    // The last block of a shared mapping grows or shrinks where it is, while it stays small.
    if (!mapping->own && footprint <= kOwnMappingThreshold && EndsMapping(header, header->size)) {
        const size_t start = mapping->used - Footprint(header->size);
        if (mapping->bytes - start >= footprint) {
            mapping->used = start + footprint;
            header->size = size;
            return block;
        }
    }
    void* moved = Allocate(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, header->size < size ? header->size : size);
    Free(block);
    return moved;
}

void TransientArena::Free(void* block) noexcept {
    if (block == nullptr) return;
    BlockHeader* header = HeaderOf(block);
    Mapping* mapping = header->mapping;
    if (mapping->own) {
        Unmap(mapping);
    } else if (EndsMapping(header, header->size)) {
        mapping->used -= Footprint(header->size);
    }
}

TransientArena* BoundArena() noexcept {
    if (!HaveBindingSlot()) return nullptr;
    return static_cast<TransientArena*>(pthread_getspecific(binding_slot));
}

ArenaBinding::ArenaBinding(TransientArena* arena) noexcept {
    if (!HaveBindingSlot()) return;
    previous_ = static_cast<TransientArena*>(pthread_getspecific(binding_slot));
    bound_ = pthread_setspecific(binding_slot, arena) == 0;
}

ArenaBinding::~ArenaBinding() {
    if (bound_) pthread_setspecific(binding_slot, previous_);
}

}  // namespace ovel::platform
