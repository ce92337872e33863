// ovelfeature: what a device tree says about a feature, and why, from a shell.
#include <cstdio>
#include <exception>
#include <string>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "options.h"
#include "usage.h"

namespace {

using ovel::tools::GlobalOptions;
using ovel::tools::UsageError;
using ovel::tools::Words;

int RunHelp(const Words& words) {
    if (words.empty()) {
        ovel::tools::PrintHelp(stdout);
        return 0;
    }
    if (words.size() > 1) throw UsageError("help", "unexpected argument '" + words[1] + "'");
    if (!ovel::tools::PrintCommandHelp(words[0], stdout)) {
        throw UsageError("help", "unknown command '" + words[0] + "'");
    }
    return 0;
}

int Run(int argc, char** argv) {
    const GlobalOptions globals = ovel::tools::ParseGlobalOptions(argc, argv);
    if (globals.help) {
        ovel::tools::PrintHelp(stdout);
        return 0;
    }
    if (globals.version) {
        std::printf("ovelfeature %s\n", OvelNativeFeatureVersion());
        return 0;
    }
    if (globals.command.empty()) throw UsageError("", "no command given");
    const std::string& name = globals.command.front();
    const Words words(globals.command.begin() + 1, globals.command.end());
    if (name == "help") return RunHelp(words);
    const ovel::tools::CommandFunction run = ovel::tools::FindCommand(name);
    if (run == nullptr) throw UsageError("", "unknown command '" + name + "'");
    return run(globals, words);
}

}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        status = Run(argc, argv);
    } catch (const UsageError& error) {
        ovel::tools::ReportError(error.what());
        if (error.command().empty() || !ovel::tools::PrintCommandUsage(error.command(), stderr)) {
            ovel::tools::PrintUsage(stderr);
        }
        return 2;
    } catch (const std::exception& error) {
        ovel::tools::ReportError(error.what());
        return 1;
    }
    // An answer that did not reach its reader (a full disk, a closed pipe) is a failure too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        ovel::tools::ReportError("cannot write to standard output");
        return 1;
    }
    return status;
}
