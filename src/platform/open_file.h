// Opening a feature file, once its path on this system is known, and reading it: the same on a
// device and a host.
#ifndef OVEL_PLATFORM_OPEN_FILE_H
#define OVEL_PLATFORM_OPEN_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "base/owners.h"

namespace ovel::platform {

// Opens `path` for reading; none when it cannot be opened or names a directory.
//
// Close-on-exec: the library runs inside its caller's process, and a child that the caller
// starts while a feature file is open must not inherit the descriptor. A directory opens for
// reading on Linux, but no feature file can be read from it: taking it for a file that cannot be
// opened lets the load try its fallback.
inline base::ScopedDescriptor OpenFileForReading(const char* path) {
    base::ScopedDescriptor fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return fd;
    struct stat status;
    if (fstat(fd.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return base::ScopedDescriptor();
    }
    return fd;
}

// Reads up to `size` bytes at `offset` of `fd` into `buffer`, fewer only at the file's end;
// the count read, or -1 with errno set when a read fails.
//
// At an offset of the caller's, never the descriptor's own: a process forked while a file is
// read (from a signal handler, say, on the reading thread) shares the open file's offset with its
// parent, and with read() each would take pieces of the file from the other. A descriptor without
// an offset (a pipe) fails with ESPIPE.
inline ptrdiff_t ReadFileAt(int fd, void* buffer, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ptrdiff_t>(done);
}

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_OPEN_FILE_H
