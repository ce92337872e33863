// Running the ovelfeature tool as a user runs it, for the tests of its commands.
#ifndef OVEL_TESTS_TOOLS_TOOL_RUNNER_H
#define OVEL_TESTS_TOOLS_TOOL_RUNNER_H

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/device_tree.h"

namespace ovel::testing {

using Args = std::vector<std::string>;

extern const std::string kExamples;  // the examples/ directory
extern const Args kExampleDevice;    // --root and --props of the example device
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ShellQuote(const std::string& word);
Args Concat(Args first, const Args& second);
// The first line of `text`, without its line end.
std::string FirstLine(const std::string& text);
// Fails unless each of `parts` occurs in `text`, each after the one before.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts);
// true when `text` is one well-formed JSON value (RFC 8259), with nothing after it.
bool IsJson(const std::string& text);
// The members of `text` when it is one JSON object whose members are all strings, each key once,
// with the escapes decoded into UTF-8; nullopt otherwise.
std::optional<std::map<std::string, std::string>> ReadJsonStringObject(const std::string& text);

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // The tool with `args`, standard input from /dev/null.
    Outcome Run(const Args& args);
    // A shell script in which "$OVELFEATURE" is the tool; the script's own output is captured.
    Outcome RunShell(const std::string& script);
    // Runs the tool and expects success with nothing on stderr; returns stdout.
    std::string Ask(const Args& args);
    std::string AskExample(const Args& args) { return Ask(Concat(kExampleDevice, args)); }

    TempDir capture_;
};

// A device of the test's own: the OMC layout with the system marker alone (so no "/conf"),
// customization root "/omc", sales code S and network code N.
class FixtureDevice : public ToolTest {
  protected:
    void SetUp() override;
    Args Device(const Args& args) const;

    TempDir device_;
};

}  // namespace ovel::testing

#endif  // OVEL_TESTS_TOOLS_TOOL_RUNNER_H
