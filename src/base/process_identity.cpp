#include "base/process_identity.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#ifndef MADV_WIPEONFORK
#define MADV_WIPEONFORK 18  // Linux 4.14; older headers lack it
#endif

namespace ovel::base {
namespace {

// The page's content: the name this process took, 0 in a child until it takes its own.
struct WipedPage {
    std::atomic<uint64_t> name;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "a name is taken and compared without a lock a child could inherit taken");

// How this process detects forks, decided once by the first thread that asks and inherited by
// every child: 0 undecided, kNoWipedPage for the fallback, else the address of the wiped page.
// One word, so that two threads deciding at once cannot leave the process with both ways: names
// of the two kinds could then meet on one lock.
constexpr uintptr_t kNoWipedPage = 1;
std::atomic<uintptr_t> detection{0};

// The last name handed out. A child's copy is at least every name its ancestors took before it
// was forked, so the next one is new to it.
std::atomic<uint64_t> last_name{0};

// The fallback's fork count, raised in the child of every fork() once the handler is registered.
std::atomic<uint32_t> fork_generation{0};
// 0 unregistered, 1 being registered, 2 registered. One thread registers; the others never wait
// for it (a child forked meanwhile would wait for ever) but use the process id alone meanwhile.
std::atomic<int> handler_state{0};

void EnterChild() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// A private anonymous page that the kernel zeroes in every child, or null. An emulator that takes
// every advice as a hint and ignores it (qemu-user does) also takes an advice that does not exist:
// the kernel refuses that one, so a page is trusted only where it does.
WipedPage* MapWipedPage() {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return nullptr;
    const size_t size = static_cast<size_t>(page_size);
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    constexpr int kNoSuchAdvice = -1;
    const bool ignores_advice = madvise(page, size, kNoSuchAdvice) == 0 || errno != EINVAL;
    if (ignores_advice || madvise(page, size, MADV_WIPEONFORK) != 0) {
        munmap(page, size);
        return nullptr;
    }
    return static_cast<WipedPage*>(page);  // zero-filled: no name taken yet
}

uintptr_t Decide() {
    uintptr_t decided = detection.load(std::memory_order_acquire);
    if (decided != 0) return decided;
    WipedPage* page = MapWipedPage();
    const uintptr_t mine = page != nullptr ? reinterpret_cast<uintptr_t>(page) : kNoWipedPage;
    if (detection.compare_exchange_strong(decided, mine, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
        return mine;
    }
    if (page != nullptr) munmap(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    return decided;  // another thread decided first
}

uint64_t NameFromWipedPage(WipedPage* page) {
    uint64_t name = page->name.load(std::memory_order_relaxed);
    if (name != 0) return name;
    // A new process (or the first call): take a name no ancestor had. Threads that take one at
    // once agree on the first stored.
    const uint64_t fresh = last_name.fetch_add(1, std::memory_order_relaxed) + 1;
    if (page->name.compare_exchange_strong(name, fresh, std::memory_order_relaxed)) return fresh;
    return name;
}

// The process id and the fork count. Once the handler is registered, a fork that copies a name
// copies the handler too, so every fork after it raises the count and a deeper descendant given a
// reused process id has a higher one. Before that (while another thread registers it, or where
// registration failed) the process id alone tells processes apart.
uint64_t NameFromProcessId() {
    int state = handler_state.load(std::memory_order_acquire);
    if (state == 0 && handler_state.compare_exchange_strong(state, 1, std::memory_order_acq_rel)) {
        // Without memory for it, the next caller tries again.
        state = pthread_atfork(nullptr, nullptr, &EnterChild) == 0 ? 2 : 0;
        handler_state.store(state, std::memory_order_release);
    }
    const uint32_t pid = static_cast<uint32_t>(getpid());
    return (static_cast<uint64_t>(fork_generation.load(std::memory_order_relaxed)) << 32) | pid;
}

}  // namespace

uint64_t ThisProcess() noexcept {
    const uintptr_t decided = Decide();
    if (decided != kNoWipedPage) return NameFromWipedPage(reinterpret_cast<WipedPage*>(decided));
    return NameFromProcessId();
}

ForkDetection HowForksAreDetected() noexcept {
    return Decide() != kNoWipedPage ? ForkDetection::kWipedPage
                                    : ForkDetection::kProcessIdAndHandler;
}

}  // namespace ovel::base
