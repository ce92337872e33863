// decode() on arbitrary bytes in a buffer of exactly their size, checked against the producer's
// Scramble(): each undoes the other, in either order, for every length.
#include <cstdint>
#include <cstring>
#include <memory>

#include "OvelNativeFeature.h"
#include "fuzz_support.h"
#include "loader/scramble_tables.h"
#include "producer/encoded_producer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovel;
    const int length = static_cast<int>(size);
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memcpy(buffer.get(), data, size);

    // A length below 1 touches nothing.
    decode(buffer.get(), 0);
    decode(buffer.get(), -length);
    OVEL_FUZZ_CHECK(std::memcmp(buffer.get(), data, size) == 0);

    decode(buffer.get(), length);
    std::unique_ptr<char[]> whole(new char[size]);
    std::memcpy(whole.get(), buffer.get(), size);
    loader::Scramble(reinterpret_cast<unsigned char*>(buffer.get()), size);
    OVEL_FUZZ_CHECK(std::memcmp(buffer.get(), data, size) == 0);

    loader::Scramble(reinterpret_cast<unsigned char*>(buffer.get()), size);
    decode(buffer.get(), length);
    OVEL_FUZZ_CHECK(std::memcmp(buffer.get(), data, size) == 0);

    // Two calls split at a multiple of the table period equal one call over the whole buffer.
    const size_t split = (size / 2) / loader::kScramblePeriod * loader::kScramblePeriod;
    decode(buffer.get(), static_cast<int>(split));
    decode(buffer.get() + split, static_cast<int>(size - split));
    OVEL_FUZZ_CHECK(std::memcmp(buffer.get(), whole.get(), size) == 0);
    return 0;
}
