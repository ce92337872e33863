#include "tools/tool_runner.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>

namespace ovel::testing {

using namespace std::string_literals;

const std::string kExamples = OVEL_EXAMPLES_DIR;
const Args kExampleDevice = {"--root", kExamples + "/device", "--props",
                             kExamples + "/device.prop"};

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? "'\\''"s : std::string(1, c);
    return quoted + "'";
}

Args Concat(Args first, const Args& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t at = text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << part << "\nin:\n"
                                         << text;
        from = at + part.size();
    }
}

namespace {

// A recursive descent over one JSON value.
class JsonChecker {
  public:
    explicit JsonChecker(const std::string& text) : text_(text) {}
    bool Document() {
        Skip();
        if (!Value(0)) return false;
        Skip();
        return at_ == text_.size();
    }

  private:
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
    bool Word(const char* word) {
        const std::string w = word;
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool String() {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (at_ >= text_.size() ||
                        !std::isxdigit(static_cast<unsigned char>(text_[at_++]))) {
                        return false;
                    }
                }
            } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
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
        if (depth > 64 || at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') return String();
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            Skip();
            if (Take(close)) return true;
            for (;;) {
                Skip();
                if (c == '{') {
                    if (!String()) return false;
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

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

bool IsJson(const std::string& text) { return JsonChecker(text).Document(); }

void ToolTest::SetUp() {
    // The tool must see only what its options say.
    unsetenv("OVEL_DEVICE_ROOT");
    unsetenv("OVEL_PROPERTY_FILE");
}

Outcome ToolTest::RunShell(const std::string& script) {
    const std::string out = capture_.Join("out");
    const std::string err = capture_.Join("err");
    const std::string command = "OVELFEATURE=" + ShellQuote(OVELFEATURE_PATH) +
                                "; export OVELFEATURE; (" + script + ") >" + ShellQuote(out) +
                                " 2>" + ShellQuote(err) + " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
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
