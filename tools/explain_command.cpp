// explain: the load as the library made it, then the query as the library answers it, with
// where each part of the answer's text came from.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "escape.h"
#include "load_record.h"
#include "loader/config_markers.h"
#include "loader/device_paths.h"
#include "read_report.h"
#include "sim_option.h"
#include "store/queries.h"
#include "text_sources.h"
#include "usage.h"

namespace ovel::tools {
namespace {

using loader::TableSlot;

std::string TableId(TableSlot slot) { return slot == TableSlot::kSlot1 ? "slot1" : "slot2"; }
std::string Present(bool exists) { return exists ? "present" : "absent"; }
std::string Bool(bool value) { return value ? "true" : "false"; }

// A device path as the host path it names, which can be opened as it is printed.
std::string Host(const std::optional<std::string>& path) {
    // The text form is escaped here because it goes into a line as it is; a missing path is left
    // to PathText.
    return path ? EscapeText(HostPath(*path)) : PathText(path);
}
// The path goes in unescaped, since JsonString does the quoting. A missing path becomes a bare
// null, not a string.
std::string JsonHost(const std::optional<std::string>& path) {
    return path ? JsonString(HostPath(*path)) : "null";
}

// One line of text output and its JSON counterpart, built side by side.
class Report {
  public:
    // The format is fixed for the life of the report. Callers send both forms of each fact, and
    // the one that does not match is dropped in Line or Member.
    explicit Report(bool json) : json_(json) {}
    void Line(const std::string& text) {
        if (!json_) text_ += text + "\n";
    }
    // `json_value` must already be valid JSON, because it is inserted as it is; only the name is
    // quoted here. Names are not checked for duplicates.
    void Member(const std::string& name, const std::string& json_value) {
        if (!json_) return;
        // Empty text means that no member has been written yet, so the first one opens the object
        // and later ones start with a comma.
        json_text_ +=
            (json_text_.empty() ? "{\n  " : ",\n  ") + JsonString(name) + ": " + json_value;
    }
    // The closing brace goes on the returned copy, not on the member text, so calling this does
    // not end the report.
    std::string Finish() const {
        if (!json_) return text_;
        return json_text_.empty() ? "{}\n" : json_text_ + "\n}\n";
    }

