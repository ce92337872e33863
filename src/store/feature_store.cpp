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

// Serialises getInstance(): concurrent first calls build one store, the rebuild happens once.
// Constant-initialised, so it is usable before any static constructor has run.
std::mutex instance_mutex;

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
    ovel::platform::GetProperty("ril.NwNmId", sNwNmID, "");
    ovel::platform::GetProperty("ril.NwNmId2", sNwNmID2, "");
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

int getNwNmID() { return ovel::platform::GetProperty("ril.NwNmId", sNwNmID, ""); }

int getNwNmID2() { return ovel::platform::GetProperty("ril.NwNmId2", sNwNmID2, ""); }
