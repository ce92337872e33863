// Allocation failure on demand. fault_injection.cpp replaces malloc, calloc, realloc, the aligned
// forms, free and operator new/delete of the test executable it is linked into (glibc supports
// replacing them), so the library's own allocations, and expat's, zlib's and stdio's, are counted
// and can be made to fail. Link it only into the executables that need it: the replacement
// applies to the whole process.
//
// AddressSanitizer, ThreadSanitizer and valgrind bring allocators of their own, which the
// replacement would fight with; there it compiles to nothing or stands aside, and a test that
// needs it skips itself (OVEL_REQUIRE_FAULT_INJECTION).
#ifndef OVEL_TESTS_SUPPORT_FAULT_INJECTION_H
#define OVEL_TESTS_SUPPORT_FAULT_INJECTION_H

#include <gtest/gtest.h>

namespace ovel::testing {

// true when the replacement allocator is the one this process uses.
bool FaultInjectionAvailable();

// Skips the calling test when allocations cannot be counted or failed here.
#define OVEL_REQUIRE_FAULT_INJECTION()                                                       \
    do {                                                                                     \
        if (!::ovel::testing::FaultInjectionAvailable()) {                                   \
            GTEST_SKIP() << "allocations cannot be made to fail here (sanitizer, valgrind)"; \
        }                                                                                    \
    } while (0)

// Allocations made since the process started, and blocks handed out and not yet freed.
long AllocationCount();
long LiveAllocations();

// From now, the `n`-th allocation (1 for the next one) fails, once.
void FailAllocationNumber(long n);
// Ends FailAllocationNumber(); true when its failure happened.
bool StopFailingAllocations();

// While alive, every allocation fails: malloc and the nothrow operator new return null, the
// throwing operator new throws std::bad_alloc. Construct it only around calls that must cope,
// and check results after it has gone, since the test framework itself allocates.
class FailingAllocations {
  public:
    FailingAllocations();
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_FAULT_INJECTION_H
