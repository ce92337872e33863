// The observer of the shared store's own load, for a tool that answers as a caller does and
// explains that very load instead of making another. The library never sets it: a store's load
// tells nobody unless a tool of this project asked, before its first getInstance().
#ifndef OVEL_LOADER_STORE_BUILD_OBSERVER_H
#define OVEL_LOADER_STORE_BUILD_OBSERVER_H

#include <atomic>

#include "loader/load_observer.h"

namespace ovel::loader {

// Told of every load a store makes (OvelNativeFeature::_loadFeatureFile); null for none. The
// observer must outlive every build that can see it.
inline std::atomic<LoadObserver*> store_build_observer{nullptr};

}  // namespace ovel::loader

#endif  // OVEL_LOADER_STORE_BUILD_OBSERVER_H
