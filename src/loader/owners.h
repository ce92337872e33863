// Owners of the C resources that feature files need: a stream, heap memory from malloc(), an
// expat parser. Each releases its resource when it goes, so every early return is correct.
#ifndef OVEL_LOADER_OWNERS_H
#define OVEL_LOADER_OWNERS_H

#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace ovel::loader {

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

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using ScopedParser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

}  // namespace ovel::loader

#endif  // OVEL_LOADER_OWNERS_H
