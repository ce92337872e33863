// lint: the device's load order run and checked as a whole, one finding a line.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "device/load_record.h"
#include "device/read_report.h"
#include "device/text_sources.h"
#include "loader/config_markers.h"
#include "loader/device_paths.h"
#include "matrix/matrix_load.h"
#include "output/escape.h"
#include "output/report.h"
#include "platform/platform.h"
#include "store/queries.h"
#include "usage.h"

namespace ovel::tools {
namespace {

using loader::TableSlot;

enum class Severity { kNote, kWarning, kError };

struct Finding {
    std::string file;          // a host path, or the device root for the device as a whole
    unsigned long line = 0;    // 0 when no line is known
    unsigned long column = 0;  // 0 when no column is known
    Severity severity = Severity::kNote;
    std::string message;

    bool operator<(const Finding& other) const {
        return std::tie(file, line, column, severity, message) <
               std::tie(other.file, other.line, other.column, other.severity, other.message);
    }
};

const char* SeverityName(Severity severity) {
    switch (severity) {
        case Severity::kNote:
            return "note";
        case Severity::kWarning:
            return "warning";
        case Severity::kError:
            return "error";
    }
    return "note";
}

// White space as XML has it, which is what a feature file's author sees around a value; not
// the wider set the property file reader trims.
constexpr char kXmlSpace[] = " \t\r\n";

bool IsXmlBlank(const std::string& text) {
    return text.find_first_not_of(kXmlSpace) == std::string::npos;
}

std::string TrimXmlSpace(const std::string& text) {
    const size_t first = text.find_first_not_of(kXmlSpace);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(kXmlSpace) - first + 1);
}

// Why `value` reads other than it looks, or "" when it reads as it looks.
std::string MisleadingValue(const std::string& value) {
    const std::string word = TrimXmlSpace(value);
    if (word.empty()) return "";
    // Exactly "true" and "TRUE" are enabled; "True" or " TRUE " look enabled and are not.
    if (Lower(word) == "true" && value != "true" && value != "TRUE") {
        return JsonString(value) + " is not enabled: only \"true\" and \"TRUE\" are, exactly";
    }
    // One word that starts as an integer and goes on with something else: an integer query
    // reads the leading digits and drops the rest.
    size_t digits = word[0] == '-' || word[0] == '+' ? 1 : 0;
    const size_t first_digit = digits;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits]))) {
        ++digits;
    }
    if (digits > first_digit && digits < word.size() &&
        word.find_first_of(kXmlSpace) == std::string::npos) {
        return JsonString(value) + " reads as the integer " +
               std::to_string(std::atoi(word.c_str())) + "; the rest (" +
               JsonString(word.substr(digits)) + ") is dropped";
    }
    return "";
}

class Linter {
  public:
    Linter(const LoadRecord& record, OvelNativeFeature& store) : record_(record), store_(store) {}

    void CheckFiles() {
        for (const LoadEvent& event : record_.events) {
            unreadable_ = unreadable_ || CannotBeRead(event);
            if (event.kind == LoadEvent::Kind::kAbsent) {
                Add(Host(event.path), 0, Severity::kNote,
                    "absent, not loaded into the " + TableName(event.slot));
            } else if (event.kind == LoadEvent::Kind::kRead) {
                CheckRead(event);
            }
        }
    }

