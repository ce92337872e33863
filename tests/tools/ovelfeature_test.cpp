// The ovelfeature tool, run as a user runs it: arguments in, output and exit status out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"

namespace {

using namespace std::string_literals;
using ovel::testing::Encode;
using ovel::testing::ReadFile;
using ovel::testing::TempDir;
using Args = std::vector<std::string>;

const std::string kExamples = OVEL_EXAMPLES_DIR;
const Args kExampleDevice = {"--root", kExamples + "/device", "--props",
                             kExamples + "/device.prop"};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? "'\\''"s : std::string(1, c);
    return quoted + "'";
}

Args Concat(Args first, const Args& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The first line of `text`, without its line end.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Fails unless each of `parts` occurs in `text`, each after the one before.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t at = text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << part << "\nin:\n"
                                         << text;
        from = at + part.size();
    }
}

// A small JSON reader for what dump writes: one object whose members are strings. Decodes the
// escapes back into UTF-8, so that a test compares the entries themselves. nullopt when the
// text is not such a JSON document.
class JsonObjectReader {
  public:
    explicit JsonObjectReader(const std::string& text) : text_(text) {}

    std::optional<std::map<std::string, std::string>> Read() {
        std::map<std::string, std::string> members;
        Skip();
        if (!Take('{')) return std::nullopt;
        Skip();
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
                if (!members.emplace(key, value).second) return std::nullopt;
                Skip();
                if (Take('}')) break;
                if (!Take(',')) return std::nullopt;
            }
        }
        Skip();
        if (at_ != text_.size()) return std::nullopt;
        return members;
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
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // JSON forbids raw control characters
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            const std::string simple = "\"\\/bfnrt";
            const std::string meaning = "\"\\/\b\f\n\r\t";
            if (const size_t i = simple.find(e); i != std::string::npos) {
                out->push_back(meaning[i]);
            } else if (e == 'u' && at_ + 4 <= text_.size()) {
                const std::string hex = text_.substr(at_, 4);
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    return false;
                }
                const unsigned code = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
                if (code >= 0xd800 && code <= 0xdfff) return false;  // dump writes none
                AppendUtf8(code, out);
                at_ += 4;
            } else {
                return false;
            }
        }
        return false;
    }

    const std::string& text_;
    size_t at_ = 0;
};

class Ovelfeature : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tool must see only what its options say.
        unsetenv("OVEL_DEVICE_ROOT");
        unsetenv("OVEL_PROPERTY_FILE");
    }

    Outcome Run(const Args& args) {
        std::string command = ShellQuote(OVELFEATURE_PATH);
        for (const std::string& arg : args) command += " " + ShellQuote(arg);
        const std::string out = capture_.Join("out");
        const std::string err = capture_.Join("err");
        command += " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
        const int raw = std::system(command.c_str());
        Outcome outcome;
        outcome.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome.out = ReadFile(out);
        outcome.err = ReadFile(err);
        return outcome;
    }

    // Runs the tool and expects success with nothing on stderr; returns stdout.
    std::string Ask(const Args& args) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        return outcome.out;
    }
    std::string AskExample(const Args& args) { return Ask(Concat(kExampleDevice, args)); }

    TempDir capture_;
};

// A device of the test's own: the OMC layout with the system marker alone (so no "/conf"),
// customization root "/omc", sales code S and network code N.
class FixtureDevice : public Ovelfeature {
  protected:
    void SetUp() override {
        Ovelfeature::SetUp();
        device_.Write("/system/omc/SW_Configuration.xml", "<m/>");
        device_.Write("/props", "mdc.omc_root=/omc\nro.csc.sales_code=S\nro.csc.omcnw_code=N\n");
    }
    Args Device(const Args& args) const {
        return Concat({"--root", device_.path(), "--props", device_.Join("/props")}, args);
    }

