// Which feature files the device carries, and the order and fallbacks in which they are loaded.
#include "loader/load_order.h"

#include <cstring>

#include "OvelNativeFeature.h"
#include "loader/config_markers.h"
#include "loader/device_paths.h"
#include "loader/device_properties.h"
#include "loader/path_buffer.h"
#include "loader/xml_reader.h"
#include "platform/platform.h"

namespace ovel::loader {
namespace {

// One load: the two tables it fills and the observer it tells.
class DeviceLoad {
  public:
    DeviceLoad(OvelFeatureTable* slot1, OvelFeatureTable* slot2, LoadObserver& observer,
               bool watched)
        : slot1_(slot1), slot2_(slot2), observer_(observer), watched_(watched) {}

    void Run();

  private:
    // A zeroed property buffer holding the value of the property of `role`, or "" when unset.
    struct Property {
        Property(PropertyRole role, LoadObserver& observer) {
            platform::GetProperty(PropertyKey(role), value, "");
            observer.PropertyRead(role, value);
        }
        char value[platform::kPropertyValueSize] = {};
    };

    // An existence test that picks one of the candidate directories.
    bool CandidateExists(const PathBuffer& path) {
        const bool exists = path.Exists();
        observer_.PathTested(path.fits() ? path.c_str() : nullptr, exists);
        return exists;
    }

    // An existence test that decides whether a file is loaded at all.
    bool FileExists(const PathBuffer& path, TableSlot slot) {
        const bool exists = path.Exists();
        if (!exists) observer_.FileAbsent(slot, path.fits() ? path.c_str() : nullptr);
        return exists;
    }

    // Hands the reader's runs of one file to the observer, with the table they went into.
    class RunsInto : public RunListener {
      public:
        RunsInto(LoadObserver& observer, TableSlot slot) : observer_(observer), slot_(slot) {}
        void RunStored(const StoredRun& run) override { observer_.RunStored(slot_, run); }

      private:
        LoadObserver& observer_;
        TableSlot slot_;
    };

    // One file into one table; true when it loaded.
    bool Load(char* primary, char* fallback, TableSlot slot) {
        OvelFeatureTable* table = slot == TableSlot::kSlot1 ? slot1_ : slot2_;
        // Only a watched load keeps its runs for the observer: the library's own never does.
        RunsInto runs(observer_, slot);
        const ReadResult result =
            ReadFeatureFile(primary, fallback, table, watched_ ? &runs : nullptr);
        observer_.FileRead(slot, primary, fallback, result);
        return result.ok();
    }

    // Emptied before a fallback is loaded, so that nothing of a file that failed remains.
    void EmptySlot1() {
        slot1_->clear();
        observer_.Slot1Emptied();
    }

    PathBuffer FindCodeDirectory(const char* root, const char* code, const char* conf,
                                 const char* file_name, bool outside);
    // The OMC layout; false when the last-resort pair is still to be loaded.
    bool LoadOmc(const char* conf);
    // The legacy layout; false when the last-resort pair is still to be loaded.
    bool LoadLegacy();
    void LoadLastResort();

