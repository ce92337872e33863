#include "support/file_reads.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace ovel::testing {
namespace {

struct Watched {
    dev_t device = 0;
    ino_t inode = 0;
    ReadHook hook;
};
Watched watched;
std::atomic<bool> watching{false};
// Set while the hook runs on this thread: the reads it makes itself go straight through.
thread_local bool in_hook = false;

}  // namespace

bool Watching() { return watching.load(std::memory_order_acquire) && !in_hook; }

// The hook's verdict on a read of `fd`: 0 when the file is not watched.
int Tell(int fd, const FileRead& read) {
    if (!Watching() || fd < 0) return 0;
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_dev != watched.device ||
        status.st_ino != watched.inode) {
        return 0;
    }
    in_hook = true;
    const int error = watched.hook(read);
    in_hook = false;
    return error;
}

void WatchReads(const std::string& path, ReadHook hook) {
    StopWatchingReads();
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return;
    watched = Watched{status.st_dev, status.st_ino, std::move(hook)};
    watching.store(true, std::memory_order_release);
}

void StopWatchingReads() {
    watching.store(false, std::memory_order_release);
    watched = Watched{};
}

}  // namespace ovel::testing

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off64_t);
    static const Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread64"));
    if (!ovel::testing::Watching()) return real(fd, buffer, size, offset);
    ovel::testing::FileRead read;
    read.positioned = true;
    read.offset = static_cast<off_t>(offset);
    read.size = size;
    if (const int error = ovel::testing::Tell(fd, read)) {
        errno = error;
        return -1;
    }
    return real(fd, buffer, size, offset);
}

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* file) {
    using Fread = size_t (*)(void*, size_t, size_t, FILE*);
    static const Fread real = reinterpret_cast<Fread>(dlsym(RTLD_NEXT, "fread"));
    if (!ovel::testing::Watching()) return real(buffer, size, count, file);
    ovel::testing::FileRead read;
    read.offset = ftello(file);
    read.size = size * count;
    (void)ovel::testing::Tell(fileno(file), read);
    return real(buffer, size, count, file);
}
