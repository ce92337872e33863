// Owners of C library resources: a stream and heap memory from malloc(). Each releases its
// resource when it goes, so every early return is correct.
#ifndef OVEL_PLATFORM_OWNERS_H
#define OVEL_PLATFORM_OWNERS_H

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ovel::platform {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using ScopedFile = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
// Memory from malloc(), released with free().
template <typename T>
using ScopedMemory = std::unique_ptr<T, FreeDeleter>;

}  // namespace ovel::platform

#endif  // OVEL_PLATFORM_OWNERS_H