    OvelFeatureTable* slot1_;
    OvelFeatureTable* slot2_;
    LoadObserver& observer_;
    const bool watched_;
    PathBuffer path_;  // existence tests and every slot-1 load
};

// The OMC directory of `code`: "<root>/<code><conf>", or its "single" form when `file_name` is
// not there. With `outside` set, also the "outside" form, which is taken untested.
PathBuffer DeviceLoad::FindCodeDirectory(const char* root, const char* code, const char* conf,
                                         const char* file_name, bool outside) {
    PathBuffer directory;
    PathBuffer path;
    directory.Format("%s/%s%s", root, code, conf);
    if (path.Join(directory, file_name) && CandidateExists(path)) return directory;
    directory.Format("%s/single/%s%s", root, code, conf);
    if (!outside) return directory;
    if (path.Join(directory, file_name) && CandidateExists(path)) return directory;
    directory.Format("%s/outside/%s%s", root, code, conf);
    return directory;
}

void DeviceLoad::Run() {
    slot1_->clear();

    MarkerSet markers;
    const LayoutDecision decision = ChooseLayout(&markers);
    observer_.MarkersTested(markers);
    observer_.LayoutChosen(decision);

    if (decision.omc ? LoadOmc(decision.conf_suffix) : LoadLegacy()) return;
    LoadLastResort();
}

bool DeviceLoad::LoadOmc(const char* conf) {
    const Property root(PropertyRole::kCustomizationRoot, observer_);
    const Property sales_code(PropertyRole::kSalesCode, observer_);
    const Property network_code(PropertyRole::kNetworkCode, observer_);
    const Property network_code2(PropertyRole::kNetworkCode2, observer_);

    const PathBuffer sales =
        FindCodeDirectory(root.value, sales_code.value, conf, kBaseFileName, false);
    const PathBuffer network =
        FindCodeDirectory(root.value, network_code.value, conf, kNetworkFileName, true);
    const PathBuffer network2 =
        FindCodeDirectory(root.value, network_code2.value, conf, kNetworkFileName, true);

    path_.Join(sales, kBaseFileName);
    if (FileExists(path_, TableSlot::kSlot1) && Load(nullptr, path_.get(), TableSlot::kSlot1)) {
        // A network file that fails ends the load: slot 2 stays empty, and what the failed load
        // added stays in slot 1.
        path_.Join(network, kNetworkFileName);
        if (!Load(nullptr, path_.get(), TableSlot::kSlot1)) return true;
        PathBuffer slot2_path;
        slot2_path.Join(sales, kBaseFileName);
        Load(slot2_path.get(), nullptr, TableSlot::kSlot2);
        slot2_path.Join(network2, kNetworkFileName);
        Load(slot2_path.get(), nullptr, TableSlot::kSlot2);
        return true;
    }
    // No entries of a base file that failed may remain.
    EmptySlot1();
    path_.Join(sales, kOthersFileName);
    return Load(nullptr, path_.get(), TableSlot::kSlot1);
}

bool DeviceLoad::LoadLegacy() {
    PathBuffer directory;
    directory.Format("%s", kLegacyDirectory);
    path_.Join(directory, kBaseFileName);
    if (!FileExists(path_, TableSlot::kSlot1) || !Load(nullptr, path_.get(), TableSlot::kSlot1)) {
        return false;
    }
    path_.Join(directory, kNetworkFileName);
    Load(nullptr, path_.get(), TableSlot::kSlot1);
    return true;
}

void DeviceLoad::LoadLastResort() {
    EmptySlot1();
    char primary[sizeof(kLastResortPrimary)];
    char fallback[sizeof(kLastResortFallback)];
    std::memcpy(primary, kLastResortPrimary, sizeof(primary));
    std::memcpy(fallback, kLastResortFallback, sizeof(fallback));
    Load(primary, fallback, TableSlot::kSlot1);
}

}  // namespace

LayoutDecision ChooseLayout(MarkerSet* tested) {
    const MarkerSet markers = TestMarkers();
    if (tested != nullptr) *tested = markers;
    LayoutDecision decision;
    decision.layout_marker = markers.First(MarkerRole::kOmcLayout);
    if (decision.layout_marker == nullptr) {
        // Tested again, not taken from above: one may have appeared meanwhile.
        decision.layout_marker =
            TestMarkers(MarkerRole::kConfVariant).First(MarkerRole::kConfVariant);
    }
    decision.omc = decision.layout_marker != nullptr;
    if (decision.omc) {
        decision.conf_marker = markers.First(MarkerRole::kConfVariant);
        decision.conf_suffix = decision.conf_marker != nullptr ? kConfSuffix : "";
    }
    return decision;
}

void LoadDeviceFeatures(OvelFeatureTable* slot1, OvelFeatureTable* slot2, LoadObserver* observer) {
    LoadObserver nobody;
    DeviceLoad(slot1, slot2, observer != nullptr ? *observer : nobody, observer != nullptr).Run();
    // The loads' buffers are freed; the pages the allocator kept of them go back to the system.
    platform::ReleaseFreeMemory();
}

}  // namespace ovel::loader
