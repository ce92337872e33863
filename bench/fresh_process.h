// What the benchmarks that start a fresh process per run share: their command line (--runs=N,
// --out=FILE) and running the program again as a child that prints one line.
#ifndef OVEL_BENCH_FRESH_PROCESS_H
#define OVEL_BENCH_FRESH_PROCESS_H

#include <sys/wait.h>
#include <unistd.h>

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

// Runs `argv` (argv[0] the program, null-terminated) as a child, with OVEL_DEVICE_ROOT set to
// `device_root` unless it is null, and gives the first line it prints in `line`; false when it
// cannot be run or does not exit with 0.
inline bool RunChild(char* const argv[], const char* device_root, std::string* line) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        if (device_root != nullptr) setenv("OVEL_DEVICE_ROOT", device_root, 1);
        execv(argv[0], argv);
        _exit(127);
    }
    close(pipe_fds[1]);
    char text[256] = {};
    size_t length = 0;
    for (ssize_t got; length + 1 < sizeof(text) &&
                      (got = read(pipe_fds[0], text + length, sizeof(text) - 1 - length)) > 0;) {
        length += static_cast<size_t>(got);
    }
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    line->assign(text, length);
    return true;
}

}  // namespace ovel::bench

#endif  // OVEL_BENCH_FRESH_PROCESS_H
