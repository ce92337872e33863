// The reader's parser, with its memory (buffers, name tables, tag stack) taken from the load's
// transient arena, so that it goes back to the system with the arena when the load ends.
#ifndef OVEL_LOADER_PARSER_MEMORY_H
#define OVEL_LOADER_PARSER_MEMORY_H

#include "base/transient_memory.h"
#include "loader/owners.h"

namespace ovel::loader {

// A parser without namespace processing and without an encoding of its own, as
// XML_ParserCreate(nullptr) makes it; only its memory functions differ. They find the arena
// through the thread's binding, so `binding` must outlive the parser, which must be used on this
// thread only. When the binding could not be made, the parser uses malloc().
[[nodiscard]] ScopedParser CreateTransientParser(const base::ArenaBinding& binding);

}  // namespace ovel::loader

#endif  // OVEL_LOADER_PARSER_MEMORY_H
