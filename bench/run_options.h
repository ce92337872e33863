// The command line of the benchmarks that start a fresh process per run: --runs=N and --out=FILE.
#ifndef OVEL_BENCH_RUN_OPTIONS_H
#define OVEL_BENCH_RUN_OPTIONS_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ovel::bench {

struct RunOptions {
    int runs;
    std::string out_path;  // empty: no JSON written
};

// Reads argv[1..) into `options` (whose runs hold the default); false, after printing the usage
// line of `program`, for anything else.
inline bool ParseRunOptions(int argc, char** argv, const char* program, RunOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            options->runs = std::atoi(arg.c_str() + 7);
        } else if (arg.rfind("--out=", 0) == 0) {
            options->out_path = arg.substr(6);
        } else {
            std::fprintf(stderr, "usage: %s [--runs=N] [--out=FILE]\n", program);
            return false;
        }
    }
    return true;
}

}  // namespace ovel::bench

#endif  // OVEL_BENCH_RUN_OPTIONS_H
