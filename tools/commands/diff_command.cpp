// diff: the answers of two device configurations, SIM by SIM, each loaded in turn into tables
// of the tool's own.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "device/device_options.h"
#include "device/load_record.h"
#include "device/load_trouble.h"
#include "device/query_forms.h"
#include "device/read_report.h"
#include "device/text_sources.h"
#include "matrix/matrix_load.h"
#include "matrix/matrix_model.h"
#include "output/error_message.h"
#include "output/escape.h"
#include "output/report.h"
#include "store/queries.h"
#include "usage.h"

namespace ovel::tools {
namespace {

// What the queries of one SIM answer from: its table, its network name id, and the tags of its
// table's leaf elements.
struct SimView {
    std::string network_id;
    OvelFeatureTable table;
    std::set<std::string> tags;
};

// A feature file the load read: loaded, or failed with the reason ("FILE:LINE:COLUMN: ...").
struct FileRead {
    std::string file;  // the host path
    loader::TableSlot table;
    std::string failure;  // "" when loaded
};

// One configuration as its load left it.
struct Snapshot {
    std::string label;  // "ROOT CODE/N1:N2": the device root and the codes the load used
    std::vector<FileRead> files;
    std::vector<LoadTrouble> troubles;
    std::vector<SimView> sims;  // SIM 1, then SIM 2
};

// Loads `config` (applied for the load alone) and keeps what both SIMs' queries answer from.
// false, with the reason reported, when its device options cannot be applied.
bool Load(const GlobalOptions& config, Snapshot* snapshot) {
    AppliedDevice device;
    if (!device.Apply(config)) return false;
    RecordedLoad load;
    load.Load();
    snapshot->troubles = FindLoadTrouble(load.record());
    const MatrixConfiguration codes = PropertiesConfiguration();
    snapshot->label =
        EscapeText(DeviceRoot().value_or("/")) + " " + EscapeText(ConfigurationName(codes));
    // A sales code the tree does not hold answers "absent" to everything, which would read as a
    // difference of the configurations, not as the mistake it is.
    if (load.record().omc) {
        std::vector<std::string> scan_trouble;
        const std::vector<std::string> held = FindSalesCodes(&scan_trouble);
        if (std::find(held.begin(), held.end(), codes.sales_code) == held.end()) {
            std::string list;
            for (const std::string& code : held) list += (list.empty() ? "" : ", ") + code;
            snapshot->troubles.push_back({DeviceRoot().value_or("/"), 0, 0,
                                          "no base feature file for the sales code " +
                                              JsonString(codes.sales_code) +
                                              " under the customization root; the tree holds " +
                                              (list.empty() ? "none" : list),
                                          false});
            for (const std::string& problem : scan_trouble) {
                snapshot->troubles.push_back({problem, 0, 0, "", false});
            }
        }
    }
    for (const LoadEvent& event : load.record().events) {
        if (event.kind != LoadEvent::Kind::kRead || FoundNoFile(event)) continue;
        const std::string file = HostPath(event.opened ? *event.opened : event.path.whole());
        snapshot->files.push_back(
            {file, event.slot, event.result.ok() ? "" : DescribeReadFailure(file, event.result)});
    }
    for (int sim = 1; sim <= 2; ++sim) {
        SlotChoice choice;
        choice.with_slot = true;
        choice.slot = sim - 1;
        choice.sim = sim;
        const QueryTarget target = TargetOf(load.slot1(), load.slot2(), choice);
        const loader::TableSlot slot =
            target.slot2 ? loader::TableSlot::kSlot2 : loader::TableSlot::kSlot1;
        SimView view;
        view.network_id = target.network_id;
        view.table = *target.table;
        view.tags = TagsThatFind(view.table, FindTextSources(load.record(), slot));
        snapshot->sims.push_back(std::move(view));
    }
    return true;
}

// The pointers lead into the tables of the two snapshots in RunDiff, so the snapshots must outlive
// the differences and their tables must stay unchanged.
struct Difference {
    int sim;
    std::string tag;
    const std::string* first;  // null when absent
    const std::string* second;
};

// Null means that no key was found. An empty value is not null: it is an answer of its own and is
// reported as a string, here and in Answer.
std::string TextAnswer(const std::string* value) {
    return value != nullptr ? JsonString(*value) : "absent";
}

Value Answer(const std::string* value) { return value != nullptr ? Value(*value) : Value(); }

// The files one side's load read, each loaded or failed: what its answers come from.
// Text names them only with --verbose: diff is silent when the two give the same answers.
void AddFiles(const char* side, const Snapshot& snapshot, bool verbose, MemberReport* report) {
    Value loaded = Value::List();
    Value failed = Value::List();
    std::string text;
    for (const FileRead& read : snapshot.files) {
        if (read.failure.empty()) {
            loaded.Push(
                Value::Record().Field("file", read.file).Field("table", JsonTableName(read.table)));
            text += std::string(side) + ": loaded " + EscapeText(read.file) + " into the " +
                    TableName(read.table) + "\n";
        } else {
            failed.Push(Value::Record()
                            .Field("file", read.file)
                            .Field("table", JsonTableName(read.table))
                            .Field("error", read.failure));
            text += std::string(side) + ": failed " + EscapeText(read.failure) + "\n";
        }
    }
    report->Member(side, Value::Record().Field("loaded", loaded).Field("failed", failed),
                   verbose ? text : "");
}

}  // namespace

int RunDiff(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments("diff", words,
                                                             {{"--root", true},
                                                              {"--props", true},
                                                              {"--prop", true, true},
                                                              {"--format", true},
                                                              {"--brief", false},
                                                              {"-q", false},
                                                              {"--verbose", false}},
                                                             0, 0);
    if (arguments.help) return PrintCommandHelp("diff", stdout) ? 0 : 1;
    const Format format = ParseFormat("diff", arguments, {Format::kText, Format::kJson});
    // The second configuration is the first with what the command's options change.
    GlobalOptions second = globals;
    if (arguments.Has("--root")) {
        second.root = arguments.Get("--root");
        if (second.root.empty()) throw UsageError("diff", "--root needs a directory, not ''");
    }
    if (arguments.Has("--props")) {
        second.props_file = arguments.Get("--props");
        if (second.props_file.empty()) throw UsageError("diff", "--props needs a file, not ''");
    }
    for (const std::string& assignment : arguments.All("--prop")) {
        second.props.push_back(ParsePropAssignment("diff", assignment));
    }

    const bool verbose = arguments.Has("--verbose");
    // As diff -q: whether they differ, not how.
    const bool brief = arguments.Has("--brief") || arguments.Has("-q");
    if (brief && (verbose || format != Format::kText)) {
        throw UsageError("diff", std::string(verbose ? "--verbose" : "--format json") +
                                     " and --brief do not go together");
    }
    // Read here, before either load: one "-" read once serves both configurations.
    if (!ReadPropertyFile(globals) || !ReadPropertyFile(second)) return 2;
    Snapshot first_snapshot;
    Snapshot second_snapshot;
    if (!Load(globals, &first_snapshot) || !Load(second, &second_snapshot)) return 2;

    // What the second side changed, where the root and the codes alone do not show it.
    std::string changed;
    if (arguments.Has("--props")) changed = "--props " + EscapeText(second.props_file);
    for (const std::string& assignment : arguments.All("--prop")) {
        changed += (changed.empty() ? "" : ", ") + EscapeText(assignment);
    }
    if (!changed.empty()) second_snapshot.label += " (" + changed + ")";

    std::vector<Difference> differences;
    for (int sim = 1; sim <= 2; ++sim) {
        SimView& a = first_snapshot.sims[sim - 1];
        SimView& b = second_snapshot.sims[sim - 1];
        std::set<std::string> tags = a.tags;
        tags.insert(b.tags.begin(), b.tags.end());
        for (const std::string& tag : tags) {
            const std::string* first = store::FindValue(a.table, a.network_id.c_str(), tag.c_str());
            const std::string* second_value =
                store::FindValue(b.table, b.network_id.c_str(), tag.c_str());
            const bool same = first == nullptr || second_value == nullptr ? first == second_value
                                                                          : *first == *second_value;
            if (!same) differences.push_back({sim, tag, first, second_value});
        }
    }

    MemberReport report;
    AddFiles("first", first_snapshot, verbose, &report);
    AddFiles("second", second_snapshot, verbose, &report);
    Value items = Value::List();
    std::string text;
    for (const Difference& d : differences) {
        items.Push(Value::Record()
                       .Field("sim", d.sim)
                       .Field("tag", d.tag)
                       .Field("first", Answer(d.first))
                       .Field("second", Answer(d.second)));
        text += "sim " + std::to_string(d.sim) + ": " + EscapeText(d.tag) + ": " +
                TextAnswer(d.first) + " -> " + TextAnswer(d.second) + "\n";
    }
    // As diff(1): the two sides named before the differences, and nothing when there are none.
    if (!text.empty()) {
        text = "--- first: " + first_snapshot.label + "\n+++ second: " + second_snapshot.label +
               "\n" + text;
    }
    report.Member("labels", Value::Record()
                                .Field("first", first_snapshot.label)
                                .Field("second", second_snapshot.label));
    report.ListMember("differences", std::move(items), text);
    const std::string out =
        brief ? (differences.empty() ? ""
                                     : "first: " + first_snapshot.label +
                                           " and second: " + second_snapshot.label + " differ\n")
              : report.Render(format);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A side whose tree could not be read whole gives no answer to trust.
    bool trouble = false;
    for (const Snapshot* side : {&first_snapshot, &second_snapshot}) {
        const char* name = side == &first_snapshot ? "diff: first" : "diff: second";
        for (const LoadTrouble& found : side->troubles) {
            ReportError(std::string(name) + ": " +
                        (found.message.empty() ? found.file : found.Describe()));
        }
        trouble = trouble || !side->troubles.empty();
    }
    if (trouble) return 2;
    return differences.empty() ? 0 : 1;
}

}  // namespace ovel::tools
