// Which feature files the device carries, and the order and fallbacks in which they are loaded.
#ifndef OVEL_LOADER_LOAD_ORDER_H
#define OVEL_LOADER_LOAD_ORDER_H

#include "OvelNativeFeature.h"
#include "loader/load_observer.h"

namespace ovel::loader {

// Finds the device's feature files and loads them into the two tables: `slot1` is emptied first,
// `slot2` is expected empty and only added to. `observer` (null for none) is told each decision.
// The free pages the loads leave with the allocator go back to the system when it returns.
void LoadDeviceFeatures(OvelFeatureTable* slot1, OvelFeatureTable* slot2, LoadObserver* observer);

// The layout the load order takes, from the markers as they are now; `markers` (null for none)
// receives what the first test of every marker found.
LayoutDecision ChooseLayout(MarkerSet* markers = nullptr);

}  // namespace ovel::loader

#endif  // OVEL_LOADER_LOAD_ORDER_H
