/*
 * Backs a FILE with a heap-allocated string through glibc's fopencookie(), which hands the same
 * cookie to the read, seek and close callbacks. Reads and seeks share one position in the string.
 * The FILE owns the cookie once open, and fclose() deletes it through the close callback.
 */
#include "support/memory_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ovel::testing {
namespace {

struct MemoryStream {
    std::string content;
    size_t piece;
    size_t fail_after;
    size_t position = 0;
};

// With 10 bytes, a piece of 4 and fail_after 6, large reads return 4, then 2, then fail with EIO.
// At the end of the content it returns 0, end of file, whatever fail_after says.
ssize_t MemoryRead(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<MemoryStream*>(cookie);
    if (stream->position >= stream->fail_after && stream->position < stream->content.size()) {
        errno = EIO;
        return -1;
    }
    const size_t count = std::min({size, stream->piece, stream->content.size() - stream->position,
                                   stream->fail_after - stream->position});
    std::memcpy(buffer, stream->content.data() + stream->position, count);
    stream->position += count;
    return static_cast<ssize_t>(count);
}

int MemorySeek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<MemoryStream*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<off64_t>(stream->position);
    if (whence == SEEK_END) base = static_cast<off64_t>(stream->content.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // stdio expects the new absolute position back in *offset.
    stream->position = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(stream->position);
    return 0;
}

int MemoryClose(void* cookie) {
    delete static_cast<MemoryStream*>(cookie);
    return 0;
}

}  // namespace

FILE* OpenMemoryStream(std::string content, size_t piece, size_t fail_after) {
    cookie_io_functions_t functions{};
    functions.read = MemoryRead;
    functions.seek = MemorySeek;
    functions.close = MemoryClose;
    return fopencookie(new MemoryStream{std::move(content), piece, fail_after}, "r", functions);
}

}  // namespace ovel::testing
