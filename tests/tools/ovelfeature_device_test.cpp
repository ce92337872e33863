// Whole devices through the tool: property files in both forms, lint, diff, and explain's
// account of where a value's text came from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/device_tree.h"
#include "tools/tool_runner.h"

namespace {

using namespace ovel::testing;

std::string Xml(const std::string& body) { return std::string(kDeclaration) + body; }

TEST_F(FixtureDevice, PropertiesComeFromADumpOrABuildPropAndSkippedLinesAreNamed) {
    device_.Write("/omc/EXM/cscfeature.xml", Xml("<F><A>base</A></F>"));
    // The network file adds no entry, so the answer "base" can only come from the file of the
    // sales code.
    device_.Write("/omc/NWA/cscfeature_network.xml", Xml("<F/>"));
    // The form the device's property service lists its properties in.
    device_.Write("/getprop",
                  "[mdc.omc_root]: [/omc]\n[ro.csc.sales_code]: [EXM]\n"
                  "[ro.csc.omcnw_code]: [NWA]\n");
    const Args dump = {"--root", device_.path(), "--props", device_.Join("/getprop")};
    EXPECT_EQ(Ask(Concat(dump, {"get", "A"})), "base\n");

    // One line too long for a property and one of neither form: both named, the rest applied.
    device_.Write("/mixed", "mdc.omc_root=/omc\nro.csc.sales_code=" + std::string(92, 'X') +
                                "\njunk\n[ro.csc.sales_code]: [EXM]\nro.csc.omcnw_code=NWA\n");
    const std::string mixed = device_.Join("/mixed");
    const Outcome outcome = Run({"--root", device_.path(), "--props", mixed, "get", "A"});
    // Skipped lines are reported on standard error but do not fail the command.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "base\n");
    EXPECT_EQ(outcome.err,
              mixed + ":2: value longer than 91 bytes, which no property can hold; line skipped\n" +
                  mixed + ":3: no '=' (expected key=value or [key]: [value]); line skipped\n");
}

TEST_F(FixtureDevice, PropertiesAreReadWholeFromStandardInputPipesAndFifos) {
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><A>base</A></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F/>"));
    device_.Write("/omc/X/cscfeature.xml", Xml("<F/>"));
    const std::string root = ShellQuote(device_.path());
    const std::string props = ShellQuote(device_.Join("/props"));
    const std::string fifo = device_.Join("/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string script;
        const char* why;
    } kCases[] = {
        {"\"$OVELFEATURE\" --root " + root + " --props - get A <" + props, "standard input"},
        {"cat " + props + " | \"$OVELFEATURE\" --root " + root + " --props - get A", "a pipe"},
        {"bash -c '\"$OVELFEATURE\" --root \"$1\" --props <(cat \"$2\") get A' - " + root + " " +
             props,
         "process substitution"},
        {"cat " + props + " >" + ShellQuote(fifo) + " & \"$OVELFEATURE\" --root " + root +
             " --props " + ShellQuote(fifo) + " get A; wait",
         "a FIFO"},
        // Each configuration of diff is loaded in a process of its own; standard input is read
        // once, before them.
        {"\"$OVELFEATURE\" --root " + root + " --props - diff --prop ro.csc.sales_code=X <" +
             props + " | tail -n 1",
         "diff"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = RunShell(c.script);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out,
                  c.why == std::string("diff") ? "sim 2: A: \"base\" -> absent\n" : "base\n");
    }

    // A directory is no property file: trouble, exit status 2.
    const Outcome outcome = Run({"--props", device_.path(), "get", "A"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "ovelfeature: --props " + device_.path() + ": is a directory\n");
}

TEST_F(ToolTest, LintOfAGoodDeviceNamesEachFileItLoaded) {
    const Outcome outcome = Run(Concat(kExampleDevice, {"lint", "--strict"}));
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const std::string omc = kExamples + "/device/omc";
    const std::string notes =
        omc + "/EXM/conf/cscfeature.xml: note: loaded into the slot-1 table [loaded]\n" + omc +
        "/NWA/conf/cscfeature_network.xml: note: loaded into the slot-1 table [loaded]\n" + omc +
        "/EXM/conf/cscfeature.xml: note: loaded into the slot-2 table [loaded]\n" + omc +
        "/single/NWB/conf/cscfeature_network.xml: note: loaded into the slot-2 table "
        "(encoded) [loaded]\n";
    EXPECT_EQ(outcome.out.substr(0, notes.size()), notes);
    // The base files of the device's other sales codes are configurations of the tree, loaded
    // under other properties: notes, in path order whatever order the directory lists them in.
    std::string others;
    for (const char* code : {"EXN", "EXO"}) {
        const std::string base =
            omc + (code == std::string("EXN") ? "/" : "/single/") + code + "/conf/cscfeature.xml";
        others += base + ": note: the base file of the sales code \"" + code +
                  "\", another configuration of this tree (loaded when ro.csc.sales_code is \"" +
                  code + "\") [other-configuration]\n";
    }
    EXPECT_EQ(outcome.out, notes + others);
    const Outcome json = Run(Concat(kExampleDevice, {"lint", "--format", "json"}));
    EXPECT_TRUE(IsJson(json.out)) << json.out;
}

// Other networks' files are configurations of the tree, as other sales codes' are: notes, so that
// --strict passes an image with more than one network. --all lints each configuration.
TEST_F(FixtureDevice, LintTakesOtherNetworksAsConfigurationsAndAllLintsEach) {
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><A>1</A></F>"));
    device_.Write("/omc/T/cscfeature.xml", Xml("<F><A>True</A></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F/>"));
    const std::string omc = device_.path() + "/omc";
    for (const char* network : {"N03", "N04", "N05"}) {
        device_.Write(std::string("/omc/") + network + "/cscfeature_network.xml", Xml("<F/>"));
    }
    device_.Write("/omc/single/N06/cscfeature_network.xml", Xml("<F/>"));
    const Outcome strict = Run(Device({"lint", "--strict"}));
    EXPECT_EQ(strict.status, 0) << strict.out;
    for (const std::string& file :
         {omc + "/N03/cscfeature_network.xml", omc + "/single/N06/cscfeature_network.xml"}) {
        const std::string code = file.substr(file.size() - 26, 3);
        EXPECT_NE(strict.out.find(file + ": note: the network file of the network code \"" + code +
                                  "\", another configuration of this tree (loaded when "
                                  "ro.csc.omcnw_code is \"" +
                                  code + "\") [other-configuration]\n"),
                  std::string::npos)
            << strict.out;
    }

    // Each configuration, each finding naming those it concerns: T's value warns, and only
    // under --all.
    const Outcome all = Run(Device({"lint", "--all", "--quiet"}));
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, omc +
                           "/T/cscfeature.xml:2: warning: A: \"True\" is not enabled: only "
                           "\"true\" and \"TRUE\" are, exactly (in T/N) [misleading-value]\n");
    EXPECT_EQ(Run(Device({"lint", "--all", "--strict"})).status, 1);
    const Outcome json = Run(Device({"lint", "--all", "--quiet", "--format", "json"}));
    EXPECT_TRUE(IsJson(json.out)) << json.out;
    EXPECT_NE(json.out.find("{\"configuration\": \"T/N\", \"configurations\": [\"T/N\"], "
                            "\"file\": \"" +
                            omc + "/T/"),
              std::string::npos)
        << json.out;
}

// Findings as compilers give them, each with the rule that found it, which --disable turns off;
// under --all a fault of a file that several configurations load is said once, naming them.
TEST_F(FixtureDevice, LintNamesTheRuleOfEachFindingAndSaysAFindingOnce) {
    device_.Write("/omc/S/cscfeature.xml",
                  Xml("<F>\n  <ShowClock>TRUE</ShowClock>\n  <showclock>x</showclock>\n</F>\n"));
    device_.Write("/omc/T/cscfeature.xml", Xml("<F>\n  <A>1</A>\n</F>\n"));
    // The network file both configurations load, encoded: its lines are the decoded text's.
    device_.WriteEncoded("/omc/N/cscfeature_network.xml", Xml("<F>\n  <B>42x</B>\n</F>\n"));
    const std::string omc = device_.path() + "/omc";
    const std::string case_variant =
        omc +
        "/S/cscfeature.xml:4: warning: showclock: differs only in letter case from "
        "\"ShowClock\": a query finds only the key spelt as it asks";
    const std::string misleading = omc +
                                   "/N/cscfeature_network.xml:3: warning: B: \"42x\" reads as "
                                   "the integer 42; the rest (\"x\") is dropped (the line is one "
                                   "of the decoded text)";
    // Without the odm or product marker the slot-2 table is reached by no query: a finding of
    // its own, turned off here.
    const Args unreached = {"--disable", "unreached-table"};
    Outcome outcome = Run(Device(Concat({"lint", "--all", "--quiet"}, unreached)));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, misleading + " (in S/N, T/N) [misleading-value]\n" + case_variant +
                               " (in S/N) [case-variant]\n");
    // In JSON the rule, the tag and the configurations are fields of their own.
    outcome = Run(Device({"lint", "--all", "--quiet", "--format", "json"}));
    EXPECT_TRUE(IsJson(outcome.out)) << outcome.out;
    EXPECT_NE(outcome.out.find("{\"configuration\": \"S/N, T/N\", \"configurations\": [\"S/N\", "
                               "\"T/N\"], \"file\": \"" +
                               omc +
                               "/N/cscfeature_network.xml\", \"line\": 3, \"column\": null, "
                               "\"severity\": \"warning\", \"rule\": \"misleading-value\", "
                               "\"tag\": \"B\", "),
              std::string::npos)
        << outcome.out;
    // Without --all the configuration is named in JSON all the same.
    outcome = Run(Device({"lint", "--quiet", "--format", "json"}));
    EXPECT_NE(outcome.out.find("{\"configuration\": \"S/N\", \"configurations\": [\"S/N\"], "),
              std::string::npos)
        << outcome.out;
    // One rule turned off, then two; a rule that does not exist is a usage error.
    outcome = Run(Device(Concat({"lint", "--quiet", "--disable", "case-variant"}, unreached)));
    EXPECT_EQ(outcome.out, misleading + " [misleading-value]\n");
    outcome = Run(Device({"lint", "--strict", "--disable", "case-variant", "--disable",
                          "misleading-value", "--disable", "unreached-table"}));
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_EQ(outcome.out.find("warning"), std::string::npos) << outcome.out;
    outcome = Run(Device({"lint", "--disable", "case"}));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("--disable 'case': no such rule; the rules are loaded, "),
              std::string::npos)
        << outcome.err;
}

