// Memory for what a load needs only while it runs: the file's text in the parser's buffer, the
// parser's own tables, the runs collected for the table, the inflater's window and the encoded
// file's bytes. It comes from page mappings of its own, unmapped whole when the load ends, or,
// for the loads of one store build, when the build ends (LoadSession), so none of it stays with
// the process, whatever its malloc would have kept: a heap does not shrink past the table entries
// that a load allocates above its freed buffers, and on a device dozens of processes load at
// boot.
#ifndef OVEL_BASE_TRANSIENT_MEMORY_H
#define OVEL_BASE_TRANSIENT_MEMORY_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ovel::base {

class LoadSession;

// Blocks for one load, on one thread at a time. Small blocks share mappings and are taken in
// order; a block at the end of its mapping grows or is given back in place, the others wait for
// the arena's end. A large block has a mapping of its own; when it is freed, the largest such
// mapping is kept for the next large block that fits, the others are unmapped. Every block is
// aligned as malloc()'s are. An arena made while a LoadSession is bound to its thread takes its
// mappings from that session and gives them back to it instead of unmapping them; it must end
// before the session does.
class TransientArena {
  public:
    TransientArena() noexcept;
    ~TransientArena();  // unmaps every block, or gives its mappings back to the session
    TransientArena(const TransientArena&) = delete;
    TransientArena& operator=(const TransientArena&) = delete;

    // null when no memory can be mapped.
    void* Allocate(size_t size) noexcept;
    // As realloc(): null `block` allocates; on failure null, and `block` stays as it was.
    void* Reallocate(void* block, size_t size) noexcept;
    // null does nothing.
    void Free(void* block) noexcept;

    // Bytes mapped now, for tests and benchmarks.
    size_t MappedBytes() const noexcept { return mapped_bytes_; }

    struct Mapping;  // the header at the start of each mapping

  private:
    Mapping* Map(size_t payload, bool shared) noexcept;
    void Unmap(Mapping* mapping) noexcept;

    LoadSession* const session_;
    Mapping* mappings_ = nullptr;  // every mapping, the newest first
    Mapping* shared_ = nullptr;    // the mapping small blocks are taken from now
    Mapping* spare_ = nullptr;     // a large block's mapping, freed, kept for reuse
    size_t mapped_bytes_ = 0;
};

// A growing array of plain values in an arena; it gives its block back when it goes. Each
// growth at least doubles it, so that appending stays linear.
template <typename T>
class TransientArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    explicit TransientArray(TransientArena* arena) : arena_(arena) {}
    ~TransientArray() { Release(); }
    TransientArray(const TransientArray&) = delete;
    TransientArray& operator=(const TransientArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }

    // false when no memory: the array stays as it was.
    [[nodiscard]] bool Reserve(size_t capacity) noexcept {
        if (capacity <= capacity_) return true;
        if (capacity > SIZE_MAX / sizeof(T)) return false;
        void* grown = arena_->Reallocate(data_, capacity * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return true;
    }
    [[nodiscard]] bool Append(const T* items, size_t count) noexcept {
        if (count > capacity_ - size_) {
            if (count > SIZE_MAX / 2 - size_) return false;
            const size_t needed = size_ + count;
            if (!Reserve(needed > 2 * capacity_ ? needed : 2 * capacity_) && !Reserve(needed)) {
                return false;
            }
        }
        if (count > 0) std::memcpy(data_ + size_, items, count * sizeof(T));
        size_ += count;
        return true;
    }
    [[nodiscard]] bool PushBack(const T& item) noexcept { return Append(&item, 1); }
    // Shortens the array to `size` elements; never lengthens it.
    void Truncate(size_t size) noexcept {
        if (size < size_) size_ = size;
    }
    void Release() noexcept {
        arena_->Free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

  private:
    TransientArena* arena_;
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Keeps the mappings of the loads made on the calling thread while it lives, for the next load to
// use again, and unmaps them at its end: a store build loads several files, and the pages of the
// first are made present again and again otherwise (a warm load spends a fifth of its time so).
// A session made while another is bound to the thread does nothing; the outer one keeps.
//
// A store build's session (kStoreBuild, made under the build lock) records where its mappings
// are: a child forked while a thread of its parent was building inherits them, and when it takes
// over the build lock, ReleaseInherited() unmaps them.
class LoadSession {
  public:
    enum Scope { kThisThread, kStoreBuild };
    explicit LoadSession(Scope scope = kThisThread) noexcept;
    ~LoadSession();
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;

    // In a child forked while a thread of its parent held a kStoreBuild session, unmaps what that
    // session kept and its loads had mapped; call it only where the build lock is found
    // inherited. Elsewhere it does nothing.
    static void ReleaseInherited() noexcept;

    // Bytes mapped and kept for this session now; 0 for one that does nothing.
    size_t KeptBytes() const noexcept;

  private:
    friend class TransientArena;
    struct Kept {
        std::atomic<void*> pages{nullptr};  // null: a free record
        size_t bytes = 0;
        bool in_use = false;  // by an arena now; else kept for the next
    };
    // A mapping that finds no free record is unmapped when its arena is done with it.
    static constexpr size_t kRecords = 64;

    // A kept mapping of `bytes` (exactly, when `exact`; else the smallest one large enough, its
    // length in `*taken`), now in use; null when there is none.
    void* Take(size_t bytes, bool exact, size_t* taken) noexcept;
    // Keeps `pages`, just mapped, as in use; false when there is no free record.
    bool Keep(void* pages, size_t bytes) noexcept;
    void GiveBack(void* pages) noexcept;
    static void UnmapAll(Kept* records) noexcept;

    Kept records_[kRecords];
    bool bound_ = false;
};

// Bytes that every arena and session of the process holds mapped now, for tests and benchmarks.
size_t TransientBytesMapped() noexcept;

// For tests: from now, a mapping that would take the process's transient bytes past `bytes`
// fails, as it would with no memory left (SIZE_MAX: no limit, the default).
void LimitTransientBytesForTesting(size_t bytes) noexcept;

// The arena that the calling thread's current load has bound, or null.
TransientArena* BoundArena() noexcept;

// Binds `arena` to the calling thread while it lives, for allocators that are handed no context
// of their own (expat's memory functions); the previous binding comes back at its end. bound()
// is false when the thread's binding cannot be made: the caller then uses malloc().
class ArenaBinding {
  public:
    explicit ArenaBinding(TransientArena* arena) noexcept;
    ~ArenaBinding();
    ArenaBinding(const ArenaBinding&) = delete;
    ArenaBinding& operator=(const ArenaBinding&) = delete;

    bool bound() const { return bound_; }

  private:
    TransientArena* previous_ = nullptr;
    bool bound_ = false;
};

}  // namespace ovel::base

#endif  // OVEL_BASE_TRANSIENT_MEMORY_H
