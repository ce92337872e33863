// The global options turned into the environment the library reads.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "commands.h"
#include "platform/platform.h"
#include "platform/property_file.h"

namespace ovel::tools {
namespace {

// Sets each property of the file, and names every line that gives none.
class PropertySetter : public platform::PropertyFileVisitor {
  public:
    explicit PropertySetter(const std::string& file) : file_(file) {}
    bool failed() const { return failed_; }

    void Property(std::string_view key, std::string_view value) override {
        // Called from code that must not be unwound through.
        try {
            const std::string key_text(key);
            const std::string value_text(value);
            if (platform::SetProperty(key_text.c_str(), value_text.c_str()) != 0) {
                ReportError("--props " + file_ + ": " + key_text + " cannot be set");
                failed_ = true;
            }
        } catch (const std::exception&) {
            failed_ = true;
        }
    }
    void Skipped(size_t line_number, const char* reason) override {
        std::fprintf(stderr, "%s:%zu: %s; line skipped\n", file_.c_str(), line_number, reason);
    }

  private:
    const std::string& file_;
    bool failed_ = false;
};

bool LoadPropertyFile(const std::string& file) {
    PropertySetter setter(file);
    const platform::PropertyFileResult result = platform::ReadPropertyFile(file.c_str(), setter);
    switch (result.status) {
        case platform::PropertyFileStatus::kRead:
            return !setter.failed();
        case platform::PropertyFileStatus::kCannotOpen:
        case platform::PropertyFileStatus::kReadError:
            ReportError("--props " + file + ": " + std::strerror(result.errno_value));
            return false;
        case platform::PropertyFileStatus::kNotRegular:
            ReportError("--props " + file + ": not a regular file");
            return false;
        case platform::PropertyFileStatus::kOutOfMemory:
            ReportError("--props " + file + ": out of memory");
            return false;
    }
    return false;
}

}  // namespace

void ReportError(const std::string& message) {
    std::fprintf(stderr, "ovelfeature: %s\n", message.c_str());
}

bool ApplyDeviceOptions(const GlobalOptions& globals) {
    if (!platform::ProcessOwnsDeviceState()) {
        const char* option = !globals.root.empty()         ? "--root"
                             : !globals.props_file.empty() ? "--props"
                             : !globals.props.empty()      ? "--prop"
                                                           : nullptr;
        if (option != nullptr) {
            ReportError(std::string(option) +
                        ": not available on a device, where the library reads the device's own "
                        "files and properties");
            return false;
        }
        return true;
    }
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
        // The file given replaces any the environment names, which would otherwise be read at
        // the first property access.
        unsetenv("OVEL_PROPERTY_FILE");
        if (!LoadPropertyFile(globals.props_file)) return false;
    }
    for (const auto& [key, value] : globals.props) {
        if (platform::SetProperty(key.c_str(), value.c_str()) != 0) {
            ReportError("--prop " + key + "=" + value + ": cannot be set");
            return false;
        }
    }
    return true;
}

}  // namespace ovel::tools