    void CheckTables(int sim) {
        const bool conf = loader::ConfVariantMarked();
        // The table each SIM's queries ask: the second SIM's is the slot-2 table only with an
        // odm or product marker.
        std::set<TableSlot> used;
        if (sim != 2) used.insert(TableSlot::kSlot1);
        if (sim != 1) used.insert(conf ? TableSlot::kSlot2 : TableSlot::kSlot1);
        for (const TableSlot slot : used) {
            OvelFeatureTable& table =
                slot == TableSlot::kSlot1 ? store_.slot1Table : store_.slot2Table;
            if (table.empty()) {
                Add(Root(), 0, Severity::kError,
                    "the " + TableName(slot) + " is empty: every query of " +
                        (slot == TableSlot::kSlot1 && conf ? "the first SIM"
                         : slot == TableSlot::kSlot1       ? "both SIMs"
                                                           : "the second SIM") +
                        " gives its fallback; " + WhyEmpty(slot));
                continue;
            }
            CheckEntries(slot, table);
        }
        // Whatever SIM was asked about: a table that no query reaches is the device's fault.
        if (!conf && !store_.slot2Table.empty()) {
            std::string files;
            for (const LoadEvent& event : record_.events) {
                if (event.kind != LoadEvent::Kind::kRead || event.slot != TableSlot::kSlot2 ||
                    !event.result.ok()) {
                    continue;
                }
                files += (files.empty() ? "" : ", ") + Host(event.opened);
            }
            std::string markers;
            for (const loader::ConfigMarker& marker : loader::kConfigMarkers) {
                if (marker.role != loader::MarkerRole::kConfVariant) continue;
                markers += std::string(markers.empty() ? "" : " nor the ") + marker.name +
                           " marker (" + HostPath(marker.path) + ")";
            }
            // What the second SIM loses: the keys whose answer the two tables give otherwise.
            // None when SIM 2's files are SIM 1's (the same network code, or none of its own).
            size_t lost = 0;
            for (const auto& [key, value] : store_.slot2Table) {
                const auto there = store_.slot1Table.find(key);
                lost += there == store_.slot1Table.end() || there->second != value ? 1 : 0;
            }
            for (const auto& entry : store_.slot1Table) {
                lost += store_.slot2Table.count(entry.first) == 0 ? 1 : 0;
            }
            const std::string unreached =
                "the slot-2 table is loaded (" +
                Counted(store_.slot2Table.size(), "entry", "entries") +
                (files.empty() ? "" : ", from " + files) +
                ") but no query reaches it: the second SIM's queries ask the slot-1 table, "
                "since neither the " +
                markers + " is present";
            if (lost == 0) {
                Add(Root(), 0, Severity::kNote, unreached + "; the two tables hold the same");
            } else {
                Add(Root(), 0, Severity::kWarning,
                    unreached + "; " + Counted(lost, "key", "keys") +
                        " would answer otherwise for the second SIM");
            }
        }
    }

