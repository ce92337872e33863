// Device paths on a device: used as they are, with no root directory and no environment read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace ovel::platform {

bool DevicePathExists(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

FILE* OpenDeviceFile(const char* path) {
    if (path == nullptr) return nullptr;
    // Close-on-exec: the library runs inside its caller's process, and a child that the caller
    // starts while a feature file is open must not inherit the descriptor.
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return nullptr;
    // A directory opens for reading on Linux, but no feature file can be read from it. Taking it
    // for a file that cannot be opened lets the load try its fallback.
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace ovel::platform
