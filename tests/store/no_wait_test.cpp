// No query waits for a writer: not for a thread preempted in the middle of publishing a network
// name id (a real-time query thread can preempt a normal one and starve it), and not for the
// one-time rebuild, during which the store it replaces answers. Each case runs in a child with a
// deadline: a query that waits would hang it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "process/network_ids.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/instrumentation.h"

namespace {

using ovel::testing::ChildOutcome;
using ovel::testing::DeviceTree;
using ovel::testing::ResetProcessState;
using ovel::testing::RunInChild;

std::string Features(int version) {
    return "<?xml version=\"1.0\"?>\n<FeatureSet><Net id=\"A1\">a</Net><Net id=\"B22222222\">"
           "b</Net><Net>plain</Net><Version>" +
           std::to_string(version) + "</Version></FeatureSet>\n";
}

class NoWait : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
        ResetProcessState();
        device_.Write("/system/csc/cscfeature.xml", Features(1));
    }
    void TearDown() override { ResetProcessState(); }

    DeviceTree device_;
};

bool AnswerIsAnId(const char* text) {
    return text != nullptr && (std::strcmp(text, "a") == 0 || std::strcmp(text, "b") == 0);
}

double Seconds(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

constexpr int kNoRealTime = 77;

// A real-time query thread and a normal one that rewrites an id, on one CPU: each time the query
// thread wakes it preempts the writer wherever it is, also in the middle of a rewrite, and the
// writer runs again only once the query thread sleeps. A query that waited for the writer would
// wait for the kernel's real-time throttling (most of a second), or for ever where there is none.
TEST_F(NoWait, RealTimeQueriesDoNotWaitForAPreemptedIdWriter) {
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizers' runtimes take locks of their own";
    const ChildOutcome outcome = RunInChild(60, [] {
        alarm(50);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof(one), &one) != 0) return kNoRealTime;
        property_set("ril.NwNmId", "A1");
        if (!AnswerIsAnId(OvelNativeFeature_getString("Net"))) return 1;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (unsigned n = 0; !stop.load(); ++n) {
                property_set("ril.NwNmId", n % 2 == 0 ? "B22222222" : "A1");
                getNwNmID();
            }
        });
        const sched_param priority = {1};
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
            stop = true;
            writer.join();
            return kNoRealTime;
        }
        double worst = 0;
        for (int wake = 0; wake < 3000 && worst < 0.1; ++wake) {
            const timespec pause = {0, 1000L + wake % 7 * 3100L};
            nanosleep(&pause, nullptr);
            timespec from, to;
            clock_gettime(CLOCK_MONOTONIC, &from);
            const bool right = AnswerIsAnId(OvelNativeFeature_getString("Net")) &&
                               AnswerIsAnId(OvelNativeFeature::getInstance()->getString("Net"));
            clock_gettime(CLOCK_MONOTONIC, &to);
            if (!right) return 2;
            if (Seconds(from, to) > worst) worst = Seconds(from, to);
        }
        const sched_param normal = {0};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        stop = true;
        writer.join();
        // A query takes microseconds; one that waited for the writer, most of a second.
        return worst < 0.1 ? 0 : 3;
    });
    if (outcome.ExitCode() == kNoRealTime) GTEST_SKIP() << "no real-time scheduling here";
    EXPECT_TRUE(outcome.Succeeded())
        << "the child " << outcome.Describe() << " (3: a query waited for the writer)";
}

// The rebuild reads a feature file that is a FIFO, so it stays under way until the test writes
// the file's text: meanwhile every other thread answers from the first store.
TEST_F(NoWait, OthersAnswerFromTheOldStoreWhileTheRebuildRuns) {
    const std::string fifo = device_.Join("/system/csc/cscfeature.xml");
    const ChildOutcome outcome = RunInChild(30, [&] {
        alarm(25);
        OvelNativeFeature* first = OvelNativeFeature::getInstance();
        if (first == nullptr || std::strcmp(first->getString("Version"), "1") != 0) return 1;
        if (unlink(fifo.c_str()) != 0 || mkfifo(fifo.c_str(), 0600) != 0) return 2;
        property_set("mdc.set_partnerid", "done");
        std::atomic<OvelNativeFeature*> rebuilt{nullptr};
        std::thread rebuilder([&] { rebuilt = OvelNativeFeature::getInstance(); });
        // Once the rebuild has opened the FIFO to read it, it holds the build lock.
        int fd = -1;
        while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 100; ++i) {
            if (OvelNativeFeature::getInstance() != first) return 3;
            if (OvelNativeFeature_getInteger("Version") != 1) return 4;
        }
        const std::string text = Features(2);
        fcntl(fd, F_SETFL, 0);
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 5;
        close(fd);
        rebuilder.join();
        // (What it read from the FIFO does not matter here: a stream that cannot seek back after
        // its first line is no feature file.)
        return rebuilt.load() != first && OvelNativeFeature::getInstance() == rebuilt.load() ? 0
                                                                                             : 6;
    });
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

