// Which feature files the device carries, and the order and fallbacks in which they are loaded.
#include <cstring>

#include "OvelNativeFeature.h"
#include "loader/device_paths.h"
#include "loader/load_observer.h"
#include "loader/path_buffer.h"
#include "loader/xml_reader.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

using platform::DevicePathExists;

// Set only by tools that explain a load; every report below is skipped while it is null.
LoadObserver* observer = nullptr;

// An existence test that picks one of the candidate directories.
bool Probe(const PathBuffer& path) {
    const bool exists = path.Exists();
    if (observer != nullptr) observer->PathTested(path.fits() ? path.c_str() : nullptr, exists);
    return exists;
}

// An existence test that decides whether a file is loaded at all.
bool FileExists(const PathBuffer& path, TableSlot slot) {
    const bool exists = path.Exists();
    if (!exists && observer != nullptr) {
        observer->FileAbsent(slot, path.fits() ? path.c_str() : nullptr);
    }
    return exists;
}

// _loadFeature(), with the reader's own result handed to the observer instead of read twice.
int Load(char* primary, char* fallback, OvelFeatureTable* table, TableSlot slot) {
    const ReadResult result = ReadFeatureFile(primary, fallback, table);
    if (observer != nullptr) observer->FileRead(slot, primary, fallback, result);
    return result.ok() ? 0 : -1;
}

// Emptied before a fallback is loaded, so that nothing of a file that failed remains.
void EmptySlot1(OvelFeatureTable* table) {
    table->clear();
    if (observer != nullptr) observer->Slot1Emptied();
}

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
    if (path.Join(directory, file_name) && Probe(path)) return directory;
    directory.Format("%s/single/%s%s", root, code, conf);
    if (!outside) return directory;
    if (path.Join(directory, file_name) && Probe(path)) return directory;
    directory.Format("%s/outside/%s%s", root, code, conf);
    return directory;
}

}  // namespace

void SetLoadObserver(LoadObserver* new_observer) { observer = new_observer; }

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
    if (observer != nullptr) observer->MarkersTested(system_marker, odm_marker, product_marker);

    PathBuffer path;  // existence tests and every slot-1 load
    if (omc_layout) {
        const Property root("mdc.omc_root");
        const Property sales_code("ro.csc.sales_code");
        const Property network_code("ro.csc.omcnw_code");
        const Property network_code2("ro.csc.omcnw_code2");
        const char* conf = conf_variant ? kConfSuffix : "";
        if (observer != nullptr) observer->LayoutChosen(true, conf);

        const PathBuffer sales =
            FindCodeDirectory(root.value, sales_code.value, conf, kBaseFileName, false);
        const PathBuffer network =
            FindCodeDirectory(root.value, network_code.value, conf, kNetworkFileName, true);
        const PathBuffer network2 =
            FindCodeDirectory(root.value, network_code2.value, conf, kNetworkFileName, true);

        path.Join(sales, kBaseFileName);
        if (FileExists(path, TableSlot::kSlot1) &&
            Load(nullptr, path.get(), &slot1Table, TableSlot::kSlot1) == 0) {
            // A network file that fails ends the load: slot 2 stays empty, and what the failed
            // load added stays in slot 1.
            path.Join(network, kNetworkFileName);
            if (Load(nullptr, path.get(), &slot1Table, TableSlot::kSlot1) != 0) return;
            PathBuffer slot2_path;
            slot2_path.Join(sales, kBaseFileName);
            Load(slot2_path.get(), nullptr, &slot2Table, TableSlot::kSlot2);
            slot2_path.Join(network2, kNetworkFileName);
            Load(slot2_path.get(), nullptr, &slot2Table, TableSlot::kSlot2);
            return;
        }
        // No entries of a base file that failed may remain.
        EmptySlot1(&slot1Table);
        path.Join(sales, kOthersFileName);
        if (Load(nullptr, path.get(), &slot1Table, TableSlot::kSlot1) == 0) return;
    } else {
        if (observer != nullptr) observer->LayoutChosen(false, nullptr);
        PathBuffer directory;
        directory.Format("%s", kLegacyDirectory);
        path.Join(directory, kBaseFileName);
        if (FileExists(path, TableSlot::kSlot1) &&
            Load(nullptr, path.get(), &slot1Table, TableSlot::kSlot1) == 0) {
            path.Join(directory, kNetworkFileName);
            Load(nullptr, path.get(), &slot1Table, TableSlot::kSlot1);
            return;
        }
    }

    EmptySlot1(&slot1Table);
    char primary[sizeof(kLastResortPrimary)];
    char fallback[sizeof(kLastResortFallback)];
    std::memcpy(primary, kLastResortPrimary, sizeof(primary));
    std::memcpy(fallback, kLastResortFallback, sizeof(fallback));
    Load(primary, fallback, &slot1Table, TableSlot::kSlot1);
}
