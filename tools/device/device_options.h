// The global options turned into the environment the library reads: the device root and the
// properties.
#ifndef OVEL_TOOLS_DEVICE_OPTIONS_H
#define OVEL_TOOLS_DEVICE_OPTIONS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options.h"

namespace ovel::tools {

// The device the options name, in force while this lives: the device root and the properties it
// changed are given back as they were when it ends, so that one process loads one configuration
// after another (diff, matrix, lint --all). Not copied: it owns what it changed.
class AppliedDevice {
  public:
    AppliedDevice() = default;
    AppliedDevice(const AppliedDevice&) = delete;
    AppliedDevice& operator=(const AppliedDevice&) = delete;
    ~AppliedDevice();

    // Points the library at the device `options` names: the device root, the property file,
    // then each --prop. false, with the reason reported, when the root or the property file
    // cannot be used. Applied once.
    bool Apply(const GlobalOptions& options);

    // Leaves the changes in force for the rest of the process.
    void Keep();

  private:
    bool SetProperty(const std::string& key, const std::string& value);

    std::vector<std::pair<std::string, std::string>> previous_;  // key, value before, in order
    bool root_changed_ = false;
    std::optional<std::string> previous_root_;  // OVEL_DEVICE_ROOT before, when it was set
    std::optional<std::string> previous_property_file_;
    bool property_file_changed_ = false;
    friend class PropertySetter;
};

// Applies the device the global options name for the rest of the process. Must run before the
// first property access and before getInstance(). false, with the reason reported, when the root
// or the property file cannot be used.
bool ApplyDeviceOptions(const GlobalOptions& globals);

// Reads the property file the global options name, if any, so that every later application of
// it uses that text: "-" and pipes can be read once. false, with the reason reported, when it
// cannot be read.
bool ReadPropertyFile(const GlobalOptions& globals);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_DEVICE_OPTIONS_H
