// Writing a whole file so that it is never seen half written.
#ifndef OVEL_TOOLS_OUTPUT_FILE_H
#define OVEL_TOOLS_OUTPUT_FILE_H

#include <string>
#include <string_view>

namespace ovel::tools {

// Writes `bytes` to a temporary file in the directory of `path`, then renames it to `path`. On
// failure returns false with the reason in `*error`, leaving `path` as it was and removing the
// temporary file.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_OUTPUT_FILE_H
