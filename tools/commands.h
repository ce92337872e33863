// The tool's commands. Each parses its own arguments (throwing UsageError), does its work and
// returns the exit status: 0 yes, the same or clean; 1 no, differs or findings; 2 trouble
// (unreadable input, unwritable output, a device tree that cannot be read).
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

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_COMMANDS_H
