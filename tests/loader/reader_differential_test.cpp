// The reader against the plain reference reader of tests/support: over good documents, the same
// documents cut short or damaged at many points, tokens that cross a chunk end and turn invalid
// after it, junk after the root element at chunk ends, plain and encoded, into empty and
// pre-filled tables, read from a file, streamed from a stream without a descriptor, with reads
// that fail at and between chunk boundaries, and from files rewritten, cut short or grown between
// the first-line check and the read. Tables, results, parser error codes, lines and columns must
// agree exactly. Streams lent to the reader are read as their owner would read them; a file the
// reader opens itself by its path is read, after its first line, from its start as it then is.
//
// The reads of a file can be watched (support/file_reads.h), so that a file can grow or be
// rewritten at the moment the reader reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/table_builder.h"
#include "loader/xml_reader.h"
#include "support/device_tree.h"
#include "support/file_reads.h"
#include "support/memory_stream.h"
#include "support/reference_reader.h"

namespace {

// From now, the first read of the file at `path` appends `append` to it first.
void GrowAtTheFirstRead(const std::string& path, const std::string& append) {
    ovel::testing::WatchReads(
        path, [path, append, grown = false](const ovel::testing::FileRead&) mutable {
            if (grown) return 0;
            grown = true;
            FILE* out = std::fopen(path.c_str(), "ab");
            if (out != nullptr) {
                std::fwrite(append.data(), 1, append.size(), out);
                std::fclose(out);
            }
            return 0;
        });
}

using ovel::loader::kReadChunkSize;
using ovel::loader::ReadFeatureStream;
using ovel::loader::ReadResult;
using ovel::testing::OpenMemoryStream;
using ovel::testing::ReferenceRead;

// How the bytes reach the reader.
struct Shape {
    const char* name;
    bool regular_file;  // a file on disk; otherwise a stream without a descriptor
    size_t piece;       // stream only: bytes served per read
    size_t fail_after;  // stream only: reads fail past this many bytes
};

constexpr size_t kNever = static_cast<size_t>(-1);

// clang-format off
const Shape kShapes[] = {
    {"whole file",                   true,  0,    kNever},
    {"streamed in odd pieces",       false, 700,  kNever},
    {"read fails at chunk 1",        false, 512,  kReadChunkSize},
    {"read fails at chunk 2",        false, 4096, 2 * kReadChunkSize},
    {"read fails inside chunk 2",    false, 300,  1500},
};
// clang-format on

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A document longer than three chunks, with what the ordering of deferred runs must get right:
// keys sharing their first 8 or 16 bytes and more, keys that are prefixes of others, keys starting
// with bytes above 0x7f, a key met again far apart, text crossing chunk boundaries, references.
std::string LongDocument() {
    std::string text = kDeclaration;
    text += "<Features>\n";
    const char* const kSuffixes[] = {"Zed", "Alpha", "", "Alphabet", "M", "Alpha"};
    for (int round = 0; round < 3; ++round) {
        for (const char* suffix : kSuffixes) {
            text += "  <Common_Prefix_Longer_Than_16_" + std::string(suffix) + ">v" +
                    std::to_string(round) + "</Common_Prefix_Longer_Than_16_" + suffix + ">\n";
        }
        // Same first 8 bytes, different next 8, met in turn.
        text += "  <Shared8_One>1</Shared8_One><Shared8_Two>2</Shared8_Two>\n";
        text += "  <A>a" + std::to_string(round) + "</A><A id=\"1\">b</A><AB net=\"x,y\">c</AB>\n";
        text +=
            "  <\xC3\xA9t\xC3\xA9>summer &amp; " + std::to_string(round) + "</\xC3\xA9t\xC3\xA9>\n";
        text += "  <Group id=\"" + std::to_string(round) +
                "\">\n    <Item>first</Item>\n"
                "    <Item>second</Item>\n  </Group>\n";
        text += "  <Long>" + std::string(700, static_cast<char>('a' + round)) + "\n" +
                std::string(300, 'z') + "</Long>\n";
    }
    text += "  <![CDATA[dropped between elements]]><Mixed>before<Child/>after</Mixed>\n";
    text += "</Features>\n";
    return text;
}

// Good documents, each read in every shape into both tables.
std::vector<std::string> GoodDocuments() {
    std::vector<std::string> documents = {
        // The format's own example: entities, several attributes, an empty element.
        std::string(kDeclaration) +
            "<Settings>\n    <ShowClock>TRUE</ShowClock>\n    <Limit id=\"4\" "
            "net=\"7\">30</Limit>\n"
            "    <Limit>10</Limit>\n    <Greeting>black &amp; white</Greeting>\n"
            "    <Empty></Empty>\n</Settings>\n",
        // A key met twice; an empty last attribute; whitespace-only text; a comment and a PI.
        std::string(kDeclaration) +
            "<R><K>3</K><!-- c --><?pi x?><K>5</K><E a=\"1\" b=\"\">e</E><W>  \n </W></R>",
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><R><X>bom</X></R>",
        LongDocument(),
    };
    // Exactly one and two chunks long: the last parse carries no bytes.
    for (size_t length : {kReadChunkSize, 2 * kReadChunkSize}) {
        std::string text = std::string(kDeclaration) + "<R><T>";
        const std::string end = "</T></R>";
        text += std::string(length - text.size() - end.size(), 'x') + end;
        documents.push_back(text);
    }
    return documents;
}

struct Malformed {
    std::string why;
    std::string text;
};

// The long document cut short and damaged around chunk boundaries and elsewhere.
std::vector<Malformed> MalformedDocuments() {
    const std::string base = LongDocument();
    std::vector<Malformed> documents;
    constexpr size_t kChunk = kReadChunkSize;
    for (size_t at : {size_t{45}, size_t{300}, kChunk - 1, kChunk, kChunk + 1, size_t{1700},
                      2 * kChunk, 3 * kChunk - 1, base.size() - 3}) {
        documents.push_back({"cut at " + std::to_string(at), base.substr(0, at)});
        for (const char* damage : {"<", "&", "</Nope>", "\x01", "<!--"}) {
            std::string damaged = base;
            damaged.insert(at, damage);
            documents.push_back(
                {"\"" + std::string(damage) + "\" at " + std::to_string(at), damaged});
        }
    }
    return documents;
}

// `before`, then `token` starting `ahead` bytes ahead of the chunk end `boundary` (a comment
// fills the gap), then `after`.
std::string AtChunkEnd(size_t boundary, size_t ahead, const std::string& token,
                       const std::string& before = "<r><A>1</A>",
                       const std::string& after = "</r>\n") {
    const std::string head = "<?xml version=\"1.0\"?>\n" + before + "<!--";
    const std::string close = "-->";
    return head + std::string(boundary - ahead - head.size() - close.size(), 'p') + close + token +
           after;
}

// Tokens that begin before a chunk end and turn out invalid only after it: read in chunks, the
// parser stores what lay before the end (text, above all) before it refuses the whole.
std::vector<Malformed> TokensTurningInvalid() {
    const std::string long_text(1100, 'x');
    // clang-format off
    const struct { const char* why; std::string token; } kTokens[] = {
        {"text ending in ]]>",             "<Net>" + long_text + "]]></Net>"},
        {"short text ending in ]]>",       "<Net>xyz]]></Net>"},
        {"text, then a stray <",           "<Net>" + long_text + "<</Net>"},
        {"text, then a bad reference",     "<Net>" + long_text + "&#0;</Net>"},
        {"comment holding --",             "<!--" + long_text + "--x-->"},
        {"attribute value holding <",      "<A v=\"" + long_text + "<\">t</A>"},
        {"name running into a bad byte",   "<Name" + long_text + "\x01>t</Name>"},
        {"processing instruction named xml", "<?xml" + long_text + "?>"},
    };
    // clang-format on
    std::vector<Malformed> documents;
    for (size_t boundary : {kReadChunkSize, 2 * kReadChunkSize}) {
        for (size_t ahead : {size_t{1}, size_t{2}, size_t{6}, size_t{300}}) {
            for (const auto& token : kTokens) {
                documents.push_back({std::string(token.why) + ", " + std::to_string(ahead) +
                                         " bytes ahead of " + std::to_string(boundary),
                                     AtChunkEnd(boundary, ahead, token.token)});
            }
        }
    }
    return documents;
}

// Junk after the root element whose first token reaches a chunk end: whether the parser calls
// it junk or an invalid token depends on where the chunk ends.
std::vector<Malformed> EpilogJunkAtChunkEnds() {
    const char* const kJunk[] = {"x!", "xyz!", "x=1", "1!", "\xC3\xA9!", "<", "&a;", "]]>", "x"};
    std::vector<Malformed> documents;
    for (size_t boundary : {kReadChunkSize, 2 * kReadChunkSize}) {
        for (size_t ahead : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
            for (const char* junk : kJunk) {
                documents.push_back({"\"" + std::string(junk) + "\" " + std::to_string(ahead) +
                                         " bytes ahead of " + std::to_string(boundary),
                                     AtChunkEnd(boundary, ahead, junk, "<r><A>1</A></r>\n", "")});
            }
        }
    }
    return documents;
}

// A table a later file of a load order meets: some of the document's keys, and keys around them.
OvelFeatureTable PrefilledTable() {
    return {{"A", "old"},        {"A,1", "old"},   {"Common_Prefix_Longer_Than_16_", "old"},
            {"Group,1", "old"},  {"Item", "old"},  {"K", "old"},
            {"Settings", "old"}, {"Zzz", "other"}, {"\xC3\xA9t\xC3\xA9", "old"}};
}

std::string Describe(const ReadResult& r) {
    return "status " + std::to_string(static_cast<int>(r.status)) + ", encoded " +
           std::to_string(r.encoded) + ", xml error " + std::to_string(r.xml_error) + " at " +
           std::to_string(r.line) + ":" + std::to_string(r.column) + ", decode " +
           std::to_string(static_cast<int>(r.decode_status));
}

class ReaderDifferential : public ::testing::Test {
  protected:
    // Paths are the system's own here, not under a device root.
    ReaderDifferential() { unsetenv("OVEL_DEVICE_ROOT"); }

