// explain: the load as the library made it, then the query as the library answers it, with
// where each part of the answer's text came from.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "device/device_options.h"
#include "device/load_record.h"
#include "device/load_trouble.h"
#include "device/query_forms.h"
#include "device/read_report.h"
#include "device/text_sources.h"
#include "loader/config_markers.h"
#include "loader/device_paths.h"
#include "output/error_message.h"
#include "output/escape.h"
#include "output/report.h"
#include "store/queries.h"
#include "store/store_properties.h"
#include "usage.h"

namespace ovel::tools {
namespace {

using loader::TableSlot;

// Builds one report about a feature load and, when a tag is given, about the query for it.
// RunExplain applies the device options, runs a recorded load, and passes its LoadRecord to
// ReportLoad and then ReportQuery, which add members to a shared MemberReport that is rendered
// once at the end. The Describe helpers return a structured Value together with a line of text, so
// the JSON and text forms come from the same decisions. Part of the account is worked out at
// report time: paths taken as absent are tested again to say why, so the device root must stay as
// it was during the load.
std::string TableId(TableSlot slot) { return JsonTableName(slot); }
std::string Present(bool exists) { return exists ? "present" : "absent"; }
std::string Bool(bool value) { return value ? "true" : "false"; }
// Used when `trouble` is not empty. The text keeps "could not be tested" apart from "absent",
// although the load treats both alike.
std::string Unknown(const std::string& trouble) {
    return "cannot tell whether it exists (" + trouble + "), taken as absent";
}

// Why a test the load took as "absent" could not tell, or "" when the path is absent indeed.
std::string TestTrouble(const LoadEvent& event) {
    // A test that found its path has nothing to explain, and an event without a path has nothing
    // to test. In the remaining cases the path is tested again now, after the load, so the answer
    // describes the file system at report time.
    if (!event.path || (event.kind == LoadEvent::Kind::kTested && event.exists)) return "";
    return PathTestTrouble(*event.path);
}

// A device path as the host path it names, which can be opened as it is printed; also one
// too long to load, which is shown for what it would have been.
std::string Host(const DevicePath& path) { return EscapeText(HostPath(path.whole())); }
// An empty path becomes a Value without content rather than an empty string, so a reader of the
// record can tell "no path" from a path.
Value HostValue(const DevicePath& path) {
    return path.whole().empty() ? Value() : Value(HostPath(path.whole()));
}

// "neither the odm nor the product marker is present", from the markers of `role`.
std::string NoneOfThemPresent(loader::MarkerRole role) {
    // Names keep the order of kConfigMarkers. One and two names have their own wording; longer
    // lists are joined with commas and a final "and".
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
        // With three names a, b and c, i=0 adds no separator, i=1 adds ", " because 2 is not 3,
        // and i=2 adds " and ", which gives "a, b and c".
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return "none of the " + list + " markers is present";
}

// `layout_marker` is read only for an OMC load and `conf_marker` only when the suffix is not
// empty; in the other cases the line says what was missing instead of naming a marker.
std::string LayoutLine(const LoadRecord& record) {
    if (!record.omc) {
        return "layout: legacy, in " + std::string(loader::kLegacyDirectory) +
               " (no configuration marker is present)";
    }
    std::string line = "layout: OMC (the ";
    line += MarkerName(record.layout_marker);
    line += " marker is present), ";
    if (!record.conf_suffix.empty()) {
        line += "every directory ending in \"" + record.conf_suffix + "\" (the ";
        line += MarkerName(record.conf_marker);
        line += " marker is present)";
    } else {
        line += "no \"/conf\" suffix (" + NoneOfThemPresent(loader::MarkerRole::kConfVariant) + ")";
    }
    return line;
}

// An example of a path the load made with an empty part from the empty code property `role`,
// or "": a network file's for a network code, a base or others file's for the sales code.
// Either network code, when empty, makes the same paths.
std::string DegeneratePath(const LoadRecord& record, loader::PropertyRole role) {
    // Both network codes count as one kind here, so the search below only has to tell network
    // files from other files.
    const bool network =
        role == loader::PropertyRole::kNetworkCode || role == loader::PropertyRole::kNetworkCode2;
    const std::string network_file = loader::kNetworkFileName;
    for (const LoadEvent& event : record.events) {
        // An empty part between two separators leaves "//" in the path: "/a/" + "" + "/b" is
        // "/a//b". Only the event's first path is examined, not its fallback.
        if (!event.path || event.path->find("//") == std::string::npos) continue;
        const std::string& path = *event.path;
        // A suffix comparison. The length is checked first because the subtraction is unsigned:
        // for a path shorter than the file name it would wrap round to a huge offset.
        const bool is_network =
            path.size() >= network_file.size() &&
            path.compare(path.size() - network_file.size(), network_file.size(), network_file) == 0;
        if (is_network == network) return path;
    }
    return "";
}

// Handles three groups in order: loaded, never opened, and opened but failed. DescribeEvent relies
// on the last group naming the file by itself and then leaves out the paths it tried.
std::string ReadOutcome(const LoadEvent& event) {
    const loader::ReadResult& result = event.result;
    if (result.ok()) {
        std::string outcome = "loaded";
        // The opened file is named only when there were two candidates. With a single one the
        // caller has already printed its path, and repeating it would say nothing new.
        if (event.has_primary && event.has_fallback && event.opened) {
            outcome += " from " + Host(event.opened);
        }
        return outcome + (result.encoded ? " (encoded)" : " (plain)");
    }
    if (result.status == loader::ReadStatus::kNotOpened) {
        if (event.path.too_long()) return TooLongToLoad() + ", not loaded";
        std::string why;
        // Both candidates are asked why they did not open, and those with no trouble to report are
        // skipped. If only the fallback has trouble, only the fallback is listed; if neither has,
        // the outcome is plain "absent, not loaded".
        for (const auto& path : {event.path, event.fallback}) {
            if (!path) continue;
            const std::string trouble = NotOpenedTrouble(*path);
            if (trouble.empty()) continue;
            why += (why.empty() ? "" : "; ") + Host(path) + ": " + trouble;
        }
        return why.empty() ? "absent, not loaded" : "cannot be opened (" + why + "), not loaded";
    }
    // "FILE:LINE:COLUMN: message" for an XML error, so that an editor can jump to it.
    const std::string opened = event.opened ? EscapeText(HostPath(*event.opened)) : "";
    return DescribeReadFailure(opened, result) + "; failed";
}

// One event of the load order: its record, and its line of text.
std::pair<Value, std::string> DescribeEvent(const LoadEvent& event) {
    Value value = Value::Record();
    switch (event.kind) {
        case LoadEvent::Kind::kTested: {
            // The library takes a test that could not tell as "absent"; the account says why.
            // A path too long to load is not looked at: nobody knows whether it exists.
            const bool too_long = event.path.too_long();
            // The length is decided first, so TestTrouble, and with it a look at the file system,
            // is skipped for a path that is too long.
            const std::string trouble = too_long ? TooLongToLoad() : TestTrouble(event);
            // `exists` has three states: true, false, or no content when the test could not tell.
            // An "error" field is added only in that last state.
            value.Field("event", "test")
                .Field("path", HostValue(event.path))
                .Field("exists", trouble.empty() ? Value(event.exists) : Value());
            if (!trouble.empty()) value.Field("error", trouble);
            // `too_long` has to be asked before `trouble.empty()`: a path that is too long also
            // carries a trouble text and would otherwise be worded as a test that could not tell.
            // The closing clause depends on what the load recorded, not on the new test.
            return {value, "  test " + Host(event.path) + ": " +
                               (too_long          ? trouble + ", taken as absent"
                                : trouble.empty() ? Present(event.exists)
                                                  : Unknown(trouble)) +
                               (event.exists ? ", so its directory is used" : "")};
        }
        case LoadEvent::Kind::kAbsent: {
            // The same distinction as for a test event, but the line always ends in "not loaded",
            // whether the file is absent, too long to load or could not be tested.
            const bool too_long = event.path.too_long();
            const std::string trouble = too_long ? TooLongToLoad() : TestTrouble(event);
            value.Field("event", "absent")
                .Field("table", TableId(event.slot))
                .Field("path", HostValue(event.path));
            if (!trouble.empty()) value.Field("error", trouble);
            return {value, "  " + TableName(event.slot) + " <- " + Host(event.path) + ": " +
                               (too_long          ? trouble
                                : trouble.empty() ? "absent"
                                                  : Unknown(trouble)) +
                               ", not loaded"};
        }
        case LoadEvent::Kind::kRead: {
            std::string tried = Host(event.path);
            Value paths = Value::List().Push(HostValue(event.path));
            // The fallback is listed only when the event has both candidates; otherwise `paths`
            // holds a single element. The order in the list is the order in which they are tried.
            if (event.has_primary && event.has_fallback) {
                tried += ", else " + Host(event.fallback);
                paths.Push(HostValue(event.fallback));
            }
            const std::string outcome = ReadOutcome(event);
            value.Field("event", "read")
                .Field("table", TableId(event.slot))
                .Field("paths", paths)
                .Field("opened", HostValue(event.opened))
                .Field("loaded", event.result.ok())
                .Field("encoded", event.result.encoded)
                .Field("outcome", outcome);
            // A failure names the file it opened, with the line where it broke.
            const bool failed =
                !event.result.ok() && event.result.status != loader::ReadStatus::kNotOpened;
            return {value, "  " + TableName(event.slot) + " <- " +
                               (failed ? outcome : tried + ": " + outcome)};
        }
        case LoadEvent::Kind::kEmptied:
            break;
    }
    // Reached only for kEmptied, since the other cases return inside the switch. The table is
    // fixed to slot 1 and `event.slot` is not consulted. ReportLoad appends to this line what the
    // emptying discarded.
    value.Field("event", "emptied").Field("table", TableId(TableSlot::kSlot1));
    return {value, "  slot-1 table emptied"};
}

// Adds the members in the order a reader meets them: root, markers, layout, properties, then the
// events. `conf_suffix` gets no text of its own because the layout line already states it.
void ReportLoad(const LoadRecord& record, MemberReport* report) {
    const std::optional<std::string> root = DeviceRoot();
    report->Member("device_root", root ? Value(*root) : Value(),
                   "device root: " + (root ? EscapeText(*root) : "/ (none set)") + "\n");

    std::string markers_line = "markers:";
    Value markers = Value::Record();
    // Walks by index because the record keeps its marker results by position in kConfigMarkers;
    // the index passed to `Has` must belong to the same array.
    for (size_t i = 0; i < loader::kConfigMarkerCount; ++i) {
        const loader::ConfigMarker& marker = loader::kConfigMarkers[i];
        const bool present = record.markers.Has(i);
        // A marker recorded as present needs no second look. For the others the path is tested
        // again, and if that test cannot tell, the record gets a field without content instead of
        // false.
        const std::string trouble = present ? "" : PathTestTrouble(marker.path);
        markers_line += (i == 0 ? " " : ", ") + EscapeText(HostPath(marker.path)) + " " +
                        (trouble.empty() ? Present(present) : Unknown(trouble));
        markers.Field(marker.name, trouble.empty() ? Value(present) : Value());
    }
    report->Member("markers", markers, markers_line + "\n");
    report->Member("layout", record.omc ? "omc" : "legacy", LayoutLine(record) + "\n");
    report->Member("conf_suffix", record.conf_suffix);

    // A legacy load gets neither "properties" nor "empty_properties", so a consumer of the JSON
    // must expect both to be missing.
    if (record.omc) {
        std::string line = "properties:";
        Value properties = Value::Record();
        for (const LoadRecord::Property& property : record.properties) {
            line += std::string(" ") + property.key() + "=" + QuotedText(property.value);
            properties.Field(property.key(), property.value);
        }
        report->Member("properties", properties, line + "\n");
        Value empty = Value::List();
        std::string lines;
        // A second pass, so that the remarks on empty properties follow the complete list. The
        // member is added even when no property is empty, with an empty list and no text.
        for (const LoadRecord::Property& property : record.properties) {
            if (!property.value.empty()) continue;
            const std::string example = DegeneratePath(record, property.role);
            empty.Push(property.key());
            const bool is_root = property.role == loader::PropertyRole::kCustomizationRoot;
            lines += std::string("empty property: ") + property.key() +
                     ", so every directory made from it " +
                     (is_root ? "starts at the device root" : "has an empty part");
            // The example is withheld for the customization root. DegeneratePath would treat that
            // role like the sales code and could return a path whose "//" comes from a different
            // empty property.
            if (!is_root && !example.empty()) lines += " (" + example + ")";
            lines += "\n";
        }
        report->Member("empty_properties", empty, lines);
    }

    std::string lines = "load order:\n";
    Value events = Value::List();
    bool slot1_filled = false;  // something was read into the slot-1 table since it was emptied
    for (const LoadEvent& event : record.events) {
        auto [value, line] = DescribeEvent(event);
        // The wording depends on what came before: a slot-1 read followed by two emptied events
        // gives "nothing of the files read before it remains" for the first and "nothing had been
        // read into it" for the second, because the flag is reset in between.
        if (event.kind == LoadEvent::Kind::kEmptied) {
            line += slot1_filled ? ": nothing of the files read before it remains"
                                 : " (nothing had been read into it)";
            slot1_filled = false;
        } else if (event.kind == LoadEvent::Kind::kRead && event.slot == TableSlot::kSlot1 &&
                   (event.result.ok() || !FoundNoFile(event))) {
            slot1_filled = true;
        }
        events.Push(std::move(value));
        lines += line + "\n";
    }
    report->Member("load", events, lines);
}

// Why a query with these arguments uses the table it uses. The decision itself is the
// library's (UsesSlot2Table); the markers are tested again here only to name the one that made
// it.
std::string TableReason(const SlotChoice& choice, bool slot2) {
    if (!choice.with_slot) return "slot-1 table (a query without a slot)";
    // --sim names the SIM; the API's slot, counted from 0, is said beside it.
    const std::string asked = choice.by_sim
                                  ? "SIM " + std::to_string(choice.sim) + ", which is API slot " +
                                        std::to_string(choice.slot)
                                  : "slot " + std::to_string(choice.slot);
    if (choice.slot != 1) {
        return "slot-1 table (" + asked + ": only slot 1 can select the slot-2 table)";
    }
    if (!slot2) {
        return "slot-1 table (" + asked + ", but " +
               NoneOfThemPresent(loader::MarkerRole::kConfVariant) + ")";
    }
    const loader::MarkerRole conf = loader::MarkerRole::kConfVariant;
    // For SIM 2, which is slot 1 when counted from 0, this reads "slot-2 table (SIM 2, which is
    // API slot 1, and the ... marker is present)". The extra comma closes the "which is" clause;
    // with a bare slot there is no such clause and no comma.
    return "slot-2 table (" + asked + (choice.by_sim ? ", and the " : " and the ") +
           MarkerName(loader::TestMarkers(conf).First(conf)) + " marker is present)";
}

// The value a query found, and the parts of the files it was joined from, in order.
std::pair<Value, std::string> DescribeValue(const LoadRecord& record, bool slot2,
                                            const std::string* value, const std::string& key) {
    Value parts = Value::List();
    if (value == nullptr) {
        return {parts, "value: none, so each query gives its fallback or the caller's default\n"};
    }
    std::string text = "value: " + JsonString(*value) + "\n";
    const TextSources sources =
        FindTextSources(record, slot2 ? TableSlot::kSlot2 : TableSlot::kSlot1);
    const auto it = sources.find(key);
    // Without recorded sources the value is still reported, just with an empty list of parts.
    if (it == sources.end()) return {parts, text};
    // The heading appears only for a joined value; a single part gets its "from" line alone. The
    // list order is the order of joining, so it must not be sorted.
    if (it->second.size() > 1) {
        text +=
            "value joined from " + std::to_string(it->second.size()) + " parts, in this order:\n";
    }
    for (const TextRun& run : it->second) {
        const std::string where = EscapeText(HostPath(run.file)) + ":" + std::to_string(run.line);
        text += "  from " + where + ": " + JsonString(run.text) +
                (run.encoded ? " (line in the decoded text)" : "") + "\n";
        parts.Push(Value::Record()
                       .Field("file", HostPath(run.file))
                       .Field("line", run.line)
                       .Field("encoded", run.encoded)
                       .Field("text", run.text));
    }
    return {parts, text};
}

// A tag that differs from a key only in letter case is never found: the near misses.
std::pair<Value, std::string> DescribeCaseVariants(const OvelFeatureTable& table,
                                                   const std::string& tag,
                                                   const std::string& network_key) {
    Value similar = Value::List();
    std::string text;
    const std::string lower_tag = Lower(tag);
    const std::string lower_network_key = Lower(network_key);
    // Goes through the whole table, since an exact lookup cannot find such keys. With the tag
    // "Foo" a key "FOO" is listed because both lower to "foo", while "Foo" itself is left out:
    // exact spellings are dealt with by the lookup.
    for (const auto& entry : table) {
        const std::string lower = Lower(entry.first);
        if ((lower == lower_tag || lower == lower_network_key) && entry.first != tag &&
            entry.first != network_key) {
            text += "key " + JsonString(entry.first) +
                    " differs only in letter case, so it is not found\n";
            similar.Push(entry.first);
        }
    }
    return {similar, text};
}

void ReportQuery(OvelNativeFeature& store, RecordedLoad& load, const std::string& tag,
                 const SlotChoice& choice, MemberReport* report) {
    const LoadRecord& record = load.record();
    // The target fixes the table, the network id and the `slot2` flag together. The lines below
    // take all three from it, so that the reason, the lookup and the sources speak of the same
    // table.
    const QueryTarget target = TargetOf(load.slot1(), load.slot2(), choice);
    const std::string network_property =
        target.slot2 ? store::kNetworkId2Property : store::kNetworkIdProperty;
    const std::string reason = TableReason(choice, target.slot2);
    std::string text = "query: " + reason + "\n";
    text += "network name id: " + JsonString(target.network_id) + " (" + network_property + ")\n";
    Value query = Value::Record();
    query.Field("tag", tag)
        .Field("table", TableId(target.slot2 ? TableSlot::kSlot2 : TableSlot::kSlot1))
        .Field("reason", reason)
        .Field("network_id", target.network_id)
        .Field("network_property", network_property);

    store::KeyFound found = store::KeyFound::kNone;
    // `found` is filled in by the call and says which of the two keys matched; a null result means
    // that neither did.
    const std::string* value =
        store::FindValue(*target.table, target.network_id.c_str(), tag.c_str(), &found);
    // For the tag "A" and the network id "X" the key is "A,X". The same string is printed, used to
    // find the parts, and compared for near misses.
    const std::string network_key = tag + "," + target.network_id;
    const auto key = [](const std::string& name, Value found_it) {
        return Value::Record().Field("key", name).Field("found", std::move(found_it));
    };
    if (found == store::KeyFound::kNetworkKey) {
        text += "key " + JsonString(network_key) + ": found; it decides alone\n";
        text += "key " + JsonString(tag) + ": not looked up\n";
        // The plain key gets a "found" without content rather than false: once the network key
        // matches, the plain one is not consulted, and whether it exists is not claimed.
        query.Field("keys", Value::List().Push(key(network_key, true)).Push(key(tag, Value())));
    } else {
        const bool plain = found == store::KeyFound::kPlainKey;
        text += "key " + JsonString(network_key) + ": absent\n";
        text += "key " + JsonString(tag) + ": " + (plain ? "found" : "absent") + "\n";
        // Here the network key is known to be absent. "found" for the plain key is a real true or
        // false, and with false there is no value at all.
        query.Field("keys", Value::List().Push(key(network_key, false)).Push(key(tag, plain)));
    }

    auto [parts, parts_text] = DescribeValue(
        record, target.slot2, value, found == store::KeyFound::kNetworkKey ? network_key : tag);
    text += parts_text;
    query.Field("value", value != nullptr ? Value(*value) : Value())
        .Field("parts", std::move(parts));

    auto [similar, similar_text] = DescribeCaseVariants(*target.table, tag, network_key);
    text += similar_text;
    query.Field("case_variants", std::move(similar));

    // The answers themselves come from the queries, exactly as get gives them.
    const bool enabled = Ask(store, kEnableStatusQueries, choice, tag.c_str());
    const int integer = Ask(store, kIntegerQueries, choice, tag.c_str());
    const char* answer_text = Ask(store, kStringQueries, choice, tag.c_str());
    text += "answers: string " + JsonString(answer_text) + ", bool " + Bool(enabled) + ", int " +
            std::to_string(integer) + "\n";
    query.Field(
        "answers",
        Value::Record().Field("string", answer_text).Field("bool", enabled).Field("int", integer));
    report->Member("query", query, text);
}

}  // namespace

// Returns 0 when the load had no trouble and 2 when it had some, when the device options could not
// be applied, or when there is no store. Help returns 1 if it cannot be printed, and wrong usage
// is thrown as UsageError.
int RunExplain(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments(
        "explain", words, {{"--sim", true}, {"--slot", true}, {"--format", true}}, 0, 1);
    if (arguments.help) return PrintCommandHelp("explain", stdout) ? 0 : 1;
    const bool with_tag = !arguments.operands.empty();
    const SlotChoice choice = ParseSlotChoice("explain", arguments);
    const Format format = ParseFormat("explain", arguments, {Format::kText, Format::kJson});
    // Checked before any device option is applied, so a misused command ends without starting a
    // load.
    if (!with_tag && choice.with_slot) {
        throw UsageError("explain", "--sim and --slot choose a query: give a TAG");
    }

    // Has to come before the load: the paths that are loaded, and those tested again for the
    // report, are to be seen under the same options.
    if (!ApplyDeviceOptions(globals)) return 2;
    // The answers come from the store a caller gets, and the account of the load from that
    // store's own load, watched.
    RecordedLoad load;
    OvelNativeFeature* store = load.LoadSharedStore();
    if (store == nullptr) {
        ReportError("no feature store: out of memory");
        return 2;
    }

    MemberReport report;
    ReportLoad(load.record(), &report);
    const size_t slot1 = load.slot1().size();
    const size_t slot2 = load.slot2().size();
    report.Member("tables", Value::Record().Field("slot1", slot1).Field("slot2", slot2),
                  "tables: slot-1 table " + Counted(slot1, "entry", "entries") + ", slot-2 table " +
                      Counted(slot2, "entry", "entries") + "\n");
    // The load is described even without a tag; the "query" member then does not appear at all.
    if (with_tag) ReportQuery(*store, load, arguments.operands[0], choice, &report);
    const std::string out = report.Render(format);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Trouble is gathered after the report has been written, so a load with problems still yields
    // its full account and only the exit status changes to 2.
    const std::vector<LoadTrouble> troubles = FindLoadTrouble(load.record());
    ReportLoadTrouble("explain", troubles);
    return troubles.empty() ? 0 : 2;
}

}  // namespace ovel::tools
