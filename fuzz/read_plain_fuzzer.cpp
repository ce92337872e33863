// The reader on a plain feature file: an XML declaration, then arbitrary bytes.
//
// The first input byte picks the declaration (some with a byte-order mark, some naming an
// encoding), so that the first-line check always takes the plain path, and how far ahead of the
// first chunk end the rest starts (a comment fills the gap; none for the lowest values), so that
// tokens of the input cross a chunk end: text that turns invalid after it, junk after the root
// element that reaches it. The rest follows.
//
// Where the text has no zero byte and fits the decoded-text buffer, the same document is also
// encoded and read through the encoded path: both paths must agree on the result and, when the
// document loads, on every entry. The file is also read as a stream without a descriptor, and
// rewritten, cut short and grown between the first-line check and the read; every load must agree
// with the plain reference reader of tests/support.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "OvelNativeFeature.h"
#include "fuzz_support.h"
#include "loader/encoded_container.h"
#include "loader/xml_reader.h"
#include "producer/encoded_producer.h"
#include "table_checks.h"

namespace {

const char* const kDeclarations[] = {
    "<?xml version=\"1.0\"?>\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
    "<?xml version=\"1.0\" encoding=\"US-ASCII\" standalone=\"yes\"?>",
    "<?xml version='1.0'?>",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ovel;
    if (size == 0) return 0;
    std::string document = kDeclarations[data[0] % std::size(kDeclarations)];
    const size_t ahead = data[0] / std::size(kDeclarations);
    if (ahead > 0) {
        document += "<!--";
        document.append(loader::kReadChunkSize - ahead - document.size() - 3, 'p');
        document += "-->";
    }
    document.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    const fuzz::ScratchFile& file = fuzz::Scratch();
    file.Write(document);
    OvelFeatureTable plain;
    const loader::ReadResult result = loader::ReadFeatureFile(file.path(), nullptr, &plain);
    OVEL_FUZZ_CHECK(!result.encoded);
    OVEL_FUZZ_CHECK(result.status != loader::ReadStatus::kOutOfMemory);
    OVEL_FUZZ_CHECK(result.status != loader::ReadStatus::kReadError);
    fuzz::CheckAgainstReference(file.path(), {}, plain, result);
    fuzz::CheckTable(plain);

    FILE* stream = fmemopen(document.data(), document.size(), "r");
    OVEL_FUZZ_CHECK(stream != nullptr);
    OvelFeatureTable streamed;
    const loader::ReadResult streamed_result = loader::ReadFeatureStream(stream, &streamed);
    std::fclose(stream);
    fuzz::CheckSameOutcome(streamed_result, result);
    OVEL_FUZZ_CHECK(streamed == plain);
    fuzz::CheckReloadAppends(file.path(), plain, result);
    fuzz::CheckChangesAfterTheCheck(file, document, data[size - 1]);

    if (document.find('\0') != std::string::npos || document.size() >= loader::kDecodedTextSize) {
        return 0;
    }
    std::string encoded;
    OVEL_FUZZ_CHECK(loader::EncodeFeatureText(document, &encoded));
    file.Write(encoded);
    OvelFeatureTable decoded;
    const loader::ReadResult other = loader::ReadFeatureFile(file.path(), nullptr, &decoded);
    if (!other.encoded) return 0;  // the scrambled bytes happen to hold "<?xml": not comparable
    OVEL_FUZZ_CHECK(other.decode_status == loader::DecodeStatus::kOk);
    OVEL_FUZZ_CHECK(other.ok() == result.ok());
    if (result.ok()) OVEL_FUZZ_CHECK(decoded == plain);
    return 0;
}
