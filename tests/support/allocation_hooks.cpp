#include "support/allocation_hooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocation_count{0};
std::atomic<bool> failing{false};
std::atomic<long> allocations_left{-1};  // negative: no budget

// Takes one allocation from the budget; false once it is spent.
bool WithinBudget() noexcept {
    long left = allocations_left.load(std::memory_order_relaxed);
    while (left > 0 && !allocations_left.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0;
}

// Every replaced form goes through malloc and free, so that sanitizers that track malloc see
// matching pairs and no form is left half replaced.
void* Allocate(std::size_t size) noexcept {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed) || !WithinBudget()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
    void* memory = Allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace ovel::testing {

long AllocationCount() { return allocation_count.load(std::memory_order_relaxed); }

bool AllocationHooksActive() {
    // volatile keeps the compiler from pairing up and removing the allocation.
    static void* volatile probe;
    const long before = AllocationCount();
    probe = ::operator new(16);
    ::operator delete(probe);
    return AllocationCount() != before;
}

FailingAllocations::FailingAllocations() { failing.store(true, std::memory_order_relaxed); }

FailingAllocations::~FailingAllocations() { failing.store(false, std::memory_order_relaxed); }

AllocationBudget::AllocationBudget(long allowed) { allocations_left.store(allowed); }

AllocationBudget::~AllocationBudget() { allocations_left.store(-1); }

}  // namespace ovel::testing
