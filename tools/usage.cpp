#include "usage.h"

namespace ovel::tools {
namespace {

// Every command, in the order help lists them: the one table of the tool's commands.
struct CommandHelp {
    const char* name;
    CommandFunction run;  // null for help, which main() runs itself
    const char* synopsis;
    const char* description;
};

constexpr char kSynopsis[] =
    "usage: ovelfeature [--root DIR] [--props FILE] [--prop KEY=VALUE]... COMMAND [ARGS]\n"
    "       ovelfeature --help | --version | help COMMAND\n";

constexpr char kGlobalOptions[] =
    "Asks the feature library what a device tree says about a feature, and why.\n"
    "\n"
    "Global options, before the command:\n"
    "  --root DIR        the device root: every device path (\"/system/...\", \"/odm/...\",\n"
    "                    the customization root) resolves under DIR; as OVEL_DEVICE_ROOT\n"
    "  --props FILE      seed the system properties from FILE (\"key=value\" lines, '#'\n"
    "                    comments); as OVEL_PROPERTY_FILE\n"
    "  --prop KEY=VALUE  set one property after --props; repeatable; an empty VALUE unsets it\n"
    "  --help            this text\n"
    "  --version         the tool's version\n";

const CommandHelp kCommands[] = {
    {"get", RunGet, "get TAG [--slot N] [--type string|bool|int] [--default VALUE]",
     "  Answers through getInstance() and the query a caller would make, and prints the answer\n"
     "  on one line: the text (escaped as by dump), true/false, or the integer.\n"
     "  --slot N         use the query form with a slot and pass N; 1 is the second SIM, which\n"
     "                   asks the slot-2 table on devices with an odm or product marker\n"
     "  --type T         string (the default), bool or int\n"
     "  --default VALUE  use the query form with a default: text, true/false (or 1/0), or an\n"
     "                   integer, by --type\n"},
    {"dump", RunDump, "dump [--slot 1|2] [--format text|json]",
     "  Prints every entry of one table of the store in key order.\n"
     "  --slot 1|2       the slot-1 table (the default) or the slot-2 table\n"
     "  --format text    key=value lines; newline, tab and backslash as \\n, \\t, \\\\, other\n"
     "                   control bytes, bytes outside UTF-8 and '=' in keys as \\xHH\n"
     "  --format json    one JSON object of strings; bytes outside UTF-8 become U+FFFD\n"},
    {"explain", RunExplain, "explain TAG [--slot N]",
     "  Shows why the answer for TAG is what it is: the markers found and the layout chosen,\n"
     "  each feature file tried with its outcome, the table the query uses and why, the\n"
     "  network name id, the keys tried in order and which one answered.\n"
     "  --slot N         as for get\n"},
    {"check", RunCheck, "check FILE...",
     "  Reads each feature file (plain or encoded; host paths) with the library's reader and\n"
     "  prints \"FILE: ok (N entries)\", or \"FILE:LINE:COLUMN: message\" for an XML error (both\n"
     "  counted from 1; in the decoded text for an encoded file), or why the file could not be\n"
     "  read. Exit status 1 when any file fails.\n"},
    {"encode", RunEncode, "encode IN OUT",
     "  Writes the encoded form of the feature file IN (host paths) to OUT. Refuses an empty IN\n"
     "  and one of 204800 bytes or more, which the reader could not load. OUT is written\n"
     "  through a temporary file in its directory, so it is either complete or untouched.\n"},
    {"decode", RunDecode, "decode IN OUT",
     "  Writes the XML text of the encoded feature file IN (host paths) to OUT, byte for byte;\n"
     "  says why and exits 1 when IN is not a valid encoded feature file. OUT is written as by\n"
     "  encode: complete or not at all.\n"},
    {"help", nullptr, "help [COMMAND]", "  The help of COMMAND, or of the whole tool.\n"},
};

constexpr char kExitStatus[] =
    "Exit status: 0 success, 1 the asked-for thing failed, 2 usage error.\n";

const CommandHelp* Find(const std::string& command) {
    for (const CommandHelp& help : kCommands) {
        if (command == help.name) return &help;
    }
    return nullptr;
}

}  // namespace

CommandFunction FindCommand(const std::string& command) {
    const CommandHelp* help = Find(command);
    return help != nullptr ? help->run : nullptr;
}

void PrintUsage(FILE* out) {
    std::fputs(kSynopsis, out);
    std::fputs("commands:\n", out);
    for (const CommandHelp& help : kCommands) std::fprintf(out, "  %s\n", help.synopsis);
}

void PrintHelp(FILE* out) {
    std::fputs(kSynopsis, out);
    std::fputs("\n", out);
    std::fputs(kGlobalOptions, out);
    std::fputs("\nCommands:\n", out);
    for (const CommandHelp& help : kCommands) {
        std::fprintf(out, "\n%s\n%s", help.synopsis, help.description);
    }
    std::fputs("\n", out);
    std::fputs(kExitStatus, out);
}

bool PrintCommandUsage(const std::string& command, FILE* out) {
    const CommandHelp* help = Find(command);
    if (help == nullptr) return false;
    std::fprintf(out, "usage: ovelfeature [GLOBAL OPTIONS] %s\n", help->synopsis);
    return true;
}

bool PrintCommandHelp(const std::string& command, FILE* out) {
    const CommandHelp* help = Find(command);
    if (help == nullptr) return false;
    std::fprintf(out, "usage: ovelfeature [GLOBAL OPTIONS] %s\n\n%s", help->synopsis,
                 help->description);
    return true;
}

}  // namespace ovel::tools
