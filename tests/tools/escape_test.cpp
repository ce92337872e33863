/*
 * Checks the functions of output/escape.h against tables of byte strings and expected results.
 * EscapeText and JsonString are given many of the same broken sequences because they treat them
 * differently: one spells the byte out, the other replaces it. Utf8SequenceLength answers 0 where
 * no valid sequence starts.
 */
#include "output/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace ovel::tools {
namespace {

using namespace std::string_literals;

// The texts are std::string so that a literal with the s suffix can carry a zero byte; as a char
// pointer, "a\0b" would end after the a.
struct EscapeCase {
    std::string bytes;
    std::string expected;
    const char* why;
};

TEST(EscapeText, OneLineAndEveryByteVisible) {
    // Some literals are split before an e because a hex escape takes in every hex digit that
    // follows, and e is one.
    const EscapeCase kCases[] = {
        {"", "", "empty stays empty"},
        {"Morning Bells", "Morning Bells", "printable ASCII as is"},
        {"a\nb", "a\\nb", "newline"},
        {"a\tb", "a\\tb", "tab"},
        {"C:\\dir", "C:\\\\dir", "backslash doubled, so \\x in a value cannot pass for an escape"},
        {"a\rb", "a\\x0db", "carriage return is just another control byte"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "control bytes and DEL"},
        {"a\0b"s, "a\\x00b", "zero byte"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         "two-byte UTF-8 kept"},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80", "3 and 4 bytes kept"},
        {"\xff", "\\xff", "never valid in UTF-8"},
        {"\x80", "\\x80", "continuation byte without a lead"},
        {"ab\xc3", "ab\\xc3", "sequence cut short at the end"},
        {"\xc3(", "\\xc3(", "lead byte followed by a non-continuation"},
        {"\xc0\xaf", "\\xc0\\xaf", "overlong form of '/'"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", "overlong three-byte form"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "UTF-16 surrogate"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "above U+10FFFF"},
        {"k=v", "k=v", "'=' kept in values"},
    };
    for (const EscapeCase& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(EscapeText(c.bytes), c.expected);
    }
}

TEST(EscapeText, EqualsEscapedInKeysOnly) {
    EXPECT_EQ(EscapeText("Tag,a=b", true), "Tag,a\\x3db");
    EXPECT_EQ(EscapeText("Tag,a=b", false), "Tag,a=b");
}

// An invalid byte is lost here, since a JSON string has no escape for a raw byte: the three bytes
// of a surrogate give three U+FFFD.
TEST(JsonString, AlwaysValidJson) {
    const EscapeCase kCases[] = {
        {"", "\"\"", "empty string"},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "quotes"},
        {"C:\\dir", "\"C:\\\\dir\"", "backslash"},
        {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\"", "the short escapes"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\"", "other control bytes and DEL"},
        {"a\0b"s, "\"a\\u0000b\"", "zero byte"},
        {"a/b", "\"a/b\"", "slash needs no escape"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xf0\x9f\x98\x80",
         "\"Gr\xc3\xbc\xc3\x9f"
         "e \xf0\x9f\x98\x80\"",
         "UTF-8 kept"},
        {"\xff", "\"\\ufffd\"", "invalid byte becomes U+FFFD"},
        {"ab\xc3", "\"ab\\ufffd\"", "cut-short sequence"},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "surrogate: each byte replaced"},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\"", "overlong form"},
    };
    for (const EscapeCase& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(JsonString(c.bytes), c.expected);
    }
}

TEST(Utf8SequenceLength, BoundariesOfEachForm) {
    struct LengthCase {
        std::string bytes;
        size_t expected;
    };
    // The cases sit on both sides of each limit. c2 80 is U+0080, the first code point to need two
    // bytes, while c1 bf would spell U+007F, which fits in one. ed 9f bf and ee 80 80 enclose the
    // surrogates, and f4 8f bf bf is U+10FFFF, the last code point.
    const LengthCase kCases[] = {
        {"", 0},
        {"A", 1},
        {"\x7f", 1},
        {"\xc2\x80", 2},
        {"\xc1\xbf", 0},
        {"\xdf\xbf", 2},
        {"\xe0\xa0\x80", 3},
        {"\xe0\x9f\xbf", 0},
        {"\xed\x9f\xbf", 3},
        {"\xee\x80\x80", 3},
        {"\xf0\x90\x80\x80", 4},
        {"\xf0\x8f\xbf\xbf", 0},
        {"\xf4\x8f\xbf\xbf", 4},
        {"\xf5\x80\x80\x80", 0},
        {"\xe2\x82", 0},
    };
    for (const LengthCase& c : kCases) {
        EXPECT_EQ(Utf8SequenceLength(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace ovel::tools