  private:
    bool json_;
    std::string text_;
    std::string json_text_;
};

// The items must be JSON already, since they are joined without quoting. No items give "[]".
std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + items[i];
    return out + "]";
}

// "neither the odm nor the product marker is present", from the markers of `role`.
std::string NoneOfThemPresent(loader::MarkerRole role) {
    std::vector<std::string> names;
    for (const loader::ConfigMarker& marker : loader::kConfigMarkers) {
        if (marker.role == role) names.push_back(marker.name);
    }
    if (names.size() == 1) return "the " + names[0] + " marker is not present";
    if (names.size() == 2) {
        return "neither the " + names[0] + " nor the " + names[1] + " marker is present";
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator depends on the position: the names a, b and c give "", then ", ", then "
        // and ", so the list reads "a, b and c".
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return "none of the " + list + " markers is present";
}

std::string LayoutLine(const LoadRecord& record) {
    if (!record.omc) {
        return "layout: legacy, in " + std::string(loader::kLegacyDirectory) +
               " (no configuration marker is present)";
    }
    std::string line = "layout: OMC (the ";
    line += MarkerName(record.layout_marker);
    line += " marker is present), ";
    // An OMC layout can have an empty suffix. In that case there is no marker to name, so the
    // other branch says which markers were looked for.
    if (!record.conf_suffix.empty()) {
        line += "every directory ending in \"" + record.conf_suffix + "\" (the ";
        line += MarkerName(record.conf_marker);
        line += " marker is present)";
    } else {
        line += "no \"/conf\" suffix (" + NoneOfThemPresent(loader::MarkerRole::kConfVariant) + ")";
    }
    return line;
}

// An example of a path the load made with an empty part, or "".
std::string DegeneratePath(const LoadRecord& record) {
    // A double slash is the trace of an empty part: "/a/" + "" + "/b" gives "/a//b". The first
    // such path in load order is taken.
    for (const LoadEvent& event : record.events) {
        if (event.path && event.path->find("//") != std::string::npos) return *event.path;
    }
    return "";
}

// The wording for one read, used both in the text line and as the JSON "outcome". Success and a
// file that could not be opened are handled first, so DescribeReadFailure gets only the failures
// that came after opening.
std::string ReadOutcome(const LoadEvent& event) {
    const loader::ReadResult& result = event.result;
    if (result.ok()) {
        std::string outcome = "loaded";
        // With two candidate paths the line lists both, so the one that was opened has to be
        // named. With a single path it would only be repeated.
        if (event.has_primary && event.has_fallback && event.opened) {
            outcome += " from " + Host(event.opened);
        }
        return outcome + (result.encoded ? " (encoded)" : " (plain)");
    }
    if (result.status == loader::ReadStatus::kNotOpened) {
        // No file name here: ReportLoad puts the paths that were tried in front of this text.
        return "cannot be opened (absent, unreadable or a directory), not loaded";
    }
    // "FILE:LINE:COLUMN: message" for an XML error, so that an editor can jump to it.
    const std::string opened = event.opened ? EscapeText(HostPath(*event.opened)) : "";
    return DescribeReadFailure(opened, result) + "; failed";
}

// Writes the load part of the report in a fixed order: root, markers, layout, properties, then the
// events. It works from the record alone, apart from the root, which it reads from the
// environment, so it must run after the load has been recorded.
void ReportLoad(const LoadRecord& record, Report* report) {
    const char* root = std::getenv("OVEL_DEVICE_ROOT");
    // A variable that is set but empty is reported like one that is not set.
    const bool has_root = root != nullptr && *root != '\0';
    report->Line("device root: " + (has_root ? EscapeText(root) : "/ (none set)"));
    report->Member("device_root", has_root ? JsonString(root) : "null");

    std::string markers_line = "markers:";
    std::string markers_json;
    for (size_t i = 0; i < loader::kConfigMarkerCount; ++i) {
        const loader::ConfigMarker& marker = loader::kConfigMarkers[i];
        // The same index selects the marker and its recorded result, so the record has to follow
        // the order of kConfigMarkers.
        const bool present = record.markers.Has(i);
        markers_line +=
            (i == 0 ? " " : ", ") + Host(std::string(marker.path)) + " " + Present(present);
        markers_json += (i == 0 ? "" : ", ") + JsonString(marker.name) + ": " + Bool(present);
    }
    report->Line(markers_line);
    report->Member("markers", "{" + markers_json + "}");
    report->Line(LayoutLine(record));
    report->Member("layout", record.omc ? "\"omc\"" : "\"legacy\"");
    report->Member("conf_suffix", JsonString(record.conf_suffix));

    // For a legacy layout this block is skipped, so its JSON has neither "properties" nor
    // "empty_properties"; a consumer has to look at "layout" first.
    if (record.omc) {
        std::string line = "properties:";
        std::string json;
        for (const LoadRecord::Property& property : record.properties) {
            // The value is quoted in the text form too, so that an empty one shows as "" instead
            // of vanishing after the equals sign.
            line += std::string(" ") + property.key() + "=" + JsonString(property.value);
            json += (json.empty() ? "" : ", ") + JsonString(property.key()) + ": " +
                    JsonString(property.value);
        }
        report->Line(line);
        report->Member("properties", "{" + json + "}");
        std::vector<std::string> empty;
        const std::string example = DegeneratePath(record);
        for (const LoadRecord::Property& property : record.properties) {
            if (!property.value.empty()) continue;
            empty.push_back(JsonString(property.key()));
            // An empty customization root leaves nothing before the first slash, so its paths
            // start at the device root. Another empty property leaves a gap inside the path, and
            // only that case can be illustrated with the double-slash example.
            const bool is_root = property.role == loader::PropertyRole::kCustomizationRoot;
            std::string line = std::string("empty property: ") + property.key() +
                               ", so every directory made from it " +
                               (is_root ? "starts at the device root" : "has an empty part");
            if (!is_root && !example.empty()) line += " (" + example + ")";
            report->Line(line);
        }
        report->Member("empty_properties", JsonArray(empty));
    }

    report->Line("load order:");
    std::vector<std::string> events;
    // Each event adds its text line and its JSON object in the same step, which keeps both forms
    // in load order. The order matters to the reader, because a later "emptied" event cancels the
    // slot-1 reads before it.
    for (const LoadEvent& event : record.events) {
        switch (event.kind) {
            case LoadEvent::Kind::kTested:
                // A test loads nothing itself; it only decides whether a directory is used, so it
                // has no table in either form.
                report->Line("  test " + Host(event.path) + ": " + Present(event.exists) +
                             (event.exists ? ", so its directory is used" : ""));
                events.push_back("{\"event\": \"test\", \"path\": " + JsonHost(event.path) +
                                 ", \"exists\": " + Bool(event.exists) + "}");
                break;
            case LoadEvent::Kind::kAbsent:
                report->Line("  " + TableName(event.slot) + " <- " + Host(event.path) +
                             ": absent, not loaded");
                events.push_back("{\"event\": \"absent\", \"table\": \"" + TableId(event.slot) +
                                 "\", \"path\": " + JsonHost(event.path) + "}");
                break;
            case LoadEvent::Kind::kRead: {
                std::string tried = Host(event.path);
                std::string paths = JsonHost(event.path);
                // Both paths are listed only when the read had a primary and a fallback; otherwise
                // event.path stands alone and "paths" has one element.
                if (event.has_primary && event.has_fallback) {
                    tried += ", else " + Host(event.fallback);
                    paths += ", " + JsonHost(event.fallback);
                }
                // A failure names the file it opened, with the line where it broke.
                const bool failed =
                    !event.result.ok() && event.result.status != loader::ReadStatus::kNotOpened;
                // On such a failure ReadOutcome already starts with the file's name, so the tried
                // paths are left out. An XML error then reads "/r/f.xml:3:1: message; failed"
                // after the arrow, while a success reads "/r/f.xml: loaded (plain)".
                report->Line("  " + TableName(event.slot) + " <- " +
                             (failed ? ReadOutcome(event) : tried + ": " + ReadOutcome(event)));
                // The JSON keeps the tried paths even for a failure, where the text line drops
                // them, and "opened" is null when no file was opened.
                events.push_back("{\"event\": \"read\", \"table\": \"" + TableId(event.slot) +
                                 "\", \"paths\": [" + paths +
                                 "], \"opened\": " + JsonHost(event.opened) +
                                 ", \"loaded\": " + Bool(event.result.ok()) +
                                 ", \"encoded\": " + Bool(event.result.encoded) +
                                 ", \"outcome\": " + JsonString(ReadOutcome(event)) + "}");
                break;
            }
            case LoadEvent::Kind::kEmptied:
                report->Line("  slot-1 table emptied: nothing of the files read before it remains");
                // The table is a constant because this event concerns slot 1 only; FindTextSources
                // likewise clears its sources for that slot alone.
                events.push_back("{\"event\": \"emptied\", \"table\": \"slot1\"}");
                break;
        }
    }
    report->Member("load", JsonArray(events));
}

// Why a query with these arguments uses the table it uses. The decision itself is the
// library's (UsesSlot2Table); the markers are tested again here only to name the one that made
// it.
std::string TableReason(const SlotChoice& choice, bool slot2) {
    // The cases go from the request to the device: no slot, a slot other than 1, then slot 1
    // without and with a marker. `slot2` must be the value TargetOf computed for the same
    // `choice`, or the reason would contradict the table used.
    if (!choice.with_slot) return "slot-1 table (a query without a slot)";
    const std::string asked = "slot " + std::to_string(choice.slot);
    if (choice.slot != 1) {
        return "slot-1 table (" + asked + ": only slot 1 can select the slot-2 table)";
    }
    if (!slot2) {
        return "slot-1 table (" + asked + ", but " +
               NoneOfThemPresent(loader::MarkerRole::kConfVariant) + ")";
    }
    // This is reached only when `slot2` is true, so a marker of this role is expected to be
    // present for First to find.
    const loader::MarkerRole conf = loader::MarkerRole::kConfVariant;
    return "slot-2 table (" + asked + " and the " +
           MarkerName(loader::TestMarkers(conf).First(conf)) + " marker is present)";
}

// Explains one tag: first the table and network id, then the key lookup, the file positions behind
// the value, keys that nearly match, and last the answers. Text lines are sent along the way,
// while the JSON pieces are collected and sent as the single member "query" at the end.
void ReportQuery(OvelNativeFeature& store, const LoadRecord& record, const std::string& tag,
                 const SlotChoice& choice, Report* report) {
    const QueryTarget target = TargetOf(store, choice);
    // Chosen by the table in use, not by the slot asked for: slot 1 answered from the slot-1 table
    // shows the first network id's property.
    const std::string network_property = loader::PropertyKey(
        target.slot2 ? loader::PropertyRole::kNetworkId2 : loader::PropertyRole::kNetworkId);
    report->Line("query: " + TableReason(choice, target.slot2));
    report->Line("network name id: " + JsonString(target.network_id) + " (" + network_property +
                 ")");

    store::KeyFound found = store::KeyFound::kNone;
    const std::string* value =
        store::FindValue(*target.table, target.network_id, tag.c_str(), &found);
    // The key form is the one the reader stores for an element with an attribute: tag "Tag" and
    // network id "ABC" give "Tag,ABC".
    const std::string network_key = tag + "," + target.network_id;
    std::string keys_json;
    // The network key wins, so the plain key is never consulted. The JSON says null for it,
    // meaning "not looked up", where false would claim that it is absent.
    if (found == store::KeyFound::kNetworkKey) {
        report->Line("key " + JsonString(network_key) + ": found; it decides alone");
        report->Line("key " + JsonString(tag) + ": not looked up");
        keys_json = "[{\"key\": " + JsonString(network_key) +
                    ", \"found\": true}, {\"key\": " + JsonString(tag) + ", \"found\": null}]";
    } else {
        // Both a plain match and no match at all come here; in either case the network key was
        // tried and missed.
        const bool plain = found == store::KeyFound::kPlainKey;
        report->Line("key " + JsonString(network_key) + ": absent");
        report->Line("key " + JsonString(tag) + ": " + (plain ? "found" : "absent"));
        keys_json = "[{\"key\": " + JsonString(network_key) +
                    ", \"found\": false}, {\"key\": " + JsonString(tag) +
                    ", \"found\": " + Bool(plain) + "}]";
    }

    std::string parts_json = "[]";
    // A null pointer means that no key was found. An entry whose text is empty still counts as a
    // value and prints as "".
    if (value != nullptr) {
        report->Line("value: " + JsonString(*value));
        const std::string& key = found == store::KeyFound::kNetworkKey ? network_key : tag;
        // This parses the recorded files again to get line numbers, and only for the table that
        // answered. A file that can no longer be read contributes no runs, so the value can be
        // shown with some or all of its parts missing.
        const TextSources sources =
            FindTextSources(record, target.slot2 ? TableSlot::kSlot2 : TableSlot::kSlot1);
        const auto it = sources.find(key);
        std::vector<std::string> parts;
        if (it != sources.end()) {
            // The heading is needed only when several runs were appended under one key, for
            // example by two files that both hold the element. The order shown is the order in
            // which their texts were joined.
            if (it->second.size() > 1) {
                report->Line("value joined from " + std::to_string(it->second.size()) +
                             " parts, in this order:");
            }
            for (const TextRun& run : it->second) {
                const std::string where =
                    EscapeText(HostPath(run.file)) + ":" + std::to_string(run.line);
                report->Line("  from " + where + ": " + JsonString(run.text) +
                             (run.encoded ? " (line in the decoded text)" : ""));
                parts.push_back("{\"file\": " + JsonString(HostPath(run.file)) + ", \"line\": " +
                                std::to_string(run.line) + ", \"encoded\": " + Bool(run.encoded) +
                                ", \"text\": " + JsonString(run.text) + "}");
            }
        }
        parts_json = JsonArray(parts);
    } else {
        report->Line("value: none, so each query gives its fallback or the caller's default");
    }

    // A tag that differs from a key only in letter case is never found: name the near misses.
    std::vector<std::string> similar;
    const std::string lower_tag = Lower(tag);
    const std::string lower_network_key = Lower(network_key);
    for (const auto& entry : *target.table) {
        const std::string lower = Lower(entry.first);
        // The lowered forms must match while the exact key is neither of the two looked up. For
        // tag "Wifi" and network id "ABC", the keys "WIFI" and "wifi,abc" are listed, but "Wifi"
        // and "Wifi,ABC" are not.
        if ((lower == lower_tag || lower == lower_network_key) && entry.first != tag &&
            entry.first != network_key) {
            similar.push_back(entry.first);
        }
    }
    std::vector<std::string> similar_json;
    for (const std::string& key : similar) {
        report->Line("key " + JsonString(key) + " differs only in letter case, so it is not found");
        similar_json.push_back(JsonString(key));
    }

    // The answers themselves come from the queries, exactly as get gives them.
    const bool enabled = Ask(store, kEnableStatusQueries, choice, tag.c_str());
    const int integer = Ask(store, kIntegerQueries, choice, tag.c_str());
    const char* text = Ask(store, kStringQueries, choice, tag.c_str());
    report->Line("answers: string " + JsonString(text) + ", bool " + Bool(enabled) + ", int " +
                 std::to_string(integer));

    // Everything goes into one nested object, so a report without a tag simply has no "query"
    // member.
    report->Member(
        "query",
        "{\"tag\": " + JsonString(tag) + ", \"table\": \"" + (target.slot2 ? "slot2" : "slot1") +
            "\", \"reason\": " + JsonString(TableReason(choice, target.slot2)) +
            ", \"network_id\": " + JsonString(target.network_id) +
            ", \"network_property\": " + JsonString(network_property) + ", \"keys\": " + keys_json +
            ", \"value\": " + (value != nullptr ? JsonString(*value) : "null") +
            ", \"parts\": " + parts_json + ", \"case_variants\": " + JsonArray(similar_json) +
            ", \"answers\": {\"string\": " + JsonString(text) + ", \"bool\": " + Bool(enabled) +
            ", \"int\": " + std::to_string(integer) + "}}");
}

}  // namespace

// Checks the arguments before loading, so a usage error costs no load. The exit code is 1 when the
// load cannot be made or the help cannot be printed; a file that failed to parse or a tag that was
// not found is part of the report and still gives 0.
int RunExplain(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments(
        "explain", words, {{"--sim", true}, {"--slot", true}, {"--format", true}}, 0, 1);
    // Help is answered before the options are examined, so it works even next to --sim and --slot
    // together.
    if (arguments.help) return PrintCommandHelp("explain", stdout) ? 0 : 1;
    const bool with_tag = !arguments.operands.empty();
    const SlotChoice choice = ParseSlotChoice("explain", arguments);
    const bool json = ParseChoice("explain", "--format", arguments.Get("--format", "text"),
                                  {"text", "json"}) == "json";
    // Without a tag there is no query for the slot to apply to, so the option is refused instead
    // of being ignored.
    if (!with_tag && choice.with_slot) {
        throw UsageError("explain", "--sim and --slot choose a query: give a TAG");
    }

    // `store` refers into this object, and so does the record given to the report, so it has to
    // live until the report is finished.
    RecordedLoad load;
    if (!load.Load(globals)) return 1;
    OvelNativeFeature& store = load.store();

    Report report(json);
    ReportLoad(load.record(), &report);
    report.Line("tables: slot-1 table " + std::to_string(store.slot1Table.size()) +
                " entries, slot-2 table " + std::to_string(store.slot2Table.size()) + " entries");
    report.Member("tables", "{\"slot1\": " + std::to_string(store.slot1Table.size()) +
                                ", \"slot2\": " + std::to_string(store.slot2Table.size()) + "}");
    // The query comes after the load report and uses the same record, so the positions it prints
    // belong to the load described above it.
    if (with_tag) ReportQuery(store, load.record(), arguments.operands[0], choice, &report);
    // The report is written in one piece at the end, so a run that stops earlier leaves no
    // half-finished JSON on stdout.
    const std::string out = report.Finish();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace ovel::tools
