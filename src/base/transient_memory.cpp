#include "base/transient_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/thread_slot.h"

// Under AddressSanitizer the unused parts of each mapping, block headers and freed blocks are
// poisoned, so that a write past a block is caught as it would be past a malloc() block.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OVEL_ASAN 1
#endif
#ifdef OVEL_ASAN
#include <sanitizer/asan_interface.h>
#define OVEL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define OVEL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define OVEL_POISON(address, size) ((void)(address), (void)(size))
#define OVEL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace ovel::base {

struct alignas(16) TransientArena::Mapping {
    Mapping* newer;
    Mapping* older;
    size_t bytes;  // the mapping's length
    size_t used;   // from its start, this header included
    bool own;      // holds one large block
    bool kept;     // recorded in the arena's session, which keeps it when the arena is done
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

// Pages are made present only when touched: expat doubles its buffer past the document's size,
// and a buffer reserved for a document's runs is rarely filled.
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS;
// A shared mapping is filled block after block, so all its pages are made present at once.
#ifdef MAP_POPULATE
constexpr int kSharedMapFlags = kMapFlags | MAP_POPULATE;
#else
constexpr int kSharedMapFlags = kMapFlags;
#endif
static_assert(kMappingHeader % kAlignment == 0);
static_assert(sizeof(BlockHeader) % kAlignment == 0);

size_t Rounded(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

// Kept in a constant-initialised atomic, not a function-local static: a child forked while
// another thread initialised that static would wait for it for ever. Threads that ask at once
// store the same value.
std::atomic<size_t> page_size{0};

size_t PageSize() {
    size_t page = page_size.load(std::memory_order_relaxed);
    if (page == 0) {
        // Never a constant: arm64 devices run with 4 KiB or 16 KiB pages.
        const long size = sysconf(_SC_PAGESIZE);
        page = static_cast<size_t>(size > 0 ? size : getpagesize());
        page_size.store(page, std::memory_order_relaxed);
    }
    return page;
}

// The header of `block`, readable until Hide().
BlockHeader* HeaderOf(void* block) {
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
    OVEL_UNPOISON(header, sizeof(BlockHeader));
    return header;
}

void Hide(BlockHeader* header) { OVEL_POISON(header, sizeof(BlockHeader)); }

// The bytes a block of `size` takes in its mapping, its header included; 0 when too large.
size_t Footprint(size_t size) {
    if (size > SIZE_MAX / 2) return 0;
    return sizeof(BlockHeader) + Rounded(size > 0 ? size : 1, kAlignment);
}

// Whether the block of `size` behind `header` is the last one taken from `mapping`.
bool EndsMapping(const BlockHeader* header, size_t size, const TransientArena::Mapping* mapping) {
    const char* end = reinterpret_cast<const char*>(header) + Footprint(size);
    return end == reinterpret_cast<const char*>(mapping) + mapping->used;
}

// The thread's binding, and its session's. Pthread keys and not thread_local: a library opened
// with dlopen() gets its thread-local block from malloc on first use, and glibc ends the process
// when that fails.
ThreadSlot binding_slot(nullptr);
ThreadSlot session_slot(nullptr);

std::atomic<size_t> mapped_total{0};
std::atomic<size_t> mapped_limit{SIZE_MAX};

// The store build's session, for a child that inherits it half done.
std::atomic<LoadSession*> build_session{nullptr};

// mmap() and munmap() of transient pages, counted.
void* MapPages(size_t bytes, bool populate) noexcept {
    const size_t total = mapped_total.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (total < bytes || total > mapped_limit.load(std::memory_order_relaxed)) {
        mapped_total.fetch_sub(bytes, std::memory_order_relaxed);
        return nullptr;
    }
    void* pages =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, populate ? kSharedMapFlags : kMapFlags, -1, 0);
    if (pages != MAP_FAILED) return pages;
    mapped_total.fetch_sub(bytes, std::memory_order_relaxed);
    return nullptr;
}

void UnmapPages(void* pages, size_t bytes) noexcept {
    OVEL_UNPOISON(pages, bytes);
    munmap(pages, bytes);
    mapped_total.fetch_sub(bytes, std::memory_order_relaxed);
}

LoadSession* BoundSession() noexcept {
    pthread_key_t key;
    if (!session_slot.Get(&key)) return nullptr;
    return static_cast<LoadSession*>(pthread_getspecific(key));
}

}  // namespace

