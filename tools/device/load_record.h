// What one load of the store did, as the loader reported it, kept for explain and lint.
#ifndef OVEL_TOOLS_LOAD_RECORD_H
#define OVEL_TOOLS_LOAD_RECORD_H

#include <optional>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/load_observer.h"
#include "options.h"

namespace ovel::tools {

// One report of the loader, in order. A device path is nullopt when it did not fit its buffer.
struct LoadEvent {
    enum class Kind { kTested, kAbsent, kRead, kEmptied };
    Kind kind = Kind::kTested;
    loader::TableSlot slot = loader::TableSlot::kSlot1;
    std::optional<std::string> path;      // kTested, kAbsent; kRead: the primary path
    std::optional<std::string> fallback;  // kRead with two paths (the last resort pair)
    bool has_primary = false;             // kRead: a primary path was given
    bool has_fallback = false;            // kRead: a fallback path was given
    bool exists = false;                  // kTested
    loader::ReadResult result;            // kRead; result.opened_path is not kept: see opened
    std::optional<std::string> opened;    // kRead: the path the reader opened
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
    void FileRead(loader::TableSlot slot, const char* primary, const char* fallback,
                  const loader::ReadResult& result) override;
    void Slot1Emptied() override;

  private:
    LoadRecord record_;
};

// What explain and lint start from: the store the device the global options name gives, its
// tables loaded again with the recorder watching, so that the record tells how exactly the
// tables the queries answer from were filled.
class RecordedLoad {
  public:
    // false, with the reason reported, when the device options cannot be applied or no store
    // could be made.
    bool Load(const GlobalOptions& globals);

    const LoadRecord& record() const { return recorder_.record(); }
    OvelNativeFeature& store() const { return *store_; }  // after a Load that succeeded

  private:
    LoadRecorder recorder_;
    OvelNativeFeature* store_ = nullptr;
};

// A read of a file that is there yet cannot be read: it cannot be opened (unreadable, or a
// directory) or fails while being read. Trouble with the device tree, not with its content.
bool CannotBeRead(const LoadEvent& event);

// A read that found no file at any of its paths.
bool FoundNoFile(const LoadEvent& event);

// "slot-1 table" or "slot-2 table".
std::string TableName(loader::TableSlot slot);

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

// The text for a device path that may not have fitted its buffer.
std::string PathText(const std::optional<std::string>& path);

}  // namespace ovel::tools

#endif  // OVEL_TOOLS_LOAD_RECORD_H
