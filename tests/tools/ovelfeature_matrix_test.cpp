// matrix through the tool: which configurations it finds or is given, what each cell answers,
// its text, CSV and JSON, and its exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/device_tree.h"
#include "tools/tool_runner.h"

namespace {

using namespace ovel::testing;

std::string Xml(const std::string& body) { return std::string(kDeclaration) + body; }

// `text` with each run of blanks made one.
std::string Squeezed(const std::string& text) {
    // A blank is dropped only when the last character kept is a blank too, so a leading run
    // shrinks to one and does not vanish. "tag        S1/N1" becomes "tag S1/N1", which frees a
    // comparison from the column widths.
    std::string out;
    for (const char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    }
    return out;
}

// Two sales codes, S1 in the plain form of its directory and S2 in the "single" form, and a
// directory with an others file alone (no base file, so no sales code of the device); the
// network codes N1 and N2, the SIMs on the networks Alpha and Beta.
class Matrix : public ToolTest {
  protected:
    // The base class sets up first. The files lie under conf, the layout read while the odm marker
    // exists; a test that removes that marker has to write them again without conf.
    void SetUp() override {
        ToolTest::SetUp();
        device_.Write("/system/omc/SW_Configuration.xml", "<m/>");
        device_.Write("/odm/omc/SW_Configuration.xml", "<m/>");
        // The entry for Beta concerns the second SIM, whose network is Beta. There is none for
        // Alpha, so the first SIM gets the plain "on".
        device_.Write("/omc/S1/conf/cscfeature.xml",
                      Xml("<F>\n<Same>1</Same>\n<Logo>on</Logo>\n<Logo net=\"Beta\">beta</Logo>\n"
                          "</F>"));
        device_.Write("/omc/single/S2/conf/cscfeature.xml",
                      Xml("<F>\n<Same>1</Same>\n<Logo>off</Logo>\n<Only2>x</Only2>\n</F>"));
        device_.Write("/omc/OTHERS/conf/others.xml", Xml("<F><Other>1</Other></F>"));
        device_.Write("/omc/N1/conf/cscfeature_network.xml", Xml("<F>\n<Sim>first</Sim>\n</F>"));
        device_.Write("/omc/N2/conf/cscfeature_network.xml", Xml("<F>\n<Sim>second</Sim>\n</F>"));
        device_.Write("/props",
                      "mdc.omc_root=/omc\nro.csc.sales_code=S1\nro.csc.omcnw_code=N1\n"
                      "ro.csc.omcnw_code2=N2\nril.NwNmId=Alpha\nril.NwNmId2=Beta\n");
    }
    // Puts the root and the properties before the command name, so callers pass the command and
    // its own options only.
    Args Device(const Args& args) const {
        return Concat({"--root", device_.path(), "--props", device_.Join("/props")}, args);
    }

    // GoogleTest makes a new fixture object for each test, so SetUp writes the tree afresh after a
    // test that removed or rewrote files.
    TempDir device_;
};

// A star marks a row whose cells are not all equal, and absent counts as different from a value.
// Logo shows "beta" only under S1/N2 sim 2, since S2 has no entry for Beta. The entry for a
// network also has a row of its own, "Logo,Beta".
TEST_F(Matrix, TextLaysOutEveryConfigurationAndMarksTheRowsThatDiffer) {
    // No row for "F": the line ends around its child elements are no value of a tag.
    EXPECT_EQ(Ask(Device({"matrix"})),
              "  tag        S1/N1 sim 1  S1/N2 sim 2  S2/N1 sim 1  S2/N2 sim 2\n"
              "* Logo       \"on\"         \"beta\"       \"off\"        \"off\"\n"
              "* Logo,Beta  \"beta\"       \"beta\"       absent       absent\n"
              "* Only2      absent       absent       \"x\"          \"x\"\n"
              "  Same       \"1\"          \"1\"          \"1\"          \"1\"\n"
              "* Sim        \"first\"      \"second\"     \"first\"      \"second\"\n");
}

// A tag that only a network entry for a network no column is on has: its key is a row, its bare
// tag none, since every column would be absent. A long value is cut in text, whole elsewhere.
TEST_F(Matrix, NoRowThatNoColumnAnswersAndLongValuesCutInTextAlone) {
    const std::string list = [] {
        std::string items;
        for (int i = 0; i < 90; ++i) items += (i == 0 ? "item" : ",item") + std::to_string(i);
        return items;
    }();
    device_.Write("/omc/S1/conf/cscfeature.xml",
                  Xml("<F>\n<Gamma net=\"Gamma\">g</Gamma>\n<List>" + list + "</List>\n</F>"));
    const std::string text = Ask(Device({"matrix", "--codes", "S1"}));
    EXPECT_NE(text.find("\n  Gamma,Gamma  \"g\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\n* Gamma "), std::string::npos) << text;
    EXPECT_EQ(text.find("\n  Gamma "), std::string::npos) << text;
    // Each line stays short: the 530-byte list shows its beginning and "...".
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LT(end - start, 200u) << text.substr(start, end - start);
    }
    const std::string cut = list.substr(0, 40);
    EXPECT_NE(text.find("\"" + cut), std::string::npos) << text;
    EXPECT_NE(text.find("\"..."), std::string::npos) << text;
    EXPECT_NE(Ask(Device({"matrix", "--codes", "S1", "--format", "csv"})).find("\"" + list + "\","),
              std::string::npos);
    EXPECT_NE(Ask(Device({"matrix", "--codes", "S1", "--format", "json"})).find(list),
              std::string::npos);
}

