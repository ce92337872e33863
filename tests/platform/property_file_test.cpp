/*
 * Checks property file reading at two levels: single lines go straight to ParsePropertyLine, and
 * whole files written to a temporary directory go through ReadPropertyFile. The reader reports to
 * a visitor, here a Collector, which copies what it is given so that a test can compare it once
 * the read has returned. Content is judged by the collected pairs and skipped line numbers, and
 * failure to read by the returned status.
 */
#include "platform/property_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/device_tree.h"

namespace {

using ovel::platform::ParsePropertyLine;
using ovel::platform::PropertyFileStatus;
using ovel::platform::PropertyLineKind;
using ovel::testing::TempDir;

// Rows end in LF, CR LF or nothing, since a line may arrive with or without its line end. Blanks
// are trimmed around a plain value but kept inside a dump's brackets, so "[k]: [ a ]" gives " a ".
TEST(PropertyLine, BothFormsAndEveryReasonToSkip) {
    const std::string longest(91, 'v');
    const struct {
        std::string line;
        PropertyLineKind kind;
        std::string key;
        std::string value;
        // Names the row when a check fails; it is not compared with the parser's own reason.
        const char* why;
    } kCases[] = {
        {"ro.a=1\n", PropertyLineKind::kProperty, "ro.a", "1", "build.prop form"},
        {"  ro.a = x y \r\n", PropertyLineKind::kProperty, "ro.a", "x y", "blanks trimmed, CR LF"},
        {"ro.a=b=c", PropertyLineKind::kProperty, "ro.a", "b=c", "the first '=' ends the key"},
        {"ro.a=", PropertyLineKind::kProperty, "ro.a", "", "empty value: unset"},
        {"[ro.csc.sales_code]: [EXM]\n", PropertyLineKind::kProperty, "ro.csc.sales_code", "EXM",
         "property service dump form"},
        {"[k]: [ a ]", PropertyLineKind::kProperty, "k", " a ", "dump value kept exactly"},
        {"[k]: [[x]]", PropertyLineKind::kProperty, "k", "[x]", "brackets inside a dump value"},
        {"[k]: []", PropertyLineKind::kProperty, "k", "", "empty dump value"},
        {"ro.a=" + longest, PropertyLineKind::kProperty, "ro.a", longest, "91 bytes fit"},
        {"", PropertyLineKind::kNothing, "", "", "blank"},
        {"  # ro.a=1", PropertyLineKind::kNothing, "", "", "comment"},
        {"ro.a=" + longest + "v", PropertyLineKind::kSkipped, "", "", "92 bytes do not"},
        {"[k]: [" + longest + "v]", PropertyLineKind::kSkipped, "", "", "nor in a dump"},
        {"import /vendor/build.prop", PropertyLineKind::kSkipped, "", "", "no '='"},
        {"=1", PropertyLineKind::kSkipped, "", "", "empty key"},
        {"ro a=1", PropertyLineKind::kSkipped, "", "", "blank inside the key"},
        {"[k]: [first line of two", PropertyLineKind::kSkipped, "", "", "dump value cut"},
        {"[k] [v]", PropertyLineKind::kSkipped, "", "", "no ':'"},
        {"[k: [v]", PropertyLineKind::kSkipped, "", "", "no ']' after the key"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const auto parsed = ParsePropertyLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.key, c.key);
        EXPECT_EQ(parsed.value, c.value);
        // The reason must be a non-null string for each kind, because it is dereferenced here; it
        // is empty unless the line was skipped.
        EXPECT_EQ(*parsed.reason != '\0', c.kind == PropertyLineKind::kSkipped) << parsed.reason;
    }
}

class Collector : public ovel::platform::PropertyFileVisitor {
  public:
    void Property(std::string_view key, std::string_view value) override {
        // Builds strings from the views, so the pairs stay valid whatever becomes of the reader's
        // buffer.
        properties.emplace_back(key, value);
    }
    void Skipped(size_t line_number, const char* /*reason*/) override {
        skipped.push_back(line_number);
    }
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<size_t> skipped;
};

TEST(PropertyFile, VisitsEveryLineAndRefusesWhatIsNoRegularFile) {
    TempDir files;
    // The last line has no line end.
    files.Write("props",
                "# device\na=1\nnot a property\n[b]: [2]\nc=" + std::string(92, 'x') + "\nd=4");
    Collector collector;
    EXPECT_TRUE(ovel::platform::ReadPropertyFile(files.Join("props").c_str(), collector).ok());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", "2"}, {"d", "4"}};
    EXPECT_EQ(collector.properties, expected);
    EXPECT_EQ(collector.skipped, (std::vector<size_t>{3, 5}));

    files.MakeDirectory("dir");
    ASSERT_EQ(mkfifo(files.Join("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        PropertyFileStatus status;
    } kRefused[] = {
        {files.Join("dir"), PropertyFileStatus::kNotRegular},
        // Refused without waiting for a writer.
        {files.Join("fifo"), PropertyFileStatus::kNotRegular},
        {files.Join("missing"), PropertyFileStatus::kCannotOpen},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.path);
        Collector none;
        EXPECT_EQ(ovel::platform::ReadPropertyFile(c.path.c_str(), none).status, c.status);
        // A refused path must also leave the visitor without properties.
        EXPECT_TRUE(none.properties.empty());
    }
}

// The file is read in blocks: lines that cross a block's end, or span blocks, come whole, and
// each in its place; so does a last line without a line end that ends where a block does.
TEST(PropertyFile, LinesAcrossTheReadsComeWhole) {
    constexpr size_t kBlock = 4096;
    TempDir files;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; text.size() < 3 * kBlock; ++i) {
        const std::string key = "k" + std::to_string(i);
        // Lengths stay within 0 to 89, below the 91-byte limit, so no line is skipped for its
        // size. The first, "k0=", has an empty value and is still visited.
        const std::string value(static_cast<size_t>(i % 90), static_cast<char>('a' + i % 26));
        text += key + "=" + value + (i % 7 == 0 ? "\r\n" : "\n");
        expected.emplace_back(key, value);
        // At 9002 bytes with its '#' and line end, this covers at least one whole block wherever
        // it starts.
        if (i == 40) text += "#" + std::string(9000, 'c') + "\n";  // a comment over two blocks
    }
    const std::string last = "last=1";
    // The 2 stands for the '#' and the line end. The loop leaves 12314 bytes, so the filler is
    // 16384 - 12314 - 6 - 2 = 4062 bytes and "last=1" ends exactly at 16384.
    text += "#" + std::string(4 * kBlock - text.size() - last.size() - 2, 'c') + "\n" + last;
    ASSERT_EQ(text.size(), 4 * kBlock);
    expected.emplace_back("last", "1");
    files.Write("props", text);
    Collector collector;
    EXPECT_TRUE(ovel::platform::ReadPropertyFile(files.Join("props").c_str(), collector).ok());
    // Comparing the vectors checks order as well as content, so a lost, split or repeated line
    // shows.
    EXPECT_EQ(collector.properties, expected);
    // A long comment broken at a block's end would show here, its remainder being a line without
    // '='.
    EXPECT_TRUE(collector.skipped.empty());
}

}  // namespace
