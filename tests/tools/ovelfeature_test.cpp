// The ovelfeature tool, run as a user runs it: arguments in, output and exit status out.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "support/device_tree.h"
#include "tools/tool_runner.h"

namespace {

using namespace std::string_literals;
using namespace ovel::testing;

// Drives the command-line tool with argument lists and compares its standard output, error text,
// exit status and the files it leaves behind. Tests that ask the example device go through
// AskExample and depend on the files and network ids of that tree; others build a TempDir, or
// write into device_ and wrap their arguments with Device. Larger sets of cases sit in tables
// walked by a loop, so a new case is usually one more row. Three statuses run through the
// expectations: 0 for success, 1 for a negative answer or a file that fails, 2 for wrong usage or
// an unusable root or properties file.
class Ovelfeature : public ToolTest {};

TEST_F(Ovelfeature, GetAnswersEachTypeAndSlotAsTheQueriesDo) {
    // expected is the whole output, line end included, so a raw answer and a normal one cannot be
    // confused. why goes into the failure trace and is not compared.
    struct GetCase {
        Args args;
        std::string expected;
        const char* why;
    };
    // A default stands in for an absent key, not for a poor value: Country exists but holds
    // letters, so --default 5 still gives 0. The bool form differs, since a stored "false"
    // combined with a default of true gives true. Slots count from 0 and SIMs from 1: --slot 1 and
    // --sim 2 both reach the slot-2 table and print 6, while --slot 2 falls back to the slot-1
    // table and prints 10.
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
        {{"get", "SmsMaxSegments", "--type", "int", "--sim", "1"}, "10\n", "first SIM: slot 0"},
        {{"get", "SmsMaxSegments", "--type", "int", "--sim", "2"},
         "6\n",
         "second SIM: slot 1, the slot-2 table"},
        {{"get", "ShowOperatorLogo", "--type", "bool", "--sim", "2"},
         "false\n",
         "second SIM: its own network id"},
        {{"get", "FeatureSet", "--raw"}, "\n    \n    ", "raw: the bytes, no line end"},
        {{"get", "Absent", "--raw", "--default", "x\\n"}, "x\\n", "raw default, unescaped"},
    };
    for (const GetCase& c : kCases) {
        // The rows share one EXPECT line, so without this trace a failure would not say which row
        // it came from.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(AskExample(c.args), c.expected);
    }
}