TEST_F(Matrix, CsvQuotesAsRfc4180AndJsonNamesWhereEachValueCameFrom) {
    EXPECT_EQ(Ask(Device({"matrix", "--format", "csv", "--codes", "S1"})),
              "tag,differs,S1/N1 sim 1,S1/N2 sim 2\r\n"
              "Logo,1,on,beta\r\n"
              "\"Logo,Beta\",0,beta,beta\r\n"
              "Same,0,1,1\r\n"
              "Sim,1,first,second\r\n");

    const std::string json = Ask(Device({"matrix", "--format", "json", "--codes", "S2"}));
    EXPECT_TRUE(IsJson(json)) << json;
    const std::string omc = device_.path() + "/omc";
    ExpectInOrder(json,
                  {"\"configurations\": [\n    {\"sales_code\": \"S2\", \"network_codes\": "
                   "[\"N1\", \"N2\"], \"failed\": []}\n  ]",
                   "{\"label\": \"S2/N2 sim 2\", \"configuration\": 0, \"sim\": 2, \"table\": "
                   "\"slot2\", \"network_id\": \"Beta\"}",
                   "{\"tag\": \"Logo\", \"differs\": false, \"cells\": [{\"value\": \"off\", "
                   "\"sources\": [{\"file\": \"" +
                       omc + "/single/S2/conf/cscfeature.xml\", \"line\": 4, \"encoded\": false}]}",
                   "{\"tag\": \"Sim\", \"differs\": true, \"cells\": [{\"value\": \"first\"",
                   "{\"file\": \"" + omc + "/N2/conf/cscfeature_network.xml\", \"line\": 3"});
}

TEST_F(Matrix, CodesAndNetworksChooseTheConfigurations) {
    struct ConfigurationCase {
        Args options;
        std::string header;
        const char* why;
    };
    // A comma separates configurations and a colon the two codes of one, so "N2:N1,N1:N2" gives
    // four columns. "N2" leaves the second SIM's code to the properties, but "N1:" sets it to
    // empty, shown as "-".
    const ConfigurationCase kCases[] = {
        {{}, "tag S1/N1 sim 1 S1/N2 sim 2 S2/N1 sim 1 S2/N2 sim 2", "the codes with a base file"},
        {{"--codes", "S2,S1"},
         "tag S2/N1 sim 1 S2/N2 sim 2 S1/N1 sim 1 S1/N2 sim 2",
         "in the order given"},
        {{"--codes", "S1", "--networks", "N2:N1,N1:N2"},
         "tag S1/N2 sim 1 S1/N1 sim 2 S1/N1 sim 1 S1/N2 sim 2",
         "each pair of codes"},
        {{"--codes", "S1", "--networks", "N2"},
         "tag S1/N2 sim 1 S1/N2 sim 2",
         "one code keeps the second SIM's"},
        {{"--codes", "S1", "--networks", "N1:"},
         "tag S1/N1 sim 1 S1/- sim 2",
         "an empty second code"},
    };
    for (const ConfigurationCase& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string out = Ask(Device(Concat({"matrix"}, c.options)));
        // The header line, without the two columns of the row marks.
        EXPECT_EQ(Squeezed(FirstLine(out).substr(2)), c.header) << out;
    }
    // A second SIM without a network file of its own holds the base file alone.
    EXPECT_NE(Ask(Device({"matrix", "--codes", "S1", "--networks", "N1:"}))
                  .find("* Sim        \"first\"      absent\n"),
              std::string::npos);
}

