// Owners of C library resources: a file descriptor and a stream. Each releases its resource when
// it goes, so every early return is correct.
#ifndef OVEL_BASE_OWNERS_H
#define OVEL_BASE_OWNERS_H

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace ovel::base {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using ScopedFile = std::unique_ptr<FILE, FileCloser>;

// A file descriptor from open(), pipe() and the like, closed when it goes; -1 is none.
class ScopedDescriptor {
  public:
    ScopedDescriptor() = default;
    explicit ScopedDescriptor(int fd) : fd_(fd) {}
    ~ScopedDescriptor() { reset(); }
    ScopedDescriptor(ScopedDescriptor&& other) noexcept : fd_(other.release()) {}
    ScopedDescriptor& operator=(ScopedDescriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it from now on.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// A stream over `descriptor` in `mode`, as fdopen() makes it. The stream takes the descriptor
// over and closes it; when no stream can be made (null), the descriptor stays with its owner.
inline ScopedFile OpenStream(ScopedDescriptor& descriptor, const char* mode) {
    ScopedFile file(fdopen(descriptor.get(), mode));
    if (file) descriptor.release();
    return file;
}

}  // namespace ovel::base

#endif  // OVEL_BASE_OWNERS_H
