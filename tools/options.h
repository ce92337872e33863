// Command-line parsing for ovelfeature: global options, then one command with its own.
#ifndef OVEL_TOOLS_OPTIONS_H
#define OVEL_TOOLS_OPTIONS_H

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ovel::tools {

// A command line the tool cannot run: exit status 2, the reason and the usage on stderr.
// `command` names the command whose usage applies, or is empty for the tool's.
class UsageError : public std::runtime_error {
  public:
    UsageError(std::string command, const std::string& reason)
        : std::runtime_error(reason), command_(std::move(command)) {}
    const std::string& command() const { return command_; }

  private:
    std::string command_;
};

// The options before the command.
struct GlobalOptions {
    std::string root;                                        // --root DIR; empty when not given
    std::string props_file;                                  // --props FILE; empty when not given
    std::vector<std::pair<std::string, std::string>> props;  // --prop KEY=VALUE, in order
    bool help = false;
    bool version = false;
    std::vector<std::string> command;  // the command and its arguments; empty when none
};

// Parses argv[1..argc). Throws UsageError.
GlobalOptions ParseGlobalOptions(int argc, char** argv);

// One option a command accepts, spelt with its dashes.
struct CommandOption {
    const char* name;
    bool takes_value;
    bool repeatable = false;  // each value is kept, in order; see CommandArguments::All
};

// A command's arguments, split into options and operands.
struct CommandArguments {
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;  // flags map to ""; the last value of each
    std::map<std::string, std::vector<std::string>> repeated;  // every value, for repeatable ones
    bool help = false;                                         // --help was among them

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    // The value of `name`, or `fallback` when the option was not given.
    std::string Get(const std::string& name, const std::string& fallback = "") const;
    // Every value of the repeatable option `name`, in order.
    std::vector<std::string> All(const std::string& name) const;
};

// "KEY=VALUE" of --prop as a key and a value; throws UsageError naming `command` when there is
// no key or the value is longer than a property can hold.
std::pair<std::string, std::string> ParsePropAssignment(const std::string& command,
                                                        const std::string& assignment);

// Splits `arguments` (the words after the command name) of `command`. Options may come before,
// between or after the operands, as "--name value" or "--name=value"; "--" ends the options.
// Throws UsageError for an unknown or repeated option, a missing value, or a number of operands
// outside [min_operands, max_operands] (checked only when --help is absent).
CommandArguments ParseCommandArguments(const std::string& command,
                                       const std::vector<std::string>& arguments,
                                       std::initializer_list<CommandOption> options,
                                       size_t min_operands, size_t max_operands);

// `text` as a whole decimal int (an optional sign, then digits); throws UsageError naming
// `what` when it is anything else or out of range.
int ParseInt(const std::string& command, const std::string& what, const std::string& text);

// `text` as one of `choices`; throws UsageError naming `what` otherwise.
std::string ParseChoice(const std::string& command, const std::string& what,
                        const std::string& text, std::initializer_list<const char*> choices);

// The number of single-byte insertions, deletions and substitutions that turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b);

// The candidate `word` was most likely meant as (a mistyped or shortened name), or "" when none
// is near enough to suggest.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_OPTIONS_H
