// lint: the device's load order run and checked as a whole, one finding a line.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OvelNativeFeature.h"
#include "commands.h"
#include "device/device_options.h"
#include "device/load_record.h"
#include "device/load_trouble.h"
#include "device/read_report.h"
#include "device/text_sources.h"
#include "loader/code_directories.h"
#include "loader/config_markers.h"
#include "loader/device_paths.h"
#include "matrix/matrix_load.h"
#include "matrix/matrix_model.h"
#include "output/error_message.h"
#include "output/escape.h"
#include "output/report.h"
#include "platform/platform.h"
#include "store/queries.h"
#include "usage.h"

namespace ovel::tools {
namespace {

using loader::TableSlot;

enum class Severity { kNote, kWarning, kError };

// What each finding is about, by the id it is named and turned off by (--disable RULE).
struct Rule {
    const char* id;
    const char* what;  // for --help and the manual
};
constexpr Rule kRules[] = {
    {"loaded", "a feature file loaded (note)"},
    {"absent", "a feature file the load order tried that is absent (note)"},
    {"cannot-read", "a path the load could not test or open (error)"},
    {"load-error", "a feature file that fails to load (error)"},
    {"empty-table", "a table a SIM's queries ask left empty (error)"},
    {"unreached-table", "a table loaded that no query reaches (warning, or note)"},
    {"other-configuration", "another configuration's file in the tree (note)"},
    {"unused-file", "a feature file no configuration loads (warning)"},
    {"misleading-value", "a value that reads other than it looks (warning)"},
    {"joined-text", "a value joined from several places (warning)"},
    {"network-without-plain", "a network entry with no plain entry (warning)"},
    {"case-variant", "keys that differ only in letter case (warning)"},
};

struct Finding {
    std::string file;          // a host path, or the device root for the device as a whole
    unsigned long line = 0;    // 0 when no line is known
    unsigned long column = 0;  // 0 when no column is known
    Severity severity = Severity::kNote;
    std::string message;
    const char* rule = "";
    std::string tag;  // the key a finding of a table's entry is about, "" for others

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
    Linter(const LoadRecord& record, OvelFeatureTable& slot1, OvelFeatureTable& slot2)
        : record_(record), slot1_(slot1), slot2_(slot2) {}

    void CheckFiles() {
        // A test that could not tell is taken as "absent" by the load, as a device takes it;
        // the cause is said, not the absence.
        for (size_t i = 0; i < loader::kConfigMarkerCount; ++i) {
            if (record_.markers.Has(i)) continue;
            const std::string trouble = PathTestTrouble(loader::kConfigMarkers[i].path);
            if (!trouble.empty()) {
                Add("cannot-read", HostPath(loader::kConfigMarkers[i].path), 0, Severity::kError,
                    std::string("cannot tell whether the ") + loader::kConfigMarkers[i].name +
                        " marker exists (" + trouble + "): the load takes it as absent");
            }
        }
        for (const LoadEvent& event : record_.events) {
            const std::string trouble =
                event.path && (event.kind == LoadEvent::Kind::kAbsent ||
                               (event.kind == LoadEvent::Kind::kTested && !event.exists))
                    ? PathTestTrouble(*event.path)
                    : "";
            if (!trouble.empty()) {
                Add("cannot-read", Host(event.path), 0, Severity::kError,
                    "cannot tell whether it exists (" + trouble + "): the load takes it as absent");
            } else if (event.kind == LoadEvent::Kind::kAbsent) {
                Add("absent", Host(event.path), 0, Severity::kNote,
                    (event.path.too_long() ? TooLongToLoad() : "absent") +
                        ", not loaded into the " + TableName(event.slot));
            } else if (event.kind == LoadEvent::Kind::kRead) {
                CheckRead(event);
            }
        }
    }

