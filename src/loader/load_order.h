// Which feature files the device carries, and the order and fallbacks in which they are loaded.
#ifndef OVEL_LOADER_LOAD_ORDER_H
#define OVEL_LOADER_LOAD_ORDER_H

#include "OvelNativeFeature.h"
#include "loader/load_observer.h"

namespace ovel::loader {

// The odm and product markers, both always tested, odm first. Either one selects the "/conf"
// variant of the OMC layout, and sends slot-1 queries with a slot to the slot-2 table.
struct ConfMarkers {
    bool odm = false;
    bool product = false;

    bool any() const { return odm || product; }
    Marker first() const { return odm ? Marker::kOdm : product ? Marker::kProduct : Marker::kNone; }
};
ConfMarkers TestConfMarkers();

// Finds the device's feature files and loads them into the two tables: `slot1` is emptied first,
// `slot2` is expected empty and only added to. `observer` (null for none) is told each decision.
void LoadDeviceFeatures(OvelFeatureTable* slot1, OvelFeatureTable* slot2, LoadObserver* observer);

}  // namespace ovel::loader

#endif  // OVEL_LOADER_LOAD_ORDER_H
