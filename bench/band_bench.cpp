// Loads short of memory: the least address space (RLIMIT_AS, above what the process holds before
// the load) in which a load of a large document succeeds, found by bisection to 256 KiB, each try a
// fresh child process. The library's load into an empty table (which defers and orders the runs)
// against the same reader storing each run as it arrives (into a table that holds an entry
// already), on two documents: one key met again and again (62.9 MB), and 350,000 distinct keys
// (40 MiB).
//
//   ovel_band_bench [--out=FILE]
//
// Writes one entry per document and side in Google Benchmark's JSON layout (for bench/report.py).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "OvelNativeFeature.h"

namespace {

namespace fs = std::filesystem;

size_t AddressSpace() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The bisection's unit.
constexpr size_t kRoomUnit = size_t{256} << 10;

// In a child: loads the device path `path` with `units` kRoomUnits of address space to spare;
// true when the whole document loaded.
bool LoadsWithin(const char* path, size_t units, bool run_by_run, size_t entries) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        OvelNativeFeature* store = OvelNativeFeature::getInstance();
        OvelFeatureTable table;
        if (run_by_run) table["~"] = "";
        std::string device_path = path;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = AddressSpace() + units * kRoomUnit;
        if (store == nullptr || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        const int result = store->_loadFeature(device_path.data(), nullptr, &table);
        // The entries, "FeatureSet" (the white space after its start tag) and the one put in first.
        _exit(result == 0 && table.size() == entries + 1 + (run_by_run ? 1 : 0) ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

size_t LeastRoom(const char* path, bool run_by_run, size_t entries) {
    size_t fails = 0, loads = (size_t{1} << 30) / kRoomUnit;
    if (!LoadsWithin(path, loads, run_by_run, entries)) return 0;
    while (loads - fails > 1) {
        const size_t middle = (fails + loads) / 2;
        (LoadsWithin(path, middle, run_by_run, entries) ? loads : fails) = middle;
    }
    return loads;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_path;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--out=", 6) == 0) {
            out_path = argv[i] + 6;
        } else {
            std::fprintf(stderr, "usage: ovel_band_bench [--out=FILE]\n");
            return 2;
        }
    }
    char root_template[] = "/tmp/ovel-band-XXXXXX";
    const char* root = mkdtemp(root_template);
    if (root == nullptr) return 1;
    setenv("OVEL_DEVICE_ROOT", root, 1);
    struct Document {
        const char* name;
        const char* path;
        size_t entries;
    } documents[] = {{"one_key", "/one_key.xml", 1}, {"distinct_keys", "/distinct_keys.xml", 0}};
    {
        std::string text = "<?xml version=\"1.0\"?>\n<FeatureSet>\n";
        while (text.size() < 62900000)
            text += "<CscFeature_Repeated>0123456789</CscFeature_Repeated>\n";
        text += "</FeatureSet>\n";
        FILE* file = std::fopen((std::string(root) + documents[0].path).c_str(), "w");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            return 1;
        std::fclose(file);
    }
    {
        std::string text = "<?xml version=\"1.0\"?>\n<FeatureSet>\n";
        for (size_t i = 0; i < 350000; ++i) {
            const std::string name = std::to_string((i * 7919) % 1000003);
            text += "<CscFeature_Item n=\"" + name + "\">the value of item " + name +
                    ", long enough to live on the heap and then some more</CscFeature_Item>\n";
        }
        text += "</FeatureSet>\n";
        documents[1].entries = 350000;
        FILE* file = std::fopen((std::string(root) + documents[1].path).c_str(), "w");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            return 1;
        std::fclose(file);
    }
    std::string json = "{\"benchmarks\": [\n";
    for (const Document& document : documents) {
        for (const bool run_by_run : {false, true}) {
            const double room =
                static_cast<double>(LeastRoom(document.path, run_by_run, document.entries) *
                                    kRoomUnit) /
                (1 << 20);
            const char* side = run_by_run ? "run_by_run" : "library";
            std::printf("%s, %s: loads in %.2f MiB\n", document.name, side, room);
            json += std::string(json.size() > 20 ? ",\n" : "") + "  {\"run_name\": \"band/" +
                    document.name + "/" + side +
                    "\", \"run_type\": \"iteration\", \"cpu_time\": 0, \"time_unit\": \"us\", "
                    "\"room_MiB\": " +
                    std::to_string(room) + "}";
        }
    }
    json += "\n]}\n";
    fs::remove_all(root);
    if (out_path.empty()) return 0;
    FILE* out = std::fopen(out_path.c_str(), "w");
    if (out == nullptr) return 1;
    std::fputs(json.c_str(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
