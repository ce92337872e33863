// fork() from a process whose other threads query, refresh the ids, set properties, rebuild the
// store and fork themselves at that very moment: every child can query, and the parent's forks
// and writes go on. A child that inherited a lock another thread held, or an id half rewritten,
// would wait for ever; alarm() turns that into a failed child.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/instrumentation.h"

namespace {

using ovel::testing::ChildOutcome;
using ovel::testing::DeviceTree;
using ovel::testing::ResetProcessState;
using ovel::testing::RunInChild;
using ovel::testing::SetProperty;

constexpr int kChildren = 120;
constexpr int kQueryThreads = 4;

class Fork : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProcessState();
        device_.Write("/system/csc/cscfeature.xml",
                      "<?xml version=\"1.0\"?>\n<FeatureSet><Net id=\"A1\">a</Net>"
                      "<Net id=\"B22222222\">b</Net><Net>plain</Net></FeatureSet>\n");
    }
    void TearDown() override { ResetProcessState(); }

    DeviceTree device_;
};

// What a child does: query, and tell by its exit status whether the answer was one of the two.
[[noreturn]] void ChildQueries() {
    alarm(5);
    const char* text = OvelNativeFeature_getString("Net");
    const bool ok = text != nullptr && (std::string(text) == "a" || std::string(text) == "b");
    _exit(ok ? 0 : 1);
}

TEST_F(Fork, ChildForkedWhileOthersQueryCanQuery) {
    // Each child would report the parent's threads' memory as leaked when it exits.
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    // The sanitizers' allocators are not fork-safe: a child can inherit their lock taken by
    // another thread and hang in its first allocation, whatever the library does.
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
    SetProperty("ril.NwNmId", "A1");
    ASSERT_NE(OvelNativeFeature::getInstance(), nullptr);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kQueryThreads; ++t) {
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) OvelNativeFeature_getString("Net");
        });
    }
    threads.emplace_back([&] {
        for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
            property_set("ril.NwNmId", n % 2 == 0 ? "B22222222" : "A1");
        }
    });

    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        // Half way, the rebuild falls due: later children fork while it may be running.
        if (i == kChildren / 2) property_set("mdc.set_partnerid", "done");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ChildQueries();
        children.push_back(pid);
    }
    stop = true;
    for (std::thread& thread : threads) thread.join();

    int answered = 0;
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++answered;
        } else if (WIFSIGNALED(status)) {
            ADD_FAILURE() << "child " << pid << " died of signal " << WTERMSIG(status)
                          << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
        } else {
            ADD_FAILURE() << "child " << pid << " gave a wrong answer";
        }
    }
    EXPECT_EQ(answered, kChildren);
}

// Several threads fork in a loop, each waiting for its child, while others query, change the id and
// set properties, and the rebuild falls due half way. Run in a child of the test with a
// deadline, since what fails here is the parent: its forks and writes stop for good.
TEST_F(Fork, ThreadsForkingAtOnceKeepForkingAndEveryChildAnswers) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    // Not fork-safe either under ThreadSanitizer: children here hang in its allocator's lock,
    // taken by a thread that was loading feature files.
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
    SetProperty("ril.NwNmId", "A1");
    constexpr int kForkingThreads = 4;
    constexpr auto kRunTime = std::chrono::milliseconds(1200);

    const ChildOutcome outcome = RunInChild(30, [&] {
        std::atomic<bool> stop{false};
        std::atomic<int> forks{0};
        std::atomic<int> unanswered{0};
        std::atomic<int> writes{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kForkingThreads; ++t) {
            threads.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed)) {
                    const pid_t pid = fork();
                    if (pid == 0) ChildQueries();
                    int status = 0;
                    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                        WEXITSTATUS(status) != 0) {
                        ++unanswered;
                    }
                    ++forks;
                }
            });
        }
        threads.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) OvelNativeFeature_getString("Net");
        });
        threads.emplace_back([&] {
            for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                property_set("ril.NwNmId", n % 2 == 0 ? "B22222222" : "A1");
                property_set("persist.test.counter", std::to_string(n).c_str());
                ++writes;
            }
        });
        std::this_thread::sleep_for(kRunTime / 2);
        property_set("mdc.set_partnerid", "done");
        std::this_thread::sleep_for(kRunTime / 2);
        stop = true;
        for (std::thread& thread : threads) thread.join();
        if (forks == 0 || writes == 0) return 2;
        return unanswered == 0 ? 0 : 1;
    });
    EXPECT_TRUE(outcome.Succeeded()) << "the forking process " << outcome.Describe()
                                     << (outcome.ExitCode() == 1 ? ": a child did not answer" : "");
}

// Whether this process holds `path` open now: a child forked while its parent's thread was
// loading that file holds it too, its descriptors copied at the fork.
bool HoldsOpen(const std::string& path) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    bool held = false;
    while (const dirent* fd = readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + fd->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) held = true;
    }
    closedir(fds);
    return held;
}