    TempDir device_;
};

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST_F(Ovelfeature, GetAnswersEachTypeAndSlotAsTheQueriesDo) {
    struct GetCase {
        Args args;
        std::string expected;
        const char* why;
    };
    const GetCase kCases[] = {
        {{"get", "ShowBatteryPercent", "--type", "bool"}, "true\n", "bool from the base file"},
        {{"get", "EnableCallRecording", "--type", "bool"}, "false\n", "\"false\" is not enabled"},
        {{"get", "EnableCallRecording", "--type", "bool", "--default", "true"},
         "true\n",
         "the default enters as a logical OR"},
        {{"get", "Absent", "--type", "bool", "--default", "1"}, "true\n", "default spelt 1"},
        {{"get", "MaxCallLogEntries", "--type", "int"}, "500\n", "integer"},
        {{"get", "Absent", "--type", "int"}, "-1\n", "integer fallback"},
        {{"get", "Absent", "--type", "int", "--default", "-7"}, "-7\n", "integer default"},
        {{"get", "Country", "--type", "int", "--default", "5"}, "0\n", "letters convert to 0"},
        {{"get", "DefaultRingtone"}, "Morning Bells\n", "string is the default type"},
        {{"get", "WelcomeMessage"}, "Welcome & enjoy\n", "entity reference joined"},
        {{"get", "Absent"}, "\n", "string fallback is the empty text"},
        {{"get", "Absent", "--default", "none"}, "none\n", "string default"},
        {{"get", "FeatureSet"}, "\\n    \\n    \n", "white space of two files, escaped"},
        {{"get", "SmsMaxSegments", "--type", "int"}, "10\n", "first SIM: NWA's file"},
        {{"get", "SmsMaxSegments", "--type", "int", "--slot", "1"},
         "6\n",
         "slot 1 and the odm marker: the slot-2 table, from the encoded file"},
        {{"get", "VoiceMailNumber", "--slot", "1"}, "+20 555 0200\n", "slot-2 string"},
        {{"get", "SmsMaxSegments", "--type", "int", "--slot", "0"}, "10\n", "slot 0: slot 1"},
        {{"get", "SmsMaxSegments", "--type", "int", "--slot=2"}, "10\n", "slot 2: slot 1"},
        {{"get", "EnableWifiCalling", "--type", "bool", "--slot", "1", "--default", "true"},
         "true\n",
         "slot form with a default"},
        {{"get", "ShowOperatorLogo", "--type", "bool"},
         "true\n",
         "AlphaNet's own entry wins for the first SIM"},
        {{"get", "ShowOperatorLogo", "--type", "bool", "--slot", "1"},
         "false\n",
         "BetaTel has none: the plain entry answers"},
        {{"get", "ShowOperatorLogo,AlphaNet"}, "TRUE\n", "a tag with a comma finds the entry"},
    };
    for (const GetCase& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AskExample(c.args), c.expected);
    }
}

TEST_F(Ovelfeature, PropAppliesAfterThePropertiesFile) {
    // The network id of the properties file is replaced, so AlphaNet's entry no longer applies.
    EXPECT_EQ(
        AskExample({"--prop", "ril.NwNmId=GammaCom", "get", "ShowOperatorLogo", "--type", "bool"}),
        "false\n");
    EXPECT_EQ(AskExample({"--prop=ril.NwNmId2=AlphaNet", "get", "ShowOperatorLogo", "--type",
                          "bool", "--slot", "1"}),
              "true\n");
    // An empty value unsets it: no network id, so the plain entry answers.
    EXPECT_EQ(AskExample({"--prop", "ril.NwNmId=", "get", "ShowOperatorLogo", "--type", "bool"}),
              "false\n");
}

TEST_F(FixtureDevice, SlotOneStaysOnSlotOneTableWithoutOdmOrProductMarker) {
    device_.Write("/omc/S/cscfeature.xml", std::string(kDeclaration) + "<F><A>base</A></F>");
    device_.Write("/omc/N/cscfeature_network.xml", std::string(kDeclaration) + "<F><B>1</B></F>");
    EXPECT_EQ(Ask(Device({"get", "B", "--slot", "1"})), "1\n");
    const std::string out = Ask(Device({"explain", "B", "--slot", "1"}));
    ExpectInOrder(out, {"no \"/conf\" suffix",
                        "query: slot-1 table (slot 1, but neither the odm nor the product marker "
                        "is present)",
                        "key \"B\": found", "value: \"1\""});
}

TEST_F(Ovelfeature, DumpTextListsEveryEntryInKeyOrder) {
    const std::string out = AskExample({"dump"});
    ExpectInOrder(out, {"CameraShutterSound=TRUE\n", "FeatureSet=\\n    \\n    \n",
                        "ShowOperatorLogo=FALSE\n", "ShowOperatorLogo,AlphaNet=TRUE\n",
                        "SmsMaxSegments=10\n", "WelcomeMessage=Welcome & enjoy\n"});
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 15);
    const std::string slot2 = AskExample({"dump", "--slot", "2"});
    EXPECT_NE(slot2.find("\nSmsMaxSegments=6\n"), std::string::npos) << slot2;
    EXPECT_NE(slot2.find("\nVoiceMailNumber=+20 555 0200\n"), std::string::npos) << slot2;
}

