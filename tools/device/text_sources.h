// Where the text of each entry came from: the file and line of every run of text the reader
// stored under a key, as the load told them.
#ifndef OVEL_TOOLS_TEXT_SOURCES_H
#define OVEL_TOOLS_TEXT_SOURCES_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/load_record.h"
#include "text_run.h"

namespace ovel::tools {

// Every key of one table with its runs, in the order the reader appended them.
using TextSources = std::map<std::string, std::vector<TextRun>>;

// The runs of the table `slot`, from the files that `record` shows were read into it and not
// emptied away since. Each run's file is the device path the load opened.
TextSources FindTextSources(const LoadRecord& record, loader::TableSlot slot);

// Every tag a query could be made with that finds a value of a leaf element in `table`: each key
// (but a container's, whose every run in `sources` came before a child element), and each key's
// element name alone (a network entry "Tag,Net" answers the tag "Tag" where the network name id
// is "Net"; elsewhere that tag may find nothing).
std::set<std::string> TagsThatFind(const OvelFeatureTable& table, const TextSources& sources);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_TEXT_SOURCES_H