// With --exists the answer is carried by the exit status alone, which is why both streams must
// stay empty even when the tag is absent.
TEST_F(Ovelfeature, GetExistsTellsAbsentFromEmpty) {
    TempDir device;
    // Blank holds a single space, so its key exists although its text looks empty. The attribute
    // turns the second entry into the key "Net,N1"; no plain "Net" is stored, and the entry can be
    // found only while the network id is N1.
    device.Write("/system/csc/cscfeature.xml",
                 std::string(kDeclaration) + "<F><Blank> </Blank><Net a=\"N1\">1</Net></F>");
    // These are global options, which have to come before the command, so they are joined in front
    // of each case's own arguments.
    const Args root = {"--root", device.path(), "--prop", "ril.NwNmId=N1"};
    struct ExistsCase {
        Args args;
        int status;
    };
    // The last row puts a second --prop after the one in root. The later value wins, the id
    // becomes N2, and neither "Net,N2" nor "Net" is in the table, so the status is 1.
    const ExistsCase kCases[] = {
        {{"get", "Blank", "--exists"}, 0},
        {{"get", "Absent", "--exists"}, 1},
        {{"get", "Net", "--exists"}, 0},  // only its network entry, which the query finds
        {{"--prop", "ril.NwNmId=N2", "get", "Net", "--exists"}, 1},
    };
    for (const ExistsCase& c : kCases) {
        // The tag is the argument just before --exists: index 1 of three arguments, index 3 of
        // five.
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        const Outcome outcome = Run(Concat(root, c.args));
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(Ovelfeature, PropAppliesAfterThePropertiesFile) {
    // The network id of the properties file is replaced, so AlphaNet's entry no longer applies.
    EXPECT_EQ(
        AskExample({"--prop", "ril.NwNmId=GammaCom", "get", "ShowOperatorLogo", "--type", "bool"}),
        "false\n");
    // Slot 1 normally asks with BetaTel and gets the plain FALSE. With its id changed to AlphaNet
    // it finds "ShowOperatorLogo,AlphaNet", which shows that this entry is in the slot-2 table
    // too. The option is also written here in its joined form, with '='.
    EXPECT_EQ(AskExample({"--prop=ril.NwNmId2=AlphaNet", "get", "ShowOperatorLogo", "--type",
                          "bool", "--slot", "1"}),
              "true\n");
    // An empty value unsets it: no network id, so the plain entry answers.
    EXPECT_EQ(AskExample({"--prop", "ril.NwNmId=", "get", "ShowOperatorLogo", "--type", "bool"}),
              "false\n");
}

TEST_F(FixtureDevice, SlotOneStaysOnSlotOneTableWithoutOdmOrProductMarker) {
    // A comes from the base file and B from the network file, so an answer for B proves that the
    // network file was added to the slot-1 table. No slot-2 file is written, and slot 1 must still
    // get that answer.
    device_.Write("/omc/S/cscfeature.xml", std::string(kDeclaration) + "<F><A>base</A></F>");
    device_.Write("/omc/N/cscfeature_network.xml", std::string(kDeclaration) + "<F><B>1</B></F>");
    EXPECT_EQ(Ask(Device({"get", "B", "--slot", "1"})), "1\n");
    // The same query again, this time for the reason: slot 1 alone does not select the slot-2
    // table, it also takes the odm or the product marker.
    const std::string out = Ask(Device({"explain", "B", "--slot", "1"}));
    ExpectInOrder(out, {"no \"/conf\" suffix",
                        "query: slot-1 table (slot 1, but neither the odm nor the product marker "
                        "is present)",
                        "key \"B\": found", "value: \"1\""});
}

TEST_F(Ovelfeature, DumpTextListsEveryEntryInKeyOrder) {
    const std::string out = AskExample({"dump"});
    // A key sorts before a longer key that starts with it, so the plain ShowOperatorLogo comes
    // ahead of its AlphaNet entry. SmsMaxSegments=10 shows that a dump without options takes the
    // slot-1 table.
    ExpectInOrder(out, {"CameraShutterSound=TRUE\n", "FeatureSet=\\n    \\n    \n",
                        "ShowOperatorLogo=FALSE\n", "ShowOperatorLogo,AlphaNet=TRUE\n",
                        "SmsMaxSegments=10\n", "WelcomeMessage=Welcome & enjoy\n"});
    // Counting line ends counts entries only because values are escaped. Unescaped, FeatureSet
    // alone would add two more and the total would no longer be 15.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 15);
    const std::string slot2 = AskExample({"dump", "--sim", "2"});
    // SIM 2 and table 2 agree here because the example device has the odm marker, which lets SIM
    // 2, API slot 1, reach the slot-2 table.
    EXPECT_EQ(AskExample({"dump", "--table", "2"}), slot2);
    // The leading line end ties the match to the start of a line, so a longer key that merely ends
    // in SmsMaxSegments cannot satisfy it.
    EXPECT_NE(slot2.find("\nSmsMaxSegments=6\n"), std::string::npos) << slot2;
    EXPECT_NE(slot2.find("\nVoiceMailNumber=+20 555 0200\n"), std::string::npos) << slot2;
}

TEST_F(Ovelfeature, DumpJsonParsesBackToTheTable) {
    const std::string out = AskExample({"dump", "--format", "json"});
    const auto members = ReadJsonStringObject(out);
    // An assertion rather than an expectation, because the lines below read through members and
    // must not run when the output could not be parsed.
    ASSERT_TRUE(members.has_value()) << out;
    EXPECT_EQ(members->size(), 15u);
    // After parsing, the value has real line ends again, where the text dump shows a backslash and
    // an n. The count of 15 above matches the text form, so neither form drops or merges an entry.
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
    // A network file with nothing in it adds no entry. F has no text before its first child in the
    // base file either, so the dump holds just the three keys K,x=y, Name and Path.
    device_.Write("/omc/N/cscfeature_network.xml", std::string(kDeclaration) + "<F/>");

    // The '=' inside the key is written as \x3d, so the first bare '=' on a line still separates
    // key from value. Tab and line end get short escapes, the carriage return a hexadecimal one,
    // and the backslash is doubled so that a literal one cannot be read as the start of an escape.
    // Quotes and UTF-8 letters pass through unchanged.
    EXPECT_EQ(Ask(Device({"dump"})),
              "K,x\\x3dy=v\n"
              "Name=Gr\xc3\xbc\xc3\x9f"
              "e \"q\"\n"
              "Path=a\\tb\\\\c\\x0dd\\ne\n");
    const std::string json = Ask(Device({"dump", "--format", "json"}));
    const auto members = ReadJsonStringObject(json);
    ASSERT_TRUE(members.has_value()) << json;
    // JSON has to give back the exact stored bytes, including the unescaped '=' in the key. The
    // literals are broken before the 'e' because a hexadecimal escape takes in as many hex digits
    // as follow it, and 'e' is one.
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
    const std::string json = Ask(Device({"dump", "--table", "2", "--format", "json"}));
    const auto members = ReadJsonStringObject(json);
    // No value and an empty object are different results: the first means the text could not be
    // read as an object, and only the second may pass.
    ASSERT_TRUE(members.has_value()) << json;
    EXPECT_TRUE(members->empty());
}

TEST_F(Ovelfeature, ExplainNamesTheFilesAndTheKeyThatAnswered) {
    // The fragments follow the tool's own order of work: layout, properties, candidate files,
    // loading, then the query. SIM 2's network file is tried under NWB first and, being absent
    // there, taken from single/NWB. The AlphaNet entry settles the query, so the plain key is
    // never looked up. "TRUE" read as an integer is 0, since letters convert to 0.
    ExpectInOrder(
        AskExample({"explain", "ShowOperatorLogo"}),
        {"device/odm/omc/SW_Configuration.xml present",
         "every directory ending in \"/conf\" (the odm marker is present)",
         "ro.csc.sales_code=\"EXM\"",
         "test " + kExamples + "/device/omc/NWB/conf/cscfeature_network.xml: absent",
         "test " + kExamples + "/device/omc/single/NWB/conf/cscfeature_network.xml: present",
         "slot-1 table <- " + kExamples + "/device/omc/EXM/conf/cscfeature.xml: loaded (plain)",
         "slot-1 table <- " + kExamples +
             "/device/omc/NWA/conf/cscfeature_network.xml: loaded (plain)",
         "slot-2 table <- " + kExamples + "/device/omc/EXM/conf/cscfeature.xml: loaded (plain)",
         "slot-2 table <- " + kExamples +
             "/device/omc/single/NWB/conf/cscfeature_network.xml: loaded (encoded)",
         "query: slot-1 table (a query without a slot)",
         "network name id: \"AlphaNet\" (ril.NwNmId)",
         "key \"ShowOperatorLogo,AlphaNet\": found; it decides alone",
         "key \"ShowOperatorLogo\": not looked up", "value: \"TRUE\"",
         "answers: string \"TRUE\", bool true, int 0"});
    // For BetaTel the lookup goes the other way: the key with the network id is absent, so the
    // plain entry is consulted and gives FALSE.
    ExpectInOrder(AskExample({"explain", "ShowOperatorLogo", "--slot", "1"}),
                  {"query: slot-2 table (slot 1 and the odm marker is present)",
                   "network name id: \"BetaTel\" (ril.NwNmId2)",
                   "key \"ShowOperatorLogo,BetaTel\": absent", "key \"ShowOperatorLogo\": found",
                   "value: \"FALSE\"", "answers: string \"FALSE\", bool false, int 0"});
    // --sim names the SIM a person means, and the API's slot beside it.
    ExpectInOrder(AskExample({"explain", "ShowOperatorLogo", "--sim", "2"}),
                  {"query: slot-2 table (SIM 2, which is API slot 1, and the odm marker is "
                   "present)",
                   "network name id: \"BetaTel\" (ril.NwNmId2)", "value: \"FALSE\""});
    // Slot 2 takes both its table and its network id, AlphaNet, from the first SIM. With neither
    // key present the integer answer is the fallback -1, not the 0 that a stored text without
    // digits gives.
    ExpectInOrder(AskExample({"explain", "Absent", "--slot", "2"}),
                  {"query: slot-1 table (slot 2: only slot 1 can select the slot-2 table)",
                   "key \"Absent,AlphaNet\": absent", "key \"Absent\": absent", "value: none",
                   "answers: string \"\", bool false, int -1"});
}

TEST_F(FixtureDevice, ExplainShowsAFailedBaseFileAndTheFallbackTaken) {
    // Line 2, column 10 (from 1): the end tag that does not match.
    device_.Write("/omc/S/cscfeature.xml", std::string(kDeclaration) + "<F><A>1</B></F>\n");
    device_.Write("/omc/S/others.xml", std::string(kDeclaration) + "<F><A>other</A></F>");
    const std::string root = device_.path();
    // The load's own failure is trouble: named on stderr, exit status 2, the account given.
    const Outcome outcome = Run(Device({"explain", "A"}));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err,
              "ovelfeature: explain: " + root + "/omc/S/cscfeature.xml:2:10: mismatched tag\n");
    ExpectInOrder(
        outcome.out,
        {"layout: OMC (the system marker is present), no \"/conf\" suffix",
         "test " + root + "/omc/S/cscfeature.xml: present",
         "test " + root + "/omc/N/cscfeature_network.xml: absent",
         "test " + root + "/omc/single/N/cscfeature_network.xml: absent",
         "slot-1 table <- " + root + "/omc/S/cscfeature.xml:2:10: mismatched tag; failed",
         "slot-1 table emptied", "slot-1 table <- " + root + "/omc/S/others.xml: loaded (plain)",
         "tables: slot-1 table 1 entry, slot-2 table 0 entries", "value: \"other\""});
}

TEST_F(Ovelfeature, ExplainShowsTheLegacyLayoutAndTheLastResort) {
    TempDir device;
    // No configuration marker is written, which is what makes the tool choose the legacy layout
    // and look in /system/csc.
    device.Write("/system/csc/others.xml", std::string(kDeclaration) + "<F><A>1</A></F>");
    // A directory where the last resort's primary file should be: the fallback is loaded.
    device.MakeDirectory("/system/csc/feature.xml");
    const std::string csc = device.path() + "/system/csc";
    // With cscfeature.xml absent the table is emptied and the last resort begins, trying
    // feature.xml and then others.xml. Both candidates are named on one line together with the
    // file that was really loaded, so a reader can see that the first one was passed over.
    ExpectInOrder(
        Ask({"--root", device.path(), "explain", "A"}),
        {"layout: legacy, in /system/csc (no configuration marker is present)",
         "slot-1 table <- " + csc + "/cscfeature.xml: absent, not loaded", "slot-1 table emptied",
         "slot-1 table <- " + csc + "/feature.xml, else " + csc + "/others.xml: loaded from " +
             csc + "/others.xml (plain)",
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
              good + ": ok (3 entries)\n" + files.Join("good.enc") + ": ok (1 entry)\n");
    EXPECT_EQ(outcome.err, "");

    struct BadCase {
        std::string file;
        std::string expected;
        int status;  // 1 for a file that breaks, 2 for one that cannot be read
    };
    const BadCase kCases[] = {
        {"bad.xml", ":3:9: mismatched tag\n", 1},
        {"unclosed.xml", ":4:1: no element found\n", 1},
        {"bad.enc", ":2:6: mismatched tag (in the decoded text)\n", 1},
        {"garbage",
         ": taken for an encoded feature file (no \"<?xml\" on its first line), but not an "
         "encoded feature file (no gzip header)\n",
         1},
        {"missing.xml", ": No such file or directory\n", 2},
        {"", ": is a directory\n", 2},
    };
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = files.Join(c.file);
        outcome = Run({"check", good, path});
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, good + ": ok (3 entries)\n") << "the good file is still checked";
        EXPECT_EQ(outcome.err, path + c.expected);
    }
}

