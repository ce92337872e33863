// The store behind getInstance(): the first build and the one-time rebuild, the build lock, the
// store the rebuild replaced, _instance and bReloadFeature.
//
// Threads: getInstance() takes no lock once the store exists and the rebuild is done or not yet
// due; it then costs the property service's serial and a copy of the properties as published,
// and only when some property changed since they were read, three property reads. A store is
// built under a lock and published only when complete. The first build is waited for, since
// there is nothing to answer from; while the rebuild runs, every other thread answers from the
// store it replaces, which is kept: threads may still be reading it.
#include "process/shared_store.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "OvelNativeFeature.h"
#include "base/fork_safe_mutex.h"
#include "base/no_cancellation.h"
#include "platform/platform.h"
#include "process/network_ids.h"

bool bReloadFeature;
OvelNativeFeature* OvelNativeFeature::_instance;

namespace ovel::process {

OvelNativeFeature* replaced_store;

namespace {

// A child forked during a build inherits this lock held, and takes it over: the build under way
// in its parent is not under way here, and left nothing behind but memory, since a store is
// published only once complete. The child builds its own.
base::ForkSafeMutex build_mutex;

// _instance and bReloadFeature keep their public types; every access of the library's own is
// atomic. The final store is published before the flag: a caller that reads the flag set after
// reading _instance may hold the store before it, which stays valid, and is the answer it would
// have had a moment earlier.
OvelNativeFeature* CurrentStore() {
    return __atomic_load_n(&OvelNativeFeature::_instance, __ATOMIC_ACQUIRE);
}
bool StoreIsFinal() { return __atomic_load_n(&bReloadFeature, __ATOMIC_ACQUIRE); }

bool IsCurrent(const OvelNativeFeature* store, bool setup_complete) {
    return store != nullptr && (!setup_complete || StoreIsFinal());
}

// Builds the first store, or the final one once the partner-id setup is complete. Only the first
// build is waited for: while another thread of this process rebuilds, `current` answers.
OvelNativeFeature* BuildSharedStore(OvelNativeFeature* current, bool setup_complete) {
    // A caller cancelled in the middle of a build is cancelled once the call is done.
    const base::NoCancellation no_cancellation;
    base::ForkSafeLock lock = current == nullptr
                                  ? base::ForkSafeLock(build_mutex)
                                  : base::ForkSafeLock(build_mutex, std::try_to_lock);
    if (!lock.owns()) return current;
    // Another thread may have built it meanwhile.
    current = CurrentStore();
    if (IsCurrent(current, setup_complete)) return current;

    OvelNativeFeature* built = nullptr;
    {
        try {
            built = new (std::nothrow) OvelNativeFeature;
        } catch (const std::exception&) {  // nothing may escape to a C caller
        }
    }
    // Without memory the current store (or none) stays; a later call tries again.
    if (built == nullptr) return current;
    if (current != nullptr) replaced_store = current;
    __atomic_store_n(&OvelNativeFeature::_instance, built, __ATOMIC_RELEASE);
    if (setup_complete) __atomic_store_n(&bReloadFeature, true, __ATOMIC_RELEASE);
    return built;
}

}  // namespace

OvelNativeFeature* SharedStore(StoreProperties& properties) {
    ReadStoreProperties(properties);
    const bool setup_complete = properties.SetupComplete();
    OvelNativeFeature* store = CurrentStore();
    return IsCurrent(store, setup_complete) ? store : BuildSharedStore(store, setup_complete);
}

}  // namespace ovel::process
