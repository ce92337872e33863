#include "usage.h"

namespace ovel::tools {
namespace {

// Every command, in the order help lists them: the one table of the tool's commands.
struct CommandHelp {
    // Matched exactly, letter case included: "dump" is found, "Dump" is not. Names must differ
    // from one another, since Find stops at the first match.
    const char* name;
    // FindCommand passes a null on as it is, which looks to its caller like an unknown name. Run()
    // therefore deals with help before it looks a command up.
    CommandFunction run;  // null for help, which main() runs itself
    // Printed behind "usage: ovelfeature [GLOBAL OPTIONS] " or an indent, so it begins with the
    // command's own name and has no line end, which the printers add.
    const char* synopsis;
    // Printed as it stands, so it brings its own indentation and must end with a newline;
    // otherwise the next text would run on in the same line.
    const char* description;
};

// Shared by PrintUsage and PrintHelp. Both write it with fputs(), which adds no line end, so the
// text carries its own. The second line is indented by the seven characters of "usage: " to line
// up the program's name.
constexpr char kSynopsis[] =
    "usage: ovelfeature [--root DIR] [--props FILE] [--prop KEY=VALUE]... COMMAND [ARGS]\n"
    "       ovelfeature --help [COMMAND] | --version | help [COMMAND] | COMMAND --help\n";

constexpr char kGlobalOptions[] =
    "Asks the feature library what a device tree says about a feature, and why.\n"
    "\n"
    "Global options, before the command:\n"
    "  --root DIR        the device root: every device path (\"/system/...\", \"/odm/...\",\n"
    "                    the customization root) resolves under DIR; as OVEL_DEVICE_ROOT\n"
    "  --props FILE      seed the system properties from FILE (\"-\" for standard input, a\n"
    "                    pipe or FIFO read whole) of \"key=value\" lines (build.prop) or\n"
    "                    \"[key]: [value]\" lines (a property dump from the device, as from\n"
    "                    <(adb shell getprop)); '#' comments. Each line that gives\n"
    "                    no property is named on stderr as FILE:LINE: why. Replaces\n"
    "                    OVEL_PROPERTY_FILE\n"
    "  --prop KEY=VALUE  set one property after --props; repeatable; an empty VALUE unsets it\n"
    "  --help [COMMAND]  this text, or the help of COMMAND\n"
    "  --version, -V     the tool's version\n"
    "\n"
    "--sim 1|2 names the SIM a person means: 1 the first, 2 the second. The API counts slots\n"
    "from 0, so --sim 2 makes the queries with slot 1.\n";

const CommandHelp kCommands[] = {
    {"get", RunGet,
     "get TAG [--sim 1|2 | --slot N] [--type string|bool|int] [--default VALUE]\n"
     "     [--raw | --format text|json] | get TAG [--sim 1|2 | --slot N] --exists",
     "  Answers through getInstance() and the query a caller would make, and prints the answer\n"
     "  on one line: the text (escaped as by dump), true/false, or the integer. An absent TAG\n"
     "  and an empty value print the same empty line; --exists tells them apart. A feature\n"
     "  file of the load that cannot be read or parsed, or a path whose test cannot tell\n"
     "  whether it exists (a directory that cannot be searched), is named on stderr\n"
     "  (FILE:LINE:COLUMN: message) and makes the exit status 2; the answer printed is still\n"
     "  what a caller gets.\n"
     "  --sim 1|2        the query form with a slot, for that SIM (API slot 0 or 1); the\n"
     "                   second SIM asks the slot-2 table on devices with an odm or product\n"
     "                   marker, the slot-1 table on others\n"
     "  --slot N         the query form with a slot, N passed to the API as it is (1 is the\n"
     "                   second SIM)\n"
     "  --type T         string (the default), bool or int\n"
     "  --default VALUE  use the query form with a default: text, true/false (TRUE/FALSE,\n"
     "                   1/0), or an integer, by --type\n"
     "  --raw            print the text's bytes as they are, with no escaping and no line end\n"
     "  --exists         print nothing; exit 0 when the query finds an entry (its network entry\n"
     "                   or its plain one), 1 when it finds none, 2 when it cannot tell (a\n"
     "                   feature file that cannot be read or parsed, a path that cannot be\n"
     "                   searched)\n"
     "  --format json    {\"tag\", \"type\", \"found\" (an entry gave the answer, not the\n"
     "                   fallback), \"answer\" (a string, true/false or a number)}\n"},
    {"dump", RunDump, "dump [--sim 1|2 | --table 1|2] [--format text|json]",
     "  Prints every entry of one table of the store in key order. Exit status 2, the\n"
     "  entries still printed, when the load had trouble (as for get).\n"
     "  --sim 1|2        the table that SIM's queries ask (the default: the first SIM's)\n"
     "  --table 1|2      the store's slot-1 or slot-2 table, whichever SIM uses it\n"
     "  --format text    key=value lines; newline, tab and backslash as \\n, \\t, \\\\, other\n"
     "                   control bytes, bytes outside UTF-8 and '=' in keys as \\xHH\n"
     "  --format json    one JSON object of strings; bytes outside UTF-8 become U+FFFD\n"},
    {"explain", RunExplain, "explain [TAG] [--sim 1|2 | --slot N] [--format text|json]",
     "  Shows why the answer for TAG is what it is: the markers found and the layout chosen,\n"
     "  the properties the load read (and which of them, empty, left a path with an empty\n"
     "  part), each feature file tried with its outcome and its host path, the table the\n"
     "  query uses and why, the network name id, the keys tried in order and which one\n"
     "  answered, the file and line each part of the value came from, and keys that differ\n"
     "  from TAG only in letter case. Without TAG, only the load. The load's trouble (as for\n"
     "  get) is named on stderr too, with exit status 2.\n"
     "  --sim, --slot    as for get\n"
     "  --format json    the same as one JSON object\n"},
    {"lint", RunLint,
     "lint [--sim 1|2] [--all] [--strict] [--quiet] [--disable RULE]... [--format text|json]",
     "  Runs the load order for the device and checks what it loaded, one finding a line as\n"
     "  \"FILE:LINE:COLUMN: SEVERITY: message [RULE]\" (SEVERITY note, warning or error;\n"
     "  FILE:LINE or FILE alone where no column or line is known; a line of an encoded file is\n"
     "  one of its decoded text, and says so). Errors: a feature file that is present\n"
     "  but fails to load, a table left empty (with the empty properties and the files tried).\n"
     "  Warnings: a value that reads other than it looks (\" TRUE \", \"True\", \"42x\"), a key\n"
     "  whose text was joined from more than one place, a network entry with no plain entry, a\n"
     "  table loaded that no SIM's queries reach (with the markers that would), a feature file\n"
     "  in the customization tree that no configuration loads, keys that differ only in letter\n"
     "  case. Notes: each file loaded or absent, and the base file of each other sales code\n"
     "  and the network file of each other network code of the tree (other configurations).\n"
     "  Exit status 0 clean, 1 on an error (or a warning with --strict), a file that fails to\n"
     "  parse among them (what lint looks for, as check does), 2 on trouble, named on stderr:\n"
     "  usage, an unusable root or property file, a feature file that is there but cannot be\n"
     "  read, a path whose test cannot tell whether it exists, a directory of the tree that\n"
     "  cannot be listed.\n"
     "  --all            every configuration the tree holds (each sales code, as matrix finds\n"
     "                   them), each finding once, naming the configurations it concerns\n"
     "                   (\"(in CODE/NETWORK, ...)\")\n"
     "  --disable RULE   leave out the findings of RULE (repeatable): loaded, absent,\n"
     "                   cannot-read, load-error, empty-table, unreached-table,\n"
     "                   other-configuration, unused-file, misleading-value, joined-text,\n"
     "                   network-without-plain, case-variant\n"
     "  --sim 1|2        check only the table that SIM's queries ask\n"
     "  --strict         warnings fail too\n"
     "  --quiet          leave the notes out\n"
     "  --format json    the findings as a JSON array of {\"configuration\", \"configurations\",\n"
     "                   \"file\", \"line\", \"column\", \"severity\", \"rule\", \"tag\",\n"
     "                   \"message\"}\n"},
    {"diff", RunDiff,
     "diff [--root DIR] [--props FILE] [--prop KEY=VALUE]... [-q|--brief] [--verbose]\n"
     "     [--format text|json]",
     "  Compares two configurations of a device: the global options give the first; the\n"
     "  second is the first with these options applied (--root and --props replace the\n"
     "  first's, each --prop is set after the first's own). Prints \"--- first: ROOT\n"
     "  CODE/N1:N2\" and \"+++ second: ...\" (with what this command changed), then every tag\n"
     "  of a leaf element whose answer differs for either SIM, as \"sim N: TAG: FIRST ->\n"
     "  SECOND\" (a value, or absent), and nothing when nothing differs. Exit status 0 when\n"
     "  nothing differs, 1 when something does, 2 on trouble: usage, an unusable root or\n"
     "  property file, a sales code the tree does not hold, a load's trouble as for get (named\n"
     "  on stderr after \"diff: first:\" or \"diff: second:\").\n"
     "  -q, --brief      only \"first: ... and second: ... differ\" when they do\n"
     "  --verbose        first the files each side's load read (\"first: loaded FILE into the\n"
     "                   slot-1 table\", \"second: failed FILE:LINE:COLUMN: message\")\n"
     "  --format json    {\"first\", \"second\": {\"loaded\", \"failed\"}, \"labels\": "
     "{\"first\",\n"
     "                   \"second\"}, \"differences\": an array of {\"sim\", \"tag\", \"first\",\n"
     "                   \"second\"} (null when absent)}\n"},
    {"matrix", RunMatrix,
     "matrix [--codes A,B,...] [--networks N1[:N2],...] [--format text|csv|json|html] [OUT]\n"
     "     | matrix --list codes|networks",
     "  Every configuration the device tree holds, side by side: a configuration is a sales\n"
     "  code with the network codes of both SIMs, loaded as the library would load it. By\n"
     "  default each sales code whose base feature file the load order finds under the\n"
     "  customization root (plain, \"single\" or with \"/conf\") with the network codes the\n"
     "  properties give. One column for each configuration and SIM, one row for every tag any\n"
     "  column answers, each cell the answer get --sim gives. Writes to OUT (default \"-\",\n"
     "  standard output) as encode does. A second SIM that asks the slot-1 table (no odm or\n"
     "  product marker) shows the first SIM's network code and says \"(slot-1 table)\". A\n"
     "  configuration whose load had trouble (as for get) is marked in every form and named\n"
     "  on stderr. Exit status 0 done, 2 trouble (usage, an unusable root or property file, a\n"
     "  load's trouble, a code the tree does not hold, OUT not written).\n"
     "  --codes A,B,...  these sales codes instead; each must have a base file in the tree\n"
     "                   (the legacy layout has none)\n"
     "  --networks N1[:N2],...\n"
     "                   these network codes instead, each configuration with each sales\n"
     "                   code: N1 for the first SIM, N2 for the second (N1 alone keeps the\n"
     "                   properties' second code; \"N1:\" leaves it empty)\n"
     "  --list codes|networks\n"
     "                   print only the sales codes (those --codes takes) or the network\n"
     "                   codes (whose network file the load order finds) the tree holds, one a\n"
     "                   line as they are, in byte order; nothing in the legacy layout\n"
     "  --format text    aligned columns, \"* \" before each row whose answers differ; values\n"
     "                   quoted as JSON strings (a long one cut, \"...\" after it), \"absent\"\n"
     "                   where a column finds nothing; a failed configuration's columns say\n"
     "                   \"(failed)\", with a \"failed: CODE: FILE:LINE:COLUMN: message\" line\n"
     "                   below the table\n"
     "  --format csv     RFC 4180 (CRLF, quoted fields): tag, differs (1/0), one column a\n"
     "                   configuration and SIM (\"(failed: ...)\" after its name); an absent\n"
     "                   answer is an empty field\n"
     "  --format json    {\"configurations\" (each with its \"failed\" list of file, line,\n"
     "                   column, message), \"columns\", \"rows\"}, each cell null or its value\n"
     "                   with the file and line of each part\n"
     "  --format html    one self-contained page (no network) that scrolls both ways under its\n"
     "                   header rows and beside its tag column; differing rows highlighted\n"
     "                   (a legend says how), long values cut until clicked, a filter box kept\n"
     "                   in the page's address (\"#filter=TEXT&differing\"), the file and line\n"
     "                   of each value on hover, failed configurations flagged\n"},
    {"check", RunCheck, "check [-q|--quiet] [--format text|json] FILE...",
     "  Reads each feature file (plain or encoded; host paths, \"-\" for standard input) with\n"
     "  the library's reader and prints \"FILE: ok (N entries)\", or \"FILE:LINE:COLUMN:\n"
     "  message\" for an XML error (both counted from 1; in the decoded text for an encoded\n"
     "  file), or why the file could not be read. Exit status 1 when a file fails to load, 2\n"
     "  when one cannot be read. Reads only as far as its verdict needs (an encoded file's\n"
     "  first gzip member), in memory that does not grow with the file.\n"
     "  -q, --quiet      no line for a file that loads: the exit status says it\n"
     "  --format json    an array of {\"file\", \"ok\", \"entries\", \"error\": null or "
     "{\"line\",\n"
     "                   \"column\", \"message\", \"encoded\"}}\n"},
    {"encode", RunEncode, "encode [--force] IN OUT",
     "  Writes the encoded form of the feature file IN to OUT. Refuses an empty IN and one of\n"
     "  204800 bytes or more, which the reader could not load, and, unless --force, an IN\n"
     "  whose encoded form the library's reader would not load (not XML, already encoded, cut\n"
     "  short): \"IN:LINE:COLUMN: message\", exit status 1. Exit status 2 when IN cannot be\n"
     "  read or OUT cannot be written.\n"
     "  --force          write it all the same\n"
     "  IN and OUT are host paths; \"-\" is standard input or output, and IN may be a pipe. An\n"
     "  OUT that is absent or a regular file (also behind a symlink, which stays) is written\n"
     "  through a temporary file beside it and keeps its permissions, so it is either complete\n"
     "  or untouched; a terminal, pipe or character device is written straight through;\n"
     "  anything else is refused.\n"},
    {"decode", RunDecode, "decode IN OUT",
     "  Writes the XML text of the encoded feature file IN to OUT, byte for byte; says why and\n"
     "  exits 1 when IN is not a valid encoded feature file, 2 when IN cannot be read or OUT\n"
     "  cannot be written. IN and OUT as for encode.\n"},
    {"help", nullptr, "help [COMMAND]", "  The help of COMMAND, or of the whole tool.\n"},
};

constexpr char kExitStatus[] =
    "Exit status, one rule for every command, as diff(1) and grep(1) have it: 0 yes, the same\n"
    "or clean (get --exists found it, diff found nothing different, lint found nothing, check\n"
    "loaded every file) or done; 1 no (absent, different, findings, a file that fails to\n"
    "load); 2 trouble: a usage error, input that cannot be read (a device root, property\n"
    "file or feature file; a feature file the load order chose that fails to load; a path\n"
    "whose test fails other than with \"does not exist\"), or output that cannot be written.\n";

// Returns a pointer into kCommands, which lives as long as the program, so a caller may keep it
// and must not free it. Null means that no row has this name.
const CommandHelp* Find(const std::string& command) {
    for (const CommandHelp& help : kCommands) {
        if (command == help.name) return &help;
    }
    return nullptr;
}

}  // namespace

// Null has two meanings: the name is not in the table, or its row has no function. For "help" it
// is the second, although PrintCommandHelp does find that row and prints its text.
CommandFunction FindCommand(const std::string& command) {
    const CommandHelp* help = Find(command);
    return help != nullptr ? help->run : nullptr;
}

// Includes "help", which has no function to run, so that a mistyped help can get a suggestion too.
// The strings are copies, independent of the table.
std::vector<std::string> CommandNames() {
    std::vector<std::string> names;
    for (const CommandHelp& help : kCommands) names.emplace_back(help.name);
    return names;
}

// The short form, with a synopsis for each command but no descriptions. main() writes it to stderr
// when a usage error names no command or one that is not in the table.
void PrintUsage(FILE* out) {
    std::fputs(kSynopsis, out);
    std::fputs("commands:\n", out);
    for (const CommandHelp& help : kCommands) std::fprintf(out, "  %s\n", help.synopsis);
}

void PrintShortUsage(FILE* out) { std::fputs(kSynopsis, out); }

// The long form, which RunHelp() sends to stdout when no command is named. The texts end their own
// last lines but leave no gap, so the single newlines written between them are what separates the
// sections.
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

// Looks the command up before it writes, so false means that nothing was printed. main() relies on
// this when it falls back to PrintUsage.
bool PrintCommandUsage(const std::string& command, FILE* out) {
    const CommandHelp* help = Find(command);
    if (help == nullptr) return false;
    std::fprintf(out, "usage: ovelfeature [GLOBAL OPTIONS] %s\n", help->synopsis);
    return true;
}

// Keeps the same promise as PrintCommandUsage: on false nothing has been written, so RunHelp() can
// raise a usage error with stdout still untouched.
bool PrintCommandHelp(const std::string& command, FILE* out) {
    const CommandHelp* help = Find(command);
    if (help == nullptr) return false;
    // The format has no newline at its end because the description brings one. The two after the
    // synopsis end its line and leave a blank one.
    std::fprintf(out, "usage: ovelfeature [GLOBAL OPTIONS] %s\n\n%s", help->synopsis,
                 help->description);
    return true;
}

}  // namespace ovel::tools
