// Shared pieces of the libFuzzer targets: a scratch file the inputs go through, and a contract
// check that aborts, so that libFuzzer records the input that broke it.
#ifndef OVEL_FUZZ_FUZZ_SUPPORT_H
#define OVEL_FUZZ_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Crashes with a message when a contract is broken. Used instead of assert() so that release
// builds of the fuzzers check too.
#define OVEL_FUZZ_CHECK(condition)                                                                \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace ovel::fuzz {

// One temporary file per process, rewritten for every input. The loaders are reached the way a
// device reaches them, through a path and a real file, so seeks, sizes and short reads behave as
// they do there.
class ScratchFile {
  public:
    ScratchFile() {
        char pattern[] = "/tmp/ovel-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        path_ = pattern;
    }
    ~ScratchFile() { unlink(path_.c_str()); }

    // Replaces the file's content with `data`.
    void Write(const void* data, size_t size) const {
        const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) std::abort();
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t written = write(fd, bytes, size);
            if (written <= 0) std::abort();
            bytes += written;
            size -= static_cast<size_t>(written);
        }
        close(fd);
    }
    void Write(const std::string& data) const { Write(data.data(), data.size()); }

    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

// The process's scratch file: built on first use, removed at exit.
inline const ScratchFile& Scratch() {
    static const ScratchFile file;
    return file;
}

}  // namespace ovel::fuzz

#endif  // OVEL_FUZZ_FUZZ_SUPPORT_H
