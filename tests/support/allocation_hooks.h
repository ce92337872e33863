// Replaces the global operator new/delete of a test executable, so a test can count the heap
// allocations a call makes and make every allocation fail. Link allocation_hooks.cpp only into
// the executables that need it: the replacement applies to the whole process.
#ifndef OVEL_TESTS_SUPPORT_ALLOCATION_HOOKS_H
#define OVEL_TESTS_SUPPORT_ALLOCATION_HOOKS_H

namespace ovel::testing {

// Allocations made through operator new (any form but the aligned ones) since the process started.
long AllocationCount();

// false when the replacement is not the one the process uses (the count would then stay put),
// so that a test relying on it can skip instead of passing vacuously.
bool AllocationHooksActive();

// While alive, every operator new fails: the throwing forms throw std::bad_alloc, the nothrow
// forms return null. Construct it only around calls that must cope, and check results after it
// has gone, since the test framework itself allocates.
class FailingAllocations {
  public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// While alive, the first `allowed` allocations through operator new succeed and every later one
// fails, so a test can step the point where memory runs out through an operation.
class AllocationBudget {
  public:
    explicit AllocationBudget(long allowed);
    ~AllocationBudget();
    AllocationBudget(const AllocationBudget&) = delete;
    AllocationBudget& operator=(const AllocationBudget&) = delete;
};

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_ALLOCATION_HOOKS_H
