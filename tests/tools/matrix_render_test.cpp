// Each form of matrix keeps tags, values, codes and paths of any bytes apart from its own syntax.
#include "matrix/matrix_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/escape.h"
#include "tools/tool_runner.h"

namespace {

using namespace ovel::tools;

// Quotes, both kinds of line end, the format's own delimiters, markup, a control byte and bytes
// outside UTF-8, in every place a matrix carries text.
const std::string kHostileTag = "T,\"q\"\r\n<b>\x01\xff";
const std::string kHostileValue = "</td><script>alert(1)</script>&amp;'\"\xff\xfe\x7f,\n";
const std::string kHostileCode = "A<&\"'>,\xff";
const std::string kHostileFile = "/p<a>\"&'\n.xml";

Matrix HostileMatrix() {
    Matrix matrix;
    matrix.configurations.resize(1);
    matrix.configurations[0].sales_code = kHostileCode;
    matrix.configurations[0].network_codes[0] = "N\r1";
    matrix.columns = {{0, 1, "Net\"<", false}, {0, 2, "", true}};
    MatrixCell hostile;
    hostile.present = true;
    hostile.value = kHostileValue;
    hostile.sources.resize(2);
    hostile.sources[0].file = kHostileFile;
    hostile.sources[0].line = 3;
    hostile.sources[1].file = "/n.xml";
    hostile.sources[1].line = 7;
    hostile.sources[1].encoded = true;
    MatrixCell empty;
    empty.present = true;
    MatrixCell carriage_return;  // a field that only its CR makes quoted
    carriage_return.present = true;
    carriage_return.value = "a\rb";
    matrix.rows = {{kHostileTag, {hostile, MatrixCell()}, true},
                   {"plain", {empty, carriage_return}, true}};
    return matrix;
}

// RFC 4180 records, read back byte for byte; fails the test on anything outside the grammar.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    for (size_t i = 0; i < text.size();) {
        // Looked up anew on each pass, since adding a field or a record may move the string it
        // refers to.
        std::string& field = records.back().back();
        if (text[i] == '"' && field.empty()) {
            for (++i;; ++i) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unclosed quote";
                    return records;
                }
                if (text[i] == '"') {
                    // A doubled quote stands for one: "T,""q""" reads as T,"q". The step here and
                    // the loop's own pass both quotes.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.push_back('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i]);
            }
            // Only a comma, a CR or the end may follow. A CR without its LF gets through here but
            // fails on the next pass as an unquoted line end.
            if (i < text.size() && text[i] != ',' && text[i] != '\r') {
                ADD_FAILURE() << "text after a closing quote at " << i;
                return records;
            }
            continue;
        }
        if (text[i] == ',') {
            records.back().emplace_back();
        } else if (text.compare(i, 2, "\r\n") == 0) {
            // The new record opens with one empty field. The extra step here and the common one
            // below skip both bytes of the CRLF.
            records.emplace_back(1);
            ++i;
        } else if (text[i] == '"' || text[i] == '\r' || text[i] == '\n') {
            ADD_FAILURE() << "an unquoted quote or line end at " << i;
            return records;
        } else {
            field.push_back(text[i]);
        }
        ++i;
    }
    // The last record ended with CRLF: nothing follows it.
    EXPECT_EQ(records.back(), std::vector<std::string>(1));
    records.pop_back();
    return records;
}

// Well-formed UTF-8 with no control byte but the line ends `allowed`.
void ExpectPrintable(const std::string& text, const std::string& allowed) {
    for (size_t i = 0; i < text.size();) {
        // As plain char, bytes from 0x80 up could be negative and pass for control bytes below
        // 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            ASSERT_NE(allowed.find(text[i]), std::string::npos) << "control byte at " << i;
        }
        const size_t length = Utf8SequenceLength(std::string_view(text).substr(i));
        // This must be an ASSERT: with a length of 0, i would stay in place and the loop would
        // never end.
        ASSERT_GT(length, 0u) << "not UTF-8 at " << i;
        i += length;
    }
}

TEST(MatrixRender, CsvReadsBackToTheSameBytes) {
    const std::string csv = RenderMatrix(HostileMatrix(), Format::kCsv);
    // Bytes outside UTF-8 come back raw too. The empty network code of SIM 2 appears as - in its
    // heading.
    const std::vector<std::vector<std::string>> expected = {
        {"tag", "differs", kHostileCode + "/N\r1 sim 1", kHostileCode + "/- sim 2"},
        {kHostileTag, "1", kHostileValue, ""},
        {"plain", "1", "", "a\rb"},
    };
    EXPECT_EQ(ReadCsv(csv), expected) << csv;
}

TEST(MatrixRender, JsonIsValidAndEscapesEveryString) {
    const std::string json = RenderMatrix(HostileMatrix(), Format::kJson);
    EXPECT_TRUE(ovel::testing::IsJson(json)) << json;
    ExpectPrintable(json, "\n");
    for (const std::string& part :
         {JsonString(kHostileTag), JsonString(kHostileValue), JsonString(kHostileCode),
          JsonString(kHostileFile), std::string("{\"value\": \"\", \"sources\": []}"),
          std::string("null]")}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
    }
}

TEST(MatrixRender, TextKeepsEachRowOnOneLine) {
    const std::string text = RenderMatrix(HostileMatrix(), Format::kText);
    ExpectPrintable(text, "\n");
    // The three line ends are those of the heading and the two rows, so newlines inside the tag
    // and the value must have been escaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("* plain"), std::string::npos) << text;
    EXPECT_NE(
        text.find("* " + EscapeText(kHostileTag) + "  " + JsonString(kHostileValue) + "  absent\n"),
        std::string::npos)
        << text;
}

TEST(MatrixRender, HtmlShowsHostileTextAsText) {
    const std::string html = RenderMatrix(HostileMatrix(), Format::kHtml);
    ExpectPrintable(html, "\n");
    // The page's own script is the only one, and no element comes from the data.
    size_t scripts = 0;
    for (size_t at = html.find("<script"); at != std::string::npos;
         at = html.find("<script", at + 1)) {
        ++scripts;
    }
    EXPECT_EQ(scripts, 1u);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<a>"), std::string::npos);
    for (const std::string& part : {
             std::string("<th scope=\"row\"><div "
                         "class=\"t\">T,&quot;q&quot;\\x0d\\n&lt;b&gt;\\x01\\xff</div></th>"),
             std::string(
                 "title=\"/p&lt;a&gt;&quot;&amp;&#39;\\n.xml:3&#10;/n.xml:7 (line in the "
                 "decoded text)\"><div class=\"v\">&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;"
                 "&amp;amp;&#39;&quot;\\xff\\xfe\\x7f,\\n</div></td>"),
             std::string(
                 "A&lt;&amp;&quot;&#39;&gt;,\\xff<span class=\"detail\">N\\x0d1 : -</span>"),
             std::string("network name id: Net&quot;&lt;"),
             std::string("<td class=\"start empty\" title=\"\">empty</td>"),
             std::string("<td class=\"other absent\" title=\"no entry\">absent</td>"),
         }) {
        EXPECT_NE(html.find(part), std::string::npos) << part;
    }
}

}  // namespace