TEST_F(Matrix, EveryCellIsWhatGetAnswersForThatSim) {
    // With the odm marker the second SIM asks the slot-2 table; without it, the first SIM's
    // table and network id, whatever its own network code.
    for (const bool odm : {true, false}) {
        SCOPED_TRACE(odm ? "odm marker" : "system marker alone");
        if (!odm) {
            std::remove(device_.Join("/odm/omc/SW_Configuration.xml").c_str());
            // Without the marker the rule above gives the second SIM the first one's answers, so
            // the cells for Logo become "on" and "on" in place of "on" and "beta".
            device_.Write("/omc/S1/cscfeature.xml",
                          Xml("<F><Logo>on</Logo><Logo net=\"Beta\">beta</Logo></F>"));
            device_.Write("/omc/N1/cscfeature_network.xml", Xml("<F><Sim>first</Sim></F>"));
            device_.Write("/omc/N2/cscfeature_network.xml", Xml("<F><Sim>second</Sim></F>"));
        }
        const std::string csv = Ask(Device({"matrix", "--format", "csv", "--codes", "S1"}));
        for (const std::string tag : {"Logo", "Sim"}) {
            // The line end before the tag and the comma after it pin the match to a whole first
            // field, so "Logo" cannot match the row of "Logo,Beta", which starts with a quote.
            const size_t row = csv.find("\r\n" + tag + ",");
            ASSERT_NE(row, std::string::npos) << csv;
            const std::string line = csv.substr(row + 2, csv.find("\r\n", row + 2) - row - 2);
            const std::string sim1 = Ask(Device({"get", tag, "--sim", "1", "--raw"}));
            const std::string sim2 = Ask(Device({"get", tag, "--sim", "2", "--raw"}));
            // In "Logo,1,on,beta" the search starts at 5, just past the comma after the tag, and
            // finds the one after the mark at 6; the rest is "on,beta". This works because neither
            // value needs CSV quoting. --raw leaves out the line end that get otherwise adds.
            EXPECT_EQ(line.substr(line.find(',', tag.size() + 1) + 1), sim1 + "," + sim2);
        }
    }
}

