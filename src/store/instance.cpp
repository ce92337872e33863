// The store's lifecycle as callers see it: a store of the caller's own, the shared one, and the
// refresh of one network name id. What they share across the process (the shared store and its
// build, the published properties and the id buffers) is in process/.
#include <cstring>

#include "OvelNativeFeature.h"
#include "process/network_ids.h"
#include "process/shared_store.h"

// _loadFeatureFile() turns cancellation off while it loads (store_loading.cpp), so a caller
// cancelled in the middle of building its own store is cancelled once the constructor is done.
OvelNativeFeature::OvelNativeFeature() { _loadFeatureFile(); }

OvelNativeFeature::~OvelNativeFeature() {
    slot2Table.clear();
    slot1Table.clear();
}

OvelNativeFeature* OvelNativeFeature::getInstance() {
    ovel::process::StoreProperties properties;
    return ovel::process::SharedStore(properties);
}

int getNwNmID() {
    ovel::process::NetworkIdText value;
    ovel::process::RefreshNetworkId(ovel::process::NetworkId::kSlot1, value);
    return static_cast<int>(std::strlen(value));
}

int getNwNmID2() {
    ovel::process::NetworkIdText value;
    ovel::process::RefreshNetworkId(ovel::process::NetworkId::kSlot2, value);
    return static_cast<int>(std::strlen(value));
}
