// The tool's commands. Each parses its own arguments (throwing UsageError), does its work and
// returns the exit status: 0 done, 1 the asked-for thing failed.
#ifndef OVEL_TOOLS_COMMANDS_H
#define OVEL_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "options.h"

namespace ovel::tools {

using Words = std::vector<std::string>;
using CommandFunction = int (*)(const GlobalOptions& globals, const Words& words);

int RunGet(const GlobalOptions& globals, const Words& words);
int RunDump(const GlobalOptions& globals, const Words& words);
int RunExplain(const GlobalOptions& globals, const Words& words);
int RunLint(const GlobalOptions& globals, const Words& words);
int RunDiff(const GlobalOptions& globals, const Words& words);
int RunMatrix(const GlobalOptions& globals, const Words& words);
int RunCheck(const GlobalOptions& globals, const Words& words);
int RunEncode(const GlobalOptions& globals, const Words& words);
int RunDecode(const GlobalOptions& globals, const Words& words);

// Points the library at the device the global options name: the device root, the property
// file, then each --prop. Must run before the first property access and before getInstance().
// false, with the reason reported, when the root or the property file cannot be used.
bool ApplyDeviceOptions(const GlobalOptions& globals);

// Reads the property file the global options name, if any, so that a later ApplyDeviceOptions
// (in this process or a child forked after) uses that text: "-" and pipes can be read once.
// false, with the reason reported, when it cannot be read.
bool ReadPropertyFile(const GlobalOptions& globals);

// "ovelfeature: <message>" on stderr.
void ReportError(const std::string& message);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_COMMANDS_H
