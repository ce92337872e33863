// ovelfeature: what a device tree says about a feature, and why, from a shell.
#include <cstdio>
#include <exception>
#include <string>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "options.h"
#include "output/error_message.h"
#include "usage.h"

namespace {

using ovel::tools::GlobalOptions;
using ovel::tools::UsageError;
using ovel::tools::Words;

std::string UnknownCommand(const std::string& name) {
    // The hint is left out when Nearest() returns an empty string.
    const std::string nearest = ovel::tools::Nearest(name, ovel::tools::CommandNames());
    return "unknown command '" + name + "'" +
           (nearest.empty() ? "" : "; did you mean '" + nearest + "'?");
}

int RunHelp(const Words& words) {
    // "help --help" and "help -h": the help of help.
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
        ovel::tools::PrintCommandHelp("help", stdout);
        return 0;
    }
    if (words.empty()) {
        ovel::tools::PrintHelp(stdout);
        return 0;
    }
    if (words.size() > 1) throw UsageError("help", "unexpected argument '" + words[1] + "'");
    if (!ovel::tools::PrintCommandHelp(words[0], stdout)) {
        throw UsageError("help", UnknownCommand(words[0]));
    }
    return 0;
}

int Run(int argc, char** argv) {
    const GlobalOptions globals = ovel::tools::ParseGlobalOptions(argc, argv);
    // "--help COMMAND" asks for the help of COMMAND, as "help COMMAND" and "COMMAND --help" do.
    if (globals.help) return RunHelp(Words(globals.command.begin(), globals.command.end()));
    // Reached only without --help, which therefore wins when both are given.
    if (globals.version) {
        if (!globals.command.empty()) {
            throw UsageError(
                "", "--version takes no command: unexpected '" + globals.command.front() + "'");
        }
        std::printf("ovelfeature %s\n", OvelNativeFeatureVersion());
        return 0;
    }
    if (globals.command.empty()) throw UsageError("", "no command given");
    const std::string& name = globals.command.front();
    const Words words(globals.command.begin() + 1, globals.command.end());
    // Caught before the lookup because FindCommand() returns null for help, which would then be
    // reported as unknown.
    if (name == "help") return RunHelp(words);
    const ovel::tools::CommandFunction run = ovel::tools::FindCommand(name);
    if (run == nullptr) throw UsageError("", UnknownCommand(name));
    return run(globals, words);
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        status = Run(argc, argv);
    } catch (const UsageError& error) {
        // The reason, the usage of what was being run, and where to read more, as other tools
        // do; the whole list of commands only when no command was given at all.
        ovel::tools::ReportError(error.what());
        if (!error.command().empty() && ovel::tools::PrintCommandUsage(error.command(), stderr)) {
            std::fprintf(stderr, "see 'ovelfeature help %s'\n", error.command().c_str());
        } else if (argc <= 1) {
            ovel::tools::PrintUsage(stderr);
        } else {
            ovel::tools::PrintShortUsage(stderr);
            std::fputs("see 'ovelfeature --help'\n", stderr);
        }
        return 2;
    } catch (const std::exception& error) {
        ovel::tools::ReportError(error.what());
        return 2;
    }
    // An answer that did not reach its reader (a full disk, a closed pipe) is trouble too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        ovel::tools::ReportError("cannot write to standard output");
        return 2;
    }
    return status;
}
