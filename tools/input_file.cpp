#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovel::tools {
namespace {

// Closes a descriptor the tool opened; standard input is left open.
class InputDescriptor {
  public:
    explicit InputDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~InputDescriptor() {
        if (owned_ && fd_ >= 0) close(fd_);
    }
    InputDescriptor(const InputDescriptor&) = delete;
    InputDescriptor& operator=(const InputDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
    bool owned_;
};

}  // namespace

bool ReadInput(const std::string& path, std::string* bytes, std::string* error) {
    const bool standard_input = path == "-";
    const InputDescriptor input(
        standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC), !standard_input);
    if (input.get() < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(input.get(), &status) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    // A directory opens for reading on Linux, and then fails with a message that names no cause.
    if (S_ISDIR(status.st_mode)) {
        *error = "is a directory";
        return false;
    }
    bytes->clear();
    char chunk[8192];
    for (;;) {
        const ssize_t got = read(input.get(), chunk, sizeof(chunk));
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        bytes->append(chunk, static_cast<size_t>(got));
    }
}

ScopedStream OpenMemoryStream(const std::string& bytes) {
    // fmemopen() never writes through a stream opened for reading.
    return ScopedStream(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
}

}  // namespace ovel::tools
