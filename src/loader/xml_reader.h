// The feature XML reader: one feature file, plain or encoded, into one feature table.
#ifndef OVEL_LOADER_XML_READER_H
#define OVEL_LOADER_XML_READER_H

#include <expat.h>

#include <cstdio>

#include "OvelNativeFeature.h"
#include "loader/encoded_container.h"

namespace ovel::loader {

// A plain feature file is read, and handed to the parser, in chunks of this many bytes; the last
// chunk is shorter (maybe empty) and final.
constexpr size_t kReadChunkSize = 1024;

enum class ReadStatus {
    kLoaded,
    kNotOpened,     // no path (or stream, or table) given, or none could be opened
    kNoParser,      // XML_ParserCreate failed
    kReadError,     // the plain file could not be read to its end
    kXmlError,      // the parser refused the document; see xml_error, line, column
    kOutOfMemory,   // no memory for an entry or the text buffer
    kDecodeFailed,  // an encoded file could not be decoded; see decode_status
};

// What became of one load. The public loaders reduce it to 0 or -1; tools print it.
struct ReadResult {
    ReadStatus status = ReadStatus::kLoaded;
    bool encoded = false;                  // the first line held no "<?xml"
    XML_Error xml_error = XML_ERROR_NONE;  // for kXmlError
    unsigned long line = 0;                // for kXmlError: where expat stopped
    unsigned long column = 0;
    DecodeStatus decode_status = DecodeStatus::kOk;  // for kDecodeFailed
    const char* opened_path = nullptr;               // which of the paths given was opened

    bool ok() const { return status == ReadStatus::kLoaded; }
};

// Adds the entries of the open stream `file` (borrowed: neither moved past nor closed beyond
// what reading needs) to `table`.
[[nodiscard]] ReadResult ReadFeatureStream(FILE* file, OvelFeatureTable* table);

// Opens the device path `primary_path`, or `fallback_path` when the first is null or cannot be
// opened, and reads it into `table`.
[[nodiscard]] ReadResult ReadFeatureFile(const char* primary_path, const char* fallback_path,
                                         OvelFeatureTable* table);

}  // namespace ovel::loader

#endif  // OVEL_LOADER_XML_READER_H
