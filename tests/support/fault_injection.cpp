/*
 * Replaces the C allocation functions and operator new/delete for the whole process, so tests can
 * count allocations, watch the number of live blocks and make chosen allocations fail. Each
 * allocating path asks ShouldFail() first and then forwards to glibc's own allocator. Tests steer
 * that decision through a one-shot countdown or a FailingAllocations object. Sanitized builds
 * leave the replacements out, and FaultInjectionAvailable() then returns false.
 */
#include "support/fault_injection.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "support/instrumentation.h"

namespace {

// The allocator's books: atomics, since some tests allocate on a thread of their own, and the
// allocator must not allocate to keep them.
std::atomic<long> allocation_count{0};
std::atomic<long> live{0};
std::atomic<long> countdown{0};  // when above 0: the allocation that takes it to 0 fails
// Stays set after the countdown's failure until the next FailAllocationNumber(), so the result can
// be read once the operation is over.
std::atomic<bool> fired{false};
std::atomic<bool> failing_all{false};

// True when this allocation is the one to fail.
[[maybe_unused]] bool ShouldFail() {
    // Counted before the decision, so attempts that are made to fail count too.
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (failing_all.load(std::memory_order_relaxed)) return true;
    if (countdown.load(std::memory_order_relaxed) <= 0) return false;
    // fetch_sub() returns the old value, so just one caller sees 1, even with threads racing.
    // Armed with 3, the calls see 3, 2 and 1: the third fails, and later ones succeed because the
    // countdown is at 0.
    if (countdown.fetch_sub(1) != 1) return false;
    fired.store(true);
    return true;
}

}  // namespace

#if !OVEL_SANITIZED
extern "C" {
// glibc's internal entry points; calling malloc() from the replacement would recurse into itself.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);

void* malloc(size_t size) noexcept {
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_malloc(size);
    if (memory != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

void* calloc(size_t count, size_t size) noexcept {
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_calloc(count, size);
    if (memory != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

void* realloc(void* memory, size_t size) noexcept {
    // Handing over to malloc() counts the request once and adds the new block to live.
    if (memory == nullptr) return malloc(size);
    if (size == 0) {
        free(memory);
        return nullptr;
    }
    // A failed realloc keeps the old block, which stays live.
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    // One block takes the place of another, or the old one remains on failure, so live does not
    // change.
    return __libc_realloc(memory, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    if (ShouldFail()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_memalign(alignment, size);
    if (memory != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    // memalign() does the counting and failing; the error goes back as the return value, and errno
    // is not the channel callers check.
    void* memory = memalign(alignment, size);
    if (memory == nullptr) return ENOMEM;
    *out = memory;
    return 0;
}

void free(void* memory) noexcept {
    if (memory == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    __libc_free(memory);
}
}  // extern "C"

// operator new goes through malloc above, so it is counted and failed alike.
void* operator new(size_t size) {
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#endif  // !OVEL_SANITIZED

namespace ovel::testing {

bool FaultInjectionAvailable() {
    if (OVEL_SANITIZED || UnderValgrind()) return false;
    // volatile keeps the compiler from pairing up and removing the allocation.
    static void* volatile probe;
    // An unchanged count means malloc() calls do not reach the replacement, so injected failures
    // would not either.
    const long before = AllocationCount();
    probe = std::malloc(16);
    std::free(probe);
    return AllocationCount() != before;
}

long AllocationCount() { return allocation_count.load(std::memory_order_relaxed); }

long LiveAllocations() { return live.load(std::memory_order_relaxed); }

void FailAllocationNumber(long n) {
    // Cleared before arming; the other way round could wipe out a failure that another thread hits
    // in between.
    fired.store(false);
    countdown.store(n);
}

bool StopFailingAllocations() {
    // Disarms first, then reports. False means the operation made fewer than n allocations, which
    // tells a test stepping n upwards that it has covered them all.
    countdown.store(0);
    return fired.load();
}

// Works apart from the countdown: ShouldFail() returns before touching it, so these failures
// neither use it up nor set fired. Objects do not nest, since the first destructor ends the
// failing for all.
FailingAllocations::FailingAllocations() { failing_all.store(true); }

FailingAllocations::~FailingAllocations() { failing_all.store(false); }

}  // namespace ovel::testing
