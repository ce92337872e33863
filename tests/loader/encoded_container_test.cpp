#include "loader/encoded_container.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/owners.h"
#include "loader/scramble_tables.h"
#include "platform/platform.h"
#include "producer/encoded_producer.h"
#include "support/device_tree.h"
#include "support/guarded_text.h"

namespace {

using ovel::loader::DecodeFeatureStream;
using ovel::loader::DecodeStatus;
using ovel::loader::kDecodedTextSize;
using ovel::loader::MeasureStream;
using ovel::loader::ScopedFile;
using ovel::testing::Deflate;
using ovel::testing::Encode;
using ovel::testing::GuardedText;
using ovel::testing::Gzip;
using ovel::testing::Scrambled;
using ovel::testing::TempDir;

// The C++ standard fixes the output of mt19937 for a given seed, so the same length and seed give
// the same bytes on each run and a failing case can be repeated. The result may hold zero bytes,
// so compare it by length and not as a C string.
std::string RandomBytes(size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Text that compresses poorly, so that large payloads make large files.
std::string RandomText(size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(length, '\0');
    // Only the letters a to z come out, so the text holds no zero byte and no "<" that could pass
    // for markup.
    for (char& c : text) c = static_cast<char>('a' + generator() % 26);
    return text;
}

// The parameter is a copy, which decode() rewrites in place. The caller's string stays as it was
// and can be compared with the result.
std::string Decoded(std::string bytes) {
    decode(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so dir_ is not carried over from one test
// to the next.
class ContainerTest : public ::testing::Test {
  protected:
    // Each call writes to the same name, "/f". Finish with one stream before opening the next,
    // because the later call replaces the content behind that path.
    ScopedFile Open(const std::string& content) {
        dir_.Write("/f", content);
        ScopedFile file(std::fopen(dir_.Join("/f").c_str(), "rb"));
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function that returns a ScopedFile.
        EXPECT_NE(file, nullptr);
        return file;
    }

    TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// decode

TEST(ScrambleTables, HoldRotationsAndBytes) {
    // Both flags guard against tables of nothing but zeros. Those would pass the range checks
    // below, yet decode() would then leave its input unchanged.
    bool any_rotation = false;
    bool any_xor = false;
    for (int i = 0; i < ovel::loader::kScramblePeriod; ++i) {
        // A rotation of 0 to 7 covers each distinct turn of an 8-bit value, and it keeps the shift
        // by 8 minus the rotation between 1 and 8.
        EXPECT_GE(ovel::loader::kRotationTable[i], 0) << i;
        EXPECT_LE(ovel::loader::kRotationTable[i], 7) << i;
        // The range admits a byte written as signed or as unsigned. Only the low eight bits count,
        // so -1 and 255 stand for the same mask, 0xff.
        EXPECT_GE(ovel::loader::kXorTable[i], -128) << i;
        EXPECT_LE(ovel::loader::kXorTable[i], 255) << i;
        any_rotation |= ovel::loader::kRotationTable[i] != 0;
        any_xor |= (ovel::loader::kXorTable[i] & 0xff) != 0;
    }
    EXPECT_TRUE(any_rotation);
    EXPECT_TRUE(any_xor);
}

// The tables must never change: files made with other values do not read. 258 bytes of 0x5a
// (whose eight rotations all differ) at positions 0 to 257, as today's tables unscramble them;
// a changed entry of either table changes a byte here. Positions 256 and 257 start the tables
// again.
TEST(ScrambleTables, NeverChange) {
    // clang-format off
    const std::string kExpected =
        "f59eeaab6c426b6a22e9584371684af9501544bb3c3055599189c9006541ad49"
        "b49987701f4d24454a9edf786e572a69183a94f61273a70bbac30509fae06a8c"
        "1058db58b88f6a27815740b886a7c7e83f6e3bdbb765089306e2bbcd53c6ed2f"
        "2d7332ef71428d78530be4aff782660a9727e6e0e26c738a5c4c90a8553f2326"
        "446911a2a1efa1d3174c765c681eb1e259ff583d7f110794b7c2ac685e565816"
        "7bcfcf19cbee1e7c7f37909c77b11a4990baed2ca93c5cb1d957a844a6e907da"
        "1297fb3484fb53bc3190df74eb19d92ecf09b9708f0055ec236b3622826bda0d"
        "ba78eda07d1c3af37a91fb630c2d945261ef5f127827d2ba9209c9eb9232c57d"
        "f59e";
    // clang-format on
    std::string bytes(258, '\x5a');
    decode(bytes.data(), static_cast<int>(bytes.size()));
    std::string hex;
    // The loop variable is unsigned so that both digit indexes stay within 0 to 15. The byte 0xf5
    // gives index 15, then 5, and so "f5"; as a negative char its shifted value would index before
    // the array.
    for (unsigned char byte : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xf];
    }
    EXPECT_EQ(hex, kExpected);
}

TEST(Decode, RotatesLeftThenXors) {
    std::string bytes;
    // 37 is odd, so each run of 256 positions takes every byte value once: 11, 48, 85 and so on.
    // The input repeats with the tables' period, so three periods test the same pairs of input and
    // table entry at three offsets.
    for (int i = 0; i < 3 * 256; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xff);
    const std::string decoded = Decoded(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned rotation = static_cast<unsigned>(ovel::loader::kRotationTable[i % 256]);
        const unsigned byte = static_cast<unsigned char>(bytes[i]);
        // Worked on unsigned values, so a rotation of 0 is harmless: the right shift by 8 gives 0
        // and the byte stays. For 0x5a and a rotation of 1, 0xb4 joined with 0 gives 0xb4. The
        // mask drops the bits pushed above the eighth.
        const unsigned rotated = ((byte << rotation) | (byte >> (8 - rotation))) & 0xff;
        const unsigned expected = rotated ^ (ovel::loader::kXorTable[i % 256] & 0xff);
        ASSERT_EQ(static_cast<unsigned char>(decoded[i]), expected) << "position " << i;
    }
}

TEST(Decode, TablesRepeatEvery256Bytes) {
    // The input is one repeated byte, so any difference between positions comes from the tables
    // alone. The two extra bytes reach into a fourth period.
    const std::string decoded = Decoded(std::string(3 * 256 + 2, '\xa7'));
    EXPECT_EQ(decoded.substr(256, 256), decoded.substr(0, 256));
    EXPECT_EQ(decoded.substr(512, 258), decoded.substr(0, 258));
    EXPECT_NE(decoded.substr(1, 256), decoded.substr(0, 256));  // neighbours do differ
}

TEST(Decode, LengthBelowOneChangesNothing) {
    const std::string original = "\x01\x02\x03\x04";
    // A negative length must count as nothing to do. Converted to an unsigned size it would become
    // huge and run far past these four bytes.
    for (int length : {0, -1, -256}) {
        SCOPED_TRACE(length);
        std::string bytes = original;
        decode(bytes.data(), length);
        EXPECT_EQ(bytes, original);
    }
    // No expectation is needed here: the call passes by returning without touching the null
    // pointer.
    decode(nullptr, 4);  // nothing to rewrite
}

TEST(Decode, RewritesExactlyTheBytesGiven) {
    std::string bytes(300, '\x11');
    // 257 is one byte more than a table period, so the end of the rewrite falls just after the
    // tables start again. The remaining 43 bytes must keep their value.
    decode(bytes.data(), 257);
    EXPECT_EQ(bytes.substr(257), std::string(43, '\x11'));
    EXPECT_NE(bytes.substr(0, 257), std::string(257, '\x11'));
}

TEST(Decode, UndoesTheProducersScramble) {
    // The lengths lie on both sides of the 256-byte period and include odd sizes, so a routine
    // that works in larger blocks must also get its leftover bytes right.
    for (size_t length : {1u, 3u, 5u, 7u, 255u, 256u, 257u, 511u, 513u, 1001u, 4099u}) {
        SCOPED_TRACE(length);
        const std::string original = RandomBytes(length, static_cast<unsigned>(length));
        const std::string scrambled = Scrambled(original);
        // A very short input may scramble to itself by chance, since a single byte can map to the
        // same value. The inequality is therefore asked only of the longer inputs.
        if (length >= 16) {
            EXPECT_NE(scrambled, original);
        }
        EXPECT_EQ(Decoded(scrambled), original);
    }
}

// Each decode() call starts the tables at entry 0, whatever came before. A reader that unscrambles
// in chunks must therefore cut at multiples of 256 or handle the whole buffer in one call.
TEST(Decode, PiecesMatchOneCallOnlyAtMultiplesOf256) {
    const std::string original = RandomBytes(1000, 7);
    const std::string whole = Decoded(original);
    for (int split : {256, 512, 768}) {
        SCOPED_TRACE(split);
        std::string pieces = original;
        decode(pieces.data(), split);
        decode(pieces.data() + split, static_cast<int>(pieces.size()) - split);
        EXPECT_EQ(pieces, whole);
    }
    // With a split at 257, the second call uses entry 0 for a byte that the whole call handles
    // with entry 1. The first piece still matches, because both calls begin it at entry 0.
    for (int split : {1, 100, 255, 257}) {
        SCOPED_TRACE(split);
        std::string pieces = original;
        decode(pieces.data(), split);
        decode(pieces.data() + split, static_cast<int>(pieces.size()) - split);
        EXPECT_EQ(pieces.substr(0, split), whole.substr(0, split));
        EXPECT_NE(pieces.substr(split), whole.substr(split));
    }
}

// ---------------------------------------------------------------------------------------------
// getUnzipData

TEST_F(ContainerTest, UnzipGivesTheTextAndATerminator) {
    const std::string text = "<?xml version=\"1.0\"?>\n<F><A>1</A></F>\n";
    ScopedFile file = Open(Encode(text));
    GuardedText buffer;
    ASSERT_EQ(getUnzipData(file.get(), buffer.data()), 1);
    // Compared by length, so this check does not depend on the terminator, which the next line
    // tests by itself.
    EXPECT_EQ(std::string(buffer.data(), text.size()), text);
    EXPECT_EQ(buffer[text.size()], '\0');
    EXPECT_TRUE(buffer.GuardIntact());
}

TEST_F(ContainerTest, UnzipKeepsZeroBytesOfThePayload) {
    // The explicit length keeps what follows the embedded zero; built from the bare literal, the
    // string would end at "ab".
    const std::string text("ab\0cd", 5);
    ScopedFile file = Open(Encode(text));
    GuardedText buffer;
    ASSERT_EQ(getUnzipData(file.get(), buffer.data()), 1);
    // Six bytes are compared: the five of the payload and the terminator behind them. The call
    // returns only 1 or 0, so a caller that takes the text as a C string sees just "ab".
    EXPECT_EQ(std::string(buffer.data(), 6), std::string("ab\0cd\0", 6));
}

TEST_F(ContainerTest, UnzipPayloadMustLeaveRoomForTheTerminator) {
    const struct {
        // The limit counts payload bytes before the terminator, so kDecodedTextSize - 1 is the
        // longest that fits. A payload of exactly kDecodedTextSize is refused, not cut short.
        size_t payload;
        int result;
    } kCases[] = {{1, 1},
                  {kDecodedTextSize - 1, 1},
                  {kDecodedTextSize, 0},
                  {kDecodedTextSize + 1, 0},
                  {3 * kDecodedTextSize, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.payload);
        const std::string text = RandomText(c.payload, 3);
        ScopedFile file = Open(Encode(text));
        GuardedText buffer;
        EXPECT_EQ(getUnzipData(file.get(), buffer.data()), c.result);
        // Checked for the refused sizes too: a payload that is too long must be noticed before
        // anything is written past the end of the buffer.
        EXPECT_TRUE(buffer.GuardIntact());
        if (c.result == 1) {
            EXPECT_EQ(std::string(buffer.data(), c.payload), text);
            EXPECT_EQ(buffer[c.payload], '\0');
        }
    }
}

TEST_F(ContainerTest, UnzipReadsOnlyTheFirstMember) {
    const std::string gzip = Gzip("first");
    const std::string kTails[] = {std::string("\0", 1), "trailing junk", RandomBytes(700, 5),
                                  Gzip("second member")};
    for (const std::string& tail : kTails) {
        SCOPED_TRACE(tail.size());
        // Member and tail are scrambled as one string, so the tail continues the table positions
        // and unscrambles to exactly these bytes.
        ScopedFile file = Open(Scrambled(gzip + tail));
        GuardedText buffer;
        ASSERT_EQ(getUnzipData(file.get(), buffer.data()), 1);
        EXPECT_STREQ(buffer.data(), "first");
    }
}

TEST_F(ContainerTest, UnzipRefusesWhatIsNotOneWholeScrambledGzipMember) {
    const std::string text = "<F><A>1</A></F>";
    const std::string gzip = Gzip(text);
    std::string bad_crc = gzip;
    // A gzip trailer is eight bytes, the CRC-32 and then the length, both with the low byte first.
    // Six from the end is the third byte of the CRC.
    bad_crc[gzip.size() - 6] ^= 1;  // inside the CRC-32 of the trailer
    std::string bad_length = gzip;
    // This is the highest byte of the stored length. The flipped bit adds 16777216, so the trailer
    // claims 16777231 bytes for a text of 15.
    bad_length[gzip.size() - 1] ^= 1;  // the payload length of the trailer
    std::string bad_magic = gzip;
    bad_magic[1] = static_cast<char>(0x8c);
    // Long enough that its deflate data can be cut or damaged in the middle.
    const std::string long_gzip = Gzip("<F><B>" + RandomText(3000, 7) + "</B></F>");
    std::string bad_deflate = long_gzip;
    // The flipped bit may break the deflate coding or just alter the inflated text. The CRC
    // catches the second case, so either way the result is kCorrupt.
    bad_deflate[long_gzip.size() / 2] ^= 1;
    // A member short of its last byte is refused even though its deflate data is complete, so text
    // is accepted only once the whole trailer is there. The last row compresses to a small file:
    // the limit is on the inflated text, not on the file.
    const struct {
        const char* why;
        std::string content;
        DecodeStatus status;
    } kCases[] = {
        {"empty file", "", DecodeStatus::kTruncated},
        {"empty payload", Encode(""), DecodeStatus::kEmptyPayload},
        {"zlib wrapper", Scrambled(Deflate(text, 15)), DecodeStatus::kNotGzip},
        {"raw deflate", Scrambled(Deflate(text, -15)), DecodeStatus::kNotGzip},
        {"gzip left unscrambled", gzip, DecodeStatus::kNotGzip},
        {"plain XML", "<?xml version=\"1.0\"?>\n" + text, DecodeStatus::kNotGzip},
        {"member cut short", Scrambled(gzip.substr(0, gzip.size() - 1)), DecodeStatus::kTruncated},
        {"header only", Scrambled(gzip.substr(0, 10)), DecodeStatus::kTruncated},
        {"cut inside the deflate data", Scrambled(long_gzip.substr(0, long_gzip.size() / 2)),
         DecodeStatus::kTruncated},
        {"a deflate byte changed", Scrambled(bad_deflate), DecodeStatus::kCorrupt},
        {"wrong magic", Scrambled(bad_magic), DecodeStatus::kNotGzip},
        {"wrong CRC", Scrambled(bad_crc), DecodeStatus::kCorrupt},
        {"wrong length", Scrambled(bad_length), DecodeStatus::kCorrupt},
        {"payload too long", Encode(std::string(kDecodedTextSize, 'x')), DecodeStatus::kTooLarge},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        ScopedFile file = Open(c.content);
        GuardedText buffer;
        EXPECT_EQ(getUnzipData(file.get(), buffer.data()), 0);
        EXPECT_TRUE(buffer.GuardIntact());
        // getUnzipData() has moved the stream and reports each failure as a plain 0. The second
        // pass starts from the first byte again and asks for the precise status.
        std::rewind(file.get());
        size_t length = 0;
        EXPECT_EQ(DecodeFeatureStream(file.get(), buffer.data(), &length), c.status);
    }
}

TEST_F(ContainerTest, UnzipRefusesNullArguments) {
    GuardedText buffer;
    EXPECT_EQ(getUnzipData(nullptr, buffer.data()), 0);
    ScopedFile file = Open(Encode("x"));
    EXPECT_EQ(getUnzipData(file.get(), nullptr), 0);
}

TEST_F(ContainerTest, UnzipReadsFromTheFirstByteAndStopsAtTheEnd) {
    const std::string encoded = Encode("<F>text</F>");
    // The scramble depends only on position, so dropping three scrambled bytes equals scrambling a
    // member that lacks them. The second content thus has a cut trailer and must fail.
    const std::string kContents[] = {encoded, encoded.substr(0, encoded.size() - 3)};
    for (const std::string& content : kContents) {
        SCOPED_TRACE(content.size());
        ScopedFile file = Open(content);
        // Position 7 would put the tables out of step and skip the gzip magic, so the success
        // expected below shows that the call goes back to the start itself.
        ASSERT_EQ(std::fseek(file.get(), 7, SEEK_SET), 0);
        GuardedText buffer;
        EXPECT_EQ(getUnzipData(file.get(), buffer.data()), content == encoded ? 1 : 0);
        EXPECT_EQ(std::ftell(file.get()), static_cast<long>(content.size()));
    }
}

TEST_F(ContainerTest, UnzipOnAStreamThatCannotSeekReadsNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string encoded = Encode("<F>text</F>");
    // Written before anyone reads, which works because so short a file fits in the pipe's buffer;
    // a larger one would block here.
    ASSERT_EQ(write(fds[1], encoded.data(), encoded.size()), static_cast<ssize_t>(encoded.size()));
    // With the write end closed, the fread() below meets the end of input. Left open, it would
    // wait for the extra byte it asks for.
    close(fds[1]);
    ScopedFile pipe_in(fdopen(fds[0], "r"));
    ASSERT_NE(pipe_in, nullptr);
    GuardedText buffer;
    EXPECT_EQ(getUnzipData(pipe_in.get(), buffer.data()), 0);
    // One byte more than was written, so the count shows that the refused call consumed nothing
    // and that nothing else is in the pipe.
    std::string left(encoded.size() + 1, '\0');
    EXPECT_EQ(std::fread(left.data(), 1, left.size(), pipe_in.get()), encoded.size());
}

// ---------------------------------------------------------------------------------------------
// uncompressGz

TEST(UncompressGz, CapacityMustHoldThePayload) {
    const std::string text = RandomText(1000, 11);
    const std::string gzip = Gzip(text);
    const int size = static_cast<int>(text.size());
    const struct {
        const char* why;
        int capacity;
        int result;
        int length_after;
    } kCases[] = {
        {"exact", size, size, size},
        {"room to spare", size + 100, size, size},
        {"one short", size - 1, -1, size - 1},
        {"none", 0, -1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        // The buffer is larger than any capacity in the table, so a write past the capacity lands
        // in these 0xee bytes and shows up instead of corrupting memory.
        std::vector<unsigned char> out(static_cast<size_t>(size) + 200, 0xee);
        // Goes in as the capacity and comes out as the payload length. On failure it keeps the
        // capacity: 999 stays 999 in the "one short" row.
        int length = c.capacity;
        EXPECT_EQ(uncompressGz(reinterpret_cast<const unsigned char*>(gzip.data()),
                               static_cast<int>(gzip.size()), out.data(), &length),
                  c.result);
        EXPECT_EQ(length, c.length_after);
        // Never past the capacity, and no terminator.
        for (size_t i = static_cast<size_t>(c.capacity); i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xee) << "byte " << i;
        }
        if (c.result >= 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), text.size()), text);
        }
    }
}

TEST(UncompressGz, EmptyPayloadGivesZero) {
    const std::string gzip = Gzip("");
    // An empty payload is a success here, even with no capacity at all, so callers must treat only
    // a negative result as failure. getUnzipData() refuses the same payload.
    for (int capacity : {0, 16}) {
        SCOPED_TRACE(capacity);
        unsigned char out[16] = {};
        int length = capacity;
        EXPECT_EQ(uncompressGz(reinterpret_cast<const unsigned char*>(gzip.data()),
                               static_cast<int>(gzip.size()), out, &length),
                  0);
        EXPECT_EQ(length, 0);
    }
}

TEST(UncompressGz, RefusesAnythingButOneWholeGzipMember) {
    const std::string text = "<F><A>1</A></F>";
    const std::string gzip = Gzip(text);
    const struct {
        const char* why;
        std::string input;
        int result;
    } kCases[] = {
        {"trailing bytes are ignored", gzip + "junk", static_cast<int>(text.size())},
        {"a second member is ignored", gzip + Gzip("more"), static_cast<int>(text.size())},
        {"no input", "", -1},
        {"zlib wrapper", Deflate(text, 15), -1},
        {"raw deflate", Deflate(text, -15), -1},
        {"still scrambled", Encode(text), -1},
        {"cut short", gzip.substr(0, gzip.size() - 4), -1},
        {"garbage", RandomBytes(64, 9), -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        unsigned char out[256];
        int length = sizeof(out);
        EXPECT_EQ(uncompressGz(reinterpret_cast<const unsigned char*>(c.input.data()),
                               static_cast<int>(c.input.size()), out, &length),
                  c.result);
        // On success the length equals the result, 15 for the rows with a tail. On failure it is
        // still the 256 that went in.
        EXPECT_EQ(length, c.result >= 0 ? c.result : static_cast<int>(sizeof(out)));
    }
}

TEST(UncompressGz, RefusesNegativeLengthsAndNullPointers) {
    const std::string gzip = Gzip("abc");
    const auto* in = reinterpret_cast<const unsigned char*>(gzip.data());
    const int in_length = static_cast<int>(gzip.size());
    unsigned char out[16];
    // Shared by the calls below without a reset: the check after them shows that no refused call
    // changed it.
    int length = sizeof(out);
    EXPECT_EQ(uncompressGz(in, -1, out, &length), -1);
    EXPECT_EQ(uncompressGz(nullptr, in_length, out, &length), -1);
    EXPECT_EQ(uncompressGz(in, in_length, nullptr, &length), -1);
    EXPECT_EQ(uncompressGz(in, in_length, out, nullptr), -1);
    EXPECT_EQ(length, static_cast<int>(sizeof(out)));
    int negative = -5;
    EXPECT_EQ(uncompressGz(in, in_length, out, &negative), -1);
    EXPECT_EQ(negative, -5);
}

// ---------------------------------------------------------------------------------------------
// isXmlEncoded

TEST_F(ContainerTest, EncodedUnlessTheFirst15BytesOfTheFirstLineHoldTheDeclaration) {
    // The five characters "<?xml" must lie wholly within the first 15 bytes. After ten bytes they
    // fill bytes 11 to 15 and count; after eleven they end at byte 16 and do not. A byte-order
    // mark uses up three of the 15, so only seven more characters fit before them. The search also
    // ends at a line break or a zero byte.
    const struct {
        const char* why;
        std::string content;
        bool encoded;
    } kCases[] = {
        {"declaration", "<?xml version=\"1.0\"?>\n<F/>", false},
        {"just the declaration's start", "<?xml", false},
        {"after a byte-order mark", "\xef\xbb\xbf<?xml version=\"1.0\"?>", false},
        {"at the 11th character", "0123456789<?xml version", false},
        {"at the 12th character", "01234567890<?xml version", true},
        {"at the 11th byte after a byte-order mark",
         "\xef\xbb\xbf"
         "1234567<?xml version",
         false},
        {"at the 12th byte after a byte-order mark",
         "\xef\xbb\xbf"
         "12345678<?xml version",
         true},
        {"on a short first line", "abc<?xml\n", false},
        {"on the second line", "\n<?xml version=\"1.0\"?>", true},
        {"after a zero byte", std::string("\0<?xml version", 14), true},
        {"upper case", "<?XML version=\"1.0\"?>", true},
        {"UTF-16", std::string("\xff\xfe<\0?\0x\0m\0l\0", 12), true},
        {"encoded file", Encode("<?xml version=\"1.0\"?>\n<F/>"), true},
        {"empty file", "", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        ScopedFile file = Open(c.content);
        EXPECT_EQ(isXmlEncoded(file.get()), c.encoded);
        // The stream is left at the start whatever the answer, so the reader chosen next sees the
        // file from its first byte.
        EXPECT_EQ(std::ftell(file.get()), 0);
        EXPECT_EQ(isXmlEncoded(file.get()), c.encoded);  // the same again from the start
    }
}

TEST_F(ContainerTest, TheFirstLineDecidesWhereverTheStreamStands) {
    ScopedFile plain = Open("<?xml version=\"1.0\"?>\n<F>0123456789</F>\n");
    // The first line takes 22 bytes with its line break, so position 23 is inside the second line,
    // where there is no declaration to find.
    ASSERT_EQ(std::fseek(plain.get(), 23, SEEK_SET), 0);
    EXPECT_FALSE(isXmlEncoded(plain.get()));
    EXPECT_EQ(std::ftell(plain.get()), 0);

    ScopedFile encoded = Open("\n<?xml version=\"1.0\"?>\n");
    // Position 1 is exactly where the declaration begins. Judged from there the file would pass
    // for plain XML, but its first line is empty.
    ASSERT_EQ(std::fseek(encoded.get(), 1, SEEK_SET), 0);
    EXPECT_TRUE(isXmlEncoded(encoded.get()));
    EXPECT_EQ(std::ftell(encoded.get()), 0);
}

// ---------------------------------------------------------------------------------------------
// The producer

TEST_F(ContainerTest, ProducedFilesReadBack) {
    const std::string kTexts[] = {
        "x",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<F><A>1</A></F>\n",
        RandomBytes(257, 1),
        RandomText(70000, 2),
        RandomText(kDecodedTextSize - 1, 4),
    };
    for (const std::string& text : kTexts) {
        SCOPED_TRACE(text.size());
        std::string encoded;
        ASSERT_TRUE(ovel::loader::EncodeFeatureText(text, &encoded));
        // A single gzip member: its payload needs exactly the text's size.
        const std::string gzip = Decoded(encoded);
        // Sized to the text exactly, so a longer payload would fail for lack of room. A text split
        // over two members would return less than text.size(), since only the first member is
        // read.
        std::vector<unsigned char> out(text.size());
        int length = static_cast<int>(out.size());
        EXPECT_EQ(uncompressGz(reinterpret_cast<const unsigned char*>(gzip.data()),
                               static_cast<int>(gzip.size()), out.data(), &length),
                  static_cast<int>(text.size()));

        ScopedFile file = Open(encoded);
        // A produced file must not look like plain XML, even when the text inside begins with a
        // declaration.
        EXPECT_TRUE(isXmlEncoded(file.get()));
        GuardedText buffer;
        ASSERT_EQ(getUnzipData(file.get(), buffer.data()), 1);
        EXPECT_EQ(std::string(buffer.data(), text.size()), text);
        EXPECT_EQ(buffer[text.size()], '\0');
    }
}

// ---------------------------------------------------------------------------------------------
// Files over 2 GiB. A 32-bit process must still see such a file as present, with a size, so that
// the load never takes it for an absent file and moves on to the fallback.

constexpr uint64_t kThreeGiB = uint64_t{3} << 30;

class LargeFile : public ::testing::Test {
  protected:
    // Writes a sparse file of `size` bytes that begins with `head`. false where the file system
    // cannot hold a file that large.
    bool MakeSparse(const std::string& head, uint64_t size) {
        ScopedFile file(std::fopen(path_.c_str(), "wb"));
        if (!file || std::fwrite(head.data(), 1, head.size(), file.get()) != head.size() ||
            std::fflush(file.get()) != 0) {
            ADD_FAILURE() << "cannot write " << path_;
            return false;
        }
        return ftruncate(fileno(file.get()), static_cast<off_t>(size)) == 0;
    }

    // Opened as the reader opens a feature file.
    ovel::base::ScopedDescriptor Open() const {
        return ovel::platform::OpenDeviceFile(path_.c_str());
    }

    TempDir dir_;
    const std::string path_ = dir_.Join("/large");
};

TEST_F(LargeFile, OpensAndHasItsSizeOnEveryTarget) {
    if (!MakeSparse("", kThreeGiB)) GTEST_SKIP() << "no room for a sparse 3 GiB file";
    EXPECT_TRUE(ovel::platform::DevicePathExists(path_.c_str()));
    const ovel::base::ScopedDescriptor fd = Open();
    ASSERT_TRUE(fd) << "a file over 2 GiB must open";
    struct stat status;  // the size the reader decodes by
    ASSERT_EQ(fstat(fd.get(), &status), 0);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), kThreeGiB);
    const ScopedFile file(std::fopen(path_.c_str(), "r"));  // and getUnzipData()'s
    ASSERT_NE(file, nullptr);
    uint64_t size = 0;
    EXPECT_EQ(MeasureStream(file.get(), &size), DecodeStatus::kOk);
    EXPECT_EQ(size, kThreeGiB);
    EXPECT_EQ(ftello(file.get()), 0);
}

// A large file that cannot be an encoded one (a plain document without a declaration, say) is
// told by its first bytes: the library's load neither reads it nor asks for memory of its size.
TEST_F(LargeFile, NoGzipStreamIsToldWithoutReadingTheFile) {
    if (!MakeSparse("<F><A>1</A></F>", kThreeGiB))
        GTEST_SKIP() << "no room for a sparse 3 GiB file";
    const ovel::base::ScopedDescriptor fd = Open();
    ASSERT_TRUE(fd);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    GuardedText buffer;
    EXPECT_EQ(ovel::loader::DecodeFeatureFile(fd.get(), buffer.data(), nullptr),
              DecodeStatus::kNotGzip);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L << 10) << "kB of peak memory more";
}

TEST_F(LargeFile, BeyondTheAddressSpaceIsOutOfMemoryNotAShorterFile) {
    if (sizeof(size_t) > 4) {
        GTEST_SKIP() << "a 64-bit process holds the file: nothing to show but the cost of 4 GiB";
    }
    // A valid encoded document, then holes up to 4 GiB past its end: a size cut to 32 bits would
    // be the document's alone, and the file would decode as if it were that short.
    const std::string encoded = Encode("<?xml version=\"1.0\"?><F><A>1</A></F>");
    if (!MakeSparse(encoded, (uint64_t{1} << 32) + encoded.size())) {
        GTEST_SKIP() << "no room for a sparse 4 GiB file";
    }
    const ovel::base::ScopedDescriptor fd = Open();
    ASSERT_TRUE(fd);
    GuardedText buffer;
    EXPECT_EQ(ovel::loader::DecodeFeatureFile(fd.get(), buffer.data(), nullptr),
              DecodeStatus::kNoMemory);
    const ScopedFile file(std::fopen(path_.c_str(), "r"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(DecodeFeatureStream(file.get(), buffer.data(), nullptr), DecodeStatus::kNoMemory);
}

}  // namespace
