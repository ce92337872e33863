// Where a part of a value's text came from: one run of text the library's reader stored.
#ifndef OVEL_TOOLS_TEXT_RUN_H
#define OVEL_TOOLS_TEXT_RUN_H

#include <string>

namespace ovel::tools {

// One run of text: the pieces the parser delivered between two tags, joined, as the reader
// stored it under its key.
struct TextRun {
    std::string file;        // as the report names it: the device path the load opened, or the
                             // host path it resolves to
    unsigned long line = 0;  // where the run starts; in the decoded text for an encoded file
    bool encoded = false;
    bool container = false;  // a start tag ended it: white space between elements
    std::string text;
};

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_TEXT_RUN_H
