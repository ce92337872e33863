// The global options turned into the environment the library reads.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "OvelHostPlatform.h"
#include "commands.h"

namespace ovel::tools {

void ReportError(const std::string& message) {
    std::fprintf(stderr, "ovelfeature: %s\n", message.c_str());
}

bool ApplyDeviceOptions(const GlobalOptions& globals) {
    if (!globals.root.empty()) {
        struct stat status;
        if (stat(globals.root.c_str(), &status) != 0) {
            ReportError("--root " + globals.root + ": " + std::strerror(errno));
            return false;
        }
        if (!S_ISDIR(status.st_mode)) {
            ReportError("--root " + globals.root + ": not a directory");
            return false;
        }
        // The host platform reads it at every device path access.
        setenv("OVEL_DEVICE_ROOT", globals.root.c_str(), 1);
    }
    if (!globals.props_file.empty()) {
        // The host property store skips a file it cannot read; a tool asked for one must not.
        FILE* file = std::fopen(globals.props_file.c_str(), "r");
        if (file == nullptr) {
            ReportError("--props " + globals.props_file + ": " + std::strerror(errno));
            return false;
        }
        std::fclose(file);
        // Read once, at the first property access; nothing has touched a property yet.
        setenv("OVEL_PROPERTY_FILE", globals.props_file.c_str(), 1);
    }
    for (const auto& [key, value] : globals.props) {
        if (property_set(key.c_str(), value.c_str()) != 0) {
            ReportError("--prop " + key + "=" + value + ": cannot be set");
            return false;
        }
    }
    return true;
}

}  // namespace ovel::tools
