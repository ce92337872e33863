// A read-only stdio stream whose reads and seeks are functions of the caller's, for input that
// must be read as it comes yet rewound to its start once (a pipe whose first bytes are kept).
// glibc makes one with fopencookie(), bionic with funopen(): it has no fopencookie() before API
// level 32.
#ifndef OVEL_PLATFORM_FUNCTION_STREAM_H
#define OVEL_PLATFORM_FUNCTION_STREAM_H

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>

namespace ovel::platform {

struct StreamFunctions {
    // As read(2): the bytes read, 0 at the end, -1 with errno set.
    ssize_t (*read)(void* cookie, char* buffer, size_t size);
    // Moves to `*offset` from `whence` (SEEK_SET, SEEK_CUR or SEEK_END) and leaves the new
    // position in `*offset`: 0, or -1 with errno set.
    int (*seek)(void* cookie, int64_t* offset, int whence);
    // Called once, when the stream is closed.
    int (*close)(void* cookie);
};

namespace function_stream {

struct Adapter {
    void* cookie;
    StreamFunctions functions;
};

inline int Close(void* adapter) {
    auto* own = static_cast<Adapter*>(adapter);
    const int result = own->functions.close(own->cookie);
    delete own;
    return result;
}

#if defined(__BIONIC__)
inline int Read(void* adapter, char* buffer, int size) {
    auto* own = static_cast<Adapter*>(adapter);
    return static_cast<int>(
        own->functions.read(own->cookie, buffer, size > 0 ? static_cast<size_t>(size) : 0));
}
inline fpos_t Seek(void* adapter, fpos_t offset, int whence) {
    auto* own = static_cast<Adapter*>(adapter);
    int64_t position = offset;
    if (own->functions.seek(own->cookie, &position, whence) != 0) return -1;
    return static_cast<fpos_t>(position);
}
#else
inline ssize_t Read(void* adapter, char* buffer, size_t size) {
    auto* own = static_cast<Adapter*>(adapter);
    return own->functions.read(own->cookie, buffer, size);
}
inline int Seek(void* adapter, off64_t* offset, int whence) {
    auto* own = static_cast<Adapter*>(adapter);
    int64_t position = *offset;
    if (own->functions.seek(own->cookie, &position, whence) != 0) return -1;
    *offset = static_cast<off64_t>(position);
    return 0;
}
#endif

}  // namespace function_stream

// A stream for reading over `cookie`; null, with errno set, when none can be made (`close` is
// then not called: the cookie stays the caller's).
inline FILE* OpenFunctionStream(void* cookie, const StreamFunctions& functions) {
    auto* adapter = new (std::nothrow) function_stream::Adapter{cookie, functions};
    if (adapter == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
#if defined(__BIONIC__)
    FILE* file = funopen(adapter, function_stream::Read, nullptr, function_stream::Seek,
                         function_stream::Close);
#else
    FILE* file = fopencookie(
        adapter, "rb",
        {function_stream::Read, nullptr, function_stream::Seek, function_stream::Close});
#endif
    if (file == nullptr) delete adapter;
    return file;
}

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_FUNCTION_STREAM_H
