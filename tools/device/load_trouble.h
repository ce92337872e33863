// What went wrong in a load that the library's answers keep to themselves: a feature file the
// load order chose that could not be read or parsed, and every existence test that failed for a
// reason other than "does not exist". The library takes both as a device would (what cannot be
// seen is not there); the tool calls them trouble, so that its silence can be trusted.
#ifndef OVEL_TOOLS_LOAD_TROUBLE_H
#define OVEL_TOOLS_LOAD_TROUBLE_H

#include <string>
#include <vector>

#include "device/load_record.h"

namespace ovel::tools {

struct LoadTrouble {
    std::string file;        // the host path
    unsigned long line = 0;  // an XML error's place, counted from 1; 0 when none
    unsigned long column = 0;
    std::string message;  // without the file
    bool parse = false;   // a file that was read but not parsed to its end

    // "FILE:LINE:COLUMN: message", or "FILE: message" without a place.
    std::string Describe() const;
};

// Each trouble of the load `record` tells, in the load's order, each once.
std::vector<LoadTrouble> FindLoadTrouble(const LoadRecord& record);

// The trouble of testing whether the device path `path` exists, or "" when it either exists or
// does not: the errno text of a test that could not tell (a directory that cannot be searched,
// a middle component that is not a directory, a loop of links, an I/O error).
std::string PathTestTrouble(const std::string& path);

// Why the device path `path`, which a read could not open, was not opened: "" when it does not
// exist, else the errno text of its test or of open(2), or that it is not a regular file.
std::string NotOpenedTrouble(const std::string& path);

// Names each on stderr, "ovelfeature: COMMAND: FILE:LINE:COLUMN: message".
void ReportLoadTrouble(const std::string& command, const std::vector<LoadTrouble>& troubles);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_LOAD_TROUBLE_H
