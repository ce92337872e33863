// The tool's report writer: one description of each fact, printed as text, JSON, CSV or HTML.
#include "output/report.h"

#include <gtest/gtest.h>

#include <string>

namespace ovel::tools {
namespace {

// Pins the exact output of the report classes, so spacing, order and line ends count as part of
// their behaviour. Facts enter as Value objects, with text beside them where a report needs its
// own wording, and Render turns the same data into the format asked for. Sample supplies one
// awkward table to the text and CSV tests, while the others build what they need. The last test
// covers the step before rendering, where a command's --format option is turned into a Format.
TEST(ReportValue, JsonOnOneLineWithEveryKindNested) {
    const Value record =
        Value::Record()
            .Field("none", Value())
            .Field("yes", true)
            .Field("count", size_t{12})
            .Field("below", -1)
            .Field("text", "a\"b\n\xff")
            .Field("empty_list", Value::List())
            .Field("empty_record", Value::Record())
            .Field("list", Value::List().Push(1).Push("x").Push(Value::Record().Field("k", false)));
    EXPECT_EQ(record.Json(),
              "{\"none\": null, \"yes\": true, \"count\": 12, \"below\": -1, "
              "\"text\": \"a\\\"b\\n\\ufffd\", \"empty_list\": [], \"empty_record\": {}, "
              "\"list\": [1, \"x\", {\"k\": false}]}");
}

TEST(MemberReport, TextIsEachFactsLinesAndJsonOneMemberALine) {
    MemberReport report;
    // A member carries its JSON value and its text separately. Line adds to the text alone, and a
    // member without text, like json_only, appears in JSON alone.
    report.Member("first", "one", "first: one\n");
    report.Line("a line that JSON says inside the next member");
    report.Member("second", Value::List().Push(2), "second:\n  2\n");
    report.Member("json_only", Value());
    EXPECT_EQ(report.Render(Format::kText),
              "first: one\na line that JSON says inside the next member\nsecond:\n  2\n");
    EXPECT_EQ(report.Render(Format::kJson),
              "{\n  \"first\": \"one\",\n  \"second\": [2],\n  \"json_only\": null\n}\n");
    EXPECT_EQ(MemberReport().Render(Format::kJson), "{}\n");
    EXPECT_EQ(MemberReport().Render(Format::kText), "");
}

TEST(ItemReport, JsonIsOneArrayWithAnItemALine) {
    ItemReport report;
    report.Item(Value::Record().Field("n", 1), "n=1\n");
    report.Item(Value::Record().Field("n", 2), "n=2\n");
    EXPECT_EQ(report.Render(Format::kText), "n=1\nn=2\n");
    EXPECT_EQ(report.Render(Format::kJson), "[\n  {\"n\": 1},\n  {\"n\": 2}\n]\n");
    EXPECT_EQ(ItemReport().Render(Format::kJson), "[]\n");
}

// A short row is padded and a long one cut, in every format alike.
Table Sample() {
    Table table;
    table.columns = {"tag", "sim 1", "sim 2"};
    // The cells cover letters of two bytes, a comma, quotes and a line end, a null, a list and
    // markup. The third row has four cells for three columns, so "extra" is dropped.
    table.rows = {{"Gr\xc3\xbc\xc3\x9f", 10, true},
                  {"a,\"b\"\n", Value(), Value::List().Push(1)},
                  {"<x>&", "cut", "off", "extra"},
                  {"short"}};
    return table;
}

TEST(Table, TextAlignsTheColumnsOfUtf8Text) {
    // Width is counted in characters, not bytes. The widest first cell is 7 with its line end
    // shown as \n, and two blanks follow, so the four letters of the first row, six bytes long,
    // get five blanks. Padding is not written after a row's last filled cell.
    EXPECT_EQ(Sample().Render(Format::kText),
              "tag      sim 1  sim 2\n"
              "Gr\xc3\xbc\xc3\x9f     10     true\n"
              "a,\"b\"\\n         [1]\n"
              "<x>&     cut    off\n"
              "short\n");
}

TEST(Table, CsvQuotesWhatNeedsIt) {
    // A cell with a comma, quote or line end is quoted and its inner quotes are doubled. The line
    // end stays a real one here, unlike in the text form.
    EXPECT_EQ(Sample().Render(Format::kCsv),
              "tag,sim 1,sim 2\r\n"
              "Gr\xc3\xbc\xc3\x9f,10,true\r\n"
              "\"a,\"\"b\"\"\n\",,[1]\r\n"
              "<x>&,cut,off\r\n"
              "short,,\r\n");
}

TEST(Table, JsonIsARecordARowNamedByTheColumns) {
    Table table;
    table.columns = {"tag", "on"};
    table.rows = {{"A", true}, {"B"}};
    EXPECT_EQ(table.Render(Format::kJson),
              "[\n  {\"tag\": \"A\", \"on\": true},\n  {\"tag\": \"B\", \"on\": null}\n]\n");
    table.rows.clear();
    EXPECT_EQ(table.Render(Format::kJson), "[]\n");
}

// A table that names its absent cells and marks rows: quoted texts in text, the mark as a column
// of its own in CSV and JSON, and in HTML the class of the row and of the cells that stand out.
TEST(Table, MarksAndAbsentCellsInEveryFormat) {
    Table table;
    table.columns = {"tag", "a", "b", "c"};
    // T has no third value, while U's cells are present but empty; the formats are compared on
    // this difference.
    table.rows = {{"T", "x", "x", Value()}, {"U", "", "", ""}};
    table.absent = "absent";
    table.mark_column = "differs";
    // One flag for each row, in the order of rows.
    table.marked = {true, false};
    EXPECT_EQ(table.Render(Format::kText),
              "  tag  a    b    c\n"
              "* T    \"x\"  \"x\"  absent\n"
              "  U    \"\"   \"\"   \"\"\n");
    // CSV leaves both an absent and an empty cell blank, so T's last cell looks like U's.
    EXPECT_EQ(table.Render(Format::kCsv), "tag,differs,a,b,c\r\nT,1,x,x,\r\nU,0,,,\r\n");
    const std::string json = table.Render(Format::kJson);
    // Skips the four characters "[", line end and two blanks, then takes the first record up to
    // its line end, comma included.
    EXPECT_EQ(json.substr(4, json.find('\n', 4) - 4),
              "{\"tag\": \"T\", \"differs\": true, \"a\": \"x\", \"b\": \"x\", \"c\": null},");
    const std::string html = table.Render(Format::kHtml);
    EXPECT_NE(html.find("<tr class=\"differs\"><th scope=\"row\">T</th><td title=\"\">x</td>"
                        "<td title=\"\">x</td><td class=\"other absent\" title=\"no entry\">"
                        "absent</td></tr>\n<tr><th scope=\"row\">U</th><td class=\"empty\""),
              std::string::npos)
        << html;
}

TEST(Table, HtmlEscapesMarkup) {
    Table table;
    table.columns = {"<tag>"};
    table.rows = {{"a&b \"c\"\n"}};
    EXPECT_EQ(table.Render(Format::kHtml),
              "<table>\n<thead>\n<tr><th scope=\"col\">&lt;tag&gt;</th></tr>\n</thead>\n"
              "<tbody>\n<tr><th scope=\"row\">a&amp;b &quot;c&quot;\\n</th></tr>\n</tbody>\n"
              "</table>\n");
}

TEST(ParseFormat, TheFirstAllowedIsTheDefaultAndOthersAreRefused) {
    const std::vector<Format> allowed = {Format::kText, Format::kJson};
    CommandArguments arguments;
    EXPECT_EQ(ParseFormat("lint", arguments, allowed), Format::kText);
    arguments.options["--format"] = "json";
    EXPECT_EQ(ParseFormat("lint", arguments, allowed), Format::kJson);
    // csv is a format that tables can render, but it is not in the allowed list, and that list
    // decides.
    arguments.options["--format"] = "csv";
    try {
        ParseFormat("lint", arguments, allowed);
        // Without this line a call that returned normally would let the test pass.
        ADD_FAILURE() << "csv was accepted";
    } catch (const UsageError& error) {
        EXPECT_NE(std::string(error.what()).find("--format 'csv': expected text|json"),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace ovel::tools
