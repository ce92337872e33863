// The tool's commands: what runs each, and their help texts.
#ifndef OVEL_TOOLS_USAGE_H
#define OVEL_TOOLS_USAGE_H

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace ovel::tools {

// The function that runs `command`; null when there is no such command, and for help.
CommandFunction FindCommand(const std::string& command);

// Every command's name, help included, in the order help lists them.
std::vector<std::string> CommandNames();

// The synopsis of the tool: global options and one line per command.
void PrintUsage(FILE* out);

// Everything: the synopsis, the global options, every command with its options, exit status.
void PrintHelp(FILE* out);

// The synopsis alone, without the commands.
void PrintShortUsage(FILE* out);

// The synopsis of `command` alone (for a usage error); false when there is no such command.
bool PrintCommandUsage(const std::string& command, FILE* out);

// The synopsis and description of `command`; false when there is no such command.
bool PrintCommandHelp(const std::string& command, FILE* out);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_USAGE_H
