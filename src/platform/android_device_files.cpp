// Device paths on a device: used as they are, with no root directory and no environment read.
#include <unistd.h>

#include <cstdio>

#include "platform/open_file.h"
#include "platform/platform.h"

namespace ovel::platform {

bool DevicePathExists(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

FILE* OpenDeviceFile(const char* path) {
    return path != nullptr ? OpenFileForReading(path) : nullptr;
}

// The device's paths and properties belong to the system, never to one process.
bool ProcessOwnsDeviceState() { return false; }

}  // namespace ovel::platform
