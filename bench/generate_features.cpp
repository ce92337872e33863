// Writes the benchmarks' feature documents into a directory, for a look at them or for
// profiling the reader outside the benchmarks:
//   ovel_generate_features DIR
// DIR/realistic.xml, DIR/realistic.enc (the same document encoded), and for 1 and 4 MiB
// DIR/growth_<n>m.xml and DIR/elements_<n>m.xml. Prints each file's size and element count.
#include <cstdio>
#include <fstream>
#include <string>

#include "feature_documents.h"
#include "producer/encoded_producer.h"

namespace {

bool Write(const std::string& path, const std::string& content, const std::string& xml) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "ovel_generate_features: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%-40s %9zu bytes %7ld elements\n", path.c_str(), content.size(),
                ovel::bench::CountElements(xml));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string document = ovel::bench::RealisticFeatureDocument();
    std::string encoded;
    if (!ovel::loader::EncodeFeatureText(document, &encoded)) return 1;
    bool ok = Write(dir + "/realistic.xml", document, document) &&
              Write(dir + "/realistic.enc", encoded, document);
    for (size_t megabytes : {1, 4}) {
        const size_t size = megabytes * 1024 * 1024;
        const std::string growth = ovel::bench::GrowingTextDocument(size);
        const std::string elements = ovel::bench::ManyElementsDocument(size);
        const std::string suffix = std::to_string(megabytes) + "m.xml";
        ok = ok && Write(dir + "/growth_" + suffix, growth, growth) &&
             Write(dir + "/elements_" + suffix, elements, elements);
    }
    return ok ? 0 : 1;
}
