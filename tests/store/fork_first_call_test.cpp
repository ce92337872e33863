// fork() while another thread makes the process's very first call into the library, the one
// that builds the property store, registers the fork handlers and builds the feature store: no
// child may inherit any of that half done and wait for it for ever. Each round runs in a child of
// the test, so that it starts, like a new daemon, with the library untouched. Links the shared
// library alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "OvelNativeFeature.h"
#include "support/instrumentation.h"

namespace {

constexpr int kRounds = 10;
constexpr int kChildren = 30;

// Exits with the number of children that did not answer within their alarm.
[[noreturn]] void ForkDuringTheFirstCall() {
    std::atomic<bool> go{false};
    std::thread first([&] {
        while (!go.load()) std::this_thread::yield();
        OvelNativeFeature_getString("AnyFeature");
    });
    std::vector<pid_t> children;
    go = true;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            OvelNativeFeature_getString("AnyFeature");
            _exit(0);
        }
        if (pid > 0) children.push_back(pid);
    }
    first.join();
    int hung = 0;
    for (const pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++hung;
        }
    }
    _exit(hung);
}

TEST(ForkFirstCall, ChildrenForkedDuringTheFirstCallCanQuery) {
    // Each child would report the memory of its parent's threads as leaked when it exits.
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    // The sanitizers' allocators are not fork-safe: a child can inherit their lock taken by
    // another thread and hang in its first allocation, whatever the library does.
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
    char root[] = "/tmp/ovel-fork-first-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    setenv("OVEL_DEVICE_ROOT", root, 1);  // an empty device
    unsetenv("OVEL_PROPERTY_FILE");
    int hung = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ForkDuringTheFirstCall();
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
        hung += WEXITSTATUS(status);
    }
    EXPECT_EQ(hung, 0) << "children that hung, of " << kRounds * kChildren;
    rmdir(root);
}

}  // namespace
