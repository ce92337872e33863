// The load as a process that loads once pays it: each run is a fresh process (this program
// started again) that either makes the library's first C query on a device whose only feature
// file is the document, or parses the same file with bare expat, read in 1024-byte chunks, with
// handlers that do nothing (and, for comparison, once over the whole file). Library and baseline
// runs alternate, so that a burst of load elsewhere
// on the machine falls on both sides. Each child times its own work, from before the first call to
// after it; starting the process is not part of it.
//
//   ovel_fresh_bench [--runs=N] [--out=FILE]
//
// Two documents: the realistic one (190 KiB) and 1 MiB of small elements. Writes one entry per
// run in Google Benchmark's JSON layout (for bench/report.py) to FILE.
#include <expat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "bench_device.h"
#include "feature_documents.h"
#include "fresh_process.h"

namespace {

namespace fs = std::filesystem;

constexpr char kChildFlag[] = "--fresh-child";
constexpr char kTag[] = "CscFeature_Boot_NoSuchTag";

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

// fopen, 1024-byte freads, one bare parse; false when the document does not parse.
bool BareChunkedParse(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, NoStart, NoEnd);
    XML_SetCharacterDataHandler(parser, NoText);
    bool ok = true;
    char chunk[1024];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        const bool last = got < sizeof(chunk);
        if (XML_Parse(parser, chunk, static_cast<int>(got), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        if (last) break;
    }
    XML_ParserFree(parser);
    std::fclose(file);
    return ok;
}

// The whole file read into expat's buffer and parsed by one final call, as a reader that holds
// the whole file would; false when the document does not parse.
bool BareWholeParse(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::rewind(file);
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, NoStart, NoEnd);
    XML_SetCharacterDataHandler(parser, NoText);
    void* buffer = XML_GetBuffer(parser, static_cast<int>(size));
    const size_t got =
        buffer != nullptr ? std::fread(buffer, 1, static_cast<size_t>(size), file) : 0;
    const bool ok = buffer != nullptr &&
                    XML_ParseBuffer(parser, static_cast<int>(got), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    std::fclose(file);
    return ok;
}

// In the fresh process: prints the microseconds the work took.
int RunChild(const char* what, const char* path) {
    const bool library = std::strcmp(what, "library") == 0;
    // The network name id is set first, as boot_bench does: a daemon's property service is there
    // before the library is.
    if (library && property_set("ril.NwNmId", ovel::bench::kNetworkNameId) != 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    bool ok;
    if (library) {
        const int answer = OvelNativeFeature_getEnableStatus(kTag);
        ok = answer == 0 && OvelNativeFeature::getInstance()->slot1Table.size() > 100;
    } else if (std::strcmp(what, "expat-whole") == 0) {
        ok = BareWholeParse(path);
    } else {
        ok = BareChunkedParse(path);
    }
    const auto end = std::chrono::steady_clock::now();
    if (!ok) return 1;
    std::printf("%.1f\n", std::chrono::duration<double, std::micro>(end - start).count());
    return 0;
}

// Runs this program again as a child for `what` on the device root `root`; its time in `*micros`.
bool RunOnce(const char* self, const std::string& root, const char* what, const std::string& path,
             double* micros) {
    char* const argv[] = {const_cast<char*>(self), const_cast<char*>(kChildFlag),
                          const_cast<char*>(what), const_cast<char*>(path.c_str()), nullptr};
    std::string line;
    return ovel::bench::RunChild(argv, root.c_str(), &line) &&
           std::sscanf(line.c_str(), "%lf", micros) == 1;
}

// A device root whose legacy feature file holds `document`; removed at exit by the caller.
bool MakeDevice(const std::string& root, const std::string& document) {
    const fs::path file = fs::path(root) / "system/csc/cscfeature.xml";
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) return RunChild(argv[2], argv[3]);
    ovel::bench::RunOptions options{31, {}};
    if (!ovel::bench::ParseRunOptions(argc, argv, "ovel_fresh_bench", &options)) return 2;
    const int runs = options.runs;
    const std::string& out_path = options.out_path;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 1;

    std::string pattern = (fs::temp_directory_path() / "ovel-fresh-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path base = pattern;
    struct Document {
        const char* name;
        std::string root;
        std::vector<double> library, baseline, whole;
    };
    std::vector<Document> documents = {{"190k", (base / "190k").string(), {}, {}, {}},
                                       {"1m", (base / "1m").string(), {}, {}, {}}};
    bool ok = MakeDevice(documents[0].root, ovel::bench::RealisticFeatureDocument()) &&
              MakeDevice(documents[1].root, ovel::bench::ManyElementsDocument(1 << 20));
    for (int i = 0; ok && i < runs; ++i) {
        for (Document& document : documents) {
            const std::string file = document.root + "/system/csc/cscfeature.xml";
            double library = 0, baseline = 0, whole = 0;
            // Which side goes first alternates too. Bare expat over the whole file, for what
            // reading it whole could save at most, comes last.
            const bool library_first = i % 2 == 0;
            ok = RunOnce(self, document.root, library_first ? "library" : "expat", file,
                         library_first ? &library : &baseline) &&
                 RunOnce(self, document.root, library_first ? "expat" : "library", file,
                         library_first ? &baseline : &library) &&
                 RunOnce(self, document.root, "expat-whole", file, &whole);
            if (!ok) {
                std::fprintf(stderr, "fresh bench: run %d of %s failed\n", i + 1, document.name);
                break;
            }
            document.library.push_back(library);
            document.baseline.push_back(baseline);
            document.whole.push_back(whole);
        }
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
    if (!ok) return 1;
    if (out_path.empty()) return 0;
    FILE* out = std::fopen(out_path.c_str(), "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "{\"benchmarks\": [\n");
    const char* separator = "";
    for (const Document& document : documents) {
        for (size_t i = 0; i < document.library.size(); ++i) {
            for (const auto& [side, value] : {std::pair{"library", document.library[i]},
                                              {"baseline", document.baseline[i]},
                                              {"whole_baseline", document.whole[i]}}) {
                std::fprintf(out,
                             "%s  {\"run_name\": \"fresh/%s/%s\", \"run_type\": \"iteration\", "
                             "\"cpu_time\": %.1f, \"time_unit\": \"us\"}",
                             separator, document.name, side, value);
                separator = ",\n";
            }
        }
    }
    std::fprintf(out, "\n]}\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
