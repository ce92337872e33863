// Property files: the lines of a build.prop file ("key=value") or of a dump of the device's
// property service ("[key]: [value]"), one property a line.
#ifndef OVEL_PLATFORM_PROPERTY_FILE_H
#define OVEL_PLATFORM_PROPERTY_FILE_H

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace ovel::platform {

// The longest value a property can hold; a longer one is never taken, not even cut short.
constexpr size_t kMaxPropertyValueLength = kPropertyValueSize - 1;

enum class PropertyLineKind {
    kProperty,  // key and value hold the property; an empty value means unset
    kNothing,   // a blank line or a '#' comment
    kSkipped,   // not a property line, or one whose property cannot be held; see reason
};

struct PropertyLine {
    PropertyLineKind kind = PropertyLineKind::kNothing;
    std::string_view key;     // for kProperty; points into the line
    std::string_view value;   // for kProperty; points into the line
    const char* reason = "";  // for kSkipped: why, as a phrase ("no '=' ...")
};

// One line, without or with its line end ("\n", "\r\n"). Both forms are taken:
// - "key=value": white space around the key and around the value is dropped;
// - "[key]: [value]": the value is what stands between the brackets, exactly.
// A line is skipped when it fits neither form, its key is empty or holds white space, or its
// value is longer than kMaxPropertyValueLength.
PropertyLine ParsePropertyLine(std::string_view line);

// Told about every line of a property file, in order; line numbers count from 1.
class PropertyFileVisitor {
  public:
    virtual ~PropertyFileVisitor() = default;
    virtual void Property(std::string_view key, std::string_view value) = 0;
    virtual void Skipped(size_t /*line_number*/, const char* /*reason*/) {}
};

enum class PropertyFileStatus {
    kRead,
    kCannotOpen,   // see errno_value
    kNotRegular,   // a directory, a FIFO, a device: not a property file
    kReadError,    // see errno_value; the lines before it were visited
    kOutOfMemory,  // a line could not be held; the lines before it were visited
};

struct PropertyFileResult {
    PropertyFileStatus status = PropertyFileStatus::kRead;
    int errno_value = 0;
    bool ok() const { return status == PropertyFileStatus::kRead; }
};

// Reads the property file at `path` (a host path) and hands each line to `visitor`. Only a
// regular file is read: a FIFO would block, and a directory would read as empty. Throws nothing
// and writes nothing; the caller decides what to report.
PropertyFileResult ReadPropertyFile(const char* path, PropertyFileVisitor& visitor) noexcept;

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_PROPERTY_FILE_H