// A thread cancelled before its first query builds the store and answers first: it is cancelled
// at its own next cancellation point, not in the middle of reading the feature files.
TEST_F(NoWait, ThreadCancelledDuringTheBuildIsCancelledOnceItAnswered) {
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizers' runtimes cancel threads their own way";
    const ChildOutcome outcome = RunInChild(20, [] {
        alarm(15);
        static std::atomic<int> answer{-1};
        static std::atomic<bool> cancelled{false};
        pthread_t thread;
        auto body = [](void*) -> void* {
            // Pending from the start, also where the thread would otherwise be done before the
            // cancel is sent (sched_yield() is no cancellation point).
            while (!cancelled.load()) sched_yield();
            answer = OvelNativeFeature_getInteger("Version");
            pthread_testcancel();
            return nullptr;
        };
        if (pthread_create(&thread, nullptr, body, nullptr) != 0) return 1;
        pthread_cancel(thread);  // the build's open() would act on it
        cancelled = true;
        void* result = nullptr;
        pthread_join(thread, &result);
        return result == PTHREAD_CANCELED && answer.load() == 1 ? 0 : 2;
    });
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

// The same for every entry point that reads feature files: a caller's own store, and the loaders
// called on a table of the caller's. Each answers, and the thread is cancelled at its own next
// cancellation point.
enum LoadEntry { kConstructor, kLoadFeatureFile, kLoadFeature, kLoadFeatureM };

// The "Version" that `entry` loads. Out of line: the frame that is cancelled then holds nothing
// to destroy, which some unwinders (clang's libunwind beside glibc's forced unwind) do not take.
[[gnu::noinline]] int VersionLoadedBy(LoadEntry entry) {
    static char path[] = "/system/csc/cscfeature.xml";
    if (entry == kConstructor) return (new OvelNativeFeature)->getInteger("Version");
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    if (entry == kLoadFeatureFile) {
        store->slot1Table.clear();
        store->_loadFeatureFile();
        return store->getInteger("Version");
    }
    OvelFeatureTable table;
    const int loaded = entry == kLoadFeature ? store->_loadFeature(path, nullptr, &table)
                                             : store->_loadFeatureM(path, &table);
    return loaded == 0 ? std::atoi(table["Version"].c_str()) : -2;
}

TEST_F(NoWait, ThreadCancelledDuringAnyLoadIsCancelledOnceTheCallIsDone) {
    if (OVEL_SANITIZED) GTEST_SKIP() << "the sanitizers' runtimes cancel threads their own way";
    for (const LoadEntry entry : {kConstructor, kLoadFeatureFile, kLoadFeature, kLoadFeatureM}) {
        SCOPED_TRACE("entry point " + std::to_string(entry));
        const ChildOutcome outcome = RunInChild(20, [entry] {
            alarm(15);
            static std::atomic<int> answer{-1};
            static std::atomic<bool> cancelled{false};
            static LoadEntry which;
            which = entry;
            auto body = [](void*) -> void* {
                while (!cancelled.load()) sched_yield();  // the cancel pending from the start
                answer = VersionLoadedBy(which);
                pthread_testcancel();
                return nullptr;
            };
            // The shared store first, where the loaders need one to be called on.
            if (entry != kConstructor && OvelNativeFeature::getInstance() == nullptr) return 1;
            pthread_t thread;
            if (pthread_create(&thread, nullptr, body, nullptr) != 0) return 1;
            pthread_cancel(thread);  // the load's open() would act on it
            cancelled = true;
            void* result = nullptr;
            pthread_join(thread, &result);
            return result == PTHREAD_CANCELED && answer.load() == 1 ? 0 : 2;
        });
        EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
    }
}

// A thread that read an id's property and was preempted before publishing it publishes, when it
// runs again, a value older than the property: the next query must not take that for the id of
// the property as it is, however long the properties then stay as they are.
std::atomic<bool> paused{false};
std::atomic<bool> resume_publication{false};
std::thread::id paused_thread;
void PauseThePublisher(ovel::process::PublicationStep step) {
    if (step != ovel::process::PublicationStep::kRead) return;
    if (std::this_thread::get_id() != paused_thread) return;
    paused = true;
    while (!resume_publication.load()) std::this_thread::yield();
}

TEST_F(NoWait, AnIdPublishedLateIsNotTakenForTheCurrentOne) {
    device_.Write("/system/csc/cscfeature.xml",
                  "<?xml version=\"1.0\"?>\n<F><A n=\"N1\">one</A><A n=\"N2\">two</A></F>\n");
    ResetProcessState();
    property_set("ril.NwNmId", "N1");
    ASSERT_STREQ(OvelNativeFeature_getString("A"), "one");
    property_set("ril.NwNmId", "N2");
    paused = false;
    resume_publication = false;
    ovel::process::publication_pause_for_testing = PauseThePublisher;
    std::thread publisher([] {
        paused_thread = std::this_thread::get_id();
        getNwNmID();  // reads "N2", then stops before publishing it
    });
    while (!paused.load()) std::this_thread::yield();
    property_set("ril.NwNmId", "N1");
    EXPECT_STREQ(OvelNativeFeature_getString("A"), "one");
    resume_publication = true;  // "N2" is published now, though the property says "N1"
    publisher.join();
    ovel::process::publication_pause_for_testing = nullptr;
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(OvelNativeFeature_getString("A"), "one");
        EXPECT_STREQ(OvelNativeFeature::getInstance()->getString("A"), "one");
    }
    EXPECT_STREQ(sNwNmID, "N1");
}

}  // namespace
