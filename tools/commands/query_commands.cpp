// get and dump: the store as a caller in a process sees it.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "device/device_options.h"
#include "device/load_record.h"
#include "device/load_trouble.h"
#include "device/query_forms.h"
#include "output/error_message.h"
#include "output/escape.h"
#include "output/report.h"
#include "store/queries.h"
#include "usage.h"

namespace ovel::tools {
namespace {

bool ParseBool(const std::string& text) {
    // "TRUE" as well: the enabled value as the feature files write it.
    if (text == "true" || text == "TRUE" || text == "1") return true;
    if (text == "false" || text == "FALSE" || text == "0") return false;
    throw UsageError("get", "--default '" + text + "': expected true, false, TRUE, FALSE, 1 or 0");
}

// The shared store, as every query of a caller obtains it, its one load watched: the trouble
// of that load is named on stderr. The answers stand (they are what a caller gets), but they are
// not the whole story.
OvelNativeFeature* Store(const std::string& command, RecordedLoad* load, bool* trouble) {
    OvelNativeFeature* store = load->LoadSharedStore();
    if (store == nullptr) {
        ReportError("no feature store: out of memory");
        return nullptr;
    }
    const std::vector<LoadTrouble> troubles = FindLoadTrouble(load->record());
    ReportLoadTrouble(command, troubles);
    *trouble = !troubles.empty();
    return store;
}

}  // namespace

int RunGet(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments("get", words,
                                                             {{"--sim", true},
                                                              {"--slot", true},
                                                              {"--type", true},
                                                              {"--default", true},
                                                              {"--raw", false},
                                                              {"--exists", false},
                                                              {"--format", true}},
                                                             1, 1);
    if (arguments.help) return PrintCommandHelp("get", stdout) ? 0 : 1;
    const char* tag = arguments.operands[0].c_str();
    const SlotChoice choice = ParseSlotChoice("get", arguments);
    const bool exists_only = arguments.Has("--exists");
    const bool raw = arguments.Has("--raw");
    const Format format = ParseFormat("get", arguments, {Format::kText, Format::kJson});
    if (format == Format::kJson && (raw || exists_only)) {
        throw UsageError("get", std::string(raw ? "--raw" : "--exists") +
                                    " and --format json do not go together");
    }
    if (exists_only) {
        for (const char* other : {"--raw", "--default", "--type"}) {
            if (arguments.Has(other))
                throw UsageError("get",
                                 std::string("--exists and ") + other + " do not go together");
        }
    }
    const std::string type =
        ParseChoice("get", "--type", arguments.Get("--type", "string"), {"string", "bool", "int"});
    if (raw && type != "string") throw UsageError("get", "--raw prints text: use --type string");
    const bool with_default = arguments.Has("--default");
    const std::string default_text = arguments.Get("--default");
    // Checked before anything is loaded, so that a usage error is always reported as one.
    const bool default_bool = with_default && type == "bool" && ParseBool(default_text);
    const int default_int =
        with_default && type == "int" ? ParseInt("get", "--default", default_text) : 0;

    if (!ApplyDeviceOptions(globals)) return 2;
    RecordedLoad load;
    bool trouble = false;
    OvelNativeFeature* store = Store("get", &load, &trouble);
    if (store == nullptr) return 2;
    if (exists_only) {
        // A tag missing from a file that could not be read is no answer.
        if (trouble) return 2;
        // Present means one of the two keys the query tries is in the table it asks.
        const QueryTarget target = TargetOf(load.slot1(), load.slot2(), choice);
        return store::FindValue(*target.table, target.network_id.c_str(), tag) != nullptr ? 0 : 1;
    }

    // Each answer is one of the twelve queries, called as a caller would call it.
    if (format == Format::kJson) {
        // The answer with its type, and whether an entry gave it or the fallback did.
        const QueryTarget target = TargetOf(load.slot1(), load.slot2(), choice);
        const bool found =
            store::FindValue(*target.table, target.network_id.c_str(), tag) != nullptr;
        Value answer;
        if (type == "bool") {
            const std::optional<bool> def =
                with_default ? std::optional(default_bool) : std::nullopt;
            answer = Value(Ask(*store, kEnableStatusQueries, choice, tag, def));
        } else if (type == "int") {
            const std::optional<int> def = with_default ? std::optional(default_int) : std::nullopt;
            answer = Value(Ask(*store, kIntegerQueries, choice, tag, def));
        } else {
            std::vector<char> default_buffer(default_text.begin(), default_text.end());
            default_buffer.push_back('\0');
            const std::optional<char*> def =
                with_default ? std::optional(default_buffer.data()) : std::nullopt;
            const char* text = Ask(*store, kStringQueries, choice, tag, def);
            answer = Value(std::string(text != nullptr ? text : ""));
        }
        MemberReport report;
        report.Member("tag", tag);
        report.Member("type", type);
        report.Member("found", found);
        report.Member("answer", answer);
        const std::string out = report.Render(Format::kJson);
        std::fwrite(out.data(), 1, out.size(), stdout);
    } else if (type == "bool") {
        const std::optional<bool> def = with_default ? std::optional(default_bool) : std::nullopt;
        std::puts(Ask(*store, kEnableStatusQueries, choice, tag, def) ? "true" : "false");
    } else if (type == "int") {
        const std::optional<int> def = with_default ? std::optional(default_int) : std::nullopt;
        std::printf("%d\n", Ask(*store, kIntegerQueries, choice, tag, def));
    } else {
        // The query hands the default back itself when the tag is absent, so it must be a
        // writable text of the tool's own.
        std::vector<char> default_buffer(default_text.begin(), default_text.end());
        default_buffer.push_back('\0');
        const std::optional<char*> def =
            with_default ? std::optional(default_buffer.data()) : std::nullopt;
        const char* answer = Ask(*store, kStringQueries, choice, tag, def);
        if (answer == nullptr) answer = "";
        if (raw) {
            // The bytes as a caller receives them, up to the terminator, with no line end.
            std::fwrite(answer, 1, std::strlen(answer), stdout);
        } else {
            std::puts(EscapeText(answer).c_str());
        }
    }
    return trouble ? 2 : 0;
}

int RunDump(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments(
        "dump", words, {{"--sim", true}, {"--table", true}, {"--format", true}}, 0, 0);
    if (arguments.help) return PrintCommandHelp("dump", stdout) ? 0 : 1;
    if (arguments.Has("--sim") && arguments.Has("--table")) {
        throw UsageError("dump", "--sim and --table both pick the table; give one");
    }
    SlotChoice choice;
    if (arguments.Has("--sim")) choice = ParseSlotChoice("dump", arguments);
    const std::string table_name =
        arguments.Has("--table")
            ? ParseChoice("dump", "--table", arguments.Get("--table"), {"1", "2"})
            : "";
    const Format format = ParseFormat("dump", arguments, {Format::kText, Format::kJson});

    if (!ApplyDeviceOptions(globals)) return 2;
    RecordedLoad load;
    bool trouble = false;
    OvelNativeFeature* store = Store("dump", &load, &trouble);
    if (store == nullptr) return 2;
    // A SIM's table is the one its queries ask, which the device's markers decide.
    const OvelFeatureTable& table =
        table_name.empty()  ? *TargetOf(store->slot1Table, store->slot2Table, choice).table
        : table_name == "2" ? store->slot2Table
                            : store->slot1Table;
    // std::map iterates in byte order of the keys, the table's own order.
    MemberReport report;
    for (const auto& [key, value] : table) {
        report.Member(key, value, EscapeText(key, true) + "=" + EscapeText(value) + "\n");
    }
    const std::string out = report.Render(format);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return trouble ? 2 : 0;
}

}  // namespace ovel::tools
