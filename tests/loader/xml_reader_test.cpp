#include "loader/xml_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/encoded_container.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/file_reads.h"
#include "support/instrumentation.h"
#include "support/memory_stream.h"

namespace {

using ovel::loader::ReadFeatureFile;
using ovel::loader::ReadFeatureStream;
using ovel::loader::ReadStatus;
using ovel::testing::DeviceTree;

// The newline closes the first line, which is the part that decides between plain and encoded.
// With it the declaration is 39 bytes long, and the helpers below subtract that length when they
// pad a document.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Taken from the loader, so the rows built around a block boundary move along if the chunk size
// changes.
constexpr size_t kChunk = ovel::loader::kReadChunkSize;

// A document with a declaration and the root element F around `body`.
std::string Doc(const std::string& body) { return kDeclaration + ("<F>" + body + "</F>"); }

// A document of exactly `size` bytes holding one entry V = "x"; a comment fills it up.
std::string SizedDoc(size_t size, bool closed = true) {
    // The fill is what remains of `size` after head (54 bytes) and tail (7 bytes closed, 3
    // unclosed), so 1024 closed bytes take 963 letters. A size below head plus tail would wrap the
    // unsigned subtraction round to a huge count.
    const std::string head = std::string(kDeclaration) + "<F><V>x</V><!--";
    // The comment is ended in both forms; an unclosed document lacks just the root's end tag, so V
    // is complete by the time the error shows.
    const std::string tail = closed ? "--></F>" : "-->";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// A document in which `piece` starts `before` bytes ahead of the byte offset `boundary`, so that
// in a plain file it crosses from one read chunk into the next.
std::string Straddle(size_t boundary, size_t before, const std::string& piece) {
    const std::string head = std::string(kDeclaration) + "<F><!--";
    const std::string close = "-->";
    // Places `piece` at offset boundary - before: head is 46 bytes and close is 3, so boundary
    // 1024 with before 4 needs 971 letters and the piece starts at 1020. The boundary must be at
    // least before + 49, or the subtraction wraps. The letters contain no "--", which would be
    // illegal inside an XML comment.
    const size_t fill = boundary - before - head.size() - close.size();
    return head + std::string(fill, 'p') + close + piece + "</F>";
}

enum class Shape { kPlain, kEncoded };

const char* ToString(Shape shape) { return shape == Shape::kPlain ? "Plain" : "Encoded"; }
// GoogleTest finds this by its name and argument type and uses it to show the parameter in its
// output.
void PrintTo(Shape shape, std::ostream* out) { *out << ToString(shape); }
// Supplies the last part of each parameterised test's name. GoogleTest accepts only letters,
// digits and underscores there, and the names must differ between parameters.
std::string ShapeName(const ::testing::TestParamInfo<Shape>& info) { return ToString(info.param); }

// A fresh device tree per test, and an object to call the loaders on. Its own tables stay empty
// (the tree holds no feature files when it is built) and play no part: loads go to table_.
class ReaderTest : public ::testing::Test {
  protected:
    // The constructor body runs after device_, loader_ and table_ have been built, and the
    // destructor body runs before they are destroyed, so both resets happen while the members
    // exist.
    ReaderTest() { ovel::testing::ResetProcessState(); }
    ~ReaderTest() override { ovel::testing::ResetProcessState(); }

    // Takes the same text for both shapes, which lets one row of expectations serve plain and
    // encoded files alike.
    void Write(const char* path, const std::string& text, Shape shape) {
        if (shape == Shape::kPlain) {
            device_.Write(path, text);
        } else {
            device_.WriteEncoded(path, text);
        }
    }

    // The public loader with device paths; null stays null.
    int Load(const char* primary, const char* fallback) {
        // The loader takes non-const char pointers, hence the writable copies, which live until
        // the call returns. Null and "" reach the loader as different arguments. table_ is not
        // cleared here, so successive calls add up.
        std::string primary_copy = primary != nullptr ? primary : "";
        std::string fallback_copy = fallback != nullptr ? fallback : "";
        return loader_._loadFeature(primary != nullptr ? primary_copy.data() : nullptr,
                                    fallback != nullptr ? fallback_copy.data() : nullptr, &table_);
    }

    int LoadM(const char* path) {
        std::string copy = path != nullptr ? path : "";
        return loader_._loadFeatureM(path != nullptr ? copy.data() : nullptr, &table_);
    }

    // Members are built in this order and destroyed in reverse: the device tree has to exist,
    // still empty, when loader_ is constructed, and it outlives loader_.
    DeviceTree device_;
    OvelNativeFeature loader_;
    OvelFeatureTable table_;
};

// ---------------------------------------------------------------------------------------------
// Rules that hold whatever the file's shape: each row is loaded from a plain and an encoded file.

struct DocumentCase {
    const char* why;
    std::string document;
    int result;
    OvelFeatureTable table;
};

// Expected keys are the element name, plus a comma and the last attribute's value if there is one.
// In the Group row the parent gives "Group,5", its first Item has no attribute and inherits 5 as
// "Item,5", and the second Item is plain "Item". The white space before the first Item is Group's
// text; the white space after a child is dropped.
std::vector<DocumentCase> DocumentCases() {
    // Each document must begin with kDeclaration, because a plain file without it would be taken
    // for an encoded one. Attribute values are expected after XML normalisation: a literal tab
    // turns into a space, so " a\tb " gives the key "N, a b ", while the reference &#10; stays a
    // line feed.
    std::vector<DocumentCase> cases = {
        {"worked example",
         std::string(kDeclaration) +
             "<Settings>\n    <ShowClock>TRUE</ShowClock>\n    <Limit id=\"4\" net=\"7\">30</Limit>"
             "\n    <Limit>10</Limit>\n    <Greeting>black &amp; white</Greeting><Empty></Empty>"
             "\n</Settings>",
         0,
         {{"Settings", "\n    "},
          {"ShowClock", "TRUE"},
          {"Limit,7", "30"},
          {"Limit", "10"},
          {"Greeting", "black & white"}}},
        {"first attribute-less child inherits the parent's value, later ones do not",
         std::string(kDeclaration) +
             "<Group id=\"5\">\n    <Item>A</Item>\n    <Item>B</Item>\n</Group>",
         0,
         {{"Group,5", "\n    "}, {"Item,5", "A"}, {"Item", "B"}}},
        {"elements without text give no entry; white space is text",
         Doc("<A/><B></B><C> \t</C><D>\n</D>"),
         0,
         {{"C", " \t"}, {"D", "\n"}}},
        {"only the last attribute counts",
         Doc("<A x=\"1\" y=\"2\" z=\"3\">t</A>"),
         0,
         {{"A,3", "t"}}},
        {"an empty last attribute gives the bare name",
         Doc("<A x=\"1\" y=\"\">t</A>"),
         0,
         {{"A", "t"}}},
        {"an empty last attribute also drops the inherited value",
         Doc("<P id=\"5\"><C a=\"\">t</C></P>"),
         0,
         {{"C", "t"}}},
        {"the attribute's name plays no part",
         Doc("<N a=\"1\">x</N><N b=\"1\">y</N>"),
         0,
         {{"N,1", "xy"}}},
        {"attribute values as the parser delivers them, nothing escaped",
         Doc("<N v=\" a\tb \">1</N><N v=\"x&amp;y\">2</N><N v=\"1,2\">3</N><N v=\"a&#10;b\">4</N>"),
         0,
         {{"N, a b ", "1"}, {"N,x&y", "2"}, {"N,1,2", "3"}, {"N,a\nb", "4"}}},
        {"names keep their prefix and their case",
         Doc("<x:T xmlns:x=\"u\">1</x:T><a>2</a><A>3</A>"),
         0,
         {{"x:T,u", "1"}, {"a", "2"}, {"A", "3"}}},
        {"mixed content: text after a child is dropped",
         Doc("<M>before<C>c</C>after</M>"),
         0,
         {{"M", "before"}, {"C", "c"}}},
        {"a key met again gets its text appended",
         Doc("<R>3</R><R>5</R><S k=\"1\">a</S><S k=\"1\">b</S>"),
         0,
         {{"R", "35"}, {"S,1", "ab"}}},
        {"comments and processing instructions split text but add nothing",
         Doc("<!--c--><A>a<!--c-->b<?pi x?>c</A>"),
         0,
         {{"A", "abc"}}},
        {"CDATA is stored like other text",
         Doc("<A>x<![CDATA[<y> & z]]>w</A>"),
         0,
         {{"A", "x<y> & zw"}}},
        {"references and UTF-8 text",
         Doc("<A>&lt;&#65;&#x20AC;\xc3\xa9&gt;</A>"),
         0,
         {{"A", "<A\xe2\x82\xac\xc3\xa9>"}}},
        {"text crossing the first block boundary",
         Straddle(kChunk, 5, "<T id=\"9\">abcdefghij</T>"),
         0,
         {{"T,9", "abcdefghij"}}},
        {"text crossing the second block boundary",
         Straddle(2 * kChunk, 3, "<T>abcdefghij</T>"),
         0,
         {{"T", "abcdefghij"}}},
        {"a reference split by a block boundary",
         Straddle(kChunk, 2, "<T>&amp;</T>"),
         0,
         {{"T", "&"}}},
        {"a start tag split by a block boundary",
         Straddle(kChunk, 4, "<Straddle n=\"1\">v</Straddle>"),
         0,
         {{"Straddle,1", "v"}}},
        {"a value over several blocks",
         Doc("<L>" + std::string(3000, 'v') + "</L>"),
         0,
         {{"L", std::string(3000, 'v')}}},
        {"mismatched end tag keeps the entries before it",
         Doc("<A>1</A><B>2</C>"),
         -1,
         {{"A", "1"}, {"B", "2"}}},
        {"unclosed root keeps what was read",
         std::string(kDeclaration) + "<F><A>1</A><B>",
         -1,
         {{"A", "1"}}},
        {"a declaration without any element", kDeclaration, -1, {}},
        {"junk after the root element", Doc("<A>1</A>") + "junk", -1, {{"A", "1"}}},
        {"undefined entity", Doc("<A>1</A><B>&nope;</B>"), -1, {{"A", "1"}}},
        {"an error past the first block keeps the entries of the first",
         Straddle(kChunk + 400, 0, "<A>1</A><B>2</B></Wrong>"),
         -1,
         {{"A", "1"}, {"B", "2"}}},
        {"unclosed document of exactly 1024 bytes", SizedDoc(kChunk, false), -1, {{"V", "x"}}},
    };
    // One byte less than, exactly at and one byte more than one and two chunks, so that the last
    // chunk is nearly full, exactly full, or holds a single byte.
    for (size_t size :
         {kChunk - 1, kChunk, kChunk + 1, 2 * kChunk - 1, 2 * kChunk, 2 * kChunk + 1}) {
        // These rows share one label; the byte count that the tests add to their trace tells them
        // apart.
        cases.push_back({"document of a block-relevant size", SizedDoc(size), 0, {{"V", "x"}}});
    }
    return cases;
}

// Each TEST_P of this class runs once per shape, with GetParam() giving the shape to write.
class ReaderShapes : public ReaderTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(ReaderShapes, BuildsKeysAndValues) {
    for (const DocumentCase& c : DocumentCases()) {
        SCOPED_TRACE(std::string(c.why) + " (" + std::to_string(c.document.size()) + " bytes)");
        // The rows reuse one path and one table. Loading appends, so without this a key such as
        // "A" would carry text over from earlier rows.
        table_.clear();
        Write("/f.xml", c.document, GetParam());
        // EXPECT rather than ASSERT, so that a failing row does not keep the later rows from
        // running.
        EXPECT_EQ(Load("/f.xml", nullptr), c.result);
        EXPECT_EQ(table_, c.table);
    }
}

// The same rows from a stream given in pieces of other sizes than the reader's chunks, so that
// the rows that straddle a block boundary cross one.
TEST_F(ReaderTest, BuildsKeysAndValuesFromAStream) {
    for (const DocumentCase& c : DocumentCases()) {
        SCOPED_TRACE(std::string(c.why) + " (" + std::to_string(c.document.size()) + " bytes)");
        // The result must not depend on the piece size given to the stream, so each document goes
        // through all three with the same expectations.
        for (const size_t piece : {size_t{1}, size_t{700}, size_t{4096}}) {
            SCOPED_TRACE(piece);
            table_.clear();
            FILE* stream = ovel::testing::OpenMemoryStream(c.document, piece, size_t(-1));
            // ASSERT leaves the test here, since reading from or closing a null stream would be
            // undefined.
            ASSERT_NE(stream, nullptr);
            const ovel::loader::ReadResult result = ReadFeatureStream(stream, &table_);
            // The caller owns the stream: ReadFeatureStream has to leave it open, or it would be
            // closed twice.
            std::fclose(stream);
            // Folds the detailed result into the 0 or -1 of the public loader, so the same rows
            // fit both interfaces.
            EXPECT_EQ(result.ok() ? 0 : -1, c.result);
            EXPECT_EQ(table_, c.table);
        }
    }
}

// There is no clear between the loads: R grows from "3" to "35" and "K,1" from "x" to "xy", while
// New is simply added. The loads are asserted because the table means little if one of them
// failed.
TEST_P(ReaderShapes, AppendsAcrossFilesIntoOneTable) {
    Write("/a.xml", Doc("<R>3</R><K n=\"1\">x</K>"), GetParam());
    Write("/b.xml", Doc("<R>5</R><K n=\"1\">y</K><New>z</New>"), GetParam());
    ASSERT_EQ(Load("/a.xml", nullptr), 0);
    ASSERT_EQ(Load("/b.xml", nullptr), 0);
    EXPECT_EQ(table_, (OvelFeatureTable{{"R", "35"}, {"K,1", "xy"}, {"New", "z"}}));
}

TEST_P(ReaderShapes, EachLoadStartsWithoutAnElement) {
    // The first load stops inside an element with an attribute; the second must not inherit it.
    Write("/a.xml", std::string(kDeclaration) + "<A id=\"1\">", GetParam());
    Write("/b.xml", std::string(kDeclaration) + "<B>x</B>", GetParam());
    // A has no text, so the failed load leaves no entry behind. If its attribute carried over into
    // the next load, B would be stored as "B,1" instead of "B".
    EXPECT_EQ(Load("/a.xml", nullptr), -1);
    EXPECT_EQ(Load("/b.xml", nullptr), 0);
    EXPECT_EQ(table_, (OvelFeatureTable{{"B", "x"}}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReaderShapes, ::testing::Values(Shape::kPlain, Shape::kEncoded),
                         ShapeName);

// Loading a file a second time appends its text again, whatever shape came in between: "3", "5",
// "3" gives "353".
TEST_F(ReaderTest, PlainAndEncodedFilesAppendToEachOther) {
    Write("/a.xml", Doc("<R>3</R>"), Shape::kPlain);
    Write("/b.xml", Doc("<R>5</R>"), Shape::kEncoded);
    ASSERT_EQ(Load("/a.xml", nullptr), 0);
    ASSERT_EQ(Load("/b.xml", nullptr), 0);
    ASSERT_EQ(Load("/a.xml", nullptr), 0);
    EXPECT_EQ(table_, (OvelFeatureTable{{"R", "353"}}));
}

// ---------------------------------------------------------------------------------------------
// Which path is read.

enum class FileKind {
    kNull,
    kEmptyPath,
    // A path is handed over but no file is written, unlike kEmpty, where a file of zero bytes
    // exists and can be opened.
    kMissing,
    kGood,
    kOther,
    kMalformed,
    kCorruptEncoded,
    kEmpty
};

struct PathCase {
    const char* why;
    // Both kinds are turned into paths by Prepare just before the load.
    FileKind primary;
    FileKind fallback;
    int result;
    OvelFeatureTable table;  // besides the entry Keep = "1" that was there before
};

class ReaderPaths : public ReaderTest {
  protected:
    // The device path for `kind`, written into the tree; null for kNull.
    const char* Prepare(FileKind kind, const char* path) {
        // Covers every FileKind without a default label, so a compiler can warn when a new kind is
        // not handled; the return after the switch serves values outside the enum.
        switch (kind) {
            case FileKind::kNull:
                return nullptr;
            case FileKind::kEmptyPath:
                return "";
            case FileKind::kMissing:
                // Relies on the tree not holding this path, which is why the tests remove /system
                // after each row.
                return path;
            case FileKind::kGood:
                device_.Write(path, Doc("<Good>1</Good>"));
                return path;
            case FileKind::kOther:
                // Written encoded, while kGood is plain, so the path rows also cover a fallback
                // whose shape differs from the primary's.
                device_.WriteEncoded(path, Doc("<Other>2</Other>"));
                return path;
            case FileKind::kMalformed:
                // Before is complete when the wrong end tag stops the parser, so its entry stays;
                // Broken has no text and leaves none.
                device_.Write(path, Doc("<Before>3</Before><Broken></Wrong>"));
                return path;
            case FileKind::kCorruptEncoded:
                // Without "<?xml" at its start this counts as an encoded file and then fails to
                // decode. The file did open, so the fallback must not be tried.
                device_.Write(path, "not a feature file at all");
                return path;
            case FileKind::kEmpty:
                device_.Write(path, "");
                return path;
        }
        return nullptr;
    }
};

TEST_F(ReaderPaths, FallbackOnlyWhenThePrimaryCannotBeOpened) {
    using K = FileKind;
    // clang-format off
    const PathCase kCases[] = {
        {"primary read, fallback ignored",    K::kGood,           K::kOther,     0, {{"Good", "1"}}},
        {"primary only",                      K::kGood,           K::kNull,      0, {{"Good", "1"}}},
        {"missing fallback does not matter",  K::kGood,           K::kMissing,   0, {{"Good", "1"}}},
        {"null primary: fallback read",       K::kNull,           K::kOther,     0, {{"Other", "2"}}},
        {"missing primary: fallback read",    K::kMissing,        K::kOther,     0, {{"Other", "2"}}},
        {"empty primary path: fallback read", K::kEmptyPath,      K::kOther,     0, {{"Other", "2"}}},
        {"malformed primary: its first entries kept, fallback not tried",
                                              K::kMalformed,      K::kOther,    -1, {{"Before", "3"}}},
        {"undecodable primary: fallback not tried",
                                              K::kCorruptEncoded, K::kOther,    -1, {}},
        {"empty file: fallback not tried",    K::kEmpty,          K::kGood,     -1, {}},
        {"malformed fallback",                K::kNull,           K::kMalformed, -1, {{"Before", "3"}}},
        {"both null",                         K::kNull,           K::kNull,     -1, {}},
        {"neither openable",                  K::kMissing,        K::kMissing,  -1, {}},
        {"null and empty path",               K::kNull,           K::kEmptyPath, -1, {}},
    };
    // clang-format on
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.why);
        // An entry from before the load shows that the loader neither clears nor replaces the
        // table, on success or on failure.
        table_ = {{"Keep", "1"}};
        const char* primary = Prepare(c.primary, "/system/csc/primary.xml");
        const char* fallback = Prepare(c.fallback, "/system/csc/fallback.xml");
        EXPECT_EQ(Load(primary, fallback), c.result);
        OvelFeatureTable expected = c.table;
        // emplace leaves an existing key unchanged, so a row must not use Keep as a key of its
        // own.
        expected.emplace("Keep", "1");
        EXPECT_EQ(table_, expected);
        // Otherwise files would leak into later rows: the first row writes a good primary, and the
        // "missing primary" row would then open it and give Good instead of Other.
        device_.Remove("/system");
    }
}

TEST_F(ReaderPaths, SlotTwoLoaderHasNoFallback) {
    const PathCase kCases[] = {
        {"readable", FileKind::kGood, FileKind::kNull, 0, {{"Good", "1"}}},
        {"encoded", FileKind::kOther, FileKind::kNull, 0, {{"Other", "2"}}},
        {"null", FileKind::kNull, FileKind::kNull, -1, {}},
        {"missing", FileKind::kMissing, FileKind::kNull, -1, {}},
        {"malformed", FileKind::kMalformed, FileKind::kNull, -1, {{"Before", "3"}}},
    };
    // PathCase is reused for its layout; only the primary is prepared here, and the fallback
    // column stays kNull.
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.why);
        table_ = {{"Keep", "1"}};
        EXPECT_EQ(LoadM(Prepare(c.primary, "/system/csc/slot2.xml")), c.result);
        OvelFeatureTable expected = c.table;
        expected.emplace("Keep", "1");
        EXPECT_EQ(table_, expected);
        device_.Remove("/system");
    }
}

