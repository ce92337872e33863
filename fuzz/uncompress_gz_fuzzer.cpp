// uncompressGz() with an arbitrary capacity on an output buffer of exactly that many heap bytes,
// so that AddressSanitizer catches any write past the capacity.
//
// Input: three bytes of capacity (little-endian, below 2^18, so payloads above the 204800-byte
// text size are reachable), then the gzip stream.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "OvelNativeFeature.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kCapacityBytes = 3;
constexpr int kCapacityMask = (1 << 18) - 1;

// Inflates `in` with `capacity` bytes of room; the length slot must only change on success.
int Inflate(const std::vector<unsigned char>& in, int capacity) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[static_cast<size_t>(capacity)]);
    int length = capacity;
    const int produced = uncompressGz(in.data(), static_cast<int>(in.size()), out.get(), &length);
    OVEL_FUZZ_CHECK(produced >= -1);
    if (produced < 0) {
        OVEL_FUZZ_CHECK(length == capacity);
    } else {
        OVEL_FUZZ_CHECK(produced <= capacity);
        OVEL_FUZZ_CHECK(length == produced);
    }
    return produced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kCapacityBytes) return 0;
    const int capacity = (data[0] | (data[1] << 8) | (data[2] << 16)) & kCapacityMask;
    const std::vector<unsigned char> in(data + kCapacityBytes, data + size);
    const int produced = Inflate(in, capacity);
    if (produced < 0) return 0;
    // The payload fits exactly in its own length and not in one byte less.
    OVEL_FUZZ_CHECK(Inflate(in, produced) == produced);
    if (produced > 0) OVEL_FUZZ_CHECK(Inflate(in, produced - 1) == -1);
    return 0;
}
