// The process-wide store: its construction, the one-time rebuild and the network name ids.
#include <cstring>
#include <mutex>
#include <new>

#include "OvelNativeFeature.h"
#include "platform/platform.h"

char sNwNmID[92];
char sNwNmID2[92];
bool bReloadFeature;
OvelNativeFeature* OvelNativeFeature::_instance;

namespace {

static_assert(sizeof(sNwNmID) == ovel::platform::kPropertyValueSize);

// Serialises getInstance() and the id refreshes: concurrent first calls build one store, the
// rebuild happens once. Constant-initialised, so it is usable before any static constructor has
// run.
std::mutex instance_mutex;

// Rewrites `id` only when the property's value differs from it. Queries read the ids without a
// lock, so rewriting an unchanged id on every call would race with every query on another thread.
int RefreshNetworkId(const char* key, char (&id)[ovel::platform::kPropertyValueSize]) {
    char value[ovel::platform::kPropertyValueSize];
    const int length = ovel::platform::GetProperty(key, value, "");
    if (std::strcmp(value, id) != 0) std::memcpy(id, value, static_cast<size_t>(length) + 1);
    return length;
}

constexpr char kPartnerIdDone[] = "done";

// The memory of a store is taken before the old store is destroyed, so that running out of
// memory leaves the old store in place instead of a dangling _instance.
OvelNativeFeature* BuildStore(void* memory) { return new (memory) OvelNativeFeature; }

}  // namespace

OvelNativeFeature::OvelNativeFeature() { _loadFeatureFile(); }

OvelNativeFeature::~OvelNativeFeature() {
    slot2Table.clear();
    slot1Table.clear();
}

OvelNativeFeature* OvelNativeFeature::getInstance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    RefreshNetworkId("ril.NwNmId", sNwNmID);
    RefreshNetworkId("ril.NwNmId2", sNwNmID2);
    char partner_id[ovel::platform::kPropertyValueSize] = {};
    ovel::platform::GetProperty("mdc.set_partnerid", partner_id, "null");
    const bool setup_complete = std::strcmp(partner_id, kPartnerIdDone) == 0;

    if (_instance != nullptr && (!setup_complete || bReloadFeature)) return _instance;

    void* memory = ::operator new(sizeof(OvelNativeFeature), std::nothrow);
    // Without memory the current store (or none) stays; a later call tries again.
    if (memory == nullptr) return _instance;
    if (setup_complete) bReloadFeature = true;
    // The old store goes first, so the new one reads the feature files as they are now with the
    // old tables already released.
    delete _instance;
    _instance = BuildStore(memory);
    return _instance;
}

int getNwNmID() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    return RefreshNetworkId("ril.NwNmId", sNwNmID);
}

int getNwNmID2() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    return RefreshNetworkId("ril.NwNmId2", sNwNmID2);
}
