#include "loader/parser_memory.h"

namespace ovel::loader {
namespace {

using base::BoundArena;

void* XMLCALL ArenaMalloc(size_t size) { return BoundArena()->Allocate(size); }

void* XMLCALL ArenaRealloc(void* block, size_t size) {
    return BoundArena()->Reallocate(block, size);
}

void XMLCALL ArenaFree(void* block) { BoundArena()->Free(block); }

const XML_Memory_Handling_Suite kArenaSuite = {ArenaMalloc, ArenaRealloc, ArenaFree};

}  // namespace

ScopedParser CreateTransientParser(const base::ArenaBinding& binding) {
    if (!binding.bound() || BoundArena() == nullptr) return ScopedParser(XML_ParserCreate(nullptr));
    return ScopedParser(XML_ParserCreate_MM(nullptr, &kArenaSuite, nullptr));
}

}  // namespace ovel::loader
