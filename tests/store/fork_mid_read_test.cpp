// fork() from a signal handler on the thread that is reading a feature file, or the property
// file, at that moment: the handler returns in both processes, and each goes on with the read it
// was in. Neither may take bytes of the file from the other (they share the open file's offset),
// and each builds its store whole: whether the child goes on at once, only after its parent's
// build, or during the first build, the property seeding or the rebuild. A child that exits
// inside the handler leaves its parent's build alone.
//
// The reads of the file are watched (support/file_reads.h): the signal is raised on the reading
// thread just before it reads past the file's first chunk, so that the fork falls mid-read every
// time. Each case runs in a child of the test, with a deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "loader/xml_reader.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/file_reads.h"
#include "support/instrumentation.h"

namespace {

using ovel::testing::ChildOutcome;
using ovel::testing::FileRead;
using ovel::testing::ResetProcessState;
using ovel::testing::RunInChild;

constexpr char kBaseFile[] = "/system/csc/cscfeature.xml";
// Enough entries for tens of chunks and several 4 KiB buffers of the C library's streams.
constexpr int kEntries = 1500;

// A feature file whose every entry names `version`.
std::string Features(const std::string& version) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FeatureSet>\n";
    for (int i = 0; i < kEntries; ++i) {
        const std::string key = "Key" + std::to_string(i);
        text += "  <" + key + ">" + version + "-" + std::to_string(i) + "</" + key + ">\n";
    }
    return text + "</FeatureSet>\n";
}

// A property file of many lines, each property naming its line.
std::string Properties() {
    std::string text;
    for (int i = 0; i < kEntries; ++i) {
        text += "test.line" + std::to_string(i) + "=value-" + std::to_string(i) + "\n";
    }
    return text;
}

// 0 when every property of Properties() reads as the file gives it.
bool PropertiesWhole() {
    for (int i = 0; i < kEntries; ++i) {
        char value[OVEL_PROPERTY_VALUE_MAX];
        property_get(("test.line" + std::to_string(i)).c_str(), value, "");
        if (value != "value-" + std::to_string(i)) return false;
    }
    return true;
}

// What the child does after the fork in the signal handler.
enum class Child { kGoesOnAtOnce, kGoesOnAfterItsParentsBuild, kExitsInTheHandler };

// The handler's state, set before the signal is raised. `forked` is the child's id in the
// parent and 0 in the child.
Child child_does = Child::kGoesOnAtOnce;
int parent_built[2] = {-1, -1};  // a pipe: the parent writes to it once its build is done
pid_t forked = -1;