    void CheckTree() {
        if (!record_.omc) return;
        std::string root;
        for (const LoadRecord::Property& property : record_.properties) {
            if (property.role == loader::PropertyRole::kCustomizationRoot) root = property.value;
        }
        // With no customization root, the tree would be the whole device.
        if (root.empty()) return;
        namespace fs = std::filesystem;
        std::set<std::string> tried;
        std::set<std::string> base_directories;
        for (const LoadEvent& event : record_.events) {
            if (event.kind != LoadEvent::Kind::kRead) continue;
            for (const auto& path : {event.path, event.fallback}) {
                if (!path) continue;
                const std::string normal = Normal(HostPath(*path));
                tried.insert(normal);
                if (fs::path(normal).filename() == "cscfeature.xml") {
                    base_directories.insert(fs::path(normal).parent_path().string());
                }
            }
        }
        // The base files of the tree's other sales codes, and their directories: configurations
        // the device loads under other properties, as matrix shows them.
        std::map<std::string, std::string> other_bases;  // path -> sales code
        std::vector<std::string> codes;
        std::string list_error;
        if (FindSalesCodes(&codes, &list_error)) {
            const std::string conf = record_.conf_suffix;
            for (const std::string& code : codes) {
                for (const std::string& directory : {root + "/" + code, root + "/single/" + code}) {
                    const std::string base =
                        Normal(HostPath(directory + conf + loader::kBaseFileName));
                    if (tried.count(base) == 0) other_bases.emplace(base, code);
                }
            }
        }
        for (const auto& entry : other_bases) {
            base_directories.insert(fs::path(entry.first).parent_path().string());
        }
        std::error_code error;
        const std::string tree = HostPath(root);
        // In path order, not the file system's listing order, so that lint says the same on
        // every copy of the tree.
        std::vector<fs::path> files;
        fs::recursive_directory_iterator it(tree, error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name != "cscfeature.xml" && name != "cscfeature_network.xml" &&
                name != "others.xml") {
                continue;
            }
            std::error_code type_error;
            if (it->is_regular_file(type_error)) files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            const std::string normal = Normal(file.string());
            if (tried.count(normal) != 0) continue;
            const auto other = other_bases.find(normal);
            if (other != other_bases.end()) {
                Add(file.string(), 0, Severity::kNote,
                    "the base file of the sales code " + JsonString(other->second) +
                        ", another configuration of this tree (loaded when " +
                        loader::PropertyKey(loader::PropertyRole::kSalesCode) + " is " +
                        JsonString(other->second) + ")");
                continue;
            }
            // The others file of a sales directory in use is its fallback, not dead weight.
            if (name == "others.xml" &&
                base_directories.count(fs::path(normal).parent_path().string()) != 0) {
                continue;
            }
            Add(file.string(), 0, Severity::kWarning,
                "a feature file that the current properties never load");
        }
    }

    const std::vector<Finding>& findings() const { return findings_; }
    // A feature file there could not be read: the findings are not the whole story.
    bool unreadable() const { return unreadable_; }

  private:
    static std::string Normal(const std::string& path) {
        std::error_code error;
        const std::filesystem::path normal = std::filesystem::weakly_canonical(path, error);
        return error ? std::filesystem::path(path).lexically_normal().string() : normal.string();
    }

    static std::string Host(const std::optional<std::string>& path) {
        return path ? HostPath(*path) : PathText(path);
    }

    static std::string Root() { return DeviceRoot().value_or("/"); }

    // In the order found, each once: the base file is read into both tables.
    void Add(const std::string& file, unsigned long line, Severity severity,
             const std::string& message, unsigned long column = 0) {
        Finding finding{file, line, column, severity, message};
        if (seen_.insert(finding).second) findings_.push_back(std::move(finding));
    }

    // Why nothing reached the table `slot`: the code properties the load found empty, and each
    // file it tried for the table, absent or failed.
    std::string WhyEmpty(TableSlot slot) const {
        std::string empty;
        for (const LoadRecord::Property& property : record_.properties) {
            if (property.role == loader::PropertyRole::kNetworkId ||
                property.role == loader::PropertyRole::kNetworkId2 || !property.value.empty()) {
                continue;
            }
            const std::string key = property.key();
            if (empty.find(key) == std::string::npos) empty += (empty.empty() ? "" : ", ") + key;
        }
        std::string tried;
        for (const LoadEvent& event : record_.events) {
            if (event.slot != slot) continue;
            if (event.kind == LoadEvent::Kind::kAbsent) {
                tried += (tried.empty() ? "" : ", ") + Host(event.path) + " (absent)";
            } else if (event.kind == LoadEvent::Kind::kRead && !event.result.ok()) {
                tried += (tried.empty() ? "" : ", ") +
                         (event.opened ? Host(event.opened) : Host(event.path)) +
                         (FoundNoFile(event) ? " (absent)" : " (failed)");
            }
        }
        // A network file of the first SIM that cannot be read ends the load before the second
        // SIM's table is read at all.
        std::string stopped;
        if (slot == TableSlot::kSlot2 && tried.empty()) {
            for (const LoadEvent& event : record_.events) {
                if (event.kind == LoadEvent::Kind::kRead && event.slot == TableSlot::kSlot1 &&
                    !event.result.ok()) {
                    stopped = "the load stopped at " +
                              (event.opened ? Host(event.opened) : Host(event.path)) +
                              (FoundNoFile(event) ? " (absent)" : " (failed)") +
                              ", before the slot-2 table";
                }
            }
        }
        std::string why = stopped;
        if (!empty.empty()) why += (why.empty() ? "" : "; ") + std::string("empty: ") + empty;
        if (!tried.empty()) why += (why.empty() ? "" : "; ") + std::string("tried: ") + tried;
        return why.empty() ? "no feature file was read into it" : why;
    }

    void CheckRead(const LoadEvent& event) {
        const loader::ReadResult& result = event.result;
        const std::string into = TableName(event.slot);
        if (result.ok()) {
            Add(Host(event.opened), 0, Severity::kNote,
                std::string("loaded into the ") + into + (result.encoded ? " (encoded)" : ""));
            return;
        }
        if (result.status == loader::ReadStatus::kNotOpened) {
            for (const auto& path : {event.path, event.fallback}) {
                if (!path) continue;
                // Present, yet it cannot be opened: unreadable, or a directory.
                if (platform::DevicePathExists(path->c_str())) {
                    Add(HostPath(*path), 0, Severity::kError,
                        "present, but cannot be opened as a file (unreadable, or a directory)");
                } else {
                    Add(HostPath(*path), 0, Severity::kNote,
                        "absent, not loaded into the " + TableName(event.slot));
                }
            }
            return;
        }
        const std::string file = Host(event.opened);
        unsigned long line = 0;
        std::string failure;
        unsigned long column = 0;
        if (result.status == loader::ReadStatus::kXmlError) {
            line = result.line;
            column = XmlErrorColumn(result);
            failure = XmlErrorMessage(result) +
                      (result.encoded ? " (line and column in the decoded text)" : "");
        } else {
            // "FILE: reason", without the file, which the finding names already.
            failure = DescribeReadFailure("", result).substr(2);
        }
        Add(file, line, Severity::kError, "fails to load into the " + into + ": " + failure,
            column);
    }

    // The findings of a table's entries come in the order of the files and lines they name.
    void CheckEntries(TableSlot slot, const OvelFeatureTable& table) {
        std::vector<Finding> found;
        const auto add = [&found](const std::string& file, unsigned long line, Severity severity,
                                  const std::string& message) {
            found.push_back({file, line, 0, severity, message});
        };
        const TextSources sources = FindTextSources(record_, slot);
        for (const auto& [key, value] : table) {
            const auto runs = sources.find(key);
            const TextRun* first =
                runs != sources.end() && !runs->second.empty() ? &runs->second.front() : nullptr;
            const std::string file = first != nullptr ? HostPath(first->file) : Root();
            const unsigned long line = first != nullptr ? first->line : 0;
            const std::string named = EscapeText(key);

            const std::string misleading = MisleadingValue(value);
            if (!misleading.empty()) add(file, line, Severity::kWarning, named + ": " + misleading);

            if (runs != sources.end() && runs->second.size() > 1 && !IsXmlBlank(value)) {
                std::string places;
                for (const TextRun& run : runs->second) {
                    places += (places.empty() ? "" : ", ") + HostPath(run.file) + ":" +
                              std::to_string(run.line);
                }
                add(file, line, Severity::kWarning,
                    named + ": its text " + JsonString(value) + " is joined from " +
                        std::to_string(runs->second.size()) + " places: " + places);
            }

            const size_t comma = key.find(',');
            if (comma != std::string::npos && table.count(key.substr(0, comma)) == 0) {
                add(file, line, Severity::kWarning,
                    named + ": an entry for network " + JsonString(key.substr(comma + 1)) +
                        " with no plain entry " + JsonString(key.substr(0, comma)) +
                        ": on every other network the query finds nothing");
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) {
            return std::tie(a.file, a.line) < std::tie(b.file, b.line);
        });
        for (const Finding& finding : found) {
            Add(finding.file, finding.line, finding.severity, finding.message);
        }
    }

    const LoadRecord& record_;
    OvelNativeFeature& store_;
    std::set<Finding> seen_;
    std::vector<Finding> findings_;
    bool unreadable_ = false;
};

}  // namespace

