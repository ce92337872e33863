// The feature XML reader: one feature file, plain or encoded, into one feature table.
#ifndef OVEL_LOADER_XML_READER_H
#define OVEL_LOADER_XML_READER_H

#include <expat.h>

#include <cstdio>
#include <string>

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

// One run of text the reader stored: the key it went under, its text (the pieces the parser
// delivered between two tags, joined), the device path of the file (null for a stream) and the
// line where it starts (in the decoded text for an encoded file). `container` when a start tag
// ended it: the white space of an element that holds others. Valid only during the call.
struct StoredRun {
    const std::string& key;
    const std::string& text;
    const char* file;
    unsigned long line;
    bool container;
};

// Told each run a read stored, in document order, once the read is over: tools that explain a
// value say where its text came from. The library's own loads pass none.
class RunListener {
  public:
    virtual void RunStored(const StoredRun& run) = 0;

  protected:
    virtual ~RunListener() = default;
};

// Adds the entries of the open stream `file` (borrowed: neither moved past nor closed beyond
// what reading needs) to `table`, telling `runs` (null for nobody) what it stored.
[[nodiscard]] ReadResult ReadFeatureStream(FILE* file, OvelFeatureTable* table,
                                           RunListener* runs = nullptr);

// Opens the device path `primary_path`, or `fallback_path` when the first is null or cannot be
// opened, and reads it into `table`, telling `runs` (null for nobody) what it stored.
[[nodiscard]] ReadResult ReadFeatureFile(const char* primary_path, const char* fallback_path,
                                         OvelFeatureTable* table, RunListener* runs = nullptr);

}  // namespace ovel::loader

#endif  // OVEL_LOADER_XML_READER_H