TEST_F(FixtureDevice, LintFindsEachKindOfProblem) {
    device_.Write("/omc/S/cscfeature.xml",
                  Xml("<F>\n"
                      "  <On>True</On>\n"
                      "  <Padded>\n    TRUE\n  </Padded>\n"
                      "  <Count>42x</Count>\n"
                      "  <Joined>a</Joined>\n"
                      "  <Limit net=\"NetX\">3</Limit>\n"
                      "  <Fine>TRUE</Fine><Number> 42 </Number><Phone>+20 555 0200</Phone>\n"
                      "</F>\n"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F>\n  <Joined>b</Joined>\n</F>\n"));
    device_.Write("/omc/S/old/cscfeature_network.xml", Xml("<F/>"));
    const std::string omc = device_.path() + "/omc";
    const std::string base = omc + "/S/cscfeature.xml";
    const std::vector<std::string> kWarnings = {
        base + ":3: warning: On: \"True\" is not enabled: only \"true\" and \"TRUE\" are, exactly",
        base + ":4: warning: Padded: \"\\n    TRUE\\n  \" is not enabled",
        base + ":7: warning: Count: \"42x\" reads as the integer 42; the rest (\"x\") is dropped",
        base + ":8: warning: Joined: its text \"ab\" is joined from 2 places: " + base + ":8, " +
            omc + "/N/cscfeature_network.xml:3",
        base +
            ":9: warning: Limit,NetX: an entry for network \"NetX\" with no plain entry "
            "\"Limit\"",
        omc +
            "/S/old/cscfeature_network.xml: warning: a feature file that the current properties "
            "never load",
    };
    const Outcome warned = Run(Device({"lint"}));
    EXPECT_EQ(warned.status, 0) << "warnings alone pass without --strict";
    ExpectInOrder(warned.out, kWarnings);
    for (const char* fine : {"Fine", "Number", "Phone"}) {
        EXPECT_EQ(warned.out.find(std::string(": ") + fine + ":"), std::string::npos) << fine;
    }
    EXPECT_EQ(Run(Device({"lint", "--strict"})).status, 1);

    // Errors: a network file that is present but fails, a slot-2 network file that is a
    // directory, and a table left empty.
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F>\n<A>1</B></F>\n"));
    Outcome failed = Run(Device({"lint"}));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find(omc + "/N/cscfeature_network.xml:3:7: error: fails to load into the "
                                    "slot-1 table: mismatched tag [load-error]\n"),
              std::string::npos)
        << failed.out;

    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F/>"));
    device_.MakeDirectory("/omc/M/cscfeature_network.xml");
    device_.Write("/props",
                  "mdc.omc_root=/omc\nro.csc.sales_code=S\nro.csc.omcnw_code=N\n"
                  "ro.csc.omcnw_code2=M\n");
    failed = Run(Device({"lint"}));
    // A file that is there but cannot be read is trouble: lint cannot say what it would hold.
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "ovelfeature: lint: " + omc +
                              "/M/cscfeature_network.xml: cannot be read as a feature file (a "
                              "directory, or not a regular file)\n");
    EXPECT_NE(failed.out.find(omc + "/M/cscfeature_network.xml: error: cannot be read as a "
                                    "feature file (a directory, or not a regular file), not "
                                    "loaded into the slot-2 table [cannot-read]\n"),
              std::string::npos)
        << failed.out;

    TempDir empty;
    failed = Run({"--root", empty.path(), "lint", "--format", "json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(IsJson(failed.out)) << failed.out;
    EXPECT_NE(failed.out.find("\"severity\": \"error\", \"rule\": \"empty-table\", \"tag\": null, "
                              "\"message\": \"the slot-1 table is empty"),
              std::string::npos)
        << failed.out;
}

TEST_F(FixtureDevice, EveryCommandReportsALoadErrorAlike) {
    // Junk after the root element, its first token reaching the chunk end at 1024: junk at 3:1.
    const std::string junk = "<?xml version=\"1.0\"?>\n<r><!--" + std::string(986, 'p') +
                             "--></r>\n"
                             "x!";
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><Base>1</Base></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", junk);
    const std::string network = device_.path() + "/omc/N/cscfeature_network.xml";
    const std::string where = network + ":3:1: junk after document element";
    const Outcome check = Run({"check", network});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, where + "\n");
    EXPECT_NE(Run(Device({"explain"})).out.find(where + "; failed"), std::string::npos);
    EXPECT_NE(Run(Device({"lint"}))
                  .out.find(network + ":3:1: error: fails to load into the slot-1 table: "
                                      "junk after document element [load-error]\n"),
              std::string::npos);

    // Every command that loads names the file that failed, with its place, on stderr, and
    // exits 2; what it answers is still what a caller gets.
    const struct {
        Args args;
        const char* command;
        const char* out;  // null: not compared
    } kCommands[] = {
        {{"get", "Base"}, "get", "1\n"},
        {{"get", "Base", "--exists"}, "get", ""},
        {{"dump"}, "dump", "Base=1\n"},
        {{"explain", "Base"}, "explain", nullptr},
        {{"diff", "--prop", "ro.csc.omcnw_code=N"}, "diff: first", ""},
        {{"matrix"}, "matrix: S", nullptr},
    };
    for (const auto& c : kCommands) {
        SCOPED_TRACE(c.command);
        const Outcome outcome = Run(Device(c.args));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("ovelfeature: " + std::string(c.command) + ": " + where + "\n"),
                  std::string::npos)
            << outcome.err;
        if (c.out != nullptr) {
            EXPECT_EQ(outcome.out, c.out);
        }
    }
    // matrix marks the configuration's columns in each form, with the place.
    const Outcome text = Run(Device({"matrix"}));
    EXPECT_NE(text.out.find("S/N sim 1 (failed)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nfailed (not compared): S/N:-: " + where + "\n"), std::string::npos)
        << text.out;
    const Outcome json = Run(Device({"matrix", "--format", "json"}));
    EXPECT_TRUE(IsJson(json.out)) << json.out;
    EXPECT_NE(json.out.find("\"failed\": [{\"file\": \"" + network +
                            "\", \"line\": 3, \"column\": 1, \"message\": \"junk after "
                            "document element\"}]"),
              std::string::npos)
        << json.out;
    const Outcome csv = Run(Device({"matrix", "--format", "csv"}));
    EXPECT_NE(csv.out.find("S/N sim 1 (failed: " + where + ")"), std::string::npos) << csv.out;
    const Outcome html = Run(Device({"matrix", "--format", "html"}));
    EXPECT_NE(html.out.find("<th class=\"start flagged\" scope=\"col\" title=\"S/N sim 1&#10;"),
              std::string::npos)
        << html.out;
    EXPECT_NE(html.out.find("failed: " + where + "\">S/N sim 1 <span class=\"flag\">failed</span>"),
              std::string::npos);

    // A failed network file keeps what its chunks stored before the error: text that crossed
    // the chunk end and ended in "]]>".
    device_.Write("/omc/N/cscfeature_network.xml",
                  "<?xml version=\"1.0\"?>\n<r><Net>" + std::string(1100, 'x') + "]]></Net></r>\n");
    const Outcome dump = Run(Device({"dump"}));
    EXPECT_EQ(dump.status, 2);
    EXPECT_EQ(dump.out, "Base=1\nNet=" + std::string(994, 'x') + "\n");
}

