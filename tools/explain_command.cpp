// explain: the load as the library made it, then the query as the library answers it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "escape.h"
#include "loader/device_paths.h"
#include "loader/load_order.h"
#include "read_report.h"
#include "store/queries.h"
#include "usage.h"

namespace ovel::tools {
namespace {

using loader::ReadResult;
using loader::TableSlot;

std::string PathText(const char* path) {
    return path != nullptr ? EscapeText(path) : "(a path longer than 91 characters)";
}

std::string TableName(TableSlot slot) {
    return slot == TableSlot::kSlot1 ? "slot-1 table" : "slot-2 table";
}

std::string Present(bool exists) { return exists ? "present" : "absent"; }

const char* MarkerName(loader::Marker marker) {
    switch (marker) {
        case loader::Marker::kSystem:
            return "system";
        case loader::Marker::kOdm:
            return "odm";
        case loader::Marker::kProduct:
            return "product";
        case loader::Marker::kNone:
            break;
    }
    return "no";
}

// Writes down what the load order reports, in its order.
class LoadRecorder : public loader::LoadObserver {
  public:
    const std::vector<std::string>& lines() const { return lines_; }

    void MarkersTested(bool system, bool odm, bool product) override {
        Add("markers: " + std::string(loader::kSystemMarker) + " " + Present(system) + ", " +
            loader::kOdmMarker + " " + Present(odm) + ", " + loader::kProductMarker + " " +
            Present(product));
    }

    void LayoutChosen(const loader::LayoutDecision& decision) override {
        if (!decision.omc) {
            Add("layout: legacy, in " + std::string(loader::kLegacyDirectory) +
                " (no configuration marker is present)");
            Add("load order:");
            return;
        }
        std::string line = "layout: OMC (the ";
        line += MarkerName(decision.layout_marker);
        line += " marker is present), ";
        if (*decision.conf_suffix != '\0') {
            line += "every directory ending in \"" + std::string(decision.conf_suffix) + "\" (the ";
            line += MarkerName(decision.conf_marker);
            line += " marker is present)";
        } else {
            line += "no \"/conf\" suffix (neither the odm nor the product marker is present)";
        }
        Add(line);
        // The load reports its properties next; they fill this line in.
        properties_line_ = lines_.size();
        Add("properties:");
        Add("load order:");
    }

    void PropertyRead(const char* key, const char* value) override {
        if (properties_line_ < lines_.size()) {
            lines_[properties_line_] += std::string(" ") + key + "=" + JsonString(value);
        }
    }

    void PathTested(const char* path, bool exists) override {
        Add("  test " + PathText(path) + ": " + Present(exists) +
            (exists ? ", so its directory is used" : ""));
    }

    void FileAbsent(TableSlot slot, const char* path) override {
        Add("  " + TableName(slot) + " <- " + PathText(path) + ": absent, not loaded");
    }

    void FileRead(TableSlot slot, const char* primary, const char* fallback,
                  const ReadResult& result) override {
        std::string tried;
        if (primary != nullptr && fallback != nullptr) {
            tried = PathText(primary) + ", else " + PathText(fallback);
        } else {
            tried = PathText(primary != nullptr ? primary : fallback);
        }
        std::string line = "  " + TableName(slot) + " <- ";
        if (result.ok()) {
            line += tried + ": loaded";
            if (primary != nullptr && fallback != nullptr && result.opened_path != nullptr) {
                line += " from " + PathText(result.opened_path);
            }
            line += result.encoded ? " (encoded)" : " (plain)";
        } else if (result.status == loader::ReadStatus::kNotOpened) {
            line += tried + ": cannot be opened (absent or unreadable), not loaded";
        } else {
            const char* opened = result.opened_path != nullptr ? result.opened_path : "";
            line += DescribeReadFailure(PathText(opened), result) + "; failed";
        }
        Add(line);
    }

    void Slot1Emptied() override {
        Add("  slot-1 table emptied: nothing of the files read before it remains");
    }

  private:
    void Add(std::string line) { lines_.push_back(std::move(line)); }

