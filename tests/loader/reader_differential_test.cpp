// The reader against the plain reference reader of tests/support: over good documents, the same
// documents cut short or damaged at many points, plain and encoded, into empty and pre-filled
// tables, read whole from a file, streamed from a stream without a descriptor, and with reads
// that fail at and between chunk boundaries. Tables, results, parser error codes, lines and
// columns must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/table_builder.h"
#include "loader/xml_reader.h"
#include "support/device_tree.h"
#include "support/memory_stream.h"
#include "support/reference_reader.h"

namespace {

using ovel::loader::ReadFeatureStream;
using ovel::loader::ReadResult;
using ovel::testing::OpenMemoryStream;
using ovel::testing::ReferenceRead;

// How the bytes reach the reader.
struct Shape {
    const char* name;
    bool regular_file;  // a file on disk, read whole; otherwise a stream without a descriptor
    size_t piece;       // stream only: bytes served per read
    size_t fail_after;  // stream only: reads fail past this many bytes
};

constexpr size_t kNever = static_cast<size_t>(-1);

// clang-format off
const Shape kShapes[] = {
    {"whole file",                   true,  0,    kNever},
    {"streamed in odd pieces",       false, 700,  kNever},
    {"read fails at chunk 1",        false, 512,  1024},
    {"read fails at chunk 2",        false, 4096, 2048},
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
    for (size_t length : {size_t{1024}, size_t{2048}}) {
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
    for (size_t at : {size_t{45}, size_t{300}, size_t{1023}, size_t{1024}, size_t{1025},
                      size_t{1700}, size_t{2048}, size_t{3071}, base.size() - 3}) {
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

}  // namespace