TEST_F(Matrix, ATreeWithoutSalesCodesShowsTheConfigurationOfTheProperties) {
    TempDir legacy;
    legacy.Write("/system/csc/cscfeature.xml", Xml("<F><A>1</A></F>"));
    const Outcome outcome = Run({"--root", legacy.path(), "--prop", "ril.NwNmId=X", "matrix"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out,
              "  tag  -/- sim 1  -/- sim 2 (slot-1 table)\n"
              "  A    \"1\"        \"1\"\n");
    EXPECT_EQ(outcome.err,
              "ovelfeature: matrix: no sales code has a base feature file under the customization "
              "root; showing the configuration the properties give\n");
}

// --list gives the codes one a line, in each directory form the load order tries for such a
// code: a base file in the form only network codes try is no sales code's.
TEST_F(Matrix, ListGivesTheCodesTheLoadOrderWouldFind) {
    device_.Write("/omc/outside/N3/conf/cscfeature_network.xml", Xml("<F/>"));
    device_.Write("/omc/outside/S3/conf/cscfeature.xml", Xml("<F/>"));
    EXPECT_EQ(Ask(Device({"matrix", "--list", "codes"})), "S1\nS2\n");
    EXPECT_EQ(Ask(Device({"matrix", "--list=networks"})), "N1\nN2\nN3\n");
    TempDir legacy;
    legacy.Write("/system/csc/cscfeature.xml", Xml("<F><A>1</A></F>"));
    EXPECT_EQ(Ask({"--root", legacy.path(), "matrix", "--list", "codes"}), "");
    // An empty customization root: the load order's "/<code>/conf/cscfeature.xml" takes all of
    // its 91 bytes for a code of 70, which the list finds as the load does.
    const std::string code(70, 'L');
    TempDir bare;
    bare.Write("/odm/omc/SW_Configuration.xml", "<m/>");
    bare.Write("/" + code + "/conf/cscfeature.xml", Xml("<F><A>1</A></F>"));
    const Args bare_device = {"--root", bare.path(), "--prop", "ro.csc.sales_code=" + code};
    EXPECT_EQ(Ask(Concat(bare_device, {"get", "A"})), "1\n");
    EXPECT_EQ(Ask(Concat(bare_device, {"matrix", "--list", "codes"})), code + "\n");
    for (const Args& args :
         {Args{"matrix", "--list", "sales"}, Args{"matrix", "--list", "codes", "--codes", "S1"},
          Args{"matrix", "--list", "codes", "out.html"}}) {
        const Outcome outcome = Run(Device(args));
        EXPECT_EQ(outcome.status, 2) << args.back();
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(Matrix, ExitsTwoOnTroubleAndWritesOutLikeEveryCommand) {
    TempDir files;
    files.MakeDirectory("/dir");
    struct TroubleCase {
        Args args;
        std::string error;
    };
    const TroubleCase kCases[] = {
        {Device({"matrix", "--format", "xml"}), "--format 'xml': expected text|csv|json|html"},
        {Device({"matrix", "--codes", "S1,"}), "--codes 'S1,': an empty item"},
        {Device({"matrix", "--networks", "a:b:c"}), "--networks 'a:b:c': expected N1 or N1:N2"},
        {Device({"matrix", "--codes", std::string(92, 'C')}), "a property holds at most 91 bytes"},
        {Device({"matrix", "a", "b"}), "unexpected argument 'b'"},
        {{"--root", files.Join("/none"), "matrix"}, "--root " + files.Join("/none") + ": No such"},
        {{"--props", files.Join("/dir"), "matrix"}, files.Join("/dir") + ": is a directory"},
        {Device({"matrix", files.Join("/dir")}), files.Join("/dir") + ": is a directory"},
    };
    for (const TroubleCase& c : kCases) {
        SCOPED_TRACE(c.error);
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    }

    const std::string out = files.Join("/matrix.html");
    EXPECT_EQ(Ask(Device({"matrix", "--format", "html", out})), "");
    const std::string page = ReadFile(out);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(page.find("<tr class=\"differs\"><th scope=\"row\"><div class=\"t\">Logo</div></th>"),
              std::string::npos);
    EXPECT_EQ(Ask(Device({"matrix", "--format", "csv", "-"})),
              Ask(Device({"matrix", "--format", "csv"})));
}

// A third sales code whose base file breaks: its columns answer what the device then gives
// (only the network file's entries), but no row differs by that, and every form's summary
// names it.
TEST_F(Matrix, AFailedConfigurationIsNamedAndMakesNoRowDiffer) {
    device_.Write("/omc/S3/conf/cscfeature.xml", Xml("<F>\n<Same>1</Same>\n<Logo>on"));
    const std::string broken = device_.path() + "/omc/S3/conf/cscfeature.xml:4:9: no element found";
    struct FormCase {
        std::string format;
        std::vector<std::string> summary;  // in the output, in this order
        std::string same_row;              // the row of Same, which only S3 lacks
    };
    const FormCase kCases[] = {
        {"text",
         {"failed (not compared): S3/N1:N2: " + broken + "\n"},
         "\n  Same       \"1\"          \"1\"          \"1\"          \"1\"          absent"},
        {"csv", {"S3/N1 sim 1 (failed: " + broken + ")"}, "\nSame,0,1,1,1,1,,\r\n"},
        {"json",
         {"\"summary\": {\"configurations\": 3, \"tags\": 5, \"differing\": 4, \"failed\": "
          "[\"S3/N1:N2\"], \"trouble\": []}"},
         "{\"tag\": \"Same\", \"differs\": false,"},
        {"html",
         {"<div class=\"failed\" id=\"failed\">", "<li><b>S3/N1:N2</b>: " + broken + "</li>",
          "<table"},
         "<tr><th scope=\"row\"><div class=\"t\">Same</div></th>"},
    };
    for (const FormCase& c : kCases) {
        SCOPED_TRACE(c.format);
        const Outcome outcome = Run(Device({"matrix", "--format", c.format}));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_NE(outcome.err.find("matrix: S3: " + broken + "\n"), std::string::npos)
            << outcome.err;
        ExpectInOrder(outcome.out, c.summary);
        EXPECT_NE(outcome.out.find(c.same_row), std::string::npos) << outcome.out;
    }
}

}  // namespace