int RunLint(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments(
        "lint", words,
        {{"--sim", true}, {"--strict", false}, {"--quiet", false}, {"--format", true}}, 0, 0);
    if (arguments.help) return PrintCommandHelp("lint", stdout) ? 0 : 1;
    const int sim =
        arguments.Has("--sim")
            ? (ParseChoice("lint", "--sim", arguments.Get("--sim"), {"1", "2"}) == "2" ? 2 : 1)
            : 0;
    const bool strict = arguments.Has("--strict");
    const bool quiet = arguments.Has("--quiet");
    const Format format = ParseFormat("lint", arguments, {Format::kText, Format::kJson});

    RecordedLoad load;
    if (!load.Load(globals)) return 2;
    OvelNativeFeature& store = load.store();

    Linter linter(load.record(), store);
    linter.CheckFiles();
    linter.CheckTables(sim);
    linter.CheckTree();

    bool errors = false;
    bool warnings = false;
    ItemReport report;
    for (const Finding& finding : linter.findings()) {
        errors = errors || finding.severity == Severity::kError;
        warnings = warnings || finding.severity == Severity::kWarning;
        if (quiet && finding.severity == Severity::kNote) continue;
        // "FILE:LINE:COLUMN:", as compilers and check place a finding.
        std::string place = EscapeText(finding.file);
        if (finding.line != 0) place += ":" + std::to_string(finding.line);
        if (finding.line != 0 && finding.column != 0) place += ":" + std::to_string(finding.column);
        report.Item(Value::Record()
                        .Field("file", finding.file)
                        .Field("line", finding.line != 0 ? Value(finding.line) : Value())
                        .Field("column", finding.column != 0 ? Value(finding.column) : Value())
                        .Field("severity", SeverityName(finding.severity))
                        .Field("message", finding.message),
                    place + ": " + SeverityName(finding.severity) + ": " + finding.message + "\n");
    }
    const std::string out = report.Render(format);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (linter.unreadable()) {
        ReportError("lint: a feature file of the device cannot be read");
        return 2;
    }
    return errors || (strict && warnings) ? 1 : 0;
}

}  // namespace ovel::tools