    // Opens `content` in `shape`: a fresh stream for every read.
    FILE* Open(const std::string& content, const Shape& shape) {
        if (!shape.regular_file) return OpenMemoryStream(content, shape.piece, shape.fail_after);
        if (written_ != content) {
            dir_.Write("/document", content);
            written_ = content;
        }
        return std::fopen(dir_.Join("/document").c_str(), "r");
    }

    // Reads `content` in `shape` into a copy of `start` with the library's reader and with the
    // reference, and compares what each left and reported.
    void Compare(const std::string& content, const Shape& shape, const OvelFeatureTable& start) {
        OvelFeatureTable library_table = start;
        OvelFeatureTable reference_table = start;
        FILE* file = Open(content, shape);
        ASSERT_NE(file, nullptr);
        const ReadResult library = ReadFeatureStream(file, &library_table);
        std::fclose(file);
        file = Open(content, shape);
        ASSERT_NE(file, nullptr);
        const ReadResult reference = ReferenceRead(file, &reference_table);
        std::fclose(file);
        EXPECT_EQ(Describe(library), Describe(reference));
        EXPECT_TRUE(library_table == reference_table);
    }

    // Every shape, empty and pre-filled, plain and (where it fits) encoded.
    void CompareEverywhere(const std::string& text) {
        const OvelFeatureTable empty;
        const OvelFeatureTable prefilled = PrefilledTable();
        const std::string encoded = ovel::testing::Encode(text);
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(shape.name);
            for (const OvelFeatureTable* start : {&empty, &prefilled}) {
                SCOPED_TRACE(start->empty() ? "empty table" : "pre-filled table");
                Compare(text, shape, *start);
                SCOPED_TRACE("encoded");
                Compare(encoded, shape, *start);
            }
        }
    }