TEST_F(FixtureDevice, ExplainNamesTheFileAndLineOfEachPartOfAJoinedValue) {
    device_.Write("/omc/S/cscfeature.xml", Xml("<F>\n  <Joined>a</Joined>\n</F>\n"));
    device_.WriteEncoded("/omc/N/cscfeature_network.xml", Xml("<F>\n\n  <Joined>b</Joined>\n</F>"));
    const std::string omc = device_.path() + "/omc";
    ExpectInOrder(
        Ask(Device({"explain", "Joined"})),
        {"value: \"ab\"", "value joined from 2 parts, in this order:",
         "  from " + omc + "/S/cscfeature.xml:3: \"a\"",
         "  from " + omc + "/N/cscfeature_network.xml:4: \"b\" (line in the decoded text)",
         "answers: string \"ab\""});
    const std::string json = Ask(Device({"explain", "Joined", "--format", "json"}));
    EXPECT_TRUE(IsJson(json)) << json;
    EXPECT_NE(json.find("{\"file\": \"" + omc + "/S/cscfeature.xml\", \"line\": 3"),
              std::string::npos)
        << json;
}

TEST_F(FixtureDevice, ExplainFlagsEmptyPropertiesAndCaseVariants) {
    // The feature file is written without white space between its elements, so <F> makes no entry
    // of its own and the table holds exactly the one entry expected below.
    device_.Write("/omc/S/cscfeature.xml", Xml("<F><ShowClock>TRUE</ShowClock></F>"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F/>"));
    // ro.csc.omcnw_code2 is not set: the slot-2 network directory has an empty part.
    ExpectInOrder(Ask(Device({"explain", "showclock"})),
                  {"empty property: ro.csc.omcnw_code2, so every directory made from it has an "
                   "empty part (/omc//cscfeature_network.xml)",
                   "key \"showclock\": absent",
                   "key \"ShowClock\" differs only in letter case, so it is not found"});
    // Without a tag, the load alone.
    const std::string load = Ask(Device({"explain"}));
    // The load summary must still be there when no tag is given, while the part about a query must
    // not.
    EXPECT_NE(load.find("tables: slot-1 table 1 entry,"), std::string::npos) << load;
    EXPECT_EQ(load.find("query:"), std::string::npos) << load;
}

// The lines of diff's text that name a difference, after those of the files each side read.
std::string Differences(const std::string& out) {
    std::string lines;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        // When the last line has no line end, end is npos and the count is huge; substr cuts it at
        // the end of the text, so that line is still taken whole.
        const std::string line = out.substr(at, end - at);
        // rfind with position 0 tests the prefix only. Lines that start with "first:" or "second:"
        // are left out, and a kept line always gets a line end.
        if (line.rfind("sim ", 0) == 0) lines += line + "\n";
        // Jumping to out.size() after an unterminated last line ends the loop; npos + 1 would wrap
        // to 0 and start over.
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

TEST_F(ToolTest, DiffShowsEachAnswerThatDiffersOnAnotherNetwork) {
    // The first SIM moves from AlphaNet to BetaTel: its network entry no longer applies.
    Outcome outcome = Run(Concat(kExampleDevice, {"diff", "--prop", "ril.NwNmId=BetaTel"}));
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    // The differences after the two sides, as diff(1) prints them; --verbose names the files
    // each side loaded.
    const std::string root = kExamples + "/device";
    EXPECT_EQ(outcome.out, "--- first: " + root + " EXM/NWA:NWB\n+++ second: " + root +
                               " EXM/NWA:NWB (ril.NwNmId=BetaTel)\n"
                               "sim 1: ShowOperatorLogo: \"TRUE\" -> \"FALSE\"\n");
    // -q, --brief: whether they differ, not how.
    for (const char* brief : {"-q", "--brief"}) {
        outcome = Run(Concat(kExampleDevice, {"diff", brief, "--prop", "ril.NwNmId=BetaTel"}));
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_EQ(outcome.out, "first: " + root + " EXM/NWA:NWB and second: " + root +
                                   " EXM/NWA:NWB (ril.NwNmId=BetaTel) differ\n");
        outcome = Run(Concat(kExampleDevice, {"diff", brief}));
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    // A sales code the tree does not hold is trouble, not a difference of every tag.
    outcome = Run(Concat(kExampleDevice, {"diff", "--prop", "ro.csc.sales_code=EXQ"}));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "ovelfeature: diff: second: " + root +
                               ": no base feature file for the sales code \"EXQ\" under the "
                               "customization root; the tree holds EXM, EXN, EXO\n");
    outcome = Run(Concat(kExampleDevice, {"diff", "--verbose", "--prop", "ril.NwNmId=BetaTel"}));
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(Differences(outcome.out), "sim 1: ShowOperatorLogo: \"TRUE\" -> \"FALSE\"\n");
    const std::string omc = kExamples + "/device/omc";
    ExpectInOrder(outcome.out, {"first: loaded " + omc +
                                    "/EXM/conf/cscfeature.xml into the "
                                    "slot-1 table\n",
                                "second: loaded " + omc +
                                    "/single/NWB/conf/cscfeature_network.xml "
                                    "into the slot-2 table\n--- first: "});

    // The second SIM onto AlphaNet, and the first onto another network code's file.
    outcome = Run(Concat(kExampleDevice, {"diff", "--prop", "ril.NwNmId2=AlphaNet", "--prop",
                                          "ro.csc.omcnw_code=NWB", "--format", "json"}));
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_TRUE(IsJson(outcome.out)) << outcome.out;
    const std::string differences = outcome.out.substr(outcome.out.find("  \"differences\""));
    EXPECT_EQ(
        differences,
        "  \"differences\": [\n"
        "    {\"sim\": 1, \"tag\": \"EnableWifiCalling\", \"first\": \"TRUE\", \"second\": "
        "\"FALSE\"},\n"
        "    {\"sim\": 1, \"tag\": \"SmsMaxSegments\", \"first\": \"10\", \"second\": \"6\"},\n"
        "    {\"sim\": 1, \"tag\": \"VoiceMailNumber\", \"first\": \"+10 555 0100\", "
        "\"second\": \"+20 555 0200\"},\n"
        "    {\"sim\": 2, \"tag\": \"ShowOperatorLogo\", \"first\": \"FALSE\", \"second\": "
        "\"TRUE\"}\n"
        "  ]\n}\n");
    EXPECT_NE(outcome.out.find("\"second\": {\"loaded\": [{\"file\": \"" + omc +
                               "/EXM/conf/cscfeature.xml\", \"table\": \"slot1\"}, "
                               "{\"file\": \"" +
                               omc + "/single/NWB/conf/cscfeature_network.xml\""),
              std::string::npos)
        << outcome.out;

    // The same configuration twice: nothing differs.
    outcome = Run(Concat(kExampleDevice, {"diff"}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");

    // Another device root: what only one side has is absent on the other.
    TempDir other;
    other.Write("/system/csc/cscfeature.xml", Xml("<F><Only>1</Only></F>"));
    outcome = Run(Concat(kExampleDevice, {"diff", "--root", other.path()}));
    EXPECT_EQ(outcome.status, 1);
    ExpectInOrder(outcome.out, {"sim 1: CameraShutterSound: \"TRUE\" -> absent",
                                "sim 1: Only: absent -> \"1\"", "sim 2: Only: absent -> \"1\""});
}

TEST_F(FixtureDevice, DiffNamesTheFilesEachSideLoadedAndComparesLeafElementsAlone) {
    // The second side's sales code B has a base file that breaks: its load takes others.xml.
    device_.Write("/omc/S/cscfeature.xml", Xml("<FeatureSet>\n    <A>base</A>\n</FeatureSet>\n"));
    device_.Write("/omc/N/cscfeature_network.xml", Xml("<F/>"));
    device_.Write("/omc/B/cscfeature.xml", Xml("<FeatureSet>\n  <A>b</A>\n<Broken>\n"));
    device_.Write("/omc/B/others.xml",
                  Xml("<FeatureSet>\n  <Other>from-others</Other>\n</FeatureSet>\n"));
    const std::string omc = device_.path() + "/omc";
    const Outcome outcome = Run(Device({"diff", "--verbose", "--prop", "ro.csc.sales_code=B"}));
    // The second side's broken file is trouble, named on stderr; its answers are still compared.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err,
              "ovelfeature: diff: second: " + omc + "/B/cscfeature.xml:5:1: no element found\n");
    EXPECT_EQ(outcome.out,
              "first: loaded " + omc +
                  "/S/cscfeature.xml into the slot-1 table\n"
                  "first: loaded " +
                  omc +
                  "/N/cscfeature_network.xml into the slot-1 table\n"
                  "first: loaded " +
                  omc +
                  "/S/cscfeature.xml into the slot-2 table\n"
                  "second: failed " +
                  omc +
                  "/B/cscfeature.xml:5:1: no element found\n"
                  "second: loaded " +
                  omc +
                  "/B/others.xml into the slot-1 table\n"
                  "--- first: " +
                  device_.path() + " S/N:-\n+++ second: " + device_.path() +
                  " B/N:- (ro.csc.sales_code=B)\n"
                  // No "FeatureSet": the white space around elements is no value of a tag.
                  "sim 1: A: \"base\" -> absent\n"
                  "sim 1: Other: absent -> \"from-others\"\n"
                  "sim 2: A: \"base\" -> absent\n"
                  "sim 2: Other: absent -> \"from-others\"\n");
    const Outcome json = Run(Device({"diff", "--prop", "ro.csc.sales_code=B", "--format", "json"}));
    EXPECT_TRUE(IsJson(json.out)) << json.out;
    EXPECT_NE(json.out.find("\"failed\": [{\"file\": \"" + omc +
                            "/B/cscfeature.xml\", \"table\": \"slot1\", \"error\": \"" + omc +
                            "/B/cscfeature.xml:5:1: no element found\"}]"),
              std::string::npos)
        << json.out;
}

}  // namespace
