#include "options.h"

#include <pwd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "OvelNativeFeature.h"

namespace ovel::tools {
namespace {

// "--name=value" -> ("--name", "value", true); anything else -> (word, "", false).
struct SplitOption {
    // Only the first '=' splits, so "--prop=A=B" gives the value "A=B" whole. A word with a single
    // dash is not split: "-h=1" stays one name and matches no option.
    explicit SplitOption(const std::string& word) {
        const size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            has_value = true;
        } else {
            name = word;
        }
    }
    std::string name;
    std::string value;
    // Tells "--root=", an empty value, from "--root", whose value is the next word.
    bool has_value = false;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The shell expands a leading "~" in "--root ~/x" but not in "--root=~/x", which completion
// offers all the same: a path option's value given after '=' has its "~" or "~user" expanded
// here, as the shell would have.
std::string ExpandTilde(const std::string& name, const std::string& value) {
    if ((name != "--root" && name != "--props") || value.empty() || value[0] != '~') return value;
    const size_t slash = value.find('/');
    const std::string user = value.substr(1, slash == std::string::npos ? slash : slash - 1);
    const std::string rest = slash == std::string::npos ? "" : value.substr(slash);
    if (user.empty()) {
        const char* home = std::getenv("HOME");
        if (home != nullptr && *home != '\0') return home + rest;
        return value;
    }
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir + rest;
    }
    return value;
}

bool IsGlobalOption(const std::string& name) {
    return name == "--root" || name == "--props" || name == "--prop" || name == "--version" ||
           name == "-V";
}

}  // namespace

GlobalOptions ParseGlobalOptions(int argc, char** argv) {
    GlobalOptions options;
    int i = 1;
    // The value of the option at argv[i]: after its '=', or the next word.
    const auto value_of = [&](const SplitOption& option) -> std::string {
        if (option.has_value) return ExpandTilde(option.name, option.value);
        if (i + 1 >= argc) throw UsageError("", option.name + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] != '-') break;
        const SplitOption option(word);
        if (option.name == "--root") {
            options.root = value_of(option);
            if (options.root.empty()) throw UsageError("", "--root needs a directory, not ''");
        } else if (option.name == "--props") {
            options.props_file = value_of(option);
            if (options.props_file.empty()) throw UsageError("", "--props needs a file, not ''");
        } else if (option.name == "--prop") {
            options.props.push_back(ParsePropAssignment("", value_of(option)));
        } else if ((option.name == "--help" || option.name == "-h") && !option.has_value) {
            options.help = true;
        } else if ((option.name == "--version" || option.name == "-V") && !option.has_value) {
            options.version = true;
        } else if (option.name == "--format" || option.name == "--sim" || option.name == "--slot" ||
                   option.name == "--strict") {
            // An option of the commands, given before one.
            throw UsageError("", option.name +
                                     " is an option of the command: it goes after it "
                                     "(ovelfeature ... COMMAND " +
                                     option.name + " ...)");
        } else {
            throw UsageError("", "unknown option " + Quoted(word));
        }
    }
    for (; i < argc; ++i) options.command.emplace_back(argv[i]);
    return options;
}

std::pair<std::string, std::string> ParsePropAssignment(const std::string& command,
                                                        const std::string& assignment) {
    // The key ends at the first '=', so "a=b=c" is key "a" with value "b=c". "a=" is a valid empty
    // value, but "=b" has no key and is refused.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw UsageError(command, "--prop " + Quoted(assignment) + ": expected KEY=VALUE");
    }
    // Checked here, as a property store would refuse it later.
    if (assignment.size() - equals - 1 > OVEL_PROPERTY_VALUE_MAX - 1) {
        throw UsageError(command, "--prop " + assignment.substr(0, equals) +
                                      ": a property value holds at most " +
                                      std::to_string(OVEL_PROPERTY_VALUE_MAX - 1) + " bytes");
    }
    return {assignment.substr(0, equals), assignment.substr(equals + 1)};
}

// Only options declared repeatable are stored in `repeated`, so another option gives an empty list
// even when it was given.
std::vector<std::string> CommandArguments::All(const std::string& name) const {
    const auto it = repeated.find(name);
    return it != repeated.end() ? it->second : std::vector<std::string>();
}

// The fallback stands in for an absent option only: "--name=" yields the empty string, as does a
// flag.
std::string CommandArguments::Get(const std::string& name, const std::string& fallback) const {
    const auto it = options.find(name);
    return it != options.end() ? it->second : fallback;
}

