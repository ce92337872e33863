// What one load did, as the loader reported it: what the tool says of a load comes from here.
#ifndef OVEL_TOOLS_LOAD_RECORD_H
#define OVEL_TOOLS_LOAD_RECORD_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/load_observer.h"
#include "options.h"
#include "text_run.h"

namespace ovel::tools {

// A device path the loader reported. Empty (nullopt) for none, and for one that did not fit its
// buffer, which the load took as absent without testing or opening it: such a path is never
// looked at as a path of the load, but keeps its text for the tool to show.
class DevicePath : public std::optional<std::string> {
  public:
    DevicePath() = default;
    // Implicit, so that a path the reader opened is shown as the loader's paths are.
    DevicePath(std::optional<std::string> path) : std::optional<std::string>(std::move(path)) {}
    // As the loader reports it: null for none.
    static DevicePath Reported(const char* path);

    // Whether the path did not fit its buffer.
    bool too_long() const { return !too_long_.empty(); }
    // The path, also one that did not fit; "" for none.
    const std::string& whole() const { return has_value() ? **this : too_long_; }

  private:
    std::string too_long_;
};

// Why the load takes a path that did not fit its buffer as absent.
std::string TooLongToLoad();

// One report of the loader, in order.
struct LoadEvent {
    enum class Kind { kTested, kAbsent, kRead, kEmptied };
    Kind kind = Kind::kTested;
    loader::TableSlot slot = loader::TableSlot::kSlot1;
    DevicePath path;                    // kTested, kAbsent; kRead: the primary path
    DevicePath fallback;                // kRead with two paths (the last resort pair)
    bool has_primary = false;           // kRead: a primary path was given
    bool has_fallback = false;          // kRead: a fallback path was given
    bool exists = false;                // kTested
    loader::ReadResult result;          // kRead; result.opened_path is not kept: see opened
    std::optional<std::string> opened;  // kRead: the path the reader opened
    // kRead: each run of text the reader stored, with its key, in document order.
    std::vector<std::pair<std::string, TextRun>> runs;
};

struct LoadRecord {
    loader::MarkerSet markers;  // as first tested
    bool omc = false;
    const loader::ConfigMarker* layout_marker = nullptr;  // the marker that chose the OMC layout
    std::string conf_suffix;
    const loader::ConfigMarker* conf_marker = nullptr;  // the marker that gave "/conf"
    // The properties the load read, in order, with the values it saw.
    struct Property {
        loader::PropertyRole role;
        std::string value;
        const char* key() const { return loader::PropertyKey(role); }
    };
    std::vector<Property> properties;
    std::vector<LoadEvent> events;
};

// Records what the loader reports, in its order.
class LoadRecorder : public loader::LoadObserver {
  public:
    const LoadRecord& record() const { return record_; }

    void MarkersTested(const loader::MarkerSet& present) override;
    void LayoutChosen(const loader::LayoutDecision& decision) override;
    void PropertyRead(loader::PropertyRole role, const char* value) override;
    void PathTested(const char* path, bool exists) override;
    void FileAbsent(loader::TableSlot slot, const char* path) override;
    void RunStored(loader::TableSlot slot, const loader::StoredRun& run) override;
    void FileRead(loader::TableSlot slot, const char* primary, const char* fallback,
                  const loader::ReadResult& result) override;
    void Slot1Emptied() override;

  private:
    LoadRecord record_;
    std::vector<std::pair<std::string, TextRun>> runs_;  // of the file being read
};

// One load of the device's feature files as the library loads them, with the recorder watching:
// the record tells how exactly the tables were filled. The device (root, properties) must be
// applied.
class RecordedLoad {
  public:
    RecordedLoad() = default;
    RecordedLoad(const RecordedLoad&) = delete;
    RecordedLoad& operator=(const RecordedLoad&) = delete;

    // A load into two tables of the tool's own: one configuration among others.
    void Load();
    // The shared store, as every caller obtains it (getInstance()), its own build watched: the
    // tables are the store's, and the queries a command makes on it are a caller's. Once a
    // process, before any other getInstance(); null when no store can be had (no memory).
    OvelNativeFeature* LoadSharedStore();

    const LoadRecord& record() const { return recorder_.record(); }
    OvelFeatureTable& table(loader::TableSlot slot) {
        return *tables_[slot == loader::TableSlot::kSlot1 ? 0 : 1];
    }
    OvelFeatureTable& slot1() { return *tables_[0]; }
    OvelFeatureTable& slot2() { return *tables_[1]; }

  private:
    LoadRecorder recorder_;
    OvelFeatureTable own_[2];
    OvelFeatureTable* tables_[2] = {&own_[0], &own_[1]};
};

// A read that found no file at any of its paths.
bool FoundNoFile(const LoadEvent& event);

// "slot-1 table" or "slot-2 table", as text names a table.
std::string TableName(loader::TableSlot slot);
// "slot1" or "slot2", as every JSON form names a table.
std::string JsonTableName(loader::TableSlot slot);

// `text` with ASCII letters in lower case.
std::string Lower(std::string text);

// The name of a marker ("system", "odm", ...), or "no" for none.
const char* MarkerName(const loader::ConfigMarker* marker);

// The host path that the device path `path` resolves to under the device root in use, as the
// library resolves it; `path` itself when it cannot be resolved.
std::string HostPath(const std::string& path);

// The host directory the device's paths are resolved under, without a trailing '/'; nullopt
// when they are the paths themselves (no device root is set, or on a device).
std::optional<std::string> DeviceRoot();

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_LOAD_RECORD_H
