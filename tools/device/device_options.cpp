// The global options turned into the environment the library reads.
#include "device/device_options.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_file.h"
#include "output/error_message.h"
#include "output/output_file.h"
#include "platform/platform.h"
#include "platform/property_file.h"

namespace ovel::tools {

// Sets each property of the file, and names every line that gives none.
class PropertySetter : public platform::PropertyFileVisitor {
  public:
    PropertySetter(const std::string& file, AppliedDevice& device) : file_(file), device_(device) {}
    bool failed() const { return failed_; }

    void Property(std::string_view key, std::string_view value) override {
        // Called from code that must not be unwound through.
        try {
            const std::string key_text(key);
            const std::string value_text(value);
            if (!device_.SetProperty(key_text, value_text)) {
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
    AppliedDevice& device_;
    bool failed_ = false;
};

namespace {

// Every property file read so far, by the name it was given: standard input and a pipe can be
// read only once, and diff applies a file for each of its two configurations.
std::map<std::string, std::string>& PropertyTexts() {
    static std::map<std::string, std::string> texts;
    return texts;
}

// The text of `file`, read whole on its first use; null, with the reason reported, when it
// cannot be read.
const std::string* PropertyText(const std::string& file) {
    std::map<std::string, std::string>& texts = PropertyTexts();
    const auto known = texts.find(file);
    if (known != texts.end()) return &known->second;
    std::string text;
    std::string error;
    if (!ReadInput(file, &text, &error)) {
        ReportError("--props " + file + ": " + error);
        return nullptr;
    }
    // A matrix page or an encoded file written over the properties it was made with would
    // lose them.
    if (file != "-") ProtectInput(file, "the property file (--props)");
    return &texts.emplace(file, std::move(text)).first->second;
}

bool LoadPropertyFile(const std::string& file, AppliedDevice& device) {
    const std::string* text = PropertyText(file);
    if (text == nullptr) return false;
    PropertySetter setter(file, device);
    const std::string_view rest_of(*text);
    size_t line_number = 0;
    for (size_t start = 0; start < rest_of.size();) {
        const size_t end = rest_of.find('\n', start);
        const size_t next = end == std::string_view::npos ? rest_of.size() : end + 1;
        ++line_number;
        const platform::PropertyLine line =
            platform::ParsePropertyLine(rest_of.substr(start, next - start));
        if (line.kind == platform::PropertyLineKind::kProperty) {
            setter.Property(line.key, line.value);
        } else if (line.kind == platform::PropertyLineKind::kSkipped) {
            setter.Skipped(line_number, line.reason);
        }
        start = next;
    }
    return !setter.failed();
}

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

bool ReadPropertyFile(const GlobalOptions& globals) {
    return globals.props_file.empty() || !platform::ProcessOwnsDeviceState() ||
           PropertyText(globals.props_file) != nullptr;
}

bool AppliedDevice::SetProperty(const std::string& key, const std::string& value) {
    bool known = false;
    for (const auto& entry : previous_) known = known || entry.first == key;
    if (!known) {
        char before[platform::kPropertyValueSize] = {};
        platform::GetProperty(key.c_str(), before, "");
        previous_.emplace_back(key, before);
    }
    return platform::SetProperty(key.c_str(), value.c_str()) == 0;
}

void AppliedDevice::Keep() {
    previous_.clear();
    root_changed_ = false;
    property_file_changed_ = false;
}

AppliedDevice::~AppliedDevice() {
    // Newest first, so that a key set twice ends as it was before the first.
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
        platform::SetProperty(it->first.c_str(), it->second.c_str());
    }
    if (root_changed_) Restore("OVEL_DEVICE_ROOT", previous_root_);
    if (property_file_changed_) Restore("OVEL_PROPERTY_FILE", previous_property_file_);
}

bool ApplyDeviceOptions(const GlobalOptions& globals) {
    AppliedDevice device;
    const bool applied = device.Apply(globals);
    device.Keep();
    return applied;
}

bool AppliedDevice::Apply(const GlobalOptions& globals) {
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
        // The host platform reads it at every device path access. Without its trailing '/', so
        // that no path shown is "root//system/...".
        std::string root = globals.root;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        previous_root_ = Environment("OVEL_DEVICE_ROOT");
        root_changed_ = true;
        setenv("OVEL_DEVICE_ROOT", root.c_str(), 1);
    }
    if (!globals.props_file.empty()) {
        // The file given replaces any the environment names, which would otherwise be read at
        // the first property access.
        previous_property_file_ = Environment("OVEL_PROPERTY_FILE");
        property_file_changed_ = true;
        unsetenv("OVEL_PROPERTY_FILE");
        if (!LoadPropertyFile(globals.props_file, *this)) return false;
    }
    for (const auto& [key, value] : globals.props) {
        if (!SetProperty(key, value)) {
            ReportError("--prop " + key + "=" + value + ": cannot be set");
            return false;
        }
    }
    return true;
}

}  // namespace ovel::tools
