/*
 * Routes expat's allocations to the arena bound to the current thread, which the callbacks look up
 * on each call because expat passes them no context pointer.
 */
#include "loader/parser_memory.h"

namespace ovel::loader {
namespace {

using platform::BoundArena;

void* XMLCALL ArenaMalloc(size_t size) { return BoundArena()->Allocate(size); }

void* XMLCALL ArenaRealloc(void* block, size_t size) {
    return BoundArena()->Reallocate(block, size);
}

void XMLCALL ArenaFree(void* block) { BoundArena()->Free(block); }

const XML_Memory_Handling_Suite kArenaSuite = {ArenaMalloc, ArenaRealloc, ArenaFree};

}  // namespace

ScopedParser CreateTransientParser(const platform::ArenaBinding& binding) {
    // Tested before the suite is installed, since its callbacks dereference BoundArena() without a
    // null check.
    if (!binding.bound() || BoundArena() == nullptr) return ScopedParser(XML_ParserCreate(nullptr));
    return ScopedParser(XML_ParserCreate_MM(nullptr, &kArenaSuite, nullptr));
}

}  // namespace ovel::loader
