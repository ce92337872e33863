// Writes the fuzzers' seed corpus from a few valid plain and encoded feature files:
//   make_corpus <directory>
// creates <directory>/<fuzzer>/<seed> for every fuzzer, in each fuzzer's input format (see the
// comment at the top of each *_fuzzer.cpp). The output is deterministic, so a rerun changes
// nothing unless the documents below or the encoder change.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader/scramble_tables.h"
#include "producer/encoded_producer.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Feature documents without their declaration; each shows a rule of the reader.
const std::vector<std::string> kBodies = {
    // Nested container, attribute-keyed entries, entity references, an empty element.
    "<Settings>\n    <ShowClock>TRUE</ShowClock>\n    <Limit id=\"4\" net=\"7\">30</Limit>\n"
    "    <Limit>10</Limit>\n    <Greeting>black &amp; white</Greeting><Empty/>\n</Settings>\n",
    // An attribute-less first child inherits its parent's attribute value.
    "<Group id=\"5\">\n<Item>A</Item>\n<Item>B</Item>\n</Group>",
    // Repeated keys append; CDATA, comments and processing instructions.
    "<F><K>3</K><!-- note --><K>5</K><?pi data?><C><![CDATA[<raw> & text]]></C></F>",
    // Mixed content, a last attribute that is empty, a namespace prefix, character references.
    "<r:Root xmlns:r=\"urn:x\"><M a=\"1\" b=\"\">x<N/>y</M><T>&#65;&#x42;&lt;&gt;</T></r:Root>",
    // An internal DTD with entities.
    "<!DOCTYPE F [<!ENTITY e \"entity text\"><!ATTLIST A v CDATA \"dflt\">]>\n"
    "<F><A>&e;</A><B x=\"&e;\">b</B></F>",
    // A document longer than one read chunk of the plain reader.
    std::string("<Big>") + std::string(1500, 'z') +
        "<Tail n=\"\xc3\xa9\">\xe2\x82\xac</Tail></Big>",
    // Malformed: an unclosed root after one entry.
    "<Open><One>1</One>",
};

void MakeDirectory(const std::string& path) { mkdir(path.c_str(), 0755); }

bool WriteFile(const std::string& path, const std::string& content) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && ok;
}

// The gzip member underneath an encoded file.
std::string Unscrambled(std::string encoded) {
    for (size_t i = 0; i < encoded.size(); ++i) {
        encoded[i] = static_cast<char>(ovel::loader::UnscrambleStep(
            static_cast<unsigned char>(encoded[i]), i % ovel::loader::kScramblePeriod));
    }
    return encoded;
}

std::string Capacity(unsigned value) {
    return std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                       static_cast<char>((value >> 16) & 0xff)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const char* const kFuzzers[] = {"read_encoded", "read_plain", "unzip_data", "uncompress_gz",
                                    "decode"};
    MakeDirectory(root);
    for (const char* fuzzer : kFuzzers) MakeDirectory(root + "/" + fuzzer);

    bool ok = true;
    for (size_t i = 0; i < kBodies.size(); ++i) {
        const std::string name = "/seed-" + std::to_string(i);
        const std::string document = kDeclaration + kBodies[i];
        std::string encoded;
        if (!ovel::loader::EncodeFeatureText(document, &encoded)) return 1;
        const std::string gzip = Unscrambled(encoded);
        // Mode bytes: see each fuzzer.
        ok &= WriteFile(root + "/read_encoded" + name + "-file", '\0' + encoded);
        ok &= WriteFile(root + "/read_encoded" + name + "-text", '\1' + document);
        ok &= WriteFile(root + "/read_plain" + name, static_cast<char>(i) + kBodies[i]);
        ok &= WriteFile(root + "/unzip_data" + name + "-file", '\0' + encoded);
        ok &= WriteFile(root + "/unzip_data" + name + "-gzip", '\1' + gzip);
        // Intact (mask 0), and with the first byte of the CRC flipped.
        const size_t crc = encoded.size() - 8;
        ok &=
            WriteFile(root + "/unzip_data" + name + "-text", std::string{'\2', 0, 0, 0} + document);
        ok &= WriteFile(root + "/unzip_data" + name + "-crc",
                        std::string{'\2', static_cast<char>(crc & 0xff),
                                    static_cast<char>((crc >> 8) & 0xff), 1} +
                            document);
        // A capacity that fits and one that is one byte short.
        ok &= WriteFile(root + "/uncompress_gz" + name + "-fits",
                        Capacity(static_cast<unsigned>(document.size())) + gzip);
        ok &= WriteFile(root + "/uncompress_gz" + name + "-short",
                        Capacity(static_cast<unsigned>(document.size() - 1)) + gzip);
        ok &= WriteFile(root + "/decode" + name, encoded);
    }
    if (!ok) {
        std::fprintf(stderr, "cannot write the corpus under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