// What scripts read: check's verdicts and get's answer as JSON, check -q with the exit status
// alone, -V as --version.
TEST_F(Ovelfeature, CheckAndGetSpeakJsonAndCheckCanBeQuiet) {
    TempDir files;
    files.Write("good.xml", std::string(kDeclaration) + "<F>\n  <A>1</A>\n</F>\n");
    files.Write("bad.enc", Encode("<F>\n<A></F>"));
    const std::string good = files.Join("good.xml");
    const std::string bad = files.Join("bad.enc");
    const std::string missing = files.Join("missing");
    Outcome outcome = Run({"check", "--format", "json", good, bad, missing});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(IsJson(outcome.out)) << outcome.out;
    EXPECT_EQ(outcome.out,
              "[\n  {\"file\": \"" + good +
                  "\", \"ok\": true, \"entries\": 2, \"error\": null},\n  {\"file\": \"" + bad +
                  "\", \"ok\": false, \"entries\": null, \"error\": {\"line\": 2, \"column\": 6, "
                  "\"message\": \"mismatched tag\", \"encoded\": true}},\n  {\"file\": \"" +
                  missing +
                  "\", \"ok\": false, \"entries\": null, \"error\": {\"line\": null, \"column\": "
                  "null, \"message\": \"No such file or directory\", \"encoded\": null}}\n]\n");
    // Quiet: nothing for a file that loads; what breaks is still named on stderr.
    for (const char* quiet : {"-q", "--quiet"}) {
        outcome = Run({"check", quiet, good});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "");
        outcome = Run({"check", quiet, good, bad});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, bad + ":2:6: mismatched tag (in the decoded text)\n");
    }

    EXPECT_EQ(AskExample({"get", "Country", "--format", "json"}),
              "{\n  \"tag\": \"Country\",\n  \"type\": \"string\",\n  \"found\": true,\n"
              "  \"answer\": \"Exampleland\"\n}\n");
    EXPECT_EQ(AskExample({"get", "Nothing", "--type", "int", "--default", "7", "--format", "json"}),
              "{\n  \"tag\": \"Nothing\",\n  \"type\": \"int\",\n  \"found\": false,\n"
              "  \"answer\": 7\n}\n");
    EXPECT_EQ(AskExample({"get", "Nothing", "--type", "bool", "--format", "json"}),
              "{\n  \"tag\": \"Nothing\",\n  \"type\": \"bool\",\n  \"found\": false,\n"
              "  \"answer\": false\n}\n");
    EXPECT_EQ(Run(Concat(kExampleDevice, {"get", "A", "--raw", "--format", "json"})).status, 2);

    EXPECT_EQ(Ask({"-V"}), Ask({"--version"}));
}

