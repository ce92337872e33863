/*
 * Runs the command-line tool through the shell and gives tests its exit status and captured
 * output, with text helpers and a small JSON reader to check that output. A call passes from Ask
 * to Run, which quotes each argument, and on to RunShell, which sends both streams into files
 * under capture_ and reads them back. Those files have fixed names, so a second run overwrites the
 * first, while an Outcome keeps its own text. SetUp must run first, because it clears the
 * environment variables that could name another device.
 */
#include "tools/tool_runner.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>

namespace ovel::testing {

using namespace std::string_literals;

const std::string kExamples = OVEL_EXAMPLES_DIR;
// Must stay below kExamples: objects at namespace scope in one source file are initialized in the
// order of their definitions, and this one is built from the other.
const Args kExampleDevice = {"--root", kExamples + "/device", "--props",
                             kExamples + "/device.prop"};

// Inside single quotes the shell leaves everything alone but the closing quote, so a quote in the
// word ends the string, adds an escaped quote and starts it again: it's becomes 'it'\''s'. An
// empty word becomes '' and still counts as an argument.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? "'\\''"s : std::string(1, c);
    return quoted + "'";
}

Args Concat(Args first, const Args& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Without a line end, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t at = text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << part << "\nin:\n"
                                         << text;
        // The next search starts behind this match, so parts may not overlap: "ab" then "bc" fails
        // on "abc". A failed ASSERT_NE leaves only this function, and the calling test goes on.
        from = at + part.size();
    }
}

namespace {

// A recursive descent over JSON text: checks any value, and reads back the one shape the tool
// writes to be read (an object of strings), its escapes decoded into UTF-8 so that a test
// compares the entries themselves.
class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    bool Document() {
        Skip();
        if (!Value(0)) return false;
        return AtEnd();
    }

    std::optional<std::map<std::string, std::string>> StringObject() {
        std::map<std::string, std::string> members;
        Skip();
        if (!Take('{')) return std::nullopt;
        Skip();
        // The empty object is settled here, since the loop wants a member after '{' and after each
        // comma; {"a":"b",} therefore fails when String meets the brace.
        if (!Take('}')) {
            for (;;) {
                std::string key;
                std::string value;
                Skip();
                if (!String(&key)) return std::nullopt;
                Skip();
                if (!Take(':')) return std::nullopt;
                Skip();
                if (!String(&value)) return std::nullopt;
                // emplace keeps the first value and drops the second, so a repeated key would go
                // unnoticed without this test.
                if (!members.emplace(key, value).second) return std::nullopt;
                Skip();
                if (Take('}')) break;
                if (!Take(',')) return std::nullopt;
            }
        }
        if (!AtEnd()) return std::nullopt;
        return members;
    }