TEST_F(ReaderPaths, PathsAreResolvedUnderTheDeviceRoot) {
    device_.Write("/system/csc/feature.xml", Doc("<Good>1</Good>"));
    // Calls the reader directly because the public loader returns just a number and cannot tell
    // which path was opened.
    const ovel::loader::ReadResult read =
        ReadFeatureFile("/system/csc/missing.xml", "/system/csc/feature.xml", &table_);
    EXPECT_TRUE(read.ok());
    // The path reported is the device path as the caller gave it, without the location of the test
    // tree, and it is the fallback's because the primary is missing.
    EXPECT_STREQ(read.opened_path, "/system/csc/feature.xml");
    EXPECT_EQ(table_, (OvelFeatureTable{{"Good", "1"}}));
}

TEST_F(ReaderTest, NullTableIsRefused) {
    // The file is readable and well formed, so the -1 can only come from the null table and not
    // from a failed open.
    device_.Write("/f.xml", Doc("<A>1</A>"));
    char path[] = "/f.xml";
    EXPECT_EQ(loader_._loadFeature(path, nullptr, nullptr), -1);
    EXPECT_EQ(loader_._loadFeatureM(path, nullptr), -1);
}

// ---------------------------------------------------------------------------------------------
// The first-line check: "<?xml" must appear within the first 15 bytes, before the first line end.