    // The file holds `before` when it is opened and its first line checked; `change` then
    // rewrites it in place, and the library's reader reads it from that stream. The reference
    // reads what the file then holds, afresh.
    template <typename Change>
    void CompareChanged(const std::string& before, Change change, const OvelFeatureTable& start) {
        const std::string path = dir_.Join("/changed");
        dir_.Write("/changed", before);
        // Two streams in the same state: the reader's own check does the same, so stdio now
        // holds the file's first bytes in each, and each gives them before what the file holds
        // beyond them.
        FILE* file = std::fopen(path.c_str(), "r");
        FILE* reference_file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        ASSERT_NE(reference_file, nullptr);
        const bool encoded = isXmlEncoded(file);
        ASSERT_EQ(isXmlEncoded(reference_file), encoded);
        change(path);
        OvelFeatureTable library_table = start;
        const ReadResult library = ReadFeatureStream(file, &library_table);
        ovel::testing::StopWatchingReads();
        std::fclose(file);
        OvelFeatureTable reference_table = start;
        const ReadResult reference = ReferenceRead(reference_file, &reference_table);
        std::fclose(reference_file);
        ASSERT_EQ(reference.encoded, encoded) << "the change must keep the first line's verdict";
        EXPECT_EQ(Describe(library), Describe(reference));
        EXPECT_TRUE(library_table == reference_table);
    }