    void CheckTables(int sim) {
        // The table each SIM's queries ask, as the library decides it for the second SIM's
        // slot: the slot-2 table only with an odm or product marker.
        const bool conf = store::UsesSlot2Table(1);
        std::set<TableSlot> used;
        if (sim != 2) used.insert(TableSlot::kSlot1);
        if (sim != 1) used.insert(conf ? TableSlot::kSlot2 : TableSlot::kSlot1);
        for (const TableSlot slot : used) {
            OvelFeatureTable& table = slot == TableSlot::kSlot1 ? slot1_ : slot2_;
            if (table.empty()) {
                Add("empty-table", Root(), 0, Severity::kError,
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
        if (!conf && !slot2_.empty()) {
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
            for (const auto& [key, value] : slot2_) {
                const auto there = slot1_.find(key);
                lost += there == slot1_.end() || there->second != value ? 1 : 0;
            }
            for (const auto& entry : slot1_) {
                lost += slot2_.count(entry.first) == 0 ? 1 : 0;
            }
            const std::string unreached =
                "the slot-2 table is loaded (" + Counted(slot2_.size(), "entry", "entries") +
                (files.empty() ? "" : ", from " + files) +
                ") but no query reaches it: the second SIM's queries ask the slot-1 table, "
                "since neither the " +
                markers + " is present";
            if (lost == 0) {
                Add("unreached-table", Root(), 0, Severity::kNote,
                    unreached + "; the two tables hold the same");
            } else {
                Add("unreached-table", Root(), 0, Severity::kWarning,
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
        const std::vector<std::string> codes = FindSalesCodes(&tree_trouble_);
        {
            const std::string conf = record_.conf_suffix;
            for (const std::string& code : codes) {
                for (const loader::CodeDirectoryForm& form : loader::kCodeDirectoryForms) {
                    if (!loader::TriesForm(form, false)) continue;
                    const std::string base = Normal(
                        HostPath(root + "/" + form.prefix + code + conf + loader::kBaseFileName));
                    if (tried.count(base) == 0) other_bases.emplace(base, code);
                }
            }
        }
        for (const auto& entry : other_bases) {
            base_directories.insert(fs::path(entry.first).parent_path().string());
        }
        const std::string tree = HostPath(root);
        // In path order, not the file system's listing order, so that lint says the same on
        // every copy of the tree.
        std::vector<fs::path> files;
        ScanTree(tree, &files);
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            const std::string normal = Normal(file.string());
            if (tried.count(normal) != 0) continue;
            const auto other = other_bases.find(normal);
            if (other != other_bases.end()) {
                Add("other-configuration", file.string(), 0, Severity::kNote,
                    "the base file of the sales code " + JsonString(other->second) +
                        ", another configuration of this tree (loaded when " +
                        loader::PropertyKey(loader::PropertyRole::kSalesCode) + " is " +
                        JsonString(other->second) + ")");
                continue;
            }
            const std::string network = NetworkCodeOf(tree, normal);
            if (!network.empty()) {
                Add("other-configuration", file.string(), 0, Severity::kNote,
                    "the network file of the network code " + JsonString(network) +
                        ", another configuration of this tree (loaded when " +
                        loader::PropertyKey(loader::PropertyRole::kNetworkCode) + " is " +
                        JsonString(network) + ")");
                continue;
            }
            // The others file of a sales directory in use is its fallback, not dead weight.
            if (name == "others.xml" &&
                base_directories.count(fs::path(normal).parent_path().string()) != 0) {
                continue;
            }
            Add("unused-file", file.string(), 0, Severity::kWarning,
                "a feature file that the current properties never load");
        }
    }

    const std::vector<Finding>& findings() const { return findings_; }
    // "PATH: reason" of each part of the tree the scan for unused files could not read: the
    // findings are not the whole story.
    const std::vector<std::string>& tree_trouble() const { return tree_trouble_; }

  private:
    // Every feature file under the host directory `directory`, each directory that cannot be
    // listed named as trouble: a scan that skipped it would call the tree clean.
    void ScanTree(const std::filesystem::path& directory,
                  std::vector<std::filesystem::path>* files) {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::directory_iterator it(directory, error);
        if (error) {
            // A tree that is not there has nothing unused in it.
            if (error != std::errc::no_such_file_or_directory) {
                tree_trouble_.push_back(directory.string() + ": " + error.message());
            }
            return;
        }
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::error_code type_error;
            // Links are not followed: a link to a directory above would never end.
            if (it->is_directory(type_error) && !it->is_symlink(type_error)) {
                ScanTree(it->path(), files);
                continue;
            }
            const std::string name = it->path().filename().string();
            if (name != "cscfeature.xml" && name != "cscfeature_network.xml" &&
                name != "others.xml") {
                continue;
            }
            if (it->is_regular_file(type_error)) files->push_back(it->path());
        }
        if (error) tree_trouble_.push_back(directory.string() + ": " + error.message());
    }

    // The network code whose network file `file` is, as the load order names network
    // directories under the customization root `tree` (each form of loader::kCodeDirectoryForms);
    // "" for any other file.
    std::string NetworkCodeOf(const std::string& tree, const std::string& file) const {
        namespace fs = std::filesystem;
        const fs::path path(file);
        if ("/" + path.filename().string() != loader::kNetworkFileName) return "";
        std::string directory = path.parent_path().lexically_relative(Normal(tree)).string();
        const std::string& conf = record_.conf_suffix;
        if (!conf.empty()) {
            if (directory.size() <= conf.size() ||
                directory.compare(directory.size() - conf.size(), conf.size(), conf) != 0) {
                return "";
            }
            directory.resize(directory.size() - conf.size());
        }
        for (const loader::CodeDirectoryForm& form : loader::kCodeDirectoryForms) {
            const size_t length = std::strlen(form.prefix);
            if (length != 0 && directory.rfind(form.prefix, 0) == 0) {
                directory = directory.substr(length);
                break;
            }
        }
        if (directory.empty() || directory == "." || directory.find('/') != std::string::npos ||
            directory.rfind("..", 0) == 0) {
            return "";
        }
        return directory;
    }

    static std::string Normal(const std::string& path) {
        std::error_code error;
        const std::filesystem::path normal = std::filesystem::weakly_canonical(path, error);
        return error ? std::filesystem::path(path).lexically_normal().string() : normal.string();
    }

    // Also a path too long to load, for what it would have been.
    static std::string Host(const DevicePath& path) { return HostPath(path.whole()); }

    static std::string Root() { return DeviceRoot().value_or("/"); }

    // In the order found, each once: the base file is read into both tables.
    void Add(const char* rule, const std::string& file, unsigned long line, Severity severity,
             const std::string& message, unsigned long column = 0, const std::string& tag = "") {
        Finding finding{file, line, column, severity, message, rule, tag};
        if (seen_.insert(finding).second) findings_.push_back(std::move(finding));
    }

    // Why nothing reached the table `slot`: the code properties the load found empty, and each
    // file it tried for the table, absent or failed.
    std::string WhyEmpty(TableSlot slot) const {
        std::string empty;
        for (const LoadRecord::Property& property : record_.properties) {
            if (!property.value.empty()) continue;
            const std::string key = property.key();
            if (empty.find(key) == std::string::npos) empty += (empty.empty() ? "" : ", ") + key;
        }
        std::string tried;
        for (const LoadEvent& event : record_.events) {
            if (event.slot != slot) continue;
            if (event.kind == LoadEvent::Kind::kAbsent) {
                tried += (tried.empty() ? "" : ", ") + Host(event.path) + " (" +
                         Absence(event.path) + ")";
            } else if (event.kind == LoadEvent::Kind::kRead && !event.result.ok()) {
                tried += (tried.empty() ? "" : ", ") +
                         (event.opened ? Host(event.opened) : Host(event.path)) + " (" +
                         Outcome(event) + ")";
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
                              (event.opened ? Host(event.opened) : Host(event.path)) + " (" +
                              Outcome(event) + "), before the slot-2 table";
                }
            }
        }
        std::string why = stopped;
        if (!empty.empty()) why += (why.empty() ? "" : "; ") + std::string("empty: ") + empty;
        if (!tried.empty()) why += (why.empty() ? "" : "; ") + std::string("tried: ") + tried;
        return why.empty() ? "no feature file was read into it" : why;
    }

    // "absent", or why a test could not tell.
    static std::string Absence(const DevicePath& path) {
        if (path.too_long()) return TooLongToLoad();
        const std::string trouble = path ? PathTestTrouble(*path) : "";
        return trouble.empty() ? "absent" : trouble;
    }

    // How a read that loaded nothing ended: "absent", why the file could not be opened, or
    // "failed" for one that was read and broke.
    static std::string Outcome(const LoadEvent& event) {
        if (event.result.status != loader::ReadStatus::kNotOpened) return "failed";
        for (const auto& path : {event.path, event.fallback}) {
            if (path.too_long()) return TooLongToLoad();
            if (!path) continue;
            const std::string trouble = NotOpenedTrouble(*path);
            if (!trouble.empty()) return trouble;
        }
        return "absent";
    }

    void CheckRead(const LoadEvent& event) {
        const loader::ReadResult& result = event.result;
        const std::string into = TableName(event.slot);
        if (result.ok()) {
            Add("loaded", Host(event.opened), 0, Severity::kNote,
                std::string("loaded into the ") + into + (result.encoded ? " (encoded)" : ""));
            return;
        }
        if (result.status == loader::ReadStatus::kNotOpened) {
            for (const auto& path : {event.path, event.fallback}) {
                if (path.too_long()) {
                    Add("absent", Host(path), 0, Severity::kNote,
                        TooLongToLoad() + ", not loaded into the " + TableName(event.slot));
                }
                if (!path) continue;
                // There, or not known to be absent, yet it cannot be opened: the reason.
                const std::string trouble = NotOpenedTrouble(*path);
                if (!trouble.empty()) {
                    Add("cannot-read", HostPath(*path), 0, Severity::kError,
                        trouble + ", not loaded into the " + TableName(event.slot));
                } else {
                    Add("absent", HostPath(*path), 0, Severity::kNote,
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
        Add("load-error", file, line, Severity::kError,
            "fails to load into the " + into + ": " + failure, column);
    }

    // The findings of a table's entries come in the order of the files and lines they name.
    void CheckEntries(TableSlot slot, const OvelFeatureTable& table) {
        std::vector<Finding> found;
        const TextSources sources = FindTextSources(record_, slot);
        // Keys by their lower-case form: those that differ only in letter case.
        std::map<std::string, std::vector<std::string>> by_case;
        for (const auto& entry : table) by_case[Lower(entry.first)].push_back(entry.first);
        for (const auto& [key, value] : table) {
            const auto runs = sources.find(key);
            const TextRun* first =
                runs != sources.end() && !runs->second.empty() ? &runs->second.front() : nullptr;
            const std::string file = first != nullptr ? HostPath(first->file) : Root();
            const unsigned long line = first != nullptr ? first->line : 0;
            const std::string named = EscapeText(key);
            // A line of an encoded file is a line of its decoded text, not of the file's bytes.
            const std::string decoded =
                first != nullptr && first->encoded ? " (the line is one of the decoded text)" : "";
            // A structured binding cannot be captured in C++17.
            const std::string& tag = key;
            const auto add = [&](const char* rule, const std::string& message) {
                found.push_back({file, line, 0, Severity::kWarning, message + decoded, rule, tag});
            };

            const std::string misleading = MisleadingValue(value);
            if (!misleading.empty()) add("misleading-value", named + ": " + misleading);

            if (runs != sources.end() && runs->second.size() > 1 && !IsXmlBlank(value)) {
                std::string places;
                for (const TextRun& run : runs->second) {
                    places += (places.empty() ? "" : ", ") + HostPath(run.file) + ":" +
                              std::to_string(run.line);
                }
                add("joined-text", named + ": its text " + JsonString(value) + " is joined from " +
                                       std::to_string(runs->second.size()) + " places: " + places);
            }

            const size_t comma = key.find(',');
            if (comma != std::string::npos && table.count(key.substr(0, comma)) == 0) {
                add("network-without-plain",
                    named + ": an entry for network " + JsonString(key.substr(comma + 1)) +
                        " with no plain entry " + JsonString(key.substr(0, comma)) +
                        ": on every other network the query finds nothing");
            }

            // A query finds a key only as it is spelt: "ShowClock" is not "showclock".
            const std::vector<std::string>& spellings = by_case[Lower(key)];
            if (spellings.size() > 1 && spellings.front() != key) {
                add("case-variant", named + ": differs only in letter case from " +
                                        JsonString(spellings.front()) +
                                        ": a query finds only the key spelt as it asks");
            }
        }
        std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) {
            return std::tie(a.file, a.line) < std::tie(b.file, b.line);
        });
        for (const Finding& finding : found) {
            Add(finding.rule, finding.file, finding.line, finding.severity, finding.message, 0,
                finding.tag);
        }
    }

    const LoadRecord& record_;
    OvelFeatureTable& slot1_;
    OvelFeatureTable& slot2_;
    std::set<Finding> seen_;
    std::vector<Finding> findings_;
    std::vector<std::string> tree_trouble_;
};

}  // namespace

int RunLint(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments("lint", words,
                                                             {{"--sim", true},
                                                              {"--strict", false},
                                                              {"--quiet", false},
                                                              {"--all", false},
                                                              {"--disable", true, true},
                                                              {"--format", true}},
                                                             0, 0);
    if (arguments.help) return PrintCommandHelp("lint", stdout) ? 0 : 1;
    const int sim =
        arguments.Has("--sim")
            ? (ParseChoice("lint", "--sim", arguments.Get("--sim"), {"1", "2"}) == "2" ? 2 : 1)
            : 0;
    const bool strict = arguments.Has("--strict");
    const bool quiet = arguments.Has("--quiet");
    const Format format = ParseFormat("lint", arguments, {Format::kText, Format::kJson});
    std::set<std::string> disabled;
    for (const std::string& rule : arguments.All("--disable")) {
        const bool known = std::any_of(std::begin(kRules), std::end(kRules),
                                       [&](const Rule& r) { return rule == r.id; });
        if (!known) {
            std::string ids;
            for (const Rule& r : kRules) ids += std::string(ids.empty() ? "" : ", ") + r.id;
            throw UsageError("lint",
                             "--disable '" + rule + "': no such rule; the rules are " + ids);
        }
        disabled.insert(rule);
    }

    if (!ApplyDeviceOptions(globals)) return 2;
    // One configuration, the properties', or every one the tree holds.
    std::vector<std::string> codes;
    bool trouble = false;
    // Each trouble is said once, though every configuration's scan of the tree meets it.
    std::set<std::string> said;
    if (arguments.Has("--all")) {
        // What cannot be looked at is said, and the rest is still linted.
        std::vector<std::string> scan_trouble;
        codes = FindSalesCodes(&scan_trouble);
        for (const std::string& problem : scan_trouble) {
            if (said.insert(problem).second) ReportError("lint: " + problem);
            trouble = true;
        }
        if (codes.empty()) {
            ReportError(
                "lint: --all: no sales code has a base feature file under the customization "
                "root; linting the configuration the properties give");
        }
    }
    if (codes.empty()) codes.push_back("");

    // Each finding once, in the order first found, with every configuration it concerns: a base
    // file's fault is the same fault in every configuration that loads it.
    struct Found {
        Finding finding;
        std::vector<std::string> configurations;
    };
    std::vector<Found> found;
    std::map<std::tuple<std::string, unsigned long, unsigned long, Severity, std::string>, size_t>
        index;
    for (const std::string& code : codes) {
        AppliedDevice device;
        GlobalOptions configuration;
        if (!code.empty()) {
            configuration.props.emplace_back(loader::PropertyKey(loader::PropertyRole::kSalesCode),
                                             code);
        }
        if (!device.Apply(configuration)) return 2;
        const MatrixConfiguration names = PropertiesConfiguration();
        const std::string name =
            EscapeText(names.sales_code.empty() ? "-" : names.sales_code) + "/" +
            EscapeText(names.network_codes[0].empty() ? "-" : names.network_codes[0]);
        RecordedLoad load;
        load.Load();
        Linter linter(load.record(), load.slot1(), load.slot2());
        linter.CheckFiles();
        linter.CheckTables(sim);
        linter.CheckTree();
        for (const Finding& finding : linter.findings()) {
            if (disabled.count(finding.rule) != 0) continue;
            const auto key = std::make_tuple(finding.file, finding.line, finding.column,
                                             finding.severity, finding.message);
            const auto [at, added] = index.emplace(key, found.size());
            if (added) found.push_back({finding, {}});
            found[at->second].configurations.push_back(name);
        }
        // A file that breaks is a finding; what cannot be seen at all is trouble.
        std::vector<LoadTrouble> troubles;
        for (LoadTrouble& problem : FindLoadTrouble(load.record())) {
            if (!problem.parse) troubles.push_back(std::move(problem));
        }
        for (const std::string& problem : linter.tree_trouble()) {
            troubles.push_back({problem, 0, 0, "", false});
        }
        for (const LoadTrouble& problem : troubles) {
            const std::string line = problem.message.empty() ? problem.file : problem.Describe();
            const std::string prefix = code.empty() ? "" : name + ": ";
            if (said.insert(line).second) ReportError("lint: " + prefix + line);
        }
        trouble = trouble || !troubles.empty();
    }

    bool errors = false;
    bool warnings = false;
    ItemReport report;
    const bool all = arguments.Has("--all");
    for (const Found& each : found) {
        const Finding& finding = each.finding;
        errors = errors || finding.severity == Severity::kError;
        warnings = warnings || finding.severity == Severity::kWarning;
        if (quiet && finding.severity == Severity::kNote) continue;
        // "FILE:LINE:COLUMN: severity: message [rule]", as compilers place a finding and name
        // the warning that found it; under --all the configurations it concerns before the rule,
        // so that every line still starts with its place.
        std::string place = EscapeText(finding.file);
        if (finding.line != 0) place += ":" + std::to_string(finding.line);
        if (finding.line != 0 && finding.column != 0) {
            place += ":" + std::to_string(finding.column);
        }
        std::string concerned;
        Value configurations = Value::List();
        for (const std::string& name : each.configurations) {
            concerned += (concerned.empty() ? "" : ", ") + name;
            configurations.Push(name);
        }
        report.Item(Value::Record()
                        .Field("configuration", concerned)
                        .Field("configurations", std::move(configurations))
                        .Field("file", finding.file)
                        .Field("line", finding.line != 0 ? Value(finding.line) : Value())
                        .Field("column", finding.column != 0 ? Value(finding.column) : Value())
                        .Field("severity", SeverityName(finding.severity))
                        .Field("rule", finding.rule)
                        .Field("tag", finding.tag.empty() ? Value() : Value(finding.tag))
                        .Field("message", finding.message),
                    place + ": " + SeverityName(finding.severity) + ": " + finding.message +
                        (all ? " (in " + concerned + ")" : "") + " [" + finding.rule + "]\n");
    }
    const std::string out = report.Render(format);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (trouble) return 2;
    return errors || (strict && warnings) ? 1 : 0;
}

}  // namespace ovel::tools