CommandArguments ParseCommandArguments(const std::string& command,
                                       const std::vector<std::string>& arguments,
                                       std::initializer_list<CommandOption> options,
                                       size_t min_operands, size_t max_operands) {
    CommandArguments parsed;
    bool options_ended = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (options_ended || word.size() < 2 || word[0] != '-') {
            parsed.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const SplitOption option(word);
        if ((option.name == "--help" || option.name == "-h") && !option.has_value) {
            parsed.help = true;
            continue;
        }
        const CommandOption* known = nullptr;
        for (const CommandOption& candidate : options) {
            if (option.name == candidate.name) known = &candidate;
        }
        if (known == nullptr) {
            if (option.name == "--version" || option.name == "-V") {
                throw UsageError(command, option.name + " takes no command: run 'ovelfeature " +
                                              option.name + "' alone");
            }
            if (IsGlobalOption(option.name)) {
                throw UsageError(command, option.name +
                                              " is a global option: it goes before the "
                                              "command (ovelfeature " +
                                              option.name + " ... " + command + " ...)");
            }
            throw UsageError(command, "unknown option " + Quoted(word));
        }
        // A flag given twice says the same thing twice; a value given twice is ambiguous.
        if (parsed.Has(option.name) && !known->repeatable && known->takes_value) {
            throw UsageError(command, option.name + " given twice");
        }
        std::string value;
        if (known->takes_value) {
            if (option.has_value) {
                value = ExpandTilde(option.name, option.value);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                throw UsageError(command, option.name + " needs a value");
            }
        } else if (option.has_value) {
            throw UsageError(command, option.name + " takes no value");
        }
        if (known->repeatable) parsed.repeated[option.name].push_back(value);
        parsed.options[option.name] = value;
    }
    if (parsed.help) return parsed;
    if (parsed.operands.size() < min_operands) {
        throw UsageError(command, "too few arguments");
    }
    if (parsed.operands.size() > max_operands) {
        throw UsageError(command, "unexpected argument " + Quoted(parsed.operands[max_operands]));
    }
    return parsed;
}

int ParseInt(const std::string& command, const std::string& what, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // strtol alone would accept leading blanks; the whole text must be the number.
    const size_t first_digit = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    const bool well_formed = first_digit < text.size() &&
                             std::isdigit(static_cast<unsigned char>(text[first_digit])) &&
                             end == begin + text.size();
    if (!well_formed) {
        throw UsageError(command, what + " " + Quoted(text) + ": expected an integer");
    }
    // An integer all the same, but not one an int holds: the API takes an int.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        throw UsageError(command, what + " " + Quoted(text) + ": out of range (" +
                                      std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) +
                                      ")");
    }
    return static_cast<int>(value);
}

std::string ParseChoice(const std::string& command, const std::string& what,
                        const std::string& text, std::initializer_list<const char*> choices) {
    std::string listed;
    for (const char* choice : choices) {
        if (text == choice) return text;
        // By the time the loop ends without a match, `listed` holds each choice, as in "a|b|c".
        listed += listed.empty() ? choice : std::string("|") + choice;
    }
    throw UsageError(command, what + " " + Quoted(text) + ": expected " + listed);
}

size_t EditDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: Levenshtein's table, where swapping two neighbours ("gte") costs
    // one step too.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Against an empty string, the cost is one step for each byte of the other; the cells below
    // build on this row and column.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            // For "gte" and "get", the last cell takes d[1][1] + 1 = 1, where the three plain
            // steps give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    // A shortened name ("exp") is meant when it starts one candidate alone.
    std::string prefixed;
    for (const std::string& candidate : candidates) {
        // An empty word would be a prefix of every candidate, so it is skipped.
        if (word.empty() || candidate.rfind(word, 0) != 0) continue;
        // A second match makes the prefix ambiguous and leaves the choice to the distance. An
        // exact word that also starts a longer candidate still wins there, at distance 0.
        if (!prefixed.empty()) {
            prefixed.clear();
            break;
        }
        prefixed = candidate;
    }
    if (!prefixed.empty()) return prefixed;
    // The limit is one step for words under 6 bytes, two from 6 to 8, and so on. On a tie the
    // earlier candidate stays; with no candidates the result is empty.
    std::string best;
    size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        const size_t distance = EditDistance(word, candidate);
        if (best.empty() || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    // Further than this, a suggestion is a guess.
    return best_distance <= std::max<size_t>(1, word.size() / 3) ? best : "";
}

}  // namespace ovel::tools