    // Rewritten to `after` between the first-line check and the read.
    void CompareRewritten(const std::string& before, const std::string& after,
                          const OvelFeatureTable& start) {
        CompareChanged(
            before, [&](const std::string&) { dir_.Write("/changed", after); }, start);
    }

    // A plain file opened by its path, as the library's own loads open one, and rewritten to
    // `after` right after its first-line check: the reader reads it as the reference reads the
    // new file afresh.
    void CompareRewrittenAtItsPath(const std::string& before, const std::string& after,
                                   const OvelFeatureTable& start) {
        const std::string path = dir_.Join("/opened");
        dir_.Write("/opened", before);
        int reads = 0;
        ovel::testing::WatchReads(path, [&](const ovel::testing::FileRead&) {
            if (++reads == 2) dir_.Write("/opened", after);  // the first chunk's, after the check
            return 0;
        });
        OvelFeatureTable library_table = start;
        const ReadResult library =
            ovel::loader::ReadFeatureFile(path.c_str(), nullptr, &library_table);
        ovel::testing::StopWatchingReads();
        ASSERT_GE(reads, 2) << "the file was not read after its first line";
        OvelFeatureTable reference_table = start;
        FILE* reference_file = std::fopen(path.c_str(), "r");
        ASSERT_NE(reference_file, nullptr);
        const ReadResult reference = ReferenceRead(reference_file, &reference_table);
        std::fclose(reference_file);
        EXPECT_EQ(Describe(library), Describe(reference));
        EXPECT_TRUE(library_table == reference_table);
    }

    // `appended` added to the file by the reader's first read, after it took the file's size.
    void CompareGrownWhileRead(const std::string& before, const std::string& appended,
                               const OvelFeatureTable& start) {
        CompareChanged(
            before, [&](const std::string& path) { GrowAtTheFirstRead(path, appended); }, start);
    }

    ovel::testing::TempDir dir_;
    std::string written_;
};

TEST_F(ReaderDifferential, GoodDocumentsAgree) {
    for (const std::string& text : GoodDocuments()) {
        SCOPED_TRACE(text.substr(0, 120));
        CompareEverywhere(text);
    }
}

TEST_F(ReaderDifferential, MalformedDocumentsAgreeOnTableErrorAndPosition) {
    for (const Malformed& document : MalformedDocuments()) {
        SCOPED_TRACE(document.why);
        CompareEverywhere(document.text);
    }
}

// Past kDeferredTextLimit a stream of unknown length stores what it deferred and goes on run by
// run: keys met before and after that point must still join in document order. A whole file is
// deferred whole, and must come out the same.
TEST_F(ReaderDifferential, DocumentLongerThanTheDeferralLimitAgrees) {
    std::string text = std::string(kDeclaration) + "<R>\n";
    // Keys and texts are about two thirds of these bytes.
    for (size_t i = 0; text.size() < 7 * ovel::loader::kDeferredTextLimit / 4; ++i) {
        text += "<Key" + std::to_string(i % 997) + " id=\"" + std::to_string(i % 3) + "\">" +
                std::string(40 + i % 50, 'v') + std::to_string(i) + "</Key" +
                std::to_string(i % 997) + ">\n";
    }
    text += "</R>\n";
    const OvelFeatureTable empty;
    for (const Shape& shape : {kShapes[0], kShapes[1]}) {
        SCOPED_TRACE(shape.name);
        Compare(text, shape, empty);
        Compare(text.substr(0, text.size() - 20), shape, empty);  // an error past the limit
    }
    Compare(text, kShapes[0], PrefilledTable());
}