TEST_F(Ovelfeature, DumpJsonParsesBackToTheTable) {
    const std::string out = AskExample({"dump", "--format", "json"});
    const auto members = JsonObjectReader(out).Read();
    ASSERT_TRUE(members.has_value()) << out;
    EXPECT_EQ(members->size(), 15u);
    EXPECT_EQ(members->at("FeatureSet"), "\n    \n    ");
    EXPECT_EQ(members->at("ShowOperatorLogo,AlphaNet"), "TRUE");
    EXPECT_EQ(members->at("WelcomeMessage"), "Welcome & enjoy");
}

TEST_F(FixtureDevice, DumpEscapesAwkwardBytesInBothForms) {
    // Tab, carriage return and line end (as character references), a backslash, an '=' in an
    // attribute value that becomes part of a key, quotes, and UTF-8 beyond ASCII.
    device_.Write("/omc/S/cscfeature.xml",
                  std::string(kDeclaration) +
                      "<F><Path>a&#9;b\\c&#13;d&#10;e</Path><K a=\"x=y\">v</K>"
                      "<Name>Gr\xc3\xbc\xc3\x9f"
                      "e \"q\"</Name></F>");
    device_.Write("/omc/N/cscfeature_network.xml", std::string(kDeclaration) + "<F/>");

    EXPECT_EQ(Ask(Device({"dump"})),
              "K,x\\x3dy=v\n"
              "Name=Gr\xc3\xbc\xc3\x9f"
              "e \"q\"\n"
              "Path=a\\tb\\\\c\\x0dd\\ne\n");
    const std::string json = Ask(Device({"dump", "--format", "json"}));
    const auto members = JsonObjectReader(json).Read();
    ASSERT_TRUE(members.has_value()) << json;
    const std::map<std::string, std::string> expected = {{"K,x=y", "v"},
                                                         {"Name",
                                                          "Gr\xc3\xbc\xc3\x9f"
                                                          "e \"q\""},
                                                         {"Path", "a\tb\\c\rd\ne"}};
    EXPECT_EQ(*members, expected);
}

TEST_F(FixtureDevice, DumpOfAnEmptyTableIsAnEmptyObject) {
    // No feature file at all: the last resort finds nothing, both tables stay empty.
    EXPECT_EQ(Ask(Device({"dump"})), "");
    const std::string json = Ask(Device({"dump", "--slot", "2", "--format", "json"}));
    const auto members = JsonObjectReader(json).Read();
    ASSERT_TRUE(members.has_value()) << json;
    EXPECT_TRUE(members->empty());
}

TEST_F(Ovelfeature, ExplainNamesTheFilesAndTheKeyThatAnswered) {
    ExpectInOrder(AskExample({"explain", "ShowOperatorLogo"}),
                  {"/odm/omc/SW_Configuration.xml present",
                   "every directory ending in \"/conf\" (the odm marker is present)",
                   "ro.csc.sales_code=\"EXM\"", "test /omc/NWB/conf/cscfeature_network.xml: absent",
                   "test /omc/single/NWB/conf/cscfeature_network.xml: present",
                   "slot-1 table <- /omc/EXM/conf/cscfeature.xml: loaded (plain)",
                   "slot-1 table <- /omc/NWA/conf/cscfeature_network.xml: loaded (plain)",
                   "slot-2 table <- /omc/EXM/conf/cscfeature.xml: loaded (plain)",
                   "slot-2 table <- /omc/single/NWB/conf/cscfeature_network.xml: loaded (encoded)",
                   "query: slot-1 table (a query without a slot)",
                   "network name id: \"AlphaNet\" (ril.NwNmId)",
                   "key \"ShowOperatorLogo,AlphaNet\": found; it decides alone",
                   "key \"ShowOperatorLogo\": not looked up", "value: \"TRUE\"",
                   "answers: string \"TRUE\", bool true, int 0"});
    ExpectInOrder(AskExample({"explain", "ShowOperatorLogo", "--slot", "1"}),
                  {"query: slot-2 table (slot 1 and the odm marker is present)",
                   "network name id: \"BetaTel\" (ril.NwNmId2)",
                   "key \"ShowOperatorLogo,BetaTel\": absent", "key \"ShowOperatorLogo\": found",
                   "value: \"FALSE\"", "answers: string \"FALSE\", bool false, int 0"});
    ExpectInOrder(AskExample({"explain", "Absent", "--slot", "2"}),
                  {"query: slot-1 table (slot 2: only slot 1 can select the slot-2 table)",
                   "key \"Absent,AlphaNet\": absent", "key \"Absent\": absent", "value: none",
                   "answers: string \"\", bool false, int -1"});
}

