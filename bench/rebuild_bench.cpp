// What the one-time rebuild costs the threads that query meanwhile: each run is a fresh process
// (forked before anything is loaded) with a store of kEntries entries and threads making
// C queries in a loop; "mdc.set_partnerid" then becomes "done", and the first query to see it
// rebuilds. Reports the longest single query made while the rebuild ran by the threads that did
// not rebuild (every thread but the one with the longest query), against the rebuild's own
// time: a thread that waits for the rebuild takes about as long as it.
//
//   ovel_rebuild_bench [--runs=N] [--out=FILE]
//
// Writes one entry per run in Google Benchmark's JSON layout (for bench/report.py) to FILE.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "fresh_process.h"

namespace {

// Up to 32 threads, but fewer than the process may run on CPUs: with more, a query's worst time
// is the scheduler's time slice of another thread, whatever the library does.
int QueryThreads() {
    cpu_set_t cpus;
    const int count = sched_getaffinity(0, sizeof(cpus), &cpus) == 0
                          ? CPU_COUNT(&cpus)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(count - 1, 2, 32);
}
constexpr int kEntries = 20000;

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// One run, in a fresh process: prints "worst_query_us rebuild_us".
int RunChild(int out_fd) {
    OvelNativeFeature* first = OvelNativeFeature::getInstance();
    if (first == nullptr || first->slot1Table.size() < kEntries) return 1;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    const int query_threads = QueryThreads();
    std::vector<double> worst(static_cast<size_t>(query_threads), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < worst.size(); ++t) {
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            while (!stop.load(std::memory_order_relaxed)) {
                const Clock::time_point from = Clock::now();
                (void)OvelNativeFeature_getString("T12345");
                worst[t] = std::max(worst[t], Microseconds(Clock::now() - from));
            }
        });
    }
    while (started.load() < query_threads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::fill(worst.begin(), worst.end(), 0);  // before the rebuild falls due: not counted
    const Clock::time_point due = Clock::now();
    property_set("mdc.set_partnerid", "done");
    while (OvelNativeFeature::_instance == first || !bReloadFeature) std::this_thread::yield();
    const double rebuild_us = Microseconds(Clock::now() - due);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    std::sort(worst.begin(), worst.end());
    const std::string line =
        std::to_string(worst[worst.size() - 2]) + " " + std::to_string(rebuild_us) + "\n";
    return write(out_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ovel::bench::RunOptions options{9, {}};
    if (!ovel::bench::ParseRunOptions(argc, argv, "ovel_rebuild_bench", &options)) return 2;
    const int runs = options.runs;
    char root_template[] = "/tmp/ovel-rebuild-bench-XXXXXX";
    const char* root = mkdtemp(root_template);
    if (root == nullptr) return 1;
    std::filesystem::create_directories(std::string(root) + "/system/csc");
    {
        std::ofstream file(std::string(root) + "/system/csc/cscfeature.xml");
        file << "<?xml version=\"1.0\"?>\n<FeatureSet>\n";
        for (int i = 0; i < kEntries; ++i)
            file << "<T" << i << ">value " << i << "</T" << i << ">\n";
        file << "</FeatureSet>\n";
    }
    setenv("OVEL_DEVICE_ROOT", root, 1);
    std::string json = "{\"benchmarks\": [";
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            _exit(RunChild(pipe_fds[1]));
        }
        close(pipe_fds[1]);
        char text[128] = {};
        const ssize_t got = read(pipe_fds[0], text, sizeof(text) - 1);
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        double worst_us = 0, rebuild_us = 0;
        if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(text, "%lf %lf", &worst_us, &rebuild_us) != 2) {
            ++failures;
            continue;
        }
        std::printf("run %d: worst query %.1f us, rebuild %.1f us\n", run, worst_us, rebuild_us);
        json += std::string(run > 0 && json.back() == '}' ? "," : "") +
                "{\"run_type\": \"iteration\", \"run_name\": \"rebuild/latency\", " +
                "\"worst_query_us\": " + std::to_string(worst_us) +
                ", \"rebuild_us\": " + std::to_string(rebuild_us) + "}";
    }
    json += "]}\n";
    std::filesystem::remove_all(root);
    if (!options.out_path.empty()) std::ofstream(options.out_path) << json;
    return failures == 0 ? 0 : 1;
}
