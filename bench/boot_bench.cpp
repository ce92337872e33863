// What a process pays at boot for its first query: each run is a fresh process (this program
// started again) that makes one C query on the realistic document's device, as a native daemon's
// first query would, and reports its time and the private memory it added
// (/proc/self/smaps_rollup, Private_Dirty). The same process then copies its two tables: what that
// adds is what the tables themselves hold, the floor for what the first query may keep. Last it
// makes the one-time rebuild happen, which builds a second store and keeps the first. Runs
// alternate between a process that set a property before its first query, as a daemon whose own
// code reads properties has, and one whose first query is its first use of the properties.
//
//   ovel_boot_bench [--runs=N] [--out=FILE]
//
// Writes one entry per run in Google Benchmark's JSON layout (for bench/report.py) to FILE, and a
// line per run to standard output.
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "bench_device.h"
#include "fresh_process.h"

namespace {

constexpr char kChildFlag[] = "--boot-child";
// A tag of the realistic document, asked as a daemon asks for its first feature.
constexpr char kTag[] = "CscFeature_Boot_NoSuchTag";

// Private_Dirty of the whole process in kB, read without the C library's streams, which would
// allocate a buffer between the two readings; -1 when it cannot be read.
long PrivateDirtyKb() {
    const int fd = open("/proc/self/smaps_rollup", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[4096];
    size_t length = 0;
    for (ssize_t got; length + 1 < sizeof(text) &&
                      (got = read(fd, text + length, sizeof(text) - 1 - length)) > 0;) {
        length += static_cast<size_t>(got);
    }
    close(fd);
    text[length] = '\0';
    const char* field = std::strstr(text, "Private_Dirty:");
    return field != nullptr ? std::strtol(field + std::strlen("Private_Dirty:"), nullptr, 10) : -1;
}

// What malloc has handed out and not taken back, in kB: what of the growth is heap.
long HeapInUseKb() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// One run, in the fresh process: prints
// "first_query_us growth_kB floor_kB rebuild_kB heap_kB entries".
int RunChild(bool properties_first) {
    if (properties_first && property_set("ril.NwNmId", ovel::bench::kNetworkNameId) != 0) return 1;
    const long heap_before = HeapInUseKb();
    const long before = PrivateDirtyKb();
    const auto start = std::chrono::steady_clock::now();
    const int answer = OvelNativeFeature_getEnableStatus(kTag);
    const auto end = std::chrono::steady_clock::now();
    const long after_query = PrivateDirtyKb();
    const long heap_after = HeapInUseKb();

    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    if (store == nullptr || store->slot1Table.empty()) return 1;
    auto* copy1 = new OvelFeatureTable(store->slot1Table);
    auto* copy2 = new OvelFeatureTable(store->slot2Table);
    const long after_copy = PrivateDirtyKb();

    if (property_set("mdc.set_partnerid", "done") != 0) return 1;
    const int rebuilt_answer = OvelNativeFeature_getEnableStatus(kTag);
    const long after_rebuild = PrivateDirtyKb();
    if (before < 0 || after_query < 0 || after_copy < 0 || after_rebuild < 0) return 1;
    if (OvelNativeFeature::getInstance() == store) return 1;  // no rebuild happened

    const double micros = std::chrono::duration<double, std::micro>(end - start).count();
    // The answers and the copies' sizes go out too, so that none of it can be left undone.
    std::printf("%.1f %ld %ld %ld %ld %zu\n", micros, after_query - before,
                after_copy - after_query, after_rebuild - after_copy, heap_after - heap_before,
                copy1->size() + copy2->size() + static_cast<size_t>(answer + rebuilt_answer));
    return 0;
}

struct Run {
    bool properties_first;
    double first_query_us;
    long growth_kb, floor_kb, rebuild_kb, heap_kb;
};

bool RunOnce(const char* self, bool properties_first, Run* run) {
    run->properties_first = properties_first;
    char* const argv[] = {const_cast<char*>(self), const_cast<char*>(kChildFlag),
                          const_cast<char*>(properties_first ? "properties-first" : "query-first"),
                          nullptr};
    std::string output;
    if (!ovel::bench::RunChild(argv, nullptr, &output)) return false;
    const char* line = output.c_str();
    size_t entries = 0;
    return std::sscanf(line, "%lf %ld %ld %ld %ld %zu", &run->first_query_us, &run->growth_kb,
                       &run->floor_kb, &run->rebuild_kb, &run->heap_kb, &entries) == 6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], kChildFlag) == 0) {
        return RunChild(std::strcmp(argv[2], "properties-first") == 0);
    }
    ovel::bench::RunOptions options{15, {}};
    if (!ovel::bench::ParseRunOptions(argc, argv, "ovel_boot_bench", &options)) return 2;
    const int runs = options.runs;
    const std::string& out_path = options.out_path;
    // The child runs from this very file, found again through /proc so that PATH plays no part.
    char self[4096] = {};
    const ssize_t self_length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (self_length <= 0) return 1;
    if (!ovel::bench::SetUpBenchDevice(nullptr, 0)) return 1;

    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run{};
        if (!RunOnce(self, i % 2 == 0, &run)) {
            std::fprintf(stderr, "boot bench: run %d failed\n", i + 1);
            return 1;
        }
        std::printf(
            "run %2d (%s): first query %8.1f us, +%ld kB (heap in use +%ld kB); tables copied "
            "+%ld kB; rebuild +%ld kB\n",
            i + 1, run.properties_first ? "properties first" : "query first", run.first_query_us,
            run.growth_kb, run.heap_kb, run.floor_kb, run.rebuild_kb);
        results.push_back(run);
    }
    if (out_path.empty()) return 0;
    FILE* out = std::fopen(out_path.c_str(), "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "{\"benchmarks\": [\n");
    for (size_t i = 0; i < results.size(); ++i) {
        const Run& run = results[i];
        std::fprintf(out,
                     "  {\"run_name\": \"boot/%s\", \"run_type\": \"iteration\", "
                     "\"cpu_time\": %.1f, \"time_unit\": \"us\", \"growth_kB\": %ld, "
                     "\"floor_kB\": %ld, \"rebuild_kB\": %ld, \"heap_kB\": %ld}%s\n",
                     run.properties_first ? "first_query" : "query_first", run.first_query_us,
                     run.growth_kb, run.floor_kb, run.rebuild_kb, run.heap_kb,
                     i + 1 < results.size() ? "," : "");
    }
    std::fprintf(out, "]}\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