TEST_F(FixtureDevice, ExplainShowsAFailedBaseFileAndTheFallbackTaken) {
    // Line 2, column 10 (from 1): the end tag that does not match.
    device_.Write("/omc/S/cscfeature.xml", std::string(kDeclaration) + "<F><A>1</B></F>\n");
    device_.Write("/omc/S/others.xml", std::string(kDeclaration) + "<F><A>other</A></F>");
    ExpectInOrder(
        Ask(Device({"explain", "A"})),
        {"layout: OMC (the system marker is present), no \"/conf\" suffix",
         "test /omc/S/cscfeature.xml: present", "test /omc/N/cscfeature_network.xml: absent",
         "test /omc/single/N/cscfeature_network.xml: absent",
         "slot-1 table <- /omc/S/cscfeature.xml:2:10: mismatched tag; failed",
         "slot-1 table emptied", "slot-1 table <- /omc/S/others.xml: loaded (plain)",
         "tables: slot-1 table 1 entries, slot-2 table 0 entries", "value: \"other\""});
}

TEST_F(Ovelfeature, ExplainShowsTheLegacyLayoutAndTheLastResort) {
    TempDir device;
    device.Write("/system/csc/others.xml", std::string(kDeclaration) + "<F><A>1</A></F>");
    ExpectInOrder(
        Ask({"--root", device.path(), "explain", "A"}),
        {"layout: legacy, in /system/csc (no configuration marker is present)",
         "slot-1 table <- /system/csc/cscfeature.xml: absent, not loaded", "slot-1 table emptied",
         "slot-1 table <- /system/csc/feature.xml, else /system/csc/others.xml: "
         "loaded from /system/csc/others.xml (plain)",
         "key \"A\": found"});
}

TEST_F(Ovelfeature, CheckReportsEntriesOrWhereTheXmlBreaks) {
    TempDir files;
    files.Write("good.xml",
                std::string(kDeclaration) + "<F>\n  <A>1</A>\n  <B x=\"y\">2</B>\n</F>\n");
    files.Write("bad.xml", std::string(kDeclaration) + "<F>\n  <A>1</B>\n</F>\n");
    files.Write("unclosed.xml", std::string(kDeclaration) + "<F>\n  <A>1</A>\n");
    files.Write("good.enc", Encode(std::string(kDeclaration) + "<F><A>1</A></F>"));
    files.Write("bad.enc", Encode("<F>\n<A></F>"));
    files.Write("garbage", "not a feature file\n");
    const std::string good = files.Join("good.xml");

    Outcome outcome = Run({"check", good, files.Join("good.enc")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // F holds the line end and blanks before its first child.
    EXPECT_EQ(outcome.out,
              good + ": ok (3 entries)\n" + files.Join("good.enc") + ": ok (1 entries)\n");
    EXPECT_EQ(outcome.err, "");

    struct BadCase {
        std::string file;
        std::string expected;
    };
    const BadCase kCases[] = {
        {"bad.xml", ":3:9: mismatched tag\n"},
        {"unclosed.xml", ":4:1: no element found\n"},
        {"bad.enc", ":2:6: mismatched tag (in the decoded text)\n"},
        {"garbage",
         ": taken for an encoded feature file (no \"<?xml\" on its first line), but not an "
         "encoded feature file (no gzip header)\n"},
        {"missing.xml", ": No such file or directory\n"},
        {"", ": is a directory\n"},
    };
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = files.Join(c.file);
        outcome = Run({"check", good, path});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, good + ": ok (3 entries)\n") << "the good file is still checked";
        EXPECT_EQ(outcome.err, path + c.expected);
    }
}

