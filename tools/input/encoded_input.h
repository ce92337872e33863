// Decoding an encoded feature file as it is read, in chunks: the tool's decode and check need
// memory for the decoded text alone, whatever the size of the file.
#ifndef OVEL_TOOLS_ENCODED_INPUT_H
#define OVEL_TOOLS_ENCODED_INPUT_H

#include <cstdio>
#include <string>

#include "loader/encoded_container.h"

namespace ovel::tools {

// Decodes the encoded feature file read from `file` (from where it stands, taken as its first
// byte) and gives the verdict the library's decoder gives for the same bytes: only the first
// gzip member is read, and reading stops as soon as the verdict is known (a file that is no gzip
// member is known by its first chunk). On kOk `*text` holds the payload. false, with errno set,
// when the file cannot be read: that is no verdict on it.
bool DecodeEncodedStream(FILE* file, std::string* text, loader::DecodeStatus* status);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_ENCODED_INPUT_H
