// Whether the test runs under valgrind, for tests that cannot run there.
#ifndef OVEL_TESTS_SUPPORT_VALGRIND_H
#define OVEL_TESTS_SUPPORT_VALGRIND_H

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

namespace ovel::testing {

inline bool RunningUnderValgrind() { return RUNNING_ON_VALGRIND != 0; }

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_VALGRIND_H
