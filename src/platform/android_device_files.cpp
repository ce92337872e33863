// Device paths on a device: used as they are, with no root directory and no environment read.
#include <unistd.h>

#include <cstdio>

#include "platform/open_file.h"
#include "platform/platform.h"

namespace ovel::platform {

bool ResolveDevicePath(const char* path, char (&out)[PATH_MAX]) {
    if (path == nullptr || *path == '\0') return false;
    const int length = std::snprintf(out, sizeof(out), "%s", path);
    return length >= 0 && length < static_cast<int>(sizeof(out));
}

bool DevicePathExists(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

base::ScopedDescriptor OpenDeviceFile(const char* path) {
    return path != nullptr ? OpenFileForReading(path) : base::ScopedDescriptor();
}

// The device's paths and properties belong to the system, never to one process.
bool ProcessOwnsDeviceState() { return false; }

}  // namespace ovel::platform