TEST_F(Ovelfeature, EncodeThenDecodeGivesTheSameBytes) {
    TempDir files;
    // Bytes the decoder must hand back exactly: CR LF, a zero byte (the reader stops there),
    // no line end at the end.
    const std::string text = std::string(kDeclaration) + "<F>\r\n<A>1</A></F>\0tail"s;
    // The s suffix on the literal above keeps the bytes after the zero. As a plain C string it
    // would end at the zero, and "tail" would never reach the file.
    files.Write("in.xml", text);
    ASSERT_EQ(Ask({"encode", files.Join("in.xml"), files.Join("out.enc")}), "");
    // Guards the round trip below: an encode and a decode that merely copied their input would
    // also give the same bytes back.
    EXPECT_NE(ReadFile(files.Join("out.enc")), text);
    // The two entries are F, which holds the line end before its child, and A. The bytes from the
    // zero onward are kept in the file but do not disturb the parse.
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
    // The decoded text is compared rather than the encoded bytes, so encoding the source again
    // with different compression would not fail here. A change to the source without a new encoded
    // file does.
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
        int status;  // 1 for input the library would refuse, 2 for a file not read or written
    };
    const FailCase kCases[] = {
        {{"decode", files.Join("garbage"), files.Join("out")},
         files.Join("out"),
         files.Join("garbage") + ": not a valid encoded feature file: ",
         1},
        {{"decode", files.Join("garbage"), files.Join("kept")},
         files.Join("kept"),
         files.Join("garbage") + ": not a valid encoded feature file: ",
         1},
        {{"decode", files.Join("plain.xml"), files.Join("out")},
         files.Join("out"),
         files.Join("plain.xml") + ": a plain feature file",
         1},
        {{"decode", files.Join("missing"), files.Join("out")},
         files.Join("out"),
         files.Join("missing") + ": No such file or directory",
         2},
        {{"encode", files.Join("empty"), files.Join("out")},
         files.Join("out"),
         files.Join("empty") + ": empty",
         1},
        {{"encode", files.Join("plain.xml"), files.Join("no/such/dir/out")},
         files.Join("no/such/dir/out"),
         files.Join("no/such/dir/out") + ": cannot create",
         2},
    };
    for (const FailCase& c : kCases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, c.status);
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
    // One byte more than the largest accepted text: 204800 against 204799. The content is not XML
    // at all, yet the message speaks of the size.
    files.Write("big.xml", std::string(OVEL_DECODED_TEXT_SIZE, 'x'));
    const Outcome outcome = Run({"encode", files.Join("big.xml"), files.Join("out")});
    EXPECT_EQ(outcome.status, 1);
    // The numbers are written out, so changing OVEL_DECODED_TEXT_SIZE means changing this text as
    // well.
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
         "--slot '99999999999': out of range (-2147483648 to 2147483647)",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--type", "int", "--default", "-99999999999"},
         "--default '-99999999999': out of range (-2147483648 to 2147483647)",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        // --version asks for nothing else, so the hint is not to move it before the command.
        {{"get", "A", "--version"},
         "--version takes no command: run 'ovelfeature --version' alone",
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
         "--default 'yes': expected true, false, TRUE, FALSE, 1 or 0",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--colour"},
         "unknown option '--colour'",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"dump", "--sim", "0"},
         "--sim '0': expected 1|2",
         "usage: ovelfeature [GLOBAL OPTIONS] dump"},
        {{"get", "A", "--sim", "1", "--slot", "1"},
         "--sim and --slot say the same thing; give one",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--exists", "--raw"},
         "--exists and --raw do not go together",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--raw", "--type", "int"},
         "--raw prints text: use --type string",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"get", "A", "--root", "/"},
         "--root is a global option: it goes before the command (ovelfeature --root ... get ...)",
         "usage: ovelfeature [GLOBAL OPTIONS] get"},
        {{"gte", "A"}, "unknown command 'gte'; did you mean 'get'?", general},
        {{"expl", "A"}, "unknown command 'expl'; did you mean 'explain'?", general},
        {{"dif"}, "unknown command 'dif'; did you mean 'diff'?", general},
        {{"diff", "--prop", "novalue"},
         "--prop 'novalue': expected KEY=VALUE",
         "usage: ovelfeature [GLOBAL OPTIONS] diff"},
        {{"dump", "--format", "xml"},
         "--format 'xml': expected text|json",
         "usage: ovelfeature [GLOBAL OPTIONS] dump"},
        {{"dump", "extra"},
         "unexpected argument 'extra'",
         "usage: ovelfeature [GLOBAL OPTIONS] dump"},
        {{"explain", "A", "B"},
         "unexpected argument 'B'",
         "usage: ovelfeature [GLOBAL OPTIONS] explain [TAG]"},
        {{"explain", "--sim", "2"},
         "--sim and --slot choose a query: give a TAG",
         "usage: ovelfeature [GLOBAL OPTIONS] explain"},
        {{"check"},
         "too few arguments",
         "usage: ovelfeature [GLOBAL OPTIONS] check [-q|--quiet] [--format text|json] FILE..."},
        {{"encode", "in"},
         "too few arguments",
         "usage: ovelfeature [GLOBAL OPTIONS] encode [--force] IN OUT"},
        {{"check", "-", "-"},
         "'-' given twice: standard input can be read once",
         "usage: ovelfeature [GLOBAL OPTIONS] check [-q|--quiet] [--format text|json] FILE..."},
        {{"--version", "extra"}, "--version takes no command: unexpected 'extra'", general},
        {{"--format", "json", "lint"},
         "--format is an option of the command: it goes after it (ovelfeature ... COMMAND "
         "--format ...)",
         general},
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
        // The usage, and where to read more: the list of every command only when no command
        // was given at all.
        if (!c.args.empty()) {
            EXPECT_EQ(outcome.err.find("commands:"), std::string::npos) << outcome.err;
            const std::string see =
                c.usage == general
                    ? "see 'ovelfeature --help'\n"
                    : "see 'ovelfeature help " + c.args[c.args[0][0] == '-' ? 1 : 0] + "'\n";
            EXPECT_EQ(
                outcome.err.substr(outcome.err.size() - std::min(see.size(), outcome.err.size())),
                see);
        }
    }
    // The help of help is help's, not a usage error.
    const Outcome help = Run({"help", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: ovelfeature [GLOBAL OPTIONS] help [COMMAND]\n", 0), 0u);
}

TEST_F(Ovelfeature, UnusableRootOrPropertiesFileFailsNamingIt) {
    TempDir files;
    // An empty regular file, which exists but cannot serve as a root directory.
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
        // Status 2 as for wrong usage, but the message is compared whole and has no usage after
        // it. A missing input file of check, encode or decode gives 1 instead.
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.message);
    }
}

