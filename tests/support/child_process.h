// Runs part of a test in a child process, bounded in time: a child that deadlocks is killed at
// the deadline and reported, instead of hanging the suite. Header-only, so that tests linking
// the shared library alone can use it.
#ifndef OVEL_TESTS_SUPPORT_CHILD_PROCESS_H
#define OVEL_TESTS_SUPPORT_CHILD_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace ovel::testing {

struct ChildOutcome {
    bool forked = false;
    bool timed_out = false;  // killed at the deadline
    int status = 0;          // as waitpid() gives it, when not timed out

    bool Succeeded() const {
        return forked && !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    std::string Describe() const {
        if (!forked) return "fork failed";
        if (timed_out) return "did not finish before its deadline (it hung)";
        if (WIFSIGNALED(status)) {
            return "died of signal " + std::to_string(WTERMSIG(status)) +
                   (WTERMSIG(status) == SIGALRM ? " (its alarm: it hung)" : "");
        }
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
};

// Waits for `pid` until `seconds` have passed, then kills it.
inline ChildOutcome WaitWithDeadline(pid_t pid, double seconds) {
    ChildOutcome outcome;
    outcome.forked = pid > 0;
    if (!outcome.forked) return outcome;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const pid_t done = waitpid(pid, &outcome.status, WNOHANG);
        if (done == pid) return outcome;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) +
                               static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
        if (done < 0 || elapsed > seconds) break;
        const timespec pause = {0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &outcome.status, 0);
    outcome.timed_out = true;
    return outcome;
}

// Runs `body` in a child, which exits with what it returns (0 for success), and waits for it
// until `seconds` have passed.
template <typename Body>
ChildOutcome RunInChild(double seconds, Body&& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return WaitWithDeadline(pid, seconds);
}

}  // namespace ovel::testing

#endif  // OVEL_TESTS_SUPPORT_CHILD_PROCESS_H
