// Hands the allocator's free pages back to the system after a store build: the build's buffers
// (the parser's, the collected runs, their ordering) are freed by then, but an allocator keeps
// such pages for the process's next allocations, and on a device dozens of processes build a
// store at boot.
#include <malloc.h>

#include "platform/platform.h"

namespace ovel::platform {

void ReleaseFreeMemory() {
#if defined(__BIONIC__)
    // M_PURGE_ALL (API level 34) also empties the allocator's caches; older releases refuse it
    // (0) and take M_PURGE (API level 28). bionic/libc/include/malloc.h:204,213.
#if defined(M_PURGE_ALL)
    if (mallopt(M_PURGE_ALL, 0) != 0) return;
#endif
#if defined(M_PURGE)
    mallopt(M_PURGE, 0);
#endif
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace ovel::platform
