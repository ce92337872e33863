// Where the text of each entry came from: the file and line of every run of text the reader
// stored under a key, found by a pass of the tool's own over the files a load read.
#ifndef OVEL_TOOLS_TEXT_SOURCES_H
#define OVEL_TOOLS_TEXT_SOURCES_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/load_record.h"

namespace ovel::tools {

// One run of text: the pieces the parser delivered between two tags, joined.
struct TextRun {
    std::string file;        // the device path the load opened
    unsigned long line = 0;  // where the run starts; in the decoded text for an encoded file
    bool encoded = false;
    bool container = false;  // a child element started after it: white space between elements
    std::string text;
};

// Every key of one table with its runs, in the order the reader appended them.
using TextSources = std::map<std::string, std::vector<TextRun>>;

// The runs of the table `slot`, from the files that `record` shows were read into it and not
// emptied away since. The key rules are the reader's own: the element name, or the name, ',' and
// the last attribute's value; an end tag clears both; a start tag without attributes keeps the
// value. A file that cannot be read again is left out.
TextSources FindTextSources(const LoadRecord& record, loader::TableSlot slot);

// Every tag a query could be made with that finds a value of a leaf element in `table`: each key
// (but a container's, whose every run in `sources` came before a child element), and each key's
// element name alone (a network entry "Tag,Net" answers the tag "Tag"). A key that `sources`
// does not know counts: its file could not be read again.
std::set<std::string> TagsThatFind(const OvelFeatureTable& table, const TextSources& sources);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_TEXT_SOURCES_H
