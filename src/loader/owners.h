// Owners of the C resources that feature files need: a stream, heap memory and an expat parser.
// Each releases its resource when it goes, so every early return is correct.
#ifndef OVEL_LOADER_OWNERS_H
#define OVEL_LOADER_OWNERS_H

#include <expat.h>

#include <memory>

#include "base/owners.h"

namespace ovel::loader {

using base::ScopedFile;
using base::ScopedMemory;

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using ScopedParser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

}  // namespace ovel::loader

#endif  // OVEL_LOADER_OWNERS_H