void ForkInTheHandler(int) {
    const int saved_errno = errno;
    forked = fork();
    if (forked == 0 && child_does == Child::kExitsInTheHandler) _exit(0);
    if (forked == 0 && child_does == Child::kGoesOnAfterItsParentsBuild) {
        char byte;
        while (read(parent_built[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    errno = saved_errno;
}

// From now, the first read of the file at `path` past its first chunk raises SIGUSR1 first, on
// the reading thread.
void ForkWhenReadMidway(const std::string& path) {
    struct sigaction action = {};
    action.sa_handler = ForkInTheHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    ovel::testing::WatchReads(path, [raised = false](const FileRead& read) mutable {
        if (raised || read.offset < static_cast<off_t>(ovel::loader::kReadChunkSize)) return 0;
        raised = true;
        raise(SIGUSR1);
        return 0;
    });
}

// Exit codes of a case: which of the two processes went wrong.
constexpr int kParentWrong = 1;
constexpr int kChildWrong = 2;
constexpr int kNoFork = 4;

// Runs `reads` (true when what it built is whole) with the fork armed at `path`, in both
// processes, and tells which went wrong.
template <typename Reads>
int ForkedWhileReading(const std::string& path, Child child, Reads reads) {
    child_does = child;
    forked = -1;
    if (pipe(parent_built) != 0) return kNoFork;
    ForkWhenReadMidway(path);
    const bool whole = reads();
    ovel::testing::StopWatchingReads();
    if (forked == 0) _exit(whole ? 0 : kChildWrong);
    if (forked < 0) return kNoFork;
    (void)!write(parent_built[1], "b", 1);
    const ChildOutcome outcome = ovel::testing::WaitWithDeadline(forked, 20);
    return (whole ? 0 : kParentWrong) | (outcome.Succeeded() ? 0 : kChildWrong);
}

std::string Describe(const ChildOutcome& outcome) {
    switch (outcome.ExitCode()) {
        case 0:
            return "both built whole";
        case kParentWrong:
            return "the parent's store is not whole";
        case kChildWrong:
            return "the child's store is not whole, or the child did not end";
        case kParentWrong | kChildWrong:
            return "neither store is whole";
        case kNoFork:
            return "no fork fell inside the read";
        default:
            return "the test's process " + outcome.Describe();
    }
}

class ForkMidRead : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProcessState();
        device_.Write(kBaseFile, Features("v1"));
        first_ = Slot1();
        device_.Write(kBaseFile, Features("v2"));
        second_ = Slot1();
        device_.Write(kBaseFile, Features("v1"));
        ResetProcessState();
        ASSERT_EQ(first_.size(), static_cast<size_t>(kEntries) + 1);  // the root's white space
    }
    void TearDown() override {
        unsetenv("OVEL_PROPERTY_FILE");
        ResetProcessState();
    }

    // The slot-1 table of a store built afresh.
    static OvelFeatureTable Slot1() {
        ResetProcessState();
        return OvelNativeFeature::getInstance()->slot1Table;
    }

    // The first build, forked in its read of the base file.
    ChildOutcome ForkDuringTheFirstBuild(Child child) {
        return RunInChild(30, [&] {
            alarm(25);
            return ForkedWhileReading(device_.Join(kBaseFile), child, [&] {
                return OvelNativeFeature::getInstance()->slot1Table == first_;
            });
        });
    }

    ovel::testing::DeviceTree device_;
    OvelFeatureTable first_;   // the store of Features("v1")
    OvelFeatureTable second_;  // and of Features("v2")
};

// Children of valgrind report their parents' memory as leaked, and the sanitizers' allocators are
// not fork-safe: a child may inherit their lock and hang, whatever the library does.
#define SKIP_WHERE_FORKS_CANNOT_BE_CHECKED()                                                     \
    do {                                                                                         \
        if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks"; \
        if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";        \
    } while (0)

TEST_F(ForkMidRead, FirstBuildWithTheChildGoingOnAtOnce) {
    SKIP_WHERE_FORKS_CANNOT_BE_CHECKED();
    const ChildOutcome outcome = ForkDuringTheFirstBuild(Child::kGoesOnAtOnce);
    EXPECT_EQ(outcome.ExitCode(), 0) << Describe(outcome);
}

TEST_F(ForkMidRead, FirstBuildWithTheChildGoingOnAfterItsParentsBuild) {
    SKIP_WHERE_FORKS_CANNOT_BE_CHECKED();
    const ChildOutcome outcome = ForkDuringTheFirstBuild(Child::kGoesOnAfterItsParentsBuild);
    EXPECT_EQ(outcome.ExitCode(), 0) << Describe(outcome);
}

TEST_F(ForkMidRead, ChildExitingInTheHandlerLeavesTheParentsBuildAlone) {
    SKIP_WHERE_FORKS_CANNOT_BE_CHECKED();
    const ChildOutcome outcome = ForkDuringTheFirstBuild(Child::kExitsInTheHandler);
    EXPECT_EQ(outcome.ExitCode(), 0) << Describe(outcome);
}

TEST_F(ForkMidRead, Rebuild) {
    SKIP_WHERE_FORKS_CANNOT_BE_CHECKED();
    const ChildOutcome outcome = RunInChild(30, [&] {
        alarm(25);
        if (OvelNativeFeature::getInstance()->slot1Table != first_) return 8;
        device_.Write(kBaseFile, Features("v2"));
        property_set("mdc.set_partnerid", "done");  // the next call rebuilds the store
        return ForkedWhileReading(device_.Join(kBaseFile), Child::kGoesOnAtOnce, [&] {
            return OvelNativeFeature::getInstance()->slot1Table == second_;
        });
    });
    EXPECT_EQ(outcome.ExitCode(), 0) << Describe(outcome);
}

TEST_F(ForkMidRead, PropertySeeding) {
    SKIP_WHERE_FORKS_CANNOT_BE_CHECKED();
    device_.Write("/build.prop", Properties());
    const std::string properties = device_.Join("/build.prop");
    setenv("OVEL_PROPERTY_FILE", properties.c_str(), 1);
    const ChildOutcome outcome = RunInChild(30, [&] {
        alarm(25);
        return ForkedWhileReading(properties, Child::kGoesOnAtOnce, [&] {
            ovel::testing::ReseedHostProperties();
            return PropertiesWhole() && OvelNativeFeature::getInstance()->slot1Table == first_;
        });
    });
    EXPECT_EQ(outcome.ExitCode(), 0) << Describe(outcome);
}

}  // namespace