TEST_F(Ovelfeature, EncodeThenDecodeGivesTheSameBytes) {
    TempDir files;
    // Bytes the decoder must hand back exactly: CR LF, a zero byte (the reader stops there),
    // no line end at the end.
    const std::string text = std::string(kDeclaration) + "<F>\r\n<A>1</A></F>\0tail"s;
    files.Write("in.xml", text);
    ASSERT_EQ(Ask({"encode", files.Join("in.xml"), files.Join("out.enc")}), "");
    EXPECT_NE(ReadFile(files.Join("out.enc")), text);
    EXPECT_EQ(Ask({"check", files.Join("out.enc")}), files.Join("out.enc") + ": ok (2 entries)\n");
    ASSERT_EQ(Ask({"decode", files.Join("out.enc"), files.Join("back.xml")}), "");
    EXPECT_EQ(ReadFile(files.Join("back.xml")), text);
    // Only the three files: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                            std::filesystem::directory_iterator()),
              3);
}

TEST_F(Ovelfeature, ExampleEncodedFileMatchesItsSource) {
    TempDir files;
    ASSERT_EQ(Ask({"decode", kExamples + "/device/omc/single/NWB/conf/cscfeature_network.xml",
                   files.Join("decoded.xml")}),
              "");
    EXPECT_EQ(ReadFile(files.Join("decoded.xml")),
              ReadFile(kExamples + "/sources/NWB-cscfeature_network.xml"))
        << "regenerate it with examples/encode.sh";
}

TEST_F(Ovelfeature, FailedEncodeOrDecodeLeavesNoOutput) {
    TempDir files;
    files.Write("garbage", "\x1f\x8b not really\n");
    files.Write("plain.xml", std::string(kDeclaration) + "<F/>");
    files.Write("empty", "");
    files.Write("kept", "old content");
    struct FailCase {
        Args args;
        std::string out;  // must not exist afterwards, or keep its old content
        std::string message;
    };
    const FailCase kCases[] = {
        {{"decode", files.Join("garbage"), files.Join("out")},
         files.Join("out"),
         files.Join("garbage") + ": not a valid encoded feature file: "},
        {{"decode", files.Join("garbage"), files.Join("kept")},
         files.Join("kept"),
         files.Join("garbage") + ": not a valid encoded feature file: "},
        {{"decode", files.Join("plain.xml"), files.Join("out")},
         files.Join("out"),
         files.Join("plain.xml") + ": a plain feature file"},
        {{"decode", files.Join("missing"), files.Join("out")},
         files.Join("out"),
         files.Join("missing") + ": No such file or directory"},
        {{"encode", files.Join("empty"), files.Join("out")},
         files.Join("out"),
         files.Join("empty") + ": empty"},
        {{"encode", files.Join("plain.xml"), files.Join("no/such/dir/out")},
         files.Join("no/such/dir/out"),
         files.Join("no/such/dir/out") + ": cannot create"},
    };
    for (const FailCase& c : kCases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(FirstLine(outcome.err).rfind("ovelfeature: " + c.message, 0), 0u) << outcome.err;
        if (c.out == files.Join("kept")) {
            EXPECT_EQ(ReadFile(c.out), "old content");
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.out));
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()),
                            std::filesystem::directory_iterator()),
              4)
        << "no temporary file is left behind";
}

TEST_F(Ovelfeature, EncodeRefusesTextTheReaderCouldNotLoad) {
    TempDir files;
    files.Write("big.xml", std::string(OVEL_DECODED_TEXT_SIZE, 'x'));
    const Outcome outcome = Run({"encode", files.Join("big.xml"), files.Join("out")});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ovelfeature: " + files.Join("big.xml") +
                               ": 204800 bytes; the reader decodes at most 204799\n");
    EXPECT_FALSE(std::filesystem::exists(files.Join("out")));
}

