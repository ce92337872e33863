// getUnzipData() on arbitrary bytes from a file, into a text buffer of exactly 204800 heap bytes
// so that AddressSanitizer catches any write past it.
//
// The first input byte, modulo 3, picks how the rest becomes the file:
//   0: the bytes are the file itself;
//   1: the bytes are scrambled first, so the fuzzer works on the gzip stream underneath;
//   2: two bytes of position and one of mask, then a text that the producer encodes; the byte at
//      that position (modulo the file's size) of the encoded file is XORed with the mask. Nearly
//      valid files, so damage in headers, deflate data and trailers is reached at once.
//
// The result is checked against decode() followed by uncompressGz(), the same container read
// through the other two public functions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OvelNativeFeature.h"
#include "fuzz_support.h"
#include "loader/encoded_container.h"
#include "loader/owners.h"
#include "producer/encoded_producer.h"

namespace {

constexpr int kTextSize = static_cast<int>(ovel::loader::kDecodedTextSize);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovel;
    if (size == 0) return 0;
    std::vector<unsigned char> bytes(data + 1, data + size);
    const int mode = data[0] % 3;
    if (mode == 1) loader::Scramble(bytes.data(), bytes.size());
    if (mode == 2) {
        if (size < 4) return 0;
        std::string encoded;
        OVEL_FUZZ_CHECK(loader::EncodeFeatureText(
            std::string_view(reinterpret_cast<const char*>(data) + 4, size - 4), &encoded));
        bytes.assign(encoded.begin(), encoded.end());
        bytes[(data[1] | (data[2] << 8)) % bytes.size()] ^= data[3];
    }
    const fuzz::ScratchFile& scratch = fuzz::Scratch();
    scratch.Write(bytes.data(), bytes.size());

    ovel::loader::ScopedFile file(std::fopen(scratch.path(), "r"));
    OVEL_FUZZ_CHECK(file != nullptr);
    // Start somewhere inside the file: the whole file must be read all the same.
    std::fseek(file.get(), static_cast<long>(bytes.size() / 2), SEEK_SET);
    std::unique_ptr<char[]> text(new char[kTextSize]);
    std::memset(text.get(), 'x', kTextSize);
    const int ok = getUnzipData(file.get(), text.get());
    OVEL_FUZZ_CHECK(ok == 0 || ok == 1);
    if (ok == 1) {
        // The terminator lies inside the buffer, and the stream stands after the whole file.
        OVEL_FUZZ_CHECK(std::memchr(text.get(), '\0', kTextSize) != nullptr);
        OVEL_FUZZ_CHECK(std::ftell(file.get()) == static_cast<long>(bytes.size()));
    }

    // The same container through decode() and uncompressGz(), with room for the terminator.
    std::vector<unsigned char> unscrambled = bytes;
    decode(reinterpret_cast<char*>(unscrambled.data()), static_cast<int>(unscrambled.size()));
    std::unique_ptr<unsigned char[]> out(new unsigned char[kTextSize - 1]);
    int length = kTextSize - 1;
    const int produced =
        uncompressGz(unscrambled.data(), static_cast<int>(unscrambled.size()), out.get(), &length);
    OVEL_FUZZ_CHECK((ok == 1) == (produced >= 1));
    if (ok == 1) {
        OVEL_FUZZ_CHECK(text[produced] == '\0');
        OVEL_FUZZ_CHECK(std::memcmp(text.get(), out.get(), static_cast<size_t>(produced)) == 0);
    }
    return 0;
}
