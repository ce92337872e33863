// The configuration marker files: which there are, where, and what each one's existence decides.
#ifndef OVEL_LOADER_CONFIG_MARKERS_H
#define OVEL_LOADER_CONFIG_MARKERS_H

#include <cstddef>
#include <cstdint>

namespace ovel::loader {

// What a marker decides when it exists. Markers are tested for existence only, never opened.
enum class MarkerRole {
    // The OMC layout, with no "/conf" suffix of its own.
    kOmcLayout,
    // The OMC layout with "/conf" below every code directory; and slot-1 queries with a slot go
    // to the slot-2 table.
    kConfVariant,
};

struct ConfigMarker {
    const char* name;  // as the tool names it
    const char* path;
    MarkerRole role;
};

// In the order they are tested. A marker of the same role further down only decides when the
// ones above it are absent.
inline constexpr ConfigMarker kConfigMarkers[] = {
    {"system", "/system/omc/SW_Configuration.xml", MarkerRole::kOmcLayout},
    {"odm", "/odm/omc/SW_Configuration.xml", MarkerRole::kConfVariant},
    {"product", "/product/omc/SW_Configuration.xml", MarkerRole::kConfVariant},
};
inline constexpr size_t kConfigMarkerCount = sizeof(kConfigMarkers) / sizeof(kConfigMarkers[0]);

// Which markers one test found, by their place in kConfigMarkers.
class MarkerSet {
  public:
    bool Has(size_t index) const { return (bits_ >> index) & 1u; }
    void Add(size_t index) { bits_ |= uint32_t{1} << index; }
    // The first present marker of `role`, or null.
    const ConfigMarker* First(MarkerRole role) const;
    bool Any(MarkerRole role) const { return First(role) != nullptr; }

  private:
    static_assert(kConfigMarkerCount <= 32, "one bit a marker");
    uint32_t bits_ = 0;
};

// Tests every marker, in table order.
MarkerSet TestMarkers();
// Tests every marker of `role`, in table order: all of them, not only up to the first found.
MarkerSet TestMarkers(MarkerRole role);
// true when a marker of the "/conf" variant exists, every one of them tested: what
// isUseOdmProduct() answers and what sends a slot-1 query with a slot to the slot-2 table.
bool ConfVariantMarked();

}  // namespace ovel::loader

#endif  // OVEL_LOADER_CONFIG_MARKERS_H