TEST_F(Ovelfeature, UsageErrorsExitTwoWithReasonAndUsage) {
    struct UsageCase {
        Args args;
        std::string reason;
        std::string usage;  // what the usage on the following lines starts with
    };
    const std::string general = "usage: ovelfeature [--root DIR]";
    const UsageCase kCases[] = {
        {{}, "no command given", general},
        {{"frobnicate"}, "unknown command 'frobnicate'", general},
        {{"--bogus", "get", "A"}, "unknown option '--bogus'", general},
        {{"--root"}, "--root needs a value", general},
        {{"--prop", "novalue", "get", "A"}, "--prop 'novalue': expected KEY=VALUE", general},
        {{"--prop", "=v", "get", "A"}, "--prop '=v': expected KEY=VALUE", general},
        {{"--prop", "k=" + std::string(OVEL_PROPERTY_VALUE_MAX, 'v'), "get", "A"},
         "--prop k: a property value holds at most 91 bytes",
         general},
        {{"get"}, "too few arguments", "usage: ovelfeature [GLOBAL OPTIONS] get TAG"},
        {{"get", "A", "B"}, "unexpected argument 'B'", "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--type", "float"},
         "--type 'float': expected string|bool|int",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--slot", "x"},
         "--slot 'x': expected an integer",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--slot", "99999999999"},
         "--slot '99999999999': expected an integer",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--slot", " 1"},
         "--slot ' 1': expected an integer",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--slot"}, "--slot needs a value", "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--slot", "1", "--slot", "1"},
         "--slot given twice",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--type", "int", "--default", "abc"},
         "--default 'abc': expected an integer",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--type", "bool", "--default", "yes"},
         "--default 'yes': expected true, false, 1 or 0",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--colour"},
         "unknown option '--colour'",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"dump", "--slot", "0"},
         "--slot '0': expected 1|2",
         "usage: ovelfeature [GLOBAL OPTIONS] dump"},
        {{"dump", "--format", "xml"},
         "--format 'xml': expected text|json",
         "usage: ovelfeature [GLOBAL OPTIONS] dump"},
        {{"dump", "extra"},
         "unexpected argument 'extra'",
         "usage: ovelfeature [GLOBAL OPTIONS] dump"},
        {{"explain"}, "too few arguments", "usage: ovelfeature [GLOBAL OPTIONS] explain TAG"},
        {{"check"}, "too few arguments", "usage: ovelfeature [GLOBAL OPTIONS] check FILE..."},
        {{"encode", "in"},
         "too few arguments",
         "usage: ovelfeature [GLOBAL OPTIONS] encode IN OUT"},
        {{"decode", "a", "b", "c"},
         "unexpected argument 'c'",
         "usage: ovelfeature [GLOBAL OPTIONS] decode IN OUT"},
        {{"help", "nope"}, "unknown command 'nope'", "usage: ovelfeature [GLOBAL OPTIONS] help"},
    };
    for (const UsageCase& c : kCases) {
        const Outcome outcome = Run(c.args);
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(FirstLine(outcome.err), "ovelfeature: " + c.reason);
        const std::string rest = outcome.err.substr(outcome.err.find('\n') + 1);
        EXPECT_EQ(rest.rfind(c.usage, 0), 0u) << outcome.err;
    }
}

TEST_F(Ovelfeature, UnusableRootOrPropertiesFileFailsNamingIt) {
    TempDir files;
    files.Write("file", "");
    struct FailCase {
        Args args;
        std::string message;
    };
    const FailCase kCases[] = {
        {{"--root", files.Join("nowhere"), "get", "A"},
         "ovelfeature: --root " + files.Join("nowhere") + ": No such file or directory\n"},
        {{"--root", files.Join("file"), "dump"},
         "ovelfeature: --root " + files.Join("file") + ": not a directory\n"},
        {{"--props", files.Join("missing.prop"), "explain", "A"},
         "ovelfeature: --props " + files.Join("missing.prop") + ": No such file or directory\n"},
    };
    for (const FailCase& c : kCases) {
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.message);
    }
}

TEST_F(Ovelfeature, HelpListsEveryCommandAndOption) {
    const std::string help = Ask({"--help"});
    for (const char* word :
         {"get TAG", "dump ", "explain TAG", "check FILE...", "encode IN OUT", "decode IN OUT",
          "help [COMMAND]", "--root DIR", "--props FILE", "--prop KEY=VALUE", "--version",
          "--slot N", "--type", "--default", "--format", "Exit status"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(FirstLine(Ask({"help", "dump"})),
              "usage: ovelfeature [GLOBAL OPTIONS] dump [--slot 1|2] [--format text|json]");
    EXPECT_EQ(Ask({"get", "--help"}), Ask({"help", "get"}));
    EXPECT_EQ(FirstLine(Ask({"--version"})).rfind("ovelfeature ", 0), 0u);
}

}  // namespace