struct FirstLineCase {
    const char* why;
    std::string content;
    // How the reader must classify the content, not how it was written: each row goes into the
    // tree byte for byte.
    bool encoded;
    int result;
    OvelFeatureTable table;
};

// Widens ASCII to two bytes per character by adding a zero byte; other characters would come out
// wrong. Only the little-endian form gets a byte-order mark. Either way zero bytes separate the
// letters, so "<?xml" does not occur as five adjacent bytes.
std::string Utf16(const std::string& ascii, bool little_endian) {
    std::string out = little_endian ? "\xff\xfe" : "";
    for (char c : ascii) {
        // The braces build a string of these two characters; parentheses would select the
        // constructor that takes a count and a fill character.
        out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

TEST_F(ReaderTest, FirstLineDecidesPlainOrEncoded) {
    const std::string doc = Doc("<A>1</A>");
    // The limit is worked out in two rows: "<F>1234567" is 10 bytes, so "<?xml" fills bytes 11 to
    // 15 and just fits, while one more digit pushes its last letter to byte 16. These rows use
    // xml-stylesheet because that instruction is legal inside an element, where a declaration
    // would be an error.
    const FirstLineCase kCases[] = {
        {"declaration first", doc, false, 0, {{"A", "1"}}},
        {"declaration and root on one long line",
         "<?xml version=\"1.0\"?><F><A>1</A></F>",
         false,
         0,
         {{"A", "1"}}},
        {"byte-order mark, then the declaration", "\xef\xbb\xbf" + doc, false, 0, {{"A", "1"}}},
        {"'<?xml' at the 11th byte",
         "<F>1234567<?xml-stylesheet href=\"s\"?></F>",
         false,
         0,
         {{"F", "1234567"}}},
        {"'<?xml' at the 12th byte", "<F>12345678<?xml-stylesheet href=\"s\"?></F>", true, -1, {}},
        {"'<?xml' only on the second line", "<F>\n<?xml-stylesheet href=\"s\"?></F>", true, -1, {}},
        {"empty first line", "\n" + doc, true, -1, {}},
        {"no declaration", "<F><A>1</A></F>", true, -1, {}},
        {"upper case is not a declaration", "<?XML version=\"1.0\"?><F/>", true, -1, {}},
        {"a zero byte ahead of '<?xml'", std::string("\0", 1) + doc, true, -1, {}},
        {"UTF-16 with byte-order mark", Utf16(doc, true), true, -1, {}},
        {"UTF-16 big-endian", Utf16(doc, false), true, -1, {}},
        {"empty file", "", true, -1, {}},
    };
    for (const FirstLineCase& c : kCases) {
        SCOPED_TRACE(c.why);
        device_.Write("/f.xml", c.content);
        table_.clear();
        // Read once through the inner function for the encoded flag, which the public loader does
        // not return.
        EXPECT_EQ(ReadFeatureFile("/f.xml", nullptr, &table_).encoded, c.encoded);
        // The second load would otherwise append to the first, giving "11" for A where "1" is
        // expected.
        table_.clear();
        EXPECT_EQ(Load("/f.xml", nullptr), c.result);
        EXPECT_EQ(table_, c.table);
    }
}

// The first line is checked where the file starts, and the chunks are read from there again with
// nothing of the check's bytes kept: a file rewritten in place between the two is read as it now
// is, whole, and a file whose reads fail after the check gives nothing of what the check read.
TEST_F(ReaderTest, ReadsAfterTheFirstLineCheckSeeTheFileAsItIsThen) {
    // Longer than a buffer of the C library's streams (4 KiB), so that bytes such a buffer kept
    // from the check would run into the file's new bytes.
    std::string old_body;
    std::string new_body;
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i);
        old_body += "<Old" + n + ">o</Old" + n + ">\n";
        new_body += "<New" + n + " id=\"" + n + "\">n</New" + n + ">\n";
    }
    device_.Write("/new.xml", Doc(new_body));
    ASSERT_EQ(Load("/new.xml", nullptr), 0);
    const OvelFeatureTable rewritten_entries = table_;
    const std::string path = device_.Join("/f.xml");

    struct Case {
        const char* why;
        int read_error;  // what the reads after the check fail with; 0 for none
        int result;
        OvelFeatureTable table;
    };
    const Case kCases[] = {
        {"rewritten", 0, 0, rewritten_entries},
        {"failing", EIO, -1, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        device_.Write("/f.xml", Doc(old_body));
        bool checked = false;
        ovel::testing::WatchReads(path, [&](const ovel::testing::FileRead& read) {
            // The check reads at most a line of 15 bytes; a chunk read follows it.
            if (read.size < kChunk) return 0;
            if (!checked && c.read_error == 0) device_.Write("/f.xml", Doc(new_body));
            checked = true;
            return c.read_error;
        });
        table_.clear();
        const int result = Load("/f.xml", nullptr);
        ovel::testing::StopWatchingReads();
        ASSERT_TRUE(checked) << "no chunk of the file was read";
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(table_ == c.table) << table_.size() << " entries";
    }
}

// ---------------------------------------------------------------------------------------------
// Behaviour of one shape only.

TEST_F(ReaderTest, PlainFilesHaveNoSizeLimit) {
    // Larger than any decoded text can be: the last read ends many chunks past the one before.
    const size_t big = (5u << 20) + 30000;
    // Big holds 5,272,880 letters, 5 * 2^20 plus 30,000. End follows it to show that parsing goes
    // on to the end of the document after the long value.
    const std::string doc = Doc("<Big>" + std::string(big, 'b') + "</Big><End>1</End>");
    device_.Write("/plain.xml", doc);
    EXPECT_EQ(Load("/plain.xml", nullptr), 0);
    // at() throws when the key is missing, which fails the test; operator[] would quietly insert
    // an empty value.
    EXPECT_EQ(table_.at("Big").size(), big);
    EXPECT_EQ(table_.at("End"), "1");
    table_.clear();
    device_.WriteEncoded("/encoded.xml", doc);
    // The same well-formed text is refused as a whole once encoded: no entry arrives, not even a
    // part of Big.
    EXPECT_EQ(Load("/encoded.xml", nullptr), -1);
    EXPECT_TRUE(table_.empty());
}

TEST_F(ReaderTest, DecodedTextEndsAtItsFirstZeroByte) {
    // The explicit length of 1 is needed because a string built from "\0" alone would be empty.
    // The root is already closed before the zero byte, so the load succeeds only if "<garbage"
    // does not reach the parser.
    const std::string whole = Doc("<A>1</A>") + std::string("\0", 1) + "<garbage";
    const std::string cut =
        std::string(kDeclaration) + "<F><A>1</A><B>2" + std::string("\0", 1) + "</B></F>";
    device_.WriteEncoded("/whole.xml", whole);
    device_.WriteEncoded("/cut.xml", cut);
    EXPECT_EQ(Load("/whole.xml", nullptr), 0);
    EXPECT_EQ(table_, (OvelFeatureTable{{"A", "1"}}));
    table_.clear();
    EXPECT_EQ(Load("/cut.xml", nullptr), -1);  // the document ends inside B
    EXPECT_EQ(table_, (OvelFeatureTable{{"A", "1"}, {"B", "2"}}));
}

TEST_F(ReaderTest, UndecodableFileLeavesTheTableAlone) {
    // The broken rows derive from this valid encoding: one lacks the last byte, the other has one
    // bit of the byte at index 12 flipped with its length unchanged. The text must therefore
    // encode to more than 13 bytes. An encoding of the empty text is refused too, as it holds no
    // root element.
    const std::string encoded = ovel::testing::Encode(Doc("<A>1</A>"));
    const struct {
        const char* why;
        std::string content;
    } kCases[] = {
        {"truncated", encoded.substr(0, encoded.size() - 1)},
        {"one byte changed",
         encoded.substr(0, 12) + static_cast<char>(encoded[12] ^ 0x40) + encoded.substr(13)},
        {"not encoded at all", "<F><A>1</A></F>"},
        {"encoded empty text", ovel::testing::Encode("")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        table_ = {{"Keep", "1"}};
        device_.Write("/f.xml", c.content);
        EXPECT_EQ(Load("/f.xml", nullptr), -1);
        // Comparing the whole table catches both a partial entry added by the failed load and the
        // loss of the one that was there.
        EXPECT_EQ(table_, (OvelFeatureTable{{"Keep", "1"}}));
    }
}

// ---------------------------------------------------------------------------------------------
// Loads short of memory: the process's address space limited (RLIMIT_AS), as a device's memory
// limits a process.

// The process's address space now.
size_t AddressSpace() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Whether `table` holds the first entries of `in_order` (the document's distinct keys with their
// whole values, in document order), the last maybe with a prefix of its value: what a load that
// stopped part-way had stored.
bool HoldsFirstEntries(const OvelFeatureTable& table,
                       const std::vector<std::pair<std::string, std::string>>& in_order) {
    if (table.size() > in_order.size()) return false;
    for (size_t i = 0; i < table.size(); ++i) {
        const auto it = table.find(in_order[i].first);
        if (it == table.end()) return false;
        const bool last = i + 1 == table.size();
        if (last ? in_order[i].second.compare(0, it->second.size(), it->second) != 0
                 : it->second != in_order[i].second) {
            return false;
        }
    }
    return true;
}

// Stepping the limit down 2 MiB at a time, from where both load to where neither does: the load
// into an empty table (which defers and orders the runs) loads the document whole in as little
// room as storing each run as it arrives, to within a step, and where it fails it holds the
// document's first entries. Both documents: one key met again and again, and many distinct keys
// (told apart by an attribute: distinct element names would fill the parser's own tables) in no key
// order.
TEST_F(ReaderTest, ShortOfMemoryALoadFailsOnlyWhereStoringRunByRunFails) {
    if (OVEL_SANITIZED || ovel::testing::UnderValgrind()) {
        GTEST_SKIP()
            << "the sanitizer's and valgrind's allocators reserve address space of their own";
    }
#ifdef OVEL_TEST_UNDER_EMULATOR
    GTEST_SKIP() << "qemu-user reserves the guest's address space itself: a limit tells nothing";
#endif
    std::string same_key, distinct;
    std::vector<std::pair<std::string, std::string>> same_key_order{{"a", ""}}, distinct_order;
    while (same_key.size() < (size_t{6} << 20)) {
        same_key += "<a>0123456789</a>\n";
        same_key_order[0].second += "0123456789";
    }
    for (int i = 0; distinct.size() < (size_t{6} << 20); ++i) {
        const std::string name = std::to_string((i * 7919) % 1000003);
        const std::string text = "value of " + name + " long enough to live on the heap";
        distinct += "<k n=\"" + name + "\">" + text + "</k>\n";
        distinct_order.emplace_back("k," + name, text);
    }
    for (const auto* document : {&same_key, &distinct}) {
        const auto& in_order = document == &same_key ? same_key_order : distinct_order;
        SCOPED_TRACE(document == &same_key ? "one key" : "distinct keys");
        device_.Write("/big.xml", Doc(*document));
        OvelFeatureTable expected;
        for (const auto& [key, value] : in_order) expected[key] = value;
        enum { kLoaded = 0, kFirstEntries = 1, kOtherEntries = 2 };
        constexpr size_t kStep = size_t{2} << 20;
        // In a child of its own, with the address space limited to what the child holds and
        // `room` more: into an empty table, or (`run_by_run`) into one that holds an entry
        // already, where each run is stored as it arrives.
        const auto load_in_child = [&](size_t room, bool run_by_run) {
            const ovel::testing::ChildOutcome outcome = ovel::testing::RunInChild(60, [&] {
                OvelFeatureTable table;
                if (run_by_run) table["~"] = "";
                rlimit limit{};
                getrlimit(RLIMIT_AS, &limit);
                limit.rlim_cur = AddressSpace() + room;
                if (setrlimit(RLIMIT_AS, &limit) != 0) return 9;
                const ovel::loader::ReadResult result =
                    ReadFeatureFile("/big.xml", nullptr, &table);
                table.erase("~");
                if (result.ok() && table == expected) return int{kLoaded};
                return HoldsFirstEntries(table, in_order) ? int{kFirstEntries} : int{kOtherEntries};
            });
            return outcome.forked && !outcome.timed_out ? outcome.ExitCode() : -1;
        };
#if defined(__GLIBC__)
        // The limits count new address space only: where earlier tests of this process (a binary
        // run whole) left free heap, a load fits there and no limit tells anything. A process of
        // its own, as ctest runs each test, holds about 2 MiB free here.
        const size_t free_heap = mallinfo2().fordblks;
        if (free_heap > (size_t{6} << 20)) {
            GTEST_SKIP() << (free_heap >> 20) << " MiB of free heap, left by earlier tests, "
                         << "holds a load without new address space: run this test alone";
        }
#endif
        // The least room each loads in; stepping ends where neither does.
        size_t deferred_least = 0, run_by_run_least = 0;
        for (size_t room = size_t{48} << 20; room > 0; room -= kStep) {
            SCOPED_TRACE(std::to_string(room >> 20) + " MiB");
            const int deferred = load_in_child(room, false);
            const int run_by_run = load_in_child(room, true);
            EXPECT_TRUE(deferred == kLoaded || deferred == kFirstEntries) << deferred;
            if (deferred == kLoaded) deferred_least = room;
            if (run_by_run == kLoaded) run_by_run_least = room;
            if (deferred != kLoaded && run_by_run != kLoaded) break;
        }
        EXPECT_GT(run_by_run_least, kStep) << "no limit made the load fail";
        // Within a step: the block being stored and what the allocator rounds up.
        EXPECT_LE(deferred_least, run_by_run_least + kStep)
            << (deferred_least >> 20) << " MiB against " << (run_by_run_least >> 20) << " MiB";
    }
}

}  // namespace
