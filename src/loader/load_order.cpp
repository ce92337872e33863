// Which feature files the device carries, and the order and fallbacks in which they are loaded.
#include <cstring>

#include "OvelNativeFeature.h"
#include "loader/device_paths.h"
#include "loader/path_buffer.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

using platform::DevicePathExists;

// A zeroed property buffer holding the value of `key`, or "" when it is unset.
struct Property {
    explicit Property(const char* key) { platform::GetProperty(key, value, ""); }
    char value[platform::kPropertyValueSize] = {};
};

// The OMC directory of `code`: "<root>/<code><conf>", or its "single" form when `file_name` is
// not there. With `outside` set, also the "outside" form, which is taken untested.
PathBuffer FindCodeDirectory(const char* root, const char* code, const char* conf,
                             const char* file_name, bool outside) {
    PathBuffer directory;
    PathBuffer path;
    directory.Format("%s/%s%s", root, code, conf);
    if (path.Join(directory, file_name) && path.Exists()) return directory;
    directory.Format("%s/single/%s%s", root, code, conf);
    if (!outside) return directory;
    if (path.Join(directory, file_name) && path.Exists()) return directory;
    directory.Format("%s/outside/%s%s", root, code, conf);
    return directory;
}

}  // namespace
}  // namespace ovel::loader

bool isUseOdmProduct() {
    // Both markers are always tested, odm first.
    const bool odm = ovel::platform::DevicePathExists(ovel::loader::kOdmMarker);
    const bool product = ovel::platform::DevicePathExists(ovel::loader::kProductMarker);
    return odm || product;
}

void OvelNativeFeature::_loadFeatureFile() {
    using namespace ovel::loader;
    slot1Table.clear();

    const bool system_marker = DevicePathExists(kSystemMarker);
    const bool odm_marker = DevicePathExists(kOdmMarker);
    const bool product_marker = DevicePathExists(kProductMarker);
    const bool conf_variant = odm_marker || product_marker;
    bool omc_layout = system_marker;
    if (!omc_layout) {
        // Both markers are tested again here, not taken from above: a marker may appear meanwhile.
        const bool odm_again = DevicePathExists(kOdmMarker);
        const bool product_again = DevicePathExists(kProductMarker);
        omc_layout = odm_again || product_again;
    }

    PathBuffer path;  // existence tests and every slot-1 load
    if (omc_layout) {
        const Property root("mdc.omc_root");
        const Property sales_code("ro.csc.sales_code");
        const Property network_code("ro.csc.omcnw_code");
        const Property network_code2("ro.csc.omcnw_code2");
        const char* conf = conf_variant ? kConfSuffix : "";

        const PathBuffer sales =
            FindCodeDirectory(root.value, sales_code.value, conf, kBaseFileName, false);
        const PathBuffer network =
            FindCodeDirectory(root.value, network_code.value, conf, kNetworkFileName, true);
        const PathBuffer network2 =
            FindCodeDirectory(root.value, network_code2.value, conf, kNetworkFileName, true);

        path.Join(sales, kBaseFileName);
        if (path.Exists() && _loadFeature(nullptr, path.get(), &slot1Table) == 0) {
            // A network file that fails ends the load: slot 2 stays empty, and what the failed
            // load added stays in slot 1.
            path.Join(network, kNetworkFileName);
            if (_loadFeature(nullptr, path.get(), &slot1Table) != 0) return;
            PathBuffer slot2_path;
            slot2_path.Join(sales, kBaseFileName);
            _loadFeatureM(slot2_path.get(), &slot2Table);
            slot2_path.Join(network2, kNetworkFileName);
            _loadFeatureM(slot2_path.get(), &slot2Table);
            return;
        }
        // No entries of a base file that failed may remain.
        slot1Table.clear();
        path.Join(sales, kOthersFileName);
        if (_loadFeature(nullptr, path.get(), &slot1Table) == 0) return;
    } else {
        PathBuffer directory;
        directory.Format("%s", kLegacyDirectory);
        path.Join(directory, kBaseFileName);
        if (path.Exists() && _loadFeature(nullptr, path.get(), &slot1Table) == 0) {
            path.Join(directory, kNetworkFileName);
            _loadFeature(nullptr, path.get(), &slot1Table);
            return;
        }
    }

    slot1Table.clear();
    char primary[sizeof(kLastResortPrimary)];
    char fallback[sizeof(kLastResortFallback)];
    std::memcpy(primary, kLastResortPrimary, sizeof(primary));
    std::memcpy(fallback, kLastResortFallback, sizeof(fallback));
    _loadFeature(primary, fallback, &slot1Table);
}
