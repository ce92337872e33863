// The process-wide store: its construction and the one-time rebuild.
//
// Threads: getInstance() takes no lock once the store exists and the rebuild is done or not yet
// due; it then costs three property reads, an id comparison and two atomic loads. Building the
// store, first or once more, happens under a lock, and the new store is published only when it is
// complete. The store it replaces is kept: other threads may still be reading it.
#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "OvelNativeFeature.h"
#include "base/fork_safe_mutex.h"
#include "loader/device_properties.h"
#include "platform/platform.h"
#include "store/network_ids.h"
#include "store/shared_store.h"

bool bReloadFeature;
OvelNativeFeature* OvelNativeFeature::_instance;

namespace ovel::store {

OvelNativeFeature* replaced_store;

namespace {

constexpr char kPartnerIdDone[] = "done";

// A child forked during a build inherits this lock held, and takes it over: the build under way
// in its parent is not under way here, and left nothing behind but memory, since a store is
// published only once complete. The child builds its own.
base::ForkSafeMutex build_mutex;

// Odd while a store is being published; see SharedStoreGeneration(). A child forked between the
// two steps keeps it odd for good: its queries then always make the network key's lookup, which
// costs a step and changes no answer.
std::atomic<unsigned long> store_generation{0};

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

// Builds the first store, or the final one once the partner-id setup is complete.
OvelNativeFeature* BuildSharedStore(bool setup_complete) {
    base::ForkSafeLock lock(build_mutex);
    // Another thread may have built it while this one waited.
    OvelNativeFeature* current = CurrentStore();
    if (IsCurrent(current, setup_complete)) return current;

    OvelNativeFeature* built = nullptr;
    try {
        built = new (std::nothrow) OvelNativeFeature;
    } catch (const std::exception&) {  // nothing may escape to a C caller
    }
    // Without memory the current store (or none) stays; a later call tries again.
    if (built == nullptr) return current;
    if (current != nullptr) replaced_store = current;
    store_generation.fetch_add(1, std::memory_order_relaxed);
    __atomic_store_n(&OvelNativeFeature::_instance, built, __ATOMIC_RELEASE);
    store_generation.fetch_add(1, std::memory_order_release);
    if (setup_complete) __atomic_store_n(&bReloadFeature, true, __ATOMIC_RELEASE);
    return built;
}

}  // namespace

// A sequence read: the store is the one of the generation when the generation, even, did not
// move while the store was read. Publishing raises it before and after storing _instance.
const OvelNativeFeature* SharedStoreGeneration(unsigned long* generation) noexcept {
    const unsigned long before = store_generation.load(std::memory_order_acquire);
    const OvelNativeFeature* store = CurrentStore();
    if ((before & 1) != 0 || store_generation.load(std::memory_order_relaxed) != before) {
        return nullptr;
    }
    *generation = before;
    return store;
}

}  // namespace ovel::store

OvelNativeFeature::OvelNativeFeature() { _loadFeatureFile(); }

OvelNativeFeature::~OvelNativeFeature() {
    slot2Table.clear();
    slot1Table.clear();
}

OvelNativeFeature* OvelNativeFeature::getInstance() {
    using namespace ovel::store;
    RefreshNetworkId(NetworkId::kSlot1);
    RefreshNetworkId(NetworkId::kSlot2);
    char partner_id[ovel::platform::kPropertyValueSize] = {};
    ovel::platform::GetProperty(ovel::loader::PropertyKey(ovel::loader::PropertyRole::kPartnerId),
                                partner_id, "null");
    const bool setup_complete = std::strcmp(partner_id, kPartnerIdDone) == 0;

    OvelNativeFeature* store = CurrentStore();
    return IsCurrent(store, setup_complete) ? store : BuildSharedStore(setup_complete);
}