// A child forked while a thread of its parent is in the middle of building the store (its file
// open, its parser and collected runs on the heap) builds its own from the files as they are
// then, with nothing of the parent's half-done load in it. The parent's file is large, so that
// its load lasts; a fork that missed it is tried again.
TEST_F(Fork, ChildForkedMidBuildBuildsItsOwnStore) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
    std::string large = "<?xml version=\"1.0\"?>\n<FeatureSet>";
    for (int i = 0; large.size() < (size_t{24} << 20); ++i) {
        large += "<Tag" + std::to_string(i % 5000) + ">a value long enough</Tag" +
                 std::to_string(i % 5000) + ">\n";
    }
    large += "<Net>parent</Net></FeatureSet>\n";
    char resolved[PATH_MAX];
    constexpr int kMissedTheLoad = 4;
    int outcome_code = kMissedTheLoad;
    for (int attempt = 0; attempt < 5 && outcome_code == kMissedTheLoad; ++attempt) {
        ResetProcessState();
        device_.Write("/system/csc/cscfeature.xml", large);
        ASSERT_NE(realpath(device_.Join("/system/csc/cscfeature.xml").c_str(), resolved), nullptr);
        const std::string file = resolved;
        const ChildOutcome outcome = RunInChild(60, [&] {
            alarm(50);
            std::thread builder([] { OvelNativeFeature::getInstance(); });
            while (!HoldsOpen(file)) std::this_thread::yield();
            const ChildOutcome child = RunInChild(30, [&] {
                alarm(25);
                if (!HoldsOpen(file)) return kMissedTheLoad;
                device_.Write(
                    "/system/csc/cscfeature.xml",
                    "<?xml version=\"1.0\"?>\n<FeatureSet><Net>child</Net></FeatureSet>\n");
                const char* text = OvelNativeFeature_getString("Net");
                if (text == nullptr || std::string(text) != "child") return 2;
                // Nothing the parent's load had parsed.
                const char* parents = OvelNativeFeature_getString("Tag1");
                return parents == nullptr || *parents == '\0' ? 0 : 3;
            });
            builder.join();
            return child.forked && !child.timed_out ? child.ExitCode() : 5;
        });
        outcome_code = outcome.ExitCode();
        EXPECT_FALSE(outcome.timed_out) << "it hung";
    }
    EXPECT_EQ(outcome_code, 0) << "2: the child answered from another store; 3: it holds the "
                                  "parent's entries; 4: no fork fell inside the load";
}

// _Fork() and a raw clone() without CLONE_VM run no fork handlers, so the C library does not
// reset its allocator's locks: a child made while another thread of the parent allocated may
// inherit them held, and a query that allocates (one that builds the store) may hang there. What
// the header promises such a child: once the parent built the store and the forking thread made
// a query, its queries answer, and allocate nothing. Made while two threads allocate from one
// arena.
pid_t RawClone() {
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

class ForkWithoutHandlers : public Fork, public ::testing::WithParamInterface<pid_t (*)()> {};

TEST_P(ForkWithoutHandlers, ChildQueriesWithoutAllocatingOnceTheStoreIsBuilt) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
    SetProperty("ril.NwNmId", "A1");
    pid_t (*const make_child)() = GetParam();
    const ChildOutcome outcome = RunInChild(60, [make_child] {
        alarm(50);
        mallopt(M_ARENA_MAX, 1);
        OvelNativeFeature* store = OvelNativeFeature::getInstance();
        if (store == nullptr || std::string(store->getString("Net")) != "a") return 1;
        if (std::string(OvelNativeFeature_getString("Net")) != "a") return 1;
        std::atomic<bool> stop{false};
        std::atomic<size_t> allocated{0};
        std::vector<std::thread> allocators;
        for (int t = 0; t < 2; ++t) {
            // Blocks too large for the thread's cache: each takes the arena's lock.
            allocators.emplace_back([&stop, &allocated, t] {
                for (size_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                    void* block = std::malloc(2048 + (n * 37 + static_cast<size_t>(t)) % 4000);
                    std::free(block);
                    allocated.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        int failed = 0;
        for (int i = 0; i < 30; ++i) {
            // Forked while both allocate.
            const size_t before = allocated.load();
            while (allocated.load() < before + 1000) std::this_thread::yield();
            const pid_t pid = make_child();
            if (pid == 0) {
                alarm(5);
                const char* text = OvelNativeFeature_getString("Net");
                const bool ok = text != nullptr && std::string_view(text) == "a" &&
                                OvelNativeFeature_getEnableStatusWithDefault("Net", 1) == 1 &&
                                OvelNativeFeature::getInstance() == store &&
                                std::string_view(store->getString("Net")) == "a";
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0) {
                ++failed;
            }
        }
        stop = true;
        for (std::thread& allocator : allocators) allocator.join();
        return failed == 0 ? 0 : 2;
    });
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe()
                                     << " (2: a child without fork handlers did not answer)";
}

INSTANTIATE_TEST_SUITE_P(UnderscoreForkAndClone, ForkWithoutHandlers,
                         ::testing::Values(&_Fork, &RawClone));

}  // namespace
