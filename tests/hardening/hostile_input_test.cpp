// Hostile input: documents and containers built to exhaust time or memory. Each has its expected
// result, and each must finish with bounded memory. A load that runs away in time fails by the
// CTest timeout of these tests (tests/CMakeLists.txt); how fast a long token loads is measured in
// bench/ (long_token).
//
// Entity expansion is stopped by expat's amplification protection, which the library leaves at
// expat's defaults (2.4 and later): once a document has produced more than 8 MiB
// (XML_SetBillionLaughsAttackProtectionActivationThreshold, default 8388608 bytes) of output
// from entity expansion and direct input together, a ratio of that output to the document's own
// bytes above 100 (XML_SetBillionLaughsAttackProtectionMaximumAmplification, default 100.0)
// stops the parse with XML_ERROR_AMPLIFICATION_LIMIT_BREACH. So such a load fails after at most
// about 8 MiB of expanded text has reached the table, whatever the nominal expansion.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/encoded_container.h"
#include "loader/owners.h"
#include "loader/xml_reader.h"
#include "support/device_tree.h"
#include "support/guarded_text.h"
#include "support/instrumentation.h"

namespace {

using ovel::loader::kDecodedTextSize;
using ovel::loader::ReadResult;
using ovel::loader::ReadStatus;
using ovel::loader::ScopedFile;
using ovel::testing::DeviceTree;
using ovel::testing::GuardedText;
using ovel::testing::Gzip;

const std::string kDeclaration = "<?xml version=\"1.0\"?>\n";

// Memory bounds hold for a native build; valgrind, a sanitizer and qemu-user add their own.
bool Instrumented() {
    if (ovel::testing::UnderValgrind()) return true;
#ifdef OVEL_TEST_UNDER_EMULATOR
    return true;  // a cross build's tests under qemu-user
#endif
    return OVEL_SANITIZED != 0;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `load` and checks that it raised the process's peak resident memory by at most
// `megabytes`. The peak is a high-water mark, so this bounds the growth past the earlier peak
// only; a blow-up still shows.
void ExpectBounded(const std::function<void()>& load, long megabytes) {
    const long peak_before = PeakRssKb();
    load();
    const long growth_mb = (PeakRssKb() - peak_before) / 1024;
    EXPECT_LE(growth_mb, megabytes * (Instrumented() ? 3 : 1)) << "megabytes of peak growth";
}

std::string Repeat(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

class HostileInput : public ::testing::Test {
  protected:
    // Loads `content` as a device file.
    ReadResult Load(const std::string& content, OvelFeatureTable* table) {
        device_.Write("/hostile.xml", content);
        return ovel::loader::ReadFeatureFile("/hostile.xml", nullptr, table);
    }
    // Loads `document` plain, and encoded when its text fits the decoded-text buffer; both
    // shapes must give `check` the same verdict.
    void LoadBothShapes(
        const std::string& document,
        const std::function<void(const ReadResult&, const OvelFeatureTable&)>& check,
        long megabytes) {
        {
            SCOPED_TRACE("plain");
            OvelFeatureTable table;
            ReadResult result;
            ExpectBounded([&] { result = Load(document, &table); }, megabytes);
            check(result, table);
        }
        if (document.size() < kDecodedTextSize) {
            SCOPED_TRACE("encoded");
            OvelFeatureTable table;
            ReadResult result;
            const std::string encoded = ovel::testing::Encode(document);
            ExpectBounded([&] { result = Load(encoded, &table); }, megabytes);
            EXPECT_TRUE(result.encoded);
            check(result, table);
        }
    }

    DeviceTree device_;
};

// What the amplification protection lets through before it stops a parse.
constexpr size_t kMaxExpandedText = 16u << 20;

void ExpectAmplificationBreach(const ReadResult& result, const OvelFeatureTable& table) {
    EXPECT_EQ(result.status, ReadStatus::kXmlError);
    EXPECT_EQ(result.xml_error, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
    size_t stored = 0;
    for (const auto& entry : table) stored += entry.first.size() + entry.second.size();
    EXPECT_LE(stored, kMaxExpandedText);
}

TEST_F(HostileInput, BillionLaughsInTextFailsQuickly) {
    std::string document = kDeclaration + "<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        document += "<!ENTITY lol" + std::to_string(level) + " \"" +
                    Repeat("&lol" + std::to_string(level - 1) + ";", 10) + "\">\n";
    }
    document += "]>\n<lolz>&lol9;</lolz>\n";  // 3 * 10^9 bytes if expanded
    LoadBothShapes(document, ExpectAmplificationBreach, 128);
}

TEST_F(HostileInput, BillionLaughsInAnAttributeFailsQuickly) {
    std::string document = kDeclaration + "<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        document += "<!ENTITY lol" + std::to_string(level) + " \"" +
                    Repeat("&lol" + std::to_string(level - 1) + ";", 10) + "\">\n";
    }
    document += "]>\n<lolz a=\"&lol9;\">text</lolz>\n";
    LoadBothShapes(
        document,
        [](const ReadResult& result, const OvelFeatureTable& table) {
            ExpectAmplificationBreach(result, table);
            EXPECT_TRUE(table.empty()) << "the start tag never completed";
        },
        128);
}

TEST_F(HostileInput, QuadraticBlowUpFailsQuickly) {
    // One 50 000-byte entity referenced 3000 times: 150 MB of text from a 60 KB document, below
    // any nesting limit; in text and in an attribute value.
    const std::string entity = "<!DOCTYPE r [<!ENTITY a \"" + std::string(50000, 'a') + "\">]>\n";
    const std::string references = Repeat("&a;", 3000);
    LoadBothShapes(kDeclaration + entity + "<r>" + references + "</r>", ExpectAmplificationBreach,
                   128);
    LoadBothShapes(kDeclaration + entity + "<r v=\"" + references + "\">x</r>",
                   ExpectAmplificationBreach, 512);
}

TEST_F(HostileInput, ModestEntityUseStillLoads) {
    // The protection stays out of the way of ordinary documents: 10 KB from 100 references.
    const std::string document = kDeclaration + "<!DOCTYPE r [<!ENTITY a \"" +
                                 std::string(100, 'a') + "\">]>\n<r>" + Repeat("&a;", 100) + "</r>";
    LoadBothShapes(
        document,
        [](const ReadResult& result, const OvelFeatureTable& table) {
            EXPECT_TRUE(result.ok());
            EXPECT_EQ(table, (OvelFeatureTable{{"r", std::string(10000, 'a')}}));
        },
        64);
}

TEST_F(HostileInput, DeepNestingLoadsItsOneEntry) {
    // Attribute-less start tags keep the attribute value of the one before while no end tag
    // comes between, so the innermost text is keyed with the outermost attribute.
    for (const size_t depth : {size_t{100000}, size_t{25000}}) {
        SCOPED_TRACE(depth);
        const std::string document =
            kDeclaration + "<a id=\"1\">" + Repeat("<a>", depth - 1) + "x" + Repeat("</a>", depth);
        LoadBothShapes(
            document,
            [](const ReadResult& result, const OvelFeatureTable& table) {
                EXPECT_TRUE(result.ok());
                EXPECT_EQ(table, (OvelFeatureTable{{"a,1", "x"}}));
            },
            128);
    }
}

TEST_F(HostileInput, LongTokensLoadWhole) {
    // Each a single token, which the parser must see whole before it can go on: 10 MB, streamed
    // in chunks; and 90 KB, short enough for the encoded shape to check the same entries. That the
    // streamed load stays linear in the token's length is measured in bench/ (long_token).
    for (const size_t size : {size_t{10} << 20, size_t{90} << 10}) {
        SCOPED_TRACE(size);
        const std::string big(size, 'v');
        struct Case {
            const char* why;
            std::string document;
            OvelFeatureTable expected;
        };
        const Case kCases[] = {
            {"attribute value",
             kDeclaration + "<K n=\"1\" v=\"" + big + "\">t</K>",
             {{"K," + big, "t"}}},
            {"comment", kDeclaration + "<K><!--" + big + "-->t</K>", {{"K", "t"}}},
            {"processing instruction", kDeclaration + "<K><?pi " + big + "?>t</K>", {{"K", "t"}}},
            {"entity value",
             kDeclaration + "<!DOCTYPE K [<!ENTITY e \"" + big + "\">]><K>&e;</K>",
             {{"K", big}}},
            {"element name", kDeclaration + "<F><" + big + ">t</" + big + "></F>", {{big, "t"}}},
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.why);
            LoadBothShapes(
                c.document,
                [&](const ReadResult& result, const OvelFeatureTable& table) {
                    EXPECT_TRUE(result.ok());
                    EXPECT_TRUE(table == c.expected) << "entries differ";
                },
                256);
        }
    }
}

TEST_F(HostileInput, TenMegabyteTextInManyPiecesIsStoredWhole) {
    // Line ends and references split the text into about two million pieces, and the chunked
    // reader splits it again at every 1024 bytes: appending must stay linear.
    const std::string line = "line &amp; more\n";
    const size_t lines = (10u << 20) / line.size();
    const std::string document = kDeclaration + "<K>" + Repeat(line, lines) + "</K>";
    const std::string expected = Repeat("line & more\n", lines);
    LoadBothShapes(
        document,
        [&](const ReadResult& result, const OvelFeatureTable& table) {
            EXPECT_TRUE(result.ok());
            ASSERT_EQ(table.size(), 1u);
            EXPECT_TRUE(table.begin()->second == expected);
        },
        256);
}

TEST_F(HostileInput, OneKeyRepeatedAppendsEveryText) {
    for (const size_t count : {size_t{100000}, size_t{20000}}) {
        SCOPED_TRACE(count);
        const std::string document = kDeclaration + "<R>" + Repeat("<K>ab</K>", count) + "</R>";
        LoadBothShapes(
            document,
            [&](const ReadResult& result, const OvelFeatureTable& table) {
                EXPECT_TRUE(result.ok());
                // No text between <R> and its first child: R gets no entry.
                EXPECT_EQ(table, (OvelFeatureTable{{"K", Repeat("ab", count)}}));
            },
            64);
    }
}

// A payload far larger than the text buffer, from a file a few kilobytes long: refused in bounded
// time and memory, with nothing written past the buffer. (Where the text buffer ends is
// encoded_container_test's.)
TEST_F(HostileInput, ZipBombIsRefusedWithoutWritingPastTheBuffer) {
    const size_t payload = 16u << 20;
    const std::string text = "<A>" + std::string(payload - 3, 'a');
    const std::string encoded = ovel::testing::Encode(text);
    EXPECT_LT(encoded.size(), payload / 500) << "no bomb";
    device_.Write("/bomb.xml", encoded);

    GuardedText buffer;
    int ok = -1;
    ExpectBounded(
        [&] {
            ScopedFile file(std::fopen(device_.Join("/bomb.xml").c_str(), "r"));
            ASSERT_NE(file, nullptr);
            ok = getUnzipData(file.get(), buffer.data());
        },
        64);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(buffer.GuardIntact());

    // uncompressGz with a small capacity: refused, the length untouched, nothing past it.
    const std::string gzip = Gzip(text);
    std::vector<unsigned char> out(1000 + GuardedText::kGuard, 0x5a);
    int length = 1000;
    EXPECT_EQ(uncompressGz(reinterpret_cast<const unsigned char*>(gzip.data()),
                           static_cast<int>(gzip.size()), out.data(), &length),
              -1);
    EXPECT_EQ(length, 1000);
    for (size_t i = 1000; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5a) << i;
}

}  // namespace
