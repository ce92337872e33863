// The reader on arbitrary bytes from a file, as for an encoded feature file.
//
// The first input byte picks how the rest becomes the file:
//   even: the bytes are the file itself (mostly refused by the container checks);
//   odd:  the bytes are the XML text, encoded by the producer, so that the fuzzer reaches the
//         parser through a valid container.
// Either file is also rewritten, cut short and grown between the first-line check and the read.
#include <cstdint>
#include <cstring>
#include <string>

#include "OvelNativeFeature.h"
#include "fuzz_support.h"
#include "loader/encoded_container.h"
#include "loader/xml_reader.h"
#include "producer/encoded_producer.h"
#include "table_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovel;
    if (size == 0) return 0;
    const bool encode = (data[0] & 1) != 0;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);

    const fuzz::ScratchFile& file = fuzz::Scratch();
    if (encode) {
        std::string encoded;
        OVEL_FUZZ_CHECK(loader::EncodeFeatureText(payload, &encoded));
        file.Write(encoded);
    } else {
        file.Write(payload);
    }

    OvelFeatureTable table;
    const loader::ReadResult result = loader::ReadFeatureFile(file.path(), nullptr, &table);
    OVEL_FUZZ_CHECK(result.status != loader::ReadStatus::kNotOpened);
    OVEL_FUZZ_CHECK(result.status != loader::ReadStatus::kOutOfMemory);
    if (encode && result.encoded) {
        // What the producer writes, the reader must decode, unless the text is empty or too
        // long for the text buffer with its terminator.
        const bool decodable = !payload.empty() && payload.size() < loader::kDecodedTextSize;
        OVEL_FUZZ_CHECK((result.decode_status == loader::DecodeStatus::kOk) == decodable);
    }
    // A failed decode stores nothing.
    if (result.status == loader::ReadStatus::kDecodeFailed) OVEL_FUZZ_CHECK(table.empty());
    fuzz::CheckAgainstReference(file.path(), {}, table, result);
    fuzz::CheckTable(table);
    fuzz::CheckReloadAppends(file.path(), table, result);
    std::string content = payload;
    if (encode) OVEL_FUZZ_CHECK(loader::EncodeFeatureText(payload, &content));
    fuzz::CheckChangesAfterTheCheck(file, content, data[size - 1]);
    return 0;
}
