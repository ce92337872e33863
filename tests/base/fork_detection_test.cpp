// How the library tells a child from its parent, with the process's own getpid() and
// pthread_atfork() replaced (this file defines them for its whole test binary): the library
// registers no fork handler, whose registration can deadlock (bionic, like glibc before 2.34,
// holds its handler list locked from the prepare handlers to the parent handlers) or fail, and it
// needs no process id, which a child can share with its parent (bionic caches it, and a raw
// clone() does not refresh the cache) or with an ancestor that has ended (ids are reused).
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "OvelHostPlatform.h"
#include "OvelNativeFeature.h"
#include "base/fork_safe_mutex.h"
#include "base/process_identity.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/instrumentation.h"

namespace {

std::atomic<int> handlers_registered{0};
std::atomic<pid_t> pid_to_report{0};  // 0: the real one

}  // namespace

extern "C" int __register_atfork(void (*)(void), void (*)(void), void (*)(void), void*);
extern "C" void* __dso_handle;

extern "C" int pthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
    handlers_registered.fetch_add(1);
    return __register_atfork(prepare, parent, child, &__dso_handle);
}

extern "C" pid_t getpid(void) {
    const pid_t reported = pid_to_report.load();
    return reported != 0 ? reported : static_cast<pid_t>(syscall(SYS_getpid));
}

namespace {

using ovel::base::ForkDetection;
using ovel::base::ForkSafeMutex;
using ovel::base::HowForksAreDetected;
using ovel::testing::ChildOutcome;
using ovel::testing::RunInChild;

bool WipedPageAvailable() { return HowForksAreDetected() == ForkDetection::kWipedPage; }

TEST(ForkDetection, RegistersNoForkHandler) {
    if (!WipedPageAvailable()) GTEST_SKIP() << "no page wiped on fork here: a handler is needed";
    ovel::testing::DeviceTree device;
    device.Write("/system/csc/cscfeature.xml",
                 "<?xml version=\"1.0\"?>\n<FeatureSet><A>TRUE</A></FeatureSet>\n");
    ovel::testing::ResetProcessState();
    property_set("ril.NwNmId", "N1");  // every lock of the library: properties, ids, the build
    EXPECT_EQ(OvelNativeFeature_getEnableStatus("A"), 1);
    property_set("mdc.set_partnerid", "done");
    EXPECT_EQ(OvelNativeFeature_getEnableStatus("A"), 1);
    EXPECT_EQ(handlers_registered.load(), 0) << "nothing else in this binary registers one";
    ovel::testing::ResetProcessState();
}

// A child that reports its parent's process id, as after a raw clone() on bionic, or a
// descendant given the id of an ancestor that has ended, made by _Fork(), which runs no handlers.
TEST(ForkDetection, ChildWithItsParentsProcessIdTakesOverTheParentsLock) {
    if (!WipedPageAvailable()) GTEST_SKIP() << "no page wiped on fork here: told by process id";
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    static ForkSafeMutex mutex;
    ASSERT_EQ(mutex.Lock(), ForkSafeMutex::Taken::kFree);
    pid_to_report = getpid();
    const pid_t pid = _Fork();
    if (pid == 0) {
        alarm(5);
        _exit(mutex.Lock() == ForkSafeMutex::Taken::kTakenOver ? 0 : 1);
    }
    pid_to_report = 0;
    const ChildOutcome outcome = ovel::testing::WaitWithDeadline(pid, 8);
    mutex.Unlock();
    EXPECT_TRUE(outcome.Succeeded()) << "the child " << outcome.Describe();
}

}  // namespace
