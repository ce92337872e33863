// Reads of one file, watched: file_reads.cpp replaces pread64() (what pread() is with 64-bit file
// offsets, which the library is built with) and fread() in the test executable it is linked into,
// so that a test can act just before a read of a given file: rewrite the file, fail the read,
// fork. Both forward to the C library unless a file is watched. Link it only into the
// executables that need it: the replacement applies to the whole process.
#ifndef OVEL_TESTS_SUPPORT_FILE_READS_H
#define OVEL_TESTS_SUPPORT_FILE_READS_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace ovel::testing {

// One read about to be made of the watched file.
struct FileRead {
    bool positioned = false;  // pread(): at `offset`; fread(): where the stream stands
    off_t offset = 0;
    size_t size = 0;  // the bytes asked for
};

// Told of each read before it is made. 0 lets it go on; an errno value fails a pread() with it
// (an fread() goes on whatever is returned).
using ReadHook = std::function<int(const FileRead&)>;

// Watches the reads of the file at `path`, known by its device and inode, so that a file
// rewritten in place stays watched. One file at a time; set and stopped while no other thread
// reads. The hook's own reads are not watched.
void WatchReads(const std::string& path, ReadHook hook);
void StopWatchingReads();

// For the replacements: whether a file is watched, and the hook's verdict on a read of `fd`.
bool Watching();
int Tell(int fd, const FileRead& read);

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_FILE_READS_H
