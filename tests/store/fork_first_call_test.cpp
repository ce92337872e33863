// fork() while another thread makes the process's very first call into the library, the one
// that builds the property store, maps the page that tells a child from its parent (or, where
// the kernel cannot wipe one, registers the fallback's fork handler) and builds the feature
// store: no child may inherit any of that half done and wait for it for ever, also when the fork
// was already under way, running another library's slow fork handler, when that call began. Each
// round runs in a child of the test, so that it starts, like a new daemon, with the library
// untouched. Links the shared library alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "support/child_process.h"
#include "support/instrumentation.h"

namespace {

constexpr int kRounds = 10;

// The sanitizers' allocators are not fork-safe: a child can inherit their lock taken by another
// thread and hang in its first allocation, whatever the library does. Under ThreadSanitizer the
// children of these rounds do, in the allocator's own mutex, while the thread that was loading
// feature files allocated.
constexpr char kSanitizerHangs[] = "the sanitizer's allocator is not fork-safe";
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
    if (OVEL_SANITIZED) GTEST_SKIP() << kSanitizerHangs;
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

// A temporary directory for one test, removed with what Place() and Write() put there when it
// goes (support/device_tree.h would link the library's internals, which this test must not).
class Scratch {
  public:
    Scratch() {
        char pattern[] = "/tmp/ovel-fork-handler-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~Scratch() {
        for (const std::string& file : files_) unlink(file.c_str());
        for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) rmdir(it->c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // Makes the directories of `relative` and returns its full path, to be removed with the rest.
    std::string Place(const std::string& relative) {
        for (size_t slash = relative.find('/', 1); slash != std::string::npos;
             slash = relative.find('/', slash + 1)) {
            directories_.push_back(path_ + relative.substr(0, slash));
            mkdir(directories_.back().c_str(), 0700);
        }
        files_.push_back(path_ + relative);
        return files_.back();
    }
    std::string Write(const std::string& relative, const std::string& content) {
        const std::string file = Place(relative);
        std::ofstream(file) << content;
        return file;
    }

  private:
    std::string path_;
    std::vector<std::string> directories_;
    std::vector<std::string> files_;
};

constexpr char kFeatureFile[] = "/system/csc/cscfeature.xml";
constexpr char kFeatures[] = "<?xml version=\"1.0\"?>\n<FeatureSet><Net>plain</Net></FeatureSet>\n";

// Another library's prepare handler, slow: it lets the first query start, and returns only once
// that query is inside the build of the store, waiting to read a feature file that is a FIFO (its
// open() waits for a writer, so a non-blocking open for writing succeeds just then).
std::atomic<bool> first_query_may_start{false};
const char* fifo_path = nullptr;
int fifo_writer = -1;

void SlowPrepareUntilTheBuildReadsAFifo() {
    if (fifo_path == nullptr || fifo_writer >= 0) return;
    first_query_may_start = true;
    for (int tries = 0; tries < 10000 && fifo_writer < 0; ++tries) {
        fifo_writer = open(fifo_path, O_WRONLY | O_NONBLOCK);
        if (fifo_writer < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Exits with 0 when the child forked during the first query answered, 1 when it did not (it hung
// or answered wrong), 2 when the first query never reached the feature file.
[[noreturn]] void FirstQueryDuringAnotherLibrarysPrepareHandler(const std::string& fifo_root,
                                                                const std::string& plain_root) {
    setenv("OVEL_DEVICE_ROOT", fifo_root.c_str(), 1);
    const std::string fifo = fifo_root + kFeatureFile;
    fifo_path = fifo.c_str();
    pthread_atfork(&SlowPrepareUntilTheBuildReadsAFifo, nullptr, nullptr);
    std::thread first([] {
        while (!first_query_may_start.load()) std::this_thread::yield();
        OvelNativeFeature_getString("Net");
    });
    const pid_t pid = fork();
    if (pid == 0) {
        // The feature store is built here afresh, from a tree whose feature file can be read.
        alarm(5);
        setenv("OVEL_DEVICE_ROOT", plain_root.c_str(), 1);
        const char* text = OvelNativeFeature_getString("Net");
        _exit(text != nullptr && std::strcmp(text, "plain") == 0 ? 0 : 1);
    }
    const bool reached = fifo_writer >= 0;
    if (reached) {  // the first query may finish: it reads the file and its end
        (void)!write(fifo_writer, kFeatures, sizeof(kFeatures) - 1);
        close(fifo_writer);
    }
    first.join();
    const ovel::testing::ChildOutcome child = ovel::testing::WaitWithDeadline(pid, 10);
    _exit(!reached ? 2 : child.Succeeded() ? 0 : 1);
}

TEST(ForkFirstCall, FirstQueryStartedDuringAForkUnderWayLeavesTheChildAbleToQuery) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    if (OVEL_SANITIZED) GTEST_SKIP() << kSanitizerHangs;
    constexpr int kRuns = 5;
    Scratch fifo_tree;
    Scratch plain_tree;
    ASSERT_EQ(mkfifo(fifo_tree.Place(kFeatureFile).c_str(), 0600), 0);
    plain_tree.Write(kFeatureFile, kFeatures);
    unsetenv("OVEL_PROPERTY_FILE");
    for (int run = 0; run < kRuns; ++run) {
        const ovel::testing::ChildOutcome outcome = ovel::testing::RunInChild(30, [&]() -> int {
            FirstQueryDuringAnotherLibrarysPrepareHandler(fifo_tree.path(), plain_tree.path());
        });
        ASSERT_TRUE(outcome.Succeeded())
            << "run " << run << ": "
            << (outcome.ExitCode() == 1   ? "the child forked during the first query did not answer"
                : outcome.ExitCode() == 2 ? "the first query never reached the feature file"
                                          : "the forking process " + outcome.Describe());
    }
}

// The page size as the first load asks for it, slowly on demand: this executable's sysconf()
// stands in for the C library's, for the library too. While `page_size_slow` is set, a call for
// the page size says so in `page_size_asked` and returns only once `page_size_may_return` is set
// (or after two seconds).
std::atomic<bool> page_size_slow{false};
std::atomic<bool> page_size_asked{false};
std::atomic<bool> page_size_may_return{false};

}  // namespace

extern "C" long sysconf(int name) {
    using Sysconf = long (*)(int);
    static std::atomic<Sysconf> real{nullptr};
    Sysconf next = real.load();
    if (next == nullptr) {
        next = reinterpret_cast<Sysconf>(dlsym(RTLD_NEXT, "sysconf"));
        real.store(next);
    }
    if (name == _SC_PAGESIZE && page_size_slow.load()) {
        page_size_asked = true;
        for (int tries = 0; tries < 2000 && !page_size_may_return.load(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return next(name);
}

namespace {

// Exits with 0 when the child forked while the first load asked for the page size answered, 1
// when it did not, 2 when the first load never asked.
[[noreturn]] void ForkWhileTheFirstLoadAsksForThePageSize() {
    page_size_slow = true;
    std::thread first([] { OvelNativeFeature_getString("Net"); });
    for (int tries = 0; tries < 2000 && !page_size_asked.load(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool asked = page_size_asked.load();
    const pid_t pid = fork();
    if (pid == 0) {
        page_size_slow = false;
        alarm(5);
        const char* text = OvelNativeFeature_getString("Net");
        _exit(text != nullptr && std::strcmp(text, "plain") == 0 ? 0 : 1);
    }
    page_size_may_return = true;
    first.join();
    const ovel::testing::ChildOutcome child = ovel::testing::WaitWithDeadline(pid, 10);
    _exit(!asked ? 2 : child.Succeeded() ? 0 : 1);
}

// What the first call sets up once for the process (here whatever asks for the page size: the
// fork detection's page) must not leave a child forked in the middle waiting for a thread it does
// not have.
TEST(ForkFirstCall, ChildForkedWhileTheFirstLoadSetsUpItsMemoryCanQuery) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    if (OVEL_SANITIZED) GTEST_SKIP() << kSanitizerHangs;
    Scratch tree;
    tree.Write(kFeatureFile, kFeatures);
    setenv("OVEL_DEVICE_ROOT", tree.path().c_str(), 1);
    unsetenv("OVEL_PROPERTY_FILE");
    const ovel::testing::ChildOutcome outcome =
        ovel::testing::RunInChild(30, []() -> int { ForkWhileTheFirstLoadAsksForThePageSize(); });
    ASSERT_TRUE(outcome.Succeeded())
        << (outcome.ExitCode() == 1   ? "the child forked during the first load did not answer"
            : outcome.ExitCode() == 2 ? "the first load never asked for the page size"
                                      : "the forking process " + outcome.Describe());
}

// Another library's prepare handler, slow: it returns once the writer below has set its first
// property, so that the fork copies the process with the host property store just built, seeded
// from its file, and being written.
std::atomic<bool> writer_may_start{false};
std::atomic<bool> writer_has_written{false};

void SlowPrepareUntilAPropertyIsSet() {
    if (writer_has_written.load()) return;
    writer_may_start = true;
    for (int tries = 0; tries < 10000 && !writer_has_written.load(); ++tries) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

const std::string kLongA(OVEL_PROPERTY_VALUE_MAX - 1, 'a');
const std::string kLongB(OVEL_PROPERTY_VALUE_MAX - 1, 'b');

// Exits with 0 when the child read and set properties and queried, 1 when it did not.
[[noreturn]] void ForkRightAfterTheHostStoreIsBuilt() {
    pthread_atfork(&SlowPrepareUntilAPropertyIsSet, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!writer_may_start.load()) std::this_thread::yield();
        for (unsigned n = 0; !stop.load(); ++n) {
            property_set("test.long", n % 2 == 0 ? kLongA.c_str() : kLongB.c_str());
            writer_has_written = true;
        }
    });
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        char value[OVEL_PROPERTY_VALUE_MAX];
        property_get("test.long", value, "");
        // Either value whole, never a mix of the two, and the seeded property.
        bool ok = value == kLongA || value == kLongB;
        property_get("test.seeded", value, "");
        ok = ok && std::strcmp(value, "from-file") == 0;
        ok = ok && property_set("test.long", "child") == 0;
        property_get("test.long", value, "");
        ok = ok && std::strcmp(value, "child") == 0;
        ok = ok && OvelNativeFeature_getString("Net") != nullptr;
        _exit(ok ? 0 : 1);
    }
    stop = true;
    writer.join();
    const ovel::testing::ChildOutcome child = ovel::testing::WaitWithDeadline(pid, 10);
    _exit(child.Succeeded() ? 0 : 1);
}

TEST(ForkFirstCall, ForkRightAfterTheHostPropertyStoreIsBuiltLeavesTheChildAbleToUseIt) {
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    if (OVEL_SANITIZED) GTEST_SKIP() << kSanitizerHangs;
    constexpr int kRuns = 40;
    Scratch tree;
    const std::string properties = tree.Write("/build.prop", "test.seeded=from-file\n");
    setenv("OVEL_DEVICE_ROOT", tree.path().c_str(), 1);  // an empty device
    setenv("OVEL_PROPERTY_FILE", properties.c_str(), 1);
    int failed = 0;
    std::string first_failure;
    for (int run = 0; run < kRuns; ++run) {
        const ovel::testing::ChildOutcome outcome =
            ovel::testing::RunInChild(30, []() -> int { ForkRightAfterTheHostStoreIsBuilt(); });
        if (!outcome.Succeeded()) {
            if (failed++ == 0) first_failure = outcome.Describe();
        }
    }
    unsetenv("OVEL_PROPERTY_FILE");
    EXPECT_EQ(failed, 0) << "runs whose child did not answer, of " << kRuns
                         << "; the first: " << first_failure;
}

}  // namespace