size_t TransientBytesMapped() noexcept { return mapped_total.load(std::memory_order_relaxed); }

void LimitTransientBytesForTesting(size_t bytes) noexcept {
    mapped_limit.store(bytes, std::memory_order_relaxed);
}

LoadSession::LoadSession(Scope scope) noexcept {
    pthread_key_t key;
    if (!session_slot.Get(&key) || pthread_getspecific(key) != nullptr) return;
    bound_ = pthread_setspecific(key, this) == 0;
    LoadSession* none = nullptr;
    if (bound_ && scope == kStoreBuild) {
        build_session.compare_exchange_strong(none, this, std::memory_order_release,
                                              std::memory_order_relaxed);
    }
}

LoadSession::~LoadSession() {
    if (!bound_) return;
    LoadSession* self = this;
    build_session.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
    UnmapAll(records_);
    pthread_key_t key;
    if (session_slot.Get(&key)) pthread_setspecific(key, nullptr);
}

void LoadSession::UnmapAll(Kept* records) noexcept {
    for (size_t i = 0; i < kRecords; ++i) {
        // The record is emptied before its pages go: a child forked in between loses track of
        // them, but never unmaps pages that are no longer these.
        void* pages = records[i].pages.exchange(nullptr, std::memory_order_acq_rel);
        if (pages != nullptr) UnmapPages(pages, records[i].bytes);
    }
}

void LoadSession::ReleaseInherited() noexcept {
    LoadSession* inherited = build_session.exchange(nullptr, std::memory_order_acquire);
    if (inherited != nullptr) UnmapAll(inherited->records_);
}

size_t LoadSession::KeptBytes() const noexcept {
    size_t bytes = 0;
    for (const Kept& record : records_) {
        if (record.pages.load(std::memory_order_relaxed) != nullptr) bytes += record.bytes;
    }
    return bytes;
}

void* LoadSession::Take(size_t bytes, bool exact, size_t* taken) noexcept {
    Kept* best = nullptr;
    for (Kept& record : records_) {
        if (record.in_use || record.pages.load(std::memory_order_relaxed) == nullptr) continue;
        if (exact ? record.bytes != bytes : record.bytes < bytes) continue;
        if (best == nullptr || record.bytes < best->bytes) best = &record;
    }
    if (best == nullptr) return nullptr;
    best->in_use = true;
    *taken = best->bytes;
    return best->pages.load(std::memory_order_relaxed);
}

bool LoadSession::Keep(void* pages, size_t bytes) noexcept {
    for (auto& record : records_) {
        if (record.pages.load(std::memory_order_relaxed) != nullptr) continue;
        record.bytes = bytes;
        record.in_use = true;
        record.pages.store(pages, std::memory_order_release);
        return true;
    }
    return false;
}

void LoadSession::GiveBack(void* pages) noexcept {
    for (auto& record : records_) {
        if (record.pages.load(std::memory_order_relaxed) == pages) {
            record.in_use = false;
            return;
        }
    }
}

TransientArena::TransientArena() noexcept : session_(BoundSession()) {}

TransientArena::~TransientArena() {
    while (mappings_ != nullptr) Unmap(mappings_);
}

TransientArena::Mapping* TransientArena::Map(size_t payload, bool shared) noexcept {
    if (payload > SIZE_MAX / 2) return nullptr;
    size_t bytes = Rounded(kMappingHeader + payload, PageSize());
    // A shared mapping is always of one size; a large block takes the smallest kept mapping that
    // holds it, whose pages are present already.
    void* pages = session_ != nullptr ? session_->Take(bytes, shared, &bytes) : nullptr;
    bool kept = pages != nullptr;
    if (kept) {
        OVEL_UNPOISON(pages, kMappingHeader);
    } else {
        pages = MapPages(bytes, shared);
        if (pages == nullptr) return nullptr;
        kept = session_ != nullptr && session_->Keep(pages, bytes);
    }
    auto* mapping = static_cast<Mapping*>(pages);
    *mapping = Mapping{nullptr, mappings_, bytes, kMappingHeader, false, kept};
    if (mappings_ != nullptr) mappings_->newer = mapping;
    mappings_ = mapping;
    mapped_bytes_ += bytes;
    OVEL_POISON(reinterpret_cast<char*>(mapping) + kMappingHeader, bytes - kMappingHeader);
    return mapping;
}

