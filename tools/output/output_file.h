// Writing a command's whole output to the OUT a user named, without ever replacing what is not a
// regular file.
#ifndef OVEL_TOOLS_OUTPUT_FILE_H
#define OVEL_TOOLS_OUTPUT_FILE_H

#include <string>
#include <string_view>

namespace ovel::tools {

// Writes `bytes` to `path`:
// - "-", /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N: straight to that descriptor of
//   the tool, so that a redirection (appending ones included) is honoured;
// - absent, or a regular file (through any symlinks, which stay as they are): to a temporary
//   file beside the file, renamed over it once complete, so that it is never seen half written;
//   an existing file keeps its permission bits;
// - a terminal, a pipe, a FIFO or another character device: straight through, as it is opened;
// - anything else (a directory, a socket, a block device, a symlink to nothing) is refused.
// On failure returns false with the reason in `*error`; a regular file is then left as it was.
// A regular file without write permission for the tool is refused, as a shell's redirection
// refuses it, and so is a file marked as an input that must not be written over.
bool WriteOutput(const std::string& path, std::string_view bytes, std::string* error);

// Marks the regular file `path`, an input the tool read (the property file), so that no OUT
// replaces it, under whatever name it is given: `what` says what it is ("the property file").
void ProtectInput(const std::string& path, const std::string& what);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_OUTPUT_FILE_H
