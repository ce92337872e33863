// The global options turned into the environment the library reads.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "commands.h"
#include "output/input_file.h"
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

// Every property file read so far, by the name it was given: standard input and a pipe can be
// read only once, and diff loads each configuration in a process of its own, forked after the
// file was read here.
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
    return &texts.emplace(file, std::move(text)).first->second;
}

bool LoadPropertyFile(const std::string& file) {
    const std::string* text = PropertyText(file);
    if (text == nullptr) return false;
    PropertySetter setter(file);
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

}  // namespace

bool ReadPropertyFile(const GlobalOptions& globals) {
    return globals.props_file.empty() || !platform::ProcessOwnsDeviceState() ||
           PropertyText(globals.props_file) != nullptr;
}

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
        // The host platform reads it at every device path access. Without its trailing '/', so
        // that no path shown is "root//system/...".
        std::string root = globals.root;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        setenv("OVEL_DEVICE_ROOT", root.c_str(), 1);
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
