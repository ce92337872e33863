#include "input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/owners.h"
#include "platform/function_stream.h"

namespace ovel::tools {
namespace {

// A pipe read as it comes, with its first bytes kept for a rewind to the start.
struct PipeInput {
    base::ScopedDescriptor owned;  // not set for standard input, which is the tool's to keep
    int fd = -1;
    std::string kept;     // bytes 0 .. kept.size() of the input, while `keeping`
    bool keeping = true;  // every byte read so far is in `kept`
    size_t position = 0;
};

ssize_t ReadPipe(void* cookie, char* buffer, size_t size) {
    auto* input = static_cast<PipeInput*>(cookie);
    if (input->keeping && input->position < input->kept.size()) {
        const size_t count = std::min(size, input->kept.size() - input->position);
        std::memcpy(buffer, input->kept.data() + input->position, count);
        input->position += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t got;
    do {
        got = read(input->fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got;
    const size_t count = static_cast<size_t>(got);
    if (input->keeping && input->kept.size() + count <= kKeptInputBytes) {
        input->kept.append(buffer, count);
    } else if (input->keeping) {
        // Past its first bytes the input is read once, straight through.
        input->keeping = false;
        std::string().swap(input->kept);
    }
    input->position += count;
    return got;
}

int SeekPipe(void* cookie, int64_t* offset, int whence) {
    auto* input = static_cast<PipeInput*>(cookie);
    if (whence == SEEK_SET && *offset == 0 && input->keeping) {
        input->position = 0;
        return 0;
    }
    if (whence == SEEK_CUR && *offset == 0) {
        *offset = static_cast<int64_t>(input->position);
        return 0;
    }
    errno = ESPIPE;
    return -1;
}

int ClosePipe(void* cookie) {
    delete static_cast<PipeInput*>(cookie);
    return 0;
}

}  // namespace

ScopedStream OpenInputStream(const std::string& path, std::string* error) {
    base::ScopedDescriptor opened;
    if (path != "-") opened.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int input = path == "-" ? STDIN_FILENO : opened.get();
    struct stat status;
    if (input < 0 || fstat(input, &status) != 0) {
        *error = std::strerror(errno);
        return ScopedStream();
    }
    if (S_ISDIR(status.st_mode)) {
        *error = "is a directory";
        return ScopedStream();
    }
    if (S_ISREG(status.st_mode)) {
        // Standard input stays open for the tool: the stream gets a descriptor of its own.
        base::ScopedDescriptor own(path == "-" ? fcntl(input, F_DUPFD_CLOEXEC, 0)
                                               : opened.release());
        FILE* file = own.get() >= 0 ? fdopen(own.get(), "rb") : nullptr;
        if (file == nullptr) {
            *error = std::strerror(errno);
            return ScopedStream();
        }
        own.release();
        return ScopedStream(file);
    }
    auto* pipe = new (std::nothrow) PipeInput;
    if (pipe == nullptr) {
        *error = "out of memory";
        return ScopedStream();
    }
    pipe->fd = input;
    pipe->owned = std::move(opened);
    FILE* file = platform::OpenFunctionStream(pipe, {ReadPipe, SeekPipe, ClosePipe});
    if (file == nullptr) {
        *error = std::strerror(errno);
        delete pipe;
        return ScopedStream();
    }
    return ScopedStream(file);
}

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
