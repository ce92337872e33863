// The configuration marker files: which there are, where, and what each one's existence decides.
#include "loader/config_markers.h"

#include "OvelNativeFeature.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

// `wanted` runs before the path test, so a marker it rejects is never looked up and its bit stays
// 0. With system and product present and both wanted, bits 0 and 2 are set.
template <typename Wanted>
MarkerSet Test(Wanted wanted) {
    MarkerSet present;
    for (size_t i = 0; i < kConfigMarkerCount; ++i) {
        if (wanted(kConfigMarkers[i]) && platform::DevicePathExists(kConfigMarkers[i].path)) {
            present.Add(i);
        }
    }
    return present;
}

}  // namespace

// With odm and product both in the set, kConfVariant gives odm, the lower index. The result points
// into the constant table, so it outlives the set.
const ConfigMarker* MarkerSet::First(MarkerRole role) const {
    for (size_t i = 0; i < kConfigMarkerCount; ++i) {
        if (Has(i) && kConfigMarkers[i].role == role) return &kConfigMarkers[i];
    }
    return nullptr;
}

MarkerSet TestMarkers() {
    return Test([](const ConfigMarker&) { return true; });
}

MarkerSet TestMarkers(MarkerRole role) {
    return Test([role](const ConfigMarker& marker) { return marker.role == role; });
}

bool ConfVariantMarked() {
    // Nothing is cached: each call tests the odm and product paths again, and never the system
    // one.
    return TestMarkers(MarkerRole::kConfVariant).Any(MarkerRole::kConfVariant);
}

}  // namespace ovel::loader

bool isUseOdmProduct() { return ovel::loader::ConfVariantMarked(); }