// Thousands of keys from four symbols, one of them two bytes above 0x7f: keys sharing
// prefixes of every length up to past 16 bytes, keys that are prefixes of others, short keys
// and long, met again far apart, with and without an attribute. The ordering of deferred runs
// must join each key's runs in document order whatever bytes they part at.
TEST_F(ReaderDifferential, ManyKeysSharingPrefixesOfEveryLengthAgree) {
    const char* const kSymbols[] = {"a", "b", "_", "\xC3\xA9"};
    uint32_t state = 12345;
    const auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    std::string text = std::string(kDeclaration) + "<R>\n";
    for (int i = 0; i < 4000; ++i) {
        std::string name = next(2) == 0 ? "a" : "b";
        for (uint32_t length = next(next(3) == 0 ? 30 : 8); length > 0; --length) {
            name += kSymbols[next(4)];
        }
        text += "<" + name;
        if (next(5) == 0) text += " id=\"" + std::to_string(next(3)) + "\"";
        text += ">" + std::to_string(i) + "</" + name + ">\n";
    }
    text += "</R>\n";
    const OvelFeatureTable empty;
    for (const Shape& shape : {kShapes[0], kShapes[1]}) {
        SCOPED_TRACE(shape.name);
        Compare(text, shape, empty);
    }
}

// Documents whose keys come in order, or only look so: keys in the order of their first
// `ordered` bytes, the rest of each key (and the runs of a key met again) in document order.
// Ordered by their first 8 bytes, the next 8 still need ordering; by their first 16, the whole
// keys decide among those that share them. The root's own run sorts after the others ("R") or
// before them ("A").
TEST_F(ReaderDifferential, KeysInTheOrderOfTheirFirstBytesAgree) {
    uint32_t state = 777;
    const auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "Key_";
        // Mostly 8 to 10 bytes, many met again; a quarter past 16.
        for (uint32_t length = next(4) == 0 ? 13 + next(12) : 4 + next(3); length > 0; --length) {
            name += static_cast<char>('a' + next(3));
        }
        names.push_back(name);
    }
    const OvelFeatureTable empty;
    for (const size_t ordered : {size_t{8}, size_t{16}, std::string::npos}) {
        std::vector<std::string> order = names;
        std::stable_sort(order.begin(), order.end(), [ordered](const auto& a, const auto& b) {
            return a.compare(0, ordered, b, 0, ordered) < 0;
        });
        for (const char* root : {"R", "A"}) {
            SCOPED_TRACE("ordered by the first " + std::to_string(ordered) + " bytes, root " +
                         root);
            std::string text = std::string(kDeclaration) + "<" + root + ">\n";
            for (size_t i = 0; i < order.size(); ++i) {
                text += "<" + order[i] + ">" + std::to_string(i) + "</" + order[i] + ">\n";
            }
            text += std::string("</") + root + ">\n";
            Compare(text, kShapes[0], empty);
        }
    }
}

}  // namespace

namespace {

TEST_F(ReaderDifferential, TokensTurningInvalidAfterAChunkEndAgree) {
    for (const Malformed& document : TokensTurningInvalid()) {
        SCOPED_TRACE(document.why);
        CompareEverywhere(document.text);
    }
}

TEST_F(ReaderDifferential, EpilogJunkAtChunkEndsAgrees) {
    for (const Malformed& document : EpilogJunkAtChunkEnds()) {
        SCOPED_TRACE(document.why);
        CompareEverywhere(document.text);
    }
}

TEST_F(ReaderDifferential, FilesChangedAfterTheFirstLineCheckAgree) {
    const std::string base = LongDocument();
    std::string other = base;
    for (size_t at = other.find(">v"); at != std::string::npos; at = other.find(">v", at + 1)) {
        other.replace(at + 1, 1, "NEW");
    }
    struct Change {
        std::string why;
        std::string before;
        std::string after;
    };
    std::vector<Change> changes = {
        {"rewritten longer", base, other},
        {"rewritten shorter", other, base},
        {"rewritten to a broken document", base, base.substr(0, 1500) + "</Nope>" + base},
    };
    for (size_t at : {size_t{100}, kReadChunkSize, size_t{2500}, base.size() - 10}) {
        changes.push_back({"cut to " + std::to_string(at), base, base.substr(0, at)});
    }
    for (size_t at : {size_t{100}, kReadChunkSize - 1, size_t{2500}}) {
        changes.push_back({"grown from " + std::to_string(at), base.substr(0, at), base});
    }
    const OvelFeatureTable empty;
    const OvelFeatureTable prefilled = PrefilledTable();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.why);
        for (const OvelFeatureTable* start : {&empty, &prefilled}) {
            CompareRewritten(change.before, change.after, *start);
            CompareRewrittenAtItsPath(change.before, change.after, *start);
            SCOPED_TRACE("encoded");
            CompareRewritten(ovel::testing::Encode(change.before),
                             ovel::testing::Encode(change.after), *start);
        }
    }
}

