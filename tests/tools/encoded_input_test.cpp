// The tool's decoding as it reads against the library's decoder of the whole file: the same
// verdict and the same text for every shape of file, whatever the size of the reads.
#include "input/encoded_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "loader/encoded_container.h"
#include "support/device_tree.h"
#include "support/memory_stream.h"

namespace {

using ovel::loader::DecodeStatus;
using ovel::loader::kDecodedTextSize;
using ovel::testing::Deflate;
using ovel::testing::Encode;
using ovel::testing::Gzip;
using ovel::testing::Scrambled;

// Text that compresses poorly, so that a large payload makes a file of many chunks.
std::string RandomText(size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>('a' + generator() % 26);
    return text;
}

struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Stream = std::unique_ptr<FILE, Closer>;

TEST(EncodedInput, DecodesAsTheLibraryDecodesTheWholeFile) {
    const std::string text = "<F><A>1</A></F>";
    const std::string gzip = Gzip(text);
    const std::string big = RandomText(kDecodedTextSize - 1, 3);
    const std::string big_gzip = Gzip(big);
    std::string bad_crc = gzip;
    bad_crc[gzip.size() - 6] ^= 1;
    std::string bad_deflate = big_gzip;
    bad_deflate[big_gzip.size() * 3 / 4] ^= 1;  // several chunks in
    const struct {
        const char* why;
        std::string content;
    } kCases[] = {
        {"empty file", ""},
        {"one byte", Scrambled("\x1f")},
        {"a valid file", Encode(text)},
        {"empty payload", Encode("")},
        {"zlib wrapper", Scrambled(Deflate(text, 15))},
        {"gzip left unscrambled", gzip},
        {"zero bytes", std::string(300000, '\0')},
        {"header only", Scrambled(gzip.substr(0, 10))},
        {"member cut short", Scrambled(gzip.substr(0, gzip.size() - 1))},
        {"wrong CRC", Scrambled(bad_crc)},
        {"the largest payload, over many chunks", Scrambled(big_gzip)},
        {"cut in a later chunk", Scrambled(big_gzip.substr(0, big_gzip.size() - 100))},
        {"a deflate byte changed in a later chunk", Scrambled(bad_deflate)},
        {"payload one byte too long", Encode(big + "x")},
        {"payload far too long", Encode(RandomText(3 * kDecodedTextSize, 4))},
        {"bytes after the member", Scrambled(gzip + std::string(200000, 'j'))},
        {"a second member", Scrambled(gzip + Gzip("<G/>"))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        std::vector<char> whole(kDecodedTextSize);
        size_t length = 0;
        const Stream library_file(ovel::testing::OpenMemoryStream(c.content, c.content.size(), -1));
        const DecodeStatus expected =
            ovel::loader::DecodeFeatureStream(library_file.get(), whole.data(), &length);
        // Reads of every size: a byte, an odd size, and whole.
        for (const size_t piece : {size_t{1}, size_t{4099}, c.content.size() + 1}) {
            if (piece == 1 && c.content.size() > 20000) continue;  // slow, and nothing new
            SCOPED_TRACE(piece);
            const Stream file(ovel::testing::OpenMemoryStream(c.content, piece, -1));
            std::string decoded;
            DecodeStatus status = DecodeStatus::kOk;
            ASSERT_TRUE(ovel::tools::DecodeEncodedStream(file.get(), &decoded, &status));
            EXPECT_EQ(status, expected);
            if (expected == DecodeStatus::kOk) {
                EXPECT_EQ(decoded, std::string(whole.data(), length));
            }
        }
    }
}

TEST(EncodedInput, AFileThatCannotBeReadIsNoVerdict) {
    const std::string encoded = Encode(RandomText(100000, 5));
    const Stream file(ovel::testing::OpenMemoryStream(encoded, 4096, encoded.size() / 2));
    std::string decoded;
    DecodeStatus status = DecodeStatus::kOk;
    EXPECT_FALSE(ovel::tools::DecodeEncodedStream(file.get(), &decoded, &status));
}

}  // namespace
