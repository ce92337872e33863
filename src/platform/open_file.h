// Opening a feature file, once its path on this system is known: the same on a device and a host.
#ifndef OVEL_PLATFORM_OPEN_FILE_H
#define OVEL_PLATFORM_OPEN_FILE_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace ovel::platform {

// Opens `path` for reading; null when it cannot be opened or names a directory.
//
// Close-on-exec: the library runs inside its caller's process, and a child that the caller
// starts while a feature file is open must not inherit the descriptor. A directory opens for
// reading on Linux, but no feature file can be read from it: taking it for a file that cannot be
// opened lets the load try its fallback.
inline FILE* OpenFileForReading(const char* path) {
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return nullptr;
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_OPEN_FILE_H