    std::vector<std::string> lines_;
    size_t properties_line_ = static_cast<size_t>(-1);
};

// Why a query with these arguments uses the table it uses. The decision itself is the
// library's (UsesSlot2Table); the markers are tested again here only to name them.
std::string TableReason(bool with_slot, int slot, bool slot2) {
    if (!with_slot) return "slot-1 table (a query without a slot)";
    const std::string asked = "slot " + std::to_string(slot);
    if (slot != 1) return "slot-1 table (" + asked + ": only slot 1 can select the slot-2 table)";
    if (!slot2) {
        return "slot-1 table (" + asked +
               ", but neither the odm nor the product marker is present)";
    }
    return "slot-2 table (" + asked + " and the " + MarkerName(loader::TestConfMarkers().first()) +
           " marker is present)";
}

}  // namespace

int RunExplain(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments =
        ParseCommandArguments("explain", words, {{"--slot", true}}, 1, 1);
    if (arguments.help) return PrintCommandHelp("explain", stdout) ? 0 : 1;
    const std::string& tag = arguments.operands[0];
    const bool with_slot = arguments.Has("--slot");
    const int slot = with_slot ? ParseInt("explain", "--slot", arguments.Get("--slot")) : 0;

    if (!ApplyDeviceOptions(globals)) return 1;
    // The recorded load fills tables of its own; the store answers the query. Both read the same
    // device, so they hold the same entries.
    LoadRecorder recorder;
    OvelFeatureTable recorded_slot1;
    OvelFeatureTable recorded_slot2;
    loader::LoadDeviceFeatures(&recorded_slot1, &recorded_slot2, &recorder);
    OvelNativeFeature* store = OvelNativeFeature::getInstance();
    if (store == nullptr) {
        ReportError("no feature store: out of memory");
        return 1;
    }

    const char* root = std::getenv("OVEL_DEVICE_ROOT");
    std::printf("device root: %s\n",
                root != nullptr && *root != '\0' ? EscapeText(root).c_str() : "/ (none set)");
    for (const std::string& line : recorder.lines()) std::printf("%s\n", line.c_str());
    std::printf("tables: slot-1 table %zu entries, slot-2 table %zu entries\n",
                store->slot1Table.size(), store->slot2Table.size());

    const bool slot2 = with_slot && store::UsesSlot2Table(slot);
    OvelFeatureTable& table = slot2 ? store->slot2Table : store->slot1Table;
    const char* network_id = slot2 ? sNwNmID2 : sNwNmID;
    std::printf("query: %s\n", TableReason(with_slot, slot, slot2).c_str());
    std::printf("network name id: %s (%s)\n", JsonString(network_id).c_str(),
                slot2 ? "ril.NwNmId2" : "ril.NwNmId");

    store::KeyFound found = store::KeyFound::kNone;
    const std::string* value = store::FindValue(table, network_id, tag.c_str(), &found);
    const std::string network_key = tag + "," + network_id;
    if (found == store::KeyFound::kNetworkKey) {
        std::printf("key %s: found; it decides alone\n", JsonString(network_key).c_str());
        std::printf("key %s: not looked up\n", JsonString(tag).c_str());
    } else {
        std::printf("key %s: absent\n", JsonString(network_key).c_str());
        std::printf("key %s: %s\n", JsonString(tag).c_str(),
                    found == store::KeyFound::kPlainKey ? "found" : "absent");
    }
    if (value != nullptr) {
        std::printf("value: %s\n", JsonString(*value).c_str());
    } else {
        std::printf("value: none, so each query gives its fallback or the caller's default\n");
    }

    // The answers themselves come from the queries, exactly as get gives them.
    const char* t = tag.c_str();
    const bool enabled = with_slot ? store->getEnableStatus(slot, t) : store->getEnableStatus(t);
    const int integer = with_slot ? store->getInteger(slot, t) : store->getInteger(t);
    const char* text = with_slot ? store->getString(slot, t) : store->getString(t);
    std::printf("answers: string %s, bool %s, int %d\n", JsonString(text).c_str(),
                enabled ? "true" : "false", integer);
    return 0;
}

}  // namespace ovel::tools
