// The store's loading members: thin shells over the loader, which works on plain tables.
#include "OvelNativeFeature.h"
#include "base/no_cancellation.h"
#include "loader/load_order.h"
#include "loader/store_build_observer.h"
#include "loader/xml_reader.h"

// Each with cancellation off: a caller cancelled in the middle of a load is cancelled once the
// call is done, since cancelled at one of the loader's cancellation points (open(), pread()) it
// would be unwound through frames that cannot be unwound. The constructor loads through
// _loadFeatureFile() and so is covered too.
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
