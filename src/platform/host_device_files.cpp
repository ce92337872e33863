// Device paths on a host: resolved under the directory named by OVEL_DEVICE_ROOT.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/open_file.h"
#include "platform/platform.h"

namespace ovel::platform {

// The device root and `path`, joined by one '/'.
bool ResolveDevicePath(const char* path, char (&out)[PATH_MAX]) {
    // An empty path names no file on the device. Joined to the root it would name the root
    // directory itself, which opens for reading and would keep a load from its fallback.
    if (path == nullptr || *path == '\0') return false;
    // Read at every access, so a process (or a test) may point the library at another tree.
    const char* root = std::getenv("OVEL_DEVICE_ROOT");
    if (root == nullptr) root = "";
    const char* separator = (*root != '\0' && *path != '/') ? "/" : "";
    const int length = std::snprintf(out, sizeof(out), "%s%s%s", root, separator, path);
    return length >= 0 && length < static_cast<int>(sizeof(out));
}

bool DevicePathExists(const char* path) {
    char resolved[PATH_MAX];
    return ResolveDevicePath(path, resolved) && access(resolved, F_OK) == 0;
}

base::ScopedDescriptor OpenDeviceFile(const char* path) {
    char resolved[PATH_MAX];
    return ResolveDevicePath(path, resolved) ? OpenFileForReading(resolved)
                                             : base::ScopedDescriptor();
}

bool ProcessOwnsDeviceState() { return true; }

}  // namespace ovel::platform
