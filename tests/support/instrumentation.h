// Whether the test process runs under a sanitizer or valgrind, for tests that must skip there or
// allow for the slowdown.
#ifndef OVEL_TESTS_SUPPORT_INSTRUMENTATION_H
#define OVEL_TESTS_SUPPORT_INSTRUMENTATION_H

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

// 1 when a sanitizer with an allocator of its own instruments this build (gcc and clang spell
// it differently).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define OVEL_SANITIZED 1
#endif
#endif
#ifndef OVEL_SANITIZED
#define OVEL_SANITIZED 0
#endif

namespace ovel::testing {

inline bool UnderValgrind() { return RUNNING_ON_VALGRIND != 0; }

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_INSTRUMENTATION_H
