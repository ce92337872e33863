#include "input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/owners.h"

namespace ovel::tools {

bool ReadInput(const std::string& path, std::string* bytes, std::string* error) {
    // Standard input is the tool's to read, not to close.
    base::ScopedDescriptor opened;
    if (path != "-") opened.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int input = path == "-" ? STDIN_FILENO : opened.get();
    if (input < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(input, &status) != 0) {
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
        const ssize_t got = read(input, chunk, sizeof(chunk));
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
