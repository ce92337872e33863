// Reading a whole input file, "-" (standard input) and pipes included, and handing it to the
// library as a stream it can rewind.
#ifndef OVEL_TOOLS_INPUT_FILE_H
#define OVEL_TOOLS_INPUT_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "base/owners.h"

namespace ovel::tools {

// Reads all of `path` ("-" is standard input) into `*bytes`. A pipe, a FIFO or a terminal is
// read to its end like a file. false, with the reason in `*error`, when it cannot be opened or
// read, or names a directory.
bool ReadInput(const std::string& path, std::string* bytes, std::string* error);

using ScopedStream = base::ScopedFile;

// A read-only stream over `bytes`, which must outlive it. The library's reader reads a first
// line and then rewinds, and its decoder seeks to the end to learn the size, so it cannot be
// given a pipe: this stream can do both. Null when no stream can be made (out of memory).
ScopedStream OpenMemoryStream(const std::string& bytes);

// A stream over `path` ("-" is standard input) to hand the library's reader without reading it
// whole: a regular file as it is; a pipe, FIFO or terminal as its bytes come, its first bytes
// kept (at most kKeptInputBytes) so that a look at the first line can rewind to the start. Such
// a stream cannot seek anywhere else. Null, with the reason in `*error`, when it cannot be
// opened or names a directory.
ScopedStream OpenInputStream(const std::string& path, std::string* error);
constexpr size_t kKeptInputBytes = 64 * 1024;

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_INPUT_FILE_H