TEST_F(ReaderDifferential, FilesGrowingWhileReadAgree) {
    const std::string base = LongDocument();
    const struct {
        const char* why;
        std::string before;
        std::string appended;
    } kCases[] = {
        {"junk after the root", "<?xml version=\"1.0\"?>\n<r/>\n", "x!"},
        {"the rest of the document", base.substr(0, 1500), base.substr(1500)},
        {"a whole chunk more", base.substr(0, kReadChunkSize), base.substr(kReadChunkSize)},
        {"bytes after a complete document", base, "<!-- more -->\n"},
    };
    const OvelFeatureTable empty;
    const OvelFeatureTable prefilled = PrefilledTable();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        for (const OvelFeatureTable* start : {&empty, &prefilled}) {
            CompareGrownWhileRead(c.before, c.appended, *start);
        }
    }
    SCOPED_TRACE("encoded, with bytes after its gzip member");
    CompareGrownWhileRead(ovel::testing::Encode(base), "appended", empty);
}

// What reading in chunks gives where a parser handed the whole document at once would give
// something else: what lay before an error in an earlier chunk is stored, and a token's verdict
// depends on where a chunk ends.
class ChunkedReadingExamples : public ReaderDifferential {
  protected:
    ReadResult Load(const std::string& content, OvelFeatureTable* table) {
        dir_.Write("/example.xml", content);
        FILE* file = std::fopen(dir_.Join("/example.xml").c_str(), "r");
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return ReadResult{};
        const ReadResult result = ReadFeatureStream(file, table);
        std::fclose(file);
        return result;
    }
};

TEST_F(ChunkedReadingExamples, TextCrossingAChunkEndIsKeptUpToItBeforeTheError) {
    // The text runs from byte 30 past the chunk end at 1024 into "]]>", which is not allowed
    // in text: the 994 bytes ahead of the chunk end were stored before the error.
    const std::string document =
        "<?xml version=\"1.0\"?>\n<r><Net>" + std::string(1100, 'x') + "]]></Net></r>\n";
    ASSERT_EQ(document.size(), 1144u);
    for (const OvelFeatureTable& start : {OvelFeatureTable{}, OvelFeatureTable{{"Base", "1"}}}) {
        OvelFeatureTable table = start;
        const ReadResult result = Load(document, &table);
        EXPECT_EQ(result.status, ovel::loader::ReadStatus::kXmlError);
        OvelFeatureTable expected = start;
        expected["Net"] = std::string(994, 'x');
        EXPECT_EQ(table, expected);
        Compare(document, kShapes[0], start);
    }
}

TEST_F(ChunkedReadingExamples, JunkAfterTheRootReachingAChunkEndIsJunk) {
    const std::string document = "<?xml version=\"1.0\"?>\n<r><!--" + std::string(986, 'p') +
                                 "--></r>\n"
                                 "x!";
    ASSERT_EQ(document.size(), 1025u);
    OvelFeatureTable table;
    const ReadResult result = Load(document, &table);
    EXPECT_EQ(result.status, ovel::loader::ReadStatus::kXmlError);
    EXPECT_EQ(result.xml_error, XML_ERROR_JUNK_AFTER_DOC_ELEMENT);
    EXPECT_EQ(result.line, 3u);
    EXPECT_EQ(result.column, 0u);
    Compare(document, kShapes[0], {});
}

TEST_F(ChunkedReadingExamples, FileGrowingAfterItsSizeWasTakenIsSplitAsInChunks) {
    // The 29 bytes the file ends with fit one chunk: one final call, an invalid token at "!".
    const std::string path = dir_.Join("/example.xml");
    dir_.Write("/example.xml", "<?xml version=\"1.0\"?>\n<r/>\n");
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    GrowAtTheFirstRead(path, "x!");
    OvelFeatureTable table;
    const ReadResult result = ReadFeatureStream(file, &table);
    ovel::testing::StopWatchingReads();
    std::fclose(file);
    EXPECT_EQ(ovel::testing::ReadFile(path).size(), 29u);
    EXPECT_EQ(result.status, ovel::loader::ReadStatus::kXmlError);
    EXPECT_EQ(result.xml_error, XML_ERROR_INVALID_TOKEN);
    EXPECT_EQ(result.line, 3u);
    EXPECT_EQ(result.column, 1u);
}

}  // namespace