void TransientArena::Unmap(Mapping* mapping) noexcept {
    if (mapping->newer != nullptr) mapping->newer->older = mapping->older;
    if (mapping->older != nullptr) mapping->older->newer = mapping->newer;
    if (mappings_ == mapping) mappings_ = mapping->older;
    if (shared_ == mapping) shared_ = nullptr;
    if (spare_ == mapping) spare_ = nullptr;
    mapped_bytes_ -= mapping->bytes;
    if (mapping->kept) {
        OVEL_POISON(mapping, mapping->bytes);
        session_->GiveBack(mapping);
    } else {
        UnmapPages(mapping, mapping->bytes);
    }
}

void* TransientArena::Allocate(size_t size) noexcept {
    const size_t footprint = Footprint(size);
    if (footprint == 0) return nullptr;
    Mapping* mapping = shared_;
    if (footprint > kOwnMappingThreshold) {
        if (spare_ != nullptr && spare_->bytes - kMappingHeader >= footprint) {
            mapping = spare_;  // its pages are present already
            spare_ = nullptr;
        } else {
            mapping = Map(footprint, false);
            if (mapping == nullptr) return nullptr;
        }
        mapping->own = true;
        mapping->used = kMappingHeader;
    } else if (mapping == nullptr || mapping->bytes - mapping->used < footprint) {
        mapping = Map(kSharedMappingBytes - kMappingHeader, true);
        if (mapping == nullptr) return nullptr;
        shared_ = mapping;
    }
    auto* header = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(mapping) + mapping->used);
    OVEL_UNPOISON(header, sizeof(BlockHeader));
    *header = BlockHeader{size, mapping};
    Hide(header);
    mapping->used += footprint;
    OVEL_UNPOISON(header + 1, size);
    return header + 1;
}

void* TransientArena::Reallocate(void* block, size_t size) noexcept {
    if (block == nullptr) return Allocate(size);
    BlockHeader* header = HeaderOf(block);
    Mapping* mapping = header->mapping;
    const size_t footprint = Footprint(size);
    if (footprint == 0) return nullptr;
    // The last block of a shared mapping grows or shrinks where it is, while it stays small.
    if (!mapping->own && footprint <= kOwnMappingThreshold &&
        EndsMapping(header, header->size, mapping)) {
        const size_t start = mapping->used - Footprint(header->size);
        if (mapping->bytes - start >= footprint) {
            mapping->used = start + footprint;
            OVEL_POISON(block, header->size);
            OVEL_UNPOISON(block, size);
            header->size = size;
            Hide(header);
            return block;
        }
    }
    const size_t old_size = header->size;
    Hide(header);
    void* moved = Allocate(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, old_size < size ? old_size : size);
    Free(block);
    return moved;
}

void TransientArena::Free(void* block) noexcept {
    if (block == nullptr) return;
    BlockHeader* header = HeaderOf(block);
    Mapping* mapping = header->mapping;
    const size_t size = header->size;
    Hide(header);
    if (mapping->own) {
        // The largest freed block's pages are kept for a later large block of this arena: a
        // load's later buffers fit in its parser's, so their pages need not be made again.
        if (spare_ != nullptr && spare_->bytes >= mapping->bytes) {
            Unmap(mapping);
            return;
        }
        if (spare_ != nullptr) Unmap(spare_);
        OVEL_POISON(block, size);
        spare_ = mapping;
        return;
    }
    OVEL_POISON(block, size);
    if (EndsMapping(header, size, mapping)) mapping->used -= Footprint(size);
}

TransientArena* BoundArena() noexcept {
    pthread_key_t key;
    if (!binding_slot.Get(&key)) return nullptr;
    return static_cast<TransientArena*>(pthread_getspecific(key));
}

ArenaBinding::ArenaBinding(TransientArena* arena) noexcept {
    pthread_key_t key;
    if (!binding_slot.Get(&key)) return;
    previous_ = static_cast<TransientArena*>(pthread_getspecific(key));
    bound_ = pthread_setspecific(key, arena) == 0;
}

ArenaBinding::~ArenaBinding() {
    pthread_key_t key;
    if (bound_ && binding_slot.Get(&key)) pthread_setspecific(key, previous_);
}

}  // namespace ovel::base