  private:
    bool AtEnd() {
        Skip();
        return at_ == text_.size();
    }
    void Skip() {
        while (at_ < text_.size() && std::string(" \t\r\n").find(text_[at_]) != std::string::npos) {
            ++at_;
        }
    }
    bool Take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // compare clips to what is left of the text, so a short rest is merely unequal. Only a prefix
    // is matched: of "truex" the "x" remains, and the caller's test for a comma, a bracket or the
    // end rejects it.
    bool Word(const char* word) {
        const std::string w = word;
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    // Four hex digits give at most 0xffff, so three bytes are enough. For example 0xe9 becomes
    // 0xc3 0xa9.
    static void AppendUtf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xc0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            out->push_back(static_cast<char>(0xe0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
    }
    // One string; its decoded text goes to `out` unless that is null (a check alone).
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            // Unsigned, because the bytes of a UTF-8 sequence would be negative in a signed char
            // and fail the control character test below.
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // JSON forbids raw control characters
            if (c != '\\') {
                if (out != nullptr) out->push_back(static_cast<char>(c));
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            // The two strings run in parallel: the letter at an index in the first stands for the
            // character at that index in the second.
            const std::string simple = "\"\\/bfnrt";
            const std::string meaning = "\"\\/\b\f\n\r\t";
            if (const size_t i = simple.find(e); i != std::string::npos) {
                if (out != nullptr) out->push_back(meaning[i]);
            } else if (e == 'u' && at_ + 4 <= text_.size()) {
                const std::string hex = text_.substr(at_, 4);
                // Checked before stoul, which would also take leading blanks or a sign and would
                // throw on text without digits.
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    return false;
                }
                at_ += 4;
                if (out == nullptr) continue;
                const unsigned code = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
                // A surrogate is well-formed JSON, but the tool writes none, so a decoded one
                // would be a fault of its own.
                if (code >= 0xd800 && code <= 0xdfff) return false;
                AppendUtf8(code, out);
            } else {
                return false;
            }
        }
        return false;
    }
    bool Number() {
        const size_t start = at_;
        Take('-');
        size_t digits = 0;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
            ++digits;
        }
        return digits > 0 && at_ > start;
    }
    bool Value(int depth) {
        // Bounds the recursion, so that deep nesting fails instead of using up the stack. The
        // outermost value has depth 0, so 65 nested arrays pass and 66 do not.
        if (depth > 64 || at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') return String(nullptr);
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            Skip();
            if (Take(close)) return true;
            for (;;) {
                Skip();
                if (c == '{') {
                    if (!String(nullptr)) return false;
                    Skip();
                    if (!Take(':')) return false;
                    Skip();
                }
                if (!Value(depth + 1)) return false;
                Skip();
                if (Take(close)) return true;
                if (!Take(',')) return false;
            }
        }
        if (Word("true") || Word("false") || Word("null")) return true;
        return Number();
    }

    // A reference, not a copy, so the text must outlive the reader.
    const std::string& text_;
    // The next byte to read. It never passes text_.size(), which Word needs because compare throws
    // beyond the end, and it is not reset, so a reader serves for one parse.
    size_t at_ = 0;
};

}  // namespace

bool IsJson(const std::string& text) { return JsonReader(text).Document(); }

std::optional<std::map<std::string, std::string>> ReadJsonStringObject(const std::string& text) {
    return JsonReader(text).StringObject();
}

void ToolTest::SetUp() {
    // The tool must see only what its options say.
    unsetenv("OVEL_DEVICE_ROOT");
    unsetenv("OVEL_PROPERTY_FILE");
}

Outcome ToolTest::RunShell(const std::string& script) {
    const std::string out = capture_.Join("out");
    const std::string err = capture_.Join("err");
    // The parentheses make a subshell, so the redirections cover every command of the script, not
    // just its last.
    const std::string command = "OVELFEATURE=" + ShellQuote(OVELFEATURE_PATH) +
                                "; export OVELFEATURE; (" + script + ") >" + ShellQuote(out) +
                                " 2>" + ShellQuote(err) + " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // -1 covers both a shell that could not be started and one ended by a signal; no exit status,
    // being 0 to 255, can be mistaken for it.
    outcome.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    return outcome;
}

Outcome ToolTest::Run(const Args& args) {
    std::string command = "\"$OVELFEATURE\"";
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    return RunShell(command);
}

std::string ToolTest::Ask(const Args& args) {
    const Outcome outcome = Run(args);
    // EXPECT rather than ASSERT, which needs a function returning void; the output is returned
    // even after a failure.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    return outcome.out;
}

void FixtureDevice::SetUp() {
    ToolTest::SetUp();
    device_.Write("/system/omc/SW_Configuration.xml", "<m/>");
    device_.Write("/props", "mdc.omc_root=/omc\nro.csc.sales_code=S\nro.csc.omcnw_code=N\n");
}

Args FixtureDevice::Device(const Args& args) const {
    return Concat({"--root", device_.path(), "--props", device_.Join("/props")}, args);
}

}  // namespace ovel::testing
