/*
 * Collects the loader's callbacks into one LoadRecord and runs loads with that recorder attached.
 * Marker tests start a fresh record, which the later callbacks fill in the order they arrive. Runs
 * of text wait in runs_ until FileRead closes their file and moves them into its event.
 * RecordedLoad passes the recorder straight to the loader, or publishes it through
 * store_build_observer while getInstance() runs. The free functions at the end put tables, markers
 * and paths into words.
 */
#include "device/load_record.h"

#include <cctype>
#include <climits>

#include "loader/load_order.h"
#include "loader/path_buffer.h"
#include "loader/store_build_observer.h"
#include "platform/platform.h"

namespace ovel::tools {

DevicePath DevicePath::Reported(const char* path) {
    DevicePath reported;
    if (path == nullptr) return reported;
    // A path fills either the optional or too_long_, so code that tests the optional skips an
    // oversized path while whole() can still show it.
    if (loader::PathBuffer::Fits(path)) {
        reported.emplace(path);
    } else {
        reported.too_long_ = path;
    }
    return reported;
}

std::string TooLongToLoad() {
    return "longer than " + std::to_string(loader::PathBuffer::kSize - 1) +
           " bytes, too long to load";
}

void LoadRecorder::MarkersTested(const loader::MarkerSet& present) {
    // A new load starts here; only the last one built the store in use.
    record_ = LoadRecord();
    record_.markers = present;
}

void LoadRecorder::LayoutChosen(const loader::LayoutDecision& decision) {
    record_.omc = decision.omc;
    record_.layout_marker = decision.layout_marker;
    // Assigning a null pointer to a std::string is undefined, so a missing suffix is kept as an
    // empty one.
    record_.conf_suffix = decision.conf_suffix != nullptr ? decision.conf_suffix : "";
    record_.conf_marker = decision.conf_marker;
}

void LoadRecorder::PropertyRead(loader::PropertyRole role, const char* value) {
    record_.properties.push_back({role, value != nullptr ? value : ""});
}

void LoadRecorder::PathTested(const char* path, bool exists) {
    LoadEvent event;
    event.kind = LoadEvent::Kind::kTested;
    event.path = DevicePath::Reported(path);
    event.exists = exists;
    record_.events.push_back(std::move(event));
}

void LoadRecorder::FileAbsent(loader::TableSlot slot, const char* path) {
    LoadEvent event;
    event.kind = LoadEvent::Kind::kAbsent;
    event.slot = slot;
    event.path = DevicePath::Reported(path);
    record_.events.push_back(std::move(event));
}

void LoadRecorder::RunStored(loader::TableSlot /*slot*/, const loader::StoredRun& run) {
    // The encoded flag is left to FileRead, which learns it for the whole file.
    TextRun text;
    text.file = run.file != nullptr ? run.file : "";
    text.line = run.line;
    text.container = run.container;
    text.text = run.text;
    runs_.emplace_back(run.key, std::move(text));
}

void LoadRecorder::FileRead(loader::TableSlot slot, const char* primary, const char* fallback,
                            const loader::ReadResult& result) {
    LoadEvent event;
    event.kind = LoadEvent::Kind::kRead;
    event.slot = slot;
    // The last resort pair has both paths, a slot-2 file a primary alone, every other file a
    // fallback alone.
    event.has_primary = primary != nullptr;
    event.has_fallback = fallback != nullptr;
    event.path = DevicePath::Reported(primary != nullptr ? primary : fallback);
    if (primary != nullptr) event.fallback = DevicePath::Reported(fallback);
    event.result = result;
    // The copied pointer may not outlive this call, so the text goes into `opened` instead.
    event.result.opened_path = nullptr;
    if (result.opened_path != nullptr) event.opened = result.opened_path;
    // The runs of this file came before it, in its slot.
    for (auto& run : runs_) run.second.encoded = result.encoded;
    event.runs = std::move(runs_);
    // A moved-from vector has unspecified contents; without clear() old runs could turn up in the
    // next file's event.
    runs_.clear();
    record_.events.push_back(std::move(event));
}

void LoadRecorder::Slot1Emptied() {
    // Made in place: g++ 12 for armhf takes the move of an empty optional for a read of an
    // uninitialised string.
    record_.events.emplace_back().kind = LoadEvent::Kind::kEmptied;
}

void RecordedLoad::Load() {
    // The load empties the slot-1 table itself and only adds to the slot-2 table.
    own_[1].clear();
    tables_[0] = &own_[0];
    tables_[1] = &own_[1];
    loader::LoadDeviceFeatures(&own_[0], &own_[1], &recorder_);
}

OvelNativeFeature* RecordedLoad::LoadSharedStore() {
    loader::store_build_observer.store(&recorder_, std::memory_order_release);
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    // Withdrawn at once, so that nothing later reports to a recorder that may be gone.
    loader::store_build_observer.store(nullptr, std::memory_order_release);
    // On this return tables_ keeps its earlier targets, so table() still has something to refer
    // to.
    if (store == nullptr) return nullptr;
    tables_[0] = &store->slot1Table;
    tables_[1] = &store->slot2Table;
    return store;
}

bool FoundNoFile(const LoadEvent& event) {
    // kNotOpened also covers a file that exists but would not open, so the paths are tested again
    // now, after the load.
    if (event.kind != LoadEvent::Kind::kRead ||
        event.result.status != loader::ReadStatus::kNotOpened) {
        return false;
    }
    for (const auto& path : {event.path, event.fallback}) {
        if (path && platform::DevicePathExists(path->c_str())) return false;
    }
    return true;
}

std::string TableName(loader::TableSlot slot) {
    return slot == loader::TableSlot::kSlot1 ? "slot-1 table" : "slot-2 table";
}

std::string JsonTableName(loader::TableSlot slot) {
    return slot == loader::TableSlot::kSlot1 ? "slot1" : "slot2";
}

std::string Lower(std::string text) {
    // tolower() is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* MarkerName(const loader::ConfigMarker* marker) {
    return marker != nullptr ? marker->name : "no";
}

std::string HostPath(const std::string& path) {
    char resolved[PATH_MAX];
    return platform::ResolveDevicePath(path.c_str(), resolved) ? resolved : path;
}

std::optional<std::string> DeviceRoot() {
    std::string root = HostPath("/");
    // "/" resolving to itself means no root is set. Otherwise "/tmp/dev/" becomes "/tmp/dev", and
    // the size test keeps a root of slashes alone from becoming empty.
    if (root == "/") return std::nullopt;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace ovel::tools
