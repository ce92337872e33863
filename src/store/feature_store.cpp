// The process-wide store: its construction and the one-time rebuild.
//
// Threads: getInstance() takes no lock once the store exists and the rebuild is done or not yet
// due; it then costs the property service's serial and, only when some property changed since
// the last call, three property reads and two id comparisons. A store is
// built under a lock and published only when complete. The first build is waited for, since
// there is nothing to answer from; while the rebuild runs, every other thread answers from the
// store it replaces, which is kept: threads may still be reading it.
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
#include "store/network_ids.h"
#include "store/shared_store.h"
#include "store/store_properties.h"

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

// The three properties getInstance() reads, as last read: valid while the property service's
// serial and the count of id publications are both what they were then, since nothing can have
// changed the properties or the ids the queries read. Bits: the serial from 32 up, the
// publications' count (its low 30 bits) from 2 up, then kKnown and kSetupComplete.
constexpr uint64_t kKnown = 2;
constexpr uint64_t kSetupComplete = 1;
constexpr uint32_t kPublicationBits = 0x3fffffff;
std::atomic<uint64_t> properties_read{0};

uint64_t PropertiesRead(uint32_t serial, uint32_t publications, bool setup_complete) {
    return static_cast<uint64_t>(serial) << 32 |
           static_cast<uint64_t>(publications & kPublicationBits) << 2 | kKnown |
           (setup_complete ? kSetupComplete : 0);
}

// Reads the three properties, or takes them as last read while nothing has changed. Returns
// whether the partner-id setup is complete.
bool ReadProperties(NetworkIdValues& ids) {
    uint32_t serial = 0;
    const bool has_serial = platform::PropertySerial(&serial);
    const uint64_t known = properties_read.load(std::memory_order_acquire);
    if (has_serial &&
        (known & ~kSetupComplete) == PropertiesRead(serial, NetworkIdPublications(), false) &&
        !NetworkIdLeftHalfPublished()) {
        CopyNetworkId(NetworkId::kSlot1, ids.slot1);
        CopyNetworkId(NetworkId::kSlot2, ids.slot2);
        return (known & kSetupComplete) != 0;
    }
    RefreshNetworkId(NetworkId::kSlot1, ids.slot1);
    RefreshNetworkId(NetworkId::kSlot2, ids.slot2);
    char partner_id[platform::kPropertyValueSize] = {};
    platform::GetProperty(kPartnerIdProperty, partner_id, "null");
    const bool setup_complete = std::strcmp(partner_id, kPartnerIdDone) == 0;
    // Kept only when the ids published are the ones read (another thread may still have been
    // publishing an older one), counted before that is checked, so that a publication after the
    // check shows as a new count; and when no property changed meanwhile.
    const uint32_t publications = NetworkIdPublications();
    uint32_t after = 0;
    if (has_serial && NetworkIdPublished(NetworkId::kSlot1, ids.slot1) &&
        NetworkIdPublished(NetworkId::kSlot2, ids.slot2) && platform::PropertySerial(&after) &&
        after == serial) {
        properties_read.store(PropertiesRead(serial, publications, setup_complete),
                              std::memory_order_release);
    }
    return setup_complete;
}

}  // namespace

OvelNativeFeature* SharedStore(NetworkIdValues& ids) {
    const bool setup_complete = ReadProperties(ids);
    OvelNativeFeature* store = CurrentStore();
    return IsCurrent(store, setup_complete) ? store : BuildSharedStore(store, setup_complete);
}

}  // namespace ovel::store

OvelNativeFeature::OvelNativeFeature() { _loadFeatureFile(); }

OvelNativeFeature::~OvelNativeFeature() {
    slot2Table.clear();
    slot1Table.clear();
}

OvelNativeFeature* OvelNativeFeature::getInstance() {
    ovel::store::NetworkIdValues ids;
    return ovel::store::SharedStore(ids);
}
