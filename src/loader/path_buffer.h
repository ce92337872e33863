// A composed device path in a fixed 92-byte buffer.
#ifndef OVEL_LOADER_PATH_BUFFER_H
#define OVEL_LOADER_PATH_BUFFER_H

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace ovel::loader {

// A path that would need more than 91 characters does not fit. It is then absent and cannot be
// loaded: cutting it short could name another file that does exist.
class PathBuffer {
  public:
    static constexpr int kSize = platform::kPropertyValueSize;

    // Formats the path; false (and the path absent) when the result does not fit.
    bool Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list arguments;
        va_start(arguments, format);
        const int length = std::vsnprintf(text_, kSize, format, arguments);
        va_end(arguments);
        fits_ = length >= 0 && length < kSize;
        return fits_;
    }

    // `directory` followed by `file_name`; absent when the directory is.
    bool Join(const PathBuffer& directory, const char* file_name) {
        if (!directory.fits_) return fits_ = false;
        return Format("%s%s", directory.text_, file_name);
    }

    bool fits() const { return fits_; }
    // Whether `path` fits a buffer: one of kSize bytes or more never does.
    static bool Fits(const char* path) { return std::strlen(path) < kSize; }
    bool Exists() const { return fits_ && platform::DevicePathExists(text_); }
    // The path for a load; null, which no load can open, when it does not fit.
    char* get() { return fits_ ? text_ : nullptr; }
    const char* c_str() const { return fits_ ? text_ : ""; }

  private:
    char text_[kSize] = {};
    bool fits_ = false;
};

}  // namespace ovel::loader

#endif  // OVEL_LOADER_PATH_BUFFER_H
