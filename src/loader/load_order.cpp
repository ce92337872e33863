// Which feature files the device carries, and the order and fallbacks in which they are loaded.
#include "loader/load_order.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "OvelNativeFeature.h"
#include "loader/code_directories.h"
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

    // A directory of feature files and the parts it is made of ("<root>", "/", "<form>",
    // "<code>", "<conf>" for a code's), which live as long as the load: from them a watched load
    // names the whole of a path in it that does not fit its buffer.
    struct Directory {
        explicit Directory(const char* root, const char* slash = "", const char* form = "",
                           const char* code = "", const char* conf = "")
            : parts{root, slash, form, code, conf} {
            path.Format("%s%s%s%s%s", root, slash, form, code, conf);
        }

        const char* parts[5];
        PathBuffer path;
    };

    // The path of `file_name` in `directory`, which `path` holds, as the observer is told it:
    // `path` itself or, when it does not fit there, the whole of it, composed for a watched load
    // alone: the library's own loads tell nobody and never pay for it.
    class ToldPath {
      public:
        ToldPath(const DeviceLoad& load, const PathBuffer& path, const Directory& directory,
                 const char* file_name) {
            if (path.fits() || !load.watched_) {
                text_ = path.c_str();
                return;
            }
            const char* const* parts = directory.parts;
            std::snprintf(whole_, sizeof(whole_), "%s%s%s%s%s%s", parts[0], parts[1], parts[2],
                          parts[3], parts[4], file_name);
            text_ = whole_;
        }
        const char* c_str() const { return text_; }

      private:
        // Room for every part at its longest: the root and the code are property values.
        char whole_[4 * PathBuffer::kSize];
        const char* text_;
    };

    // An existence test that picks one of the candidate directories. A path that does not fit
    // is absent without a look.
    bool CandidateExists(const Directory& directory, const char* file_name) {
        PathBuffer path;
        path.Join(directory.path, file_name);
        const bool exists = path.Exists();
        observer_.PathTested(ToldPath(*this, path, directory, file_name).c_str(), exists);
        return exists;
    }

    // The existence test that decides whether the file `file_name` of `directory` is loaded
    // into `slot` at all.
    bool FileExists(const Directory& directory, const char* file_name, TableSlot slot) {
        path_.Join(directory.path, file_name);
        const bool exists = path_.Exists();
        if (!exists) {
            observer_.FileAbsent(slot, ToldPath(*this, path_, directory, file_name).c_str());
        }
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

    // One file into one table, the observer told `told_primary` and `told_fallback` for the two
    // paths; true when it loaded.
    bool Load(char* primary, char* fallback, TableSlot slot, const char* told_primary,
              const char* told_fallback) {
        OvelFeatureTable* table = slot == TableSlot::kSlot1 ? slot1_ : slot2_;
        // Only a watched load keeps its runs for the observer: the library's own never does.
        RunsInto runs(observer_, slot);
        const ReadResult result =
            ReadFeatureFile(primary, fallback, table, watched_ ? &runs : nullptr);
        observer_.FileRead(slot, told_primary, told_fallback, result);
        return result.ok();
    }

    // The file `file_name` of `directory` into `slot`, its path composed in `path`: slot 1 loads
    // it as the fallback of no primary, slot 2 as a primary without fallback, as the load order
    // names them.
    bool LoadFile(const Directory& directory, const char* file_name, PathBuffer& path,
                  TableSlot slot) {
        path.Join(directory.path, file_name);
        const ToldPath told(*this, path, directory, file_name);
        return slot == TableSlot::kSlot1 ? Load(nullptr, path.get(), slot, nullptr, told.c_str())
                                         : Load(path.get(), nullptr, slot, told.c_str(), nullptr);
    }

    // Emptied before a fallback is loaded, so that nothing of a file that failed remains.
    void EmptySlot1() {
        slot1_->clear();
        observer_.Slot1Emptied();
    }

    Directory FindCodeDirectory(const char* root, const char* code, const char* conf,
                                const char* file_name, bool network);
    // The OMC layout; false when the last-resort pair is still to be loaded.
    bool LoadOmc(const char* conf);
    // The legacy layout; false when the last-resort pair is still to be loaded.
    bool LoadLegacy();
    void LoadLastResort();

    OvelFeatureTable* slot1_;
    OvelFeatureTable* slot2_;
    LoadObserver& observer_;
    const bool watched_;
    PathBuffer path_;  // the test of a file to load and every slot-1 load
};

// Whether the `i`th form of kCodeDirectoryForms is the last a code (a network code when
// `network`) tries.
constexpr bool LastTried(size_t i, bool network) {
    for (size_t j = i + 1; j < std::size(kCodeDirectoryForms); ++j) {
        if (TriesForm(kCodeDirectoryForms[j], network)) return false;
    }
    return true;
}

// The directory of `code` in the first of the forms it tries whose `file_name` exists, tested in
// turn; the last form is taken untested.
DeviceLoad::Directory DeviceLoad::FindCodeDirectory(const char* root, const char* code,
                                                    const char* conf, const char* file_name,
                                                    bool network) {
    static_assert(TriesForm(kCodeDirectoryForms[0], false), "every code tries the first form");
    for (size_t i = 0;; ++i) {
        if (!TriesForm(kCodeDirectoryForms[i], network)) continue;
        Directory directory(root, "/", kCodeDirectoryForms[i].prefix, code, conf);
        if (LastTried(i, network) || CandidateExists(directory, file_name)) return directory;
    }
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

    const Directory sales =
        FindCodeDirectory(root.value, sales_code.value, conf, kBaseFileName, false);
    const Directory network =
        FindCodeDirectory(root.value, network_code.value, conf, kNetworkFileName, true);
    const Directory network2 =
        FindCodeDirectory(root.value, network_code2.value, conf, kNetworkFileName, true);

    if (FileExists(sales, kBaseFileName, TableSlot::kSlot1) &&
        LoadFile(sales, kBaseFileName, path_, TableSlot::kSlot1)) {
        // A network file that fails ends the load: slot 2 stays empty, and what the failed load
        // added stays in slot 1.
        if (!LoadFile(network, kNetworkFileName, path_, TableSlot::kSlot1)) return true;
        PathBuffer slot2_path;
        LoadFile(sales, kBaseFileName, slot2_path, TableSlot::kSlot2);
        LoadFile(network2, kNetworkFileName, slot2_path, TableSlot::kSlot2);
        return true;
    }
    // No entries of a base file that failed may remain.
    EmptySlot1();
    return LoadFile(sales, kOthersFileName, path_, TableSlot::kSlot1);
}

bool DeviceLoad::LoadLegacy() {
    const Directory legacy(kLegacyDirectory);
    if (!FileExists(legacy, kBaseFileName, TableSlot::kSlot1) ||
        !LoadFile(legacy, kBaseFileName, path_, TableSlot::kSlot1)) {
        return false;
    }
    LoadFile(legacy, kNetworkFileName, path_, TableSlot::kSlot1);
    return true;
}

void DeviceLoad::LoadLastResort() {
    EmptySlot1();
    char primary[sizeof(kLastResortPrimary)];
    char fallback[sizeof(kLastResortFallback)];
    std::memcpy(primary, kLastResortPrimary, sizeof(primary));
    std::memcpy(fallback, kLastResortFallback, sizeof(fallback));
    Load(primary, fallback, TableSlot::kSlot1, primary, fallback);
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
