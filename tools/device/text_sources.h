// Where the text of each entry came from: the file and line of every run of text the reader
// stored under a key, found by a pass of the tool's own over the files a load read.
#ifndef OVEL_TOOLS_TEXT_SOURCES_H
#define OVEL_TOOLS_TEXT_SOURCES_H

#include <map>
#include <string>
#include <vector>

#include "device/load_record.h"

namespace ovel::tools {

// One run of text: the pieces the parser delivered between two tags, joined.
struct TextRun {
    std::string file;        // the device path the load opened
    unsigned long line = 0;  // where the run starts; in the decoded text for an encoded file
    bool encoded = false;
    std::string text;
};

// Every key of one table with its runs, in the order the reader appended them.
using TextSources = std::map<std::string, std::vector<TextRun>>;

// The runs of the table `slot`, from the files that `record` shows were read into it and not
// emptied away since. The key rules are the reader's own: the element name, or the name, ',' and
// the last attribute's value; an end tag clears both; a start tag without attributes keeps the
// value. A file that cannot be read again is left out.
TextSources FindTextSources(const LoadRecord& record, loader::TableSlot slot);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_TEXT_SOURCES_H
