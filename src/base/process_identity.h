// Which process is this? A name for the calling process that no process it was forked from ever
// had: told by a page the kernel wipes in every child, without fork handlers or process ids, and
// only where no such page can be had by the process id and a fork handler (ForkDetection below;
// docs/fork-safety.md says why, and what that fallback loses).
#ifndef OVEL_BASE_PROCESS_IDENTITY_H
#define OVEL_BASE_PROCESS_IDENTITY_H

#include <cstdint>

namespace ovel::base {

// This process's name: never 0, the same for every thread of the process, and different from the
// name of every process this one descends from by fork(), _Fork() or clone() without CLONE_VM,
// whatever their process ids. (A vfork() child shares its parent's memory, and its name.) The first
// call in a process maps a page; later calls are two loads.
uint64_t ThisProcess() noexcept;

// How ThisProcess() tells a child from its parent.
enum class ForkDetection {
    // A page that the kernel zeroes in every child (MADV_WIPEONFORK, Linux 4.14 and later).
    kWipedPage,
    // Where the kernel cannot wipe a page (or an emulator ignores the advice): the process id and
    // a count of forks that a fork handler raises in the child. A child of _Fork() or clone()
    // that runs no handler and keeps its parent's process id (bionic caches it), or one that was
    // given the id of an ancestor which has ended, is then taken for that ancestor.
    kProcessIdAndHandler,
};
ForkDetection HowForksAreDetected() noexcept;

}  // namespace ovel::base

#endif  // OVEL_BASE_PROCESS_IDENTITY_H
