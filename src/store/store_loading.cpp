// The store's loading members: thin shells over the loader, which works on plain tables.
#include "OvelNativeFeature.h"
#include "base/no_cancellation.h"
#include "loader/load_order.h"
#include "loader/store_build_observer.h"
#include "loader/xml_reader.h"

// Each with cancellation off, as the constructor (instance.cpp says why).
void OvelNativeFeature::_loadFeatureFile() {
    const ovel::base::NoCancellation no_cancellation;
    ovel::loader::LoadDeviceFeatures(
        &slot1Table, &slot2Table,
        ovel::loader::store_build_observer.load(std::memory_order_acquire));
}

int OvelNativeFeature::_loadFeature(char* primaryPath, char* fallbackPath,
                                    OvelFeatureTable* table) {
    if (table == nullptr) return -1;
    const ovel::base::NoCancellation no_cancellation;
    return ovel::loader::ReadFeatureFile(primaryPath, fallbackPath, table).ok() ? 0 : -1;
}

int OvelNativeFeature::_loadFeatureM(char* path, OvelFeatureTable* table) {
    return _loadFeature(path, nullptr, table);
}