TEST_F(Ovelfeature, HelpListsEveryCommandAndOption) {
    const std::string help = Ask({"--help"});
    for (const char* word : {"get TAG",
                             "dump ",
                             "explain [TAG]",
                             "lint ",
                             "diff ",
                             "check [-q|--quiet] [--format text|json] FILE...",
                             "encode [--force] IN OUT",
                             "decode IN OUT",
                             "help [COMMAND]",
                             "--root DIR",
                             "--props FILE",
                             "--prop KEY=VALUE",
                             "--version",
                             "--sim 1|2",
                             "--slot N",
                             "--table 1|2",
                             "--type",
                             "--default",
                             "--raw",
                             "--exists",
                             "--strict",
                             "--quiet",
                             "--format",
                             "Exit status"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(FirstLine(Ask({"help", "dump"})),
              "usage: ovelfeature [GLOBAL OPTIONS] dump [--sim 1|2 | --table 1|2] "
              "[--format text|json]");
    // Three ways to ask for one command's help, all the same.
    for (const char* command : {"get", "lint", "diff"}) {
        SCOPED_TRACE(command);
        const std::string expected = Ask({"help", command});
        EXPECT_EQ(Ask({command, "--help"}), expected);
        EXPECT_EQ(Ask({"--help", command}), expected);
    }
    EXPECT_EQ(FirstLine(Ask({"--version"})).rfind("ovelfeature ", 0), 0u);
}

}  // namespace
