// diff: the answers of two device configurations, SIM by SIM. Each configuration is loaded in a
// process of its own, since a process holds one set of properties and one store.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "base/owners.h"
#include "commands.h"
#include "device/load_record.h"
#include "device/read_report.h"
#include "device/sim_option.h"
#include "device/text_sources.h"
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
    std::string table;
    std::string failure;  // "" when loaded
};

// One configuration as its load left it.
struct Snapshot {
    std::vector<FileRead> files;
    bool unreadable = false;    // a file there could not be read
    std::vector<SimView> sims;  // SIM 1, then SIM 2
};

void PutString(std::string* out, const std::string& text) {
    const uint64_t length = text.size();
    out->append(reinterpret_cast<const char*>(&length), sizeof(length));
    out->append(text);
}

bool GetString(const std::string& in, size_t* at, std::string* text) {
    uint64_t length = 0;
    if (in.size() - *at < sizeof(length)) return false;
    std::memcpy(&length, in.data() + *at, sizeof(length));
    *at += sizeof(length);
    if (in.size() - *at < length) return false;
    text->assign(in, *at, length);
    *at += length;
    return true;
}

bool GetCount(const std::string& in, size_t* at, unsigned long* count) {
    std::string text;
    if (!GetString(in, at, &text)) return false;
    *count = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

std::string Serialize(const RecordedLoad& load) {
    std::string out;
    std::vector<FileRead> files;
    bool unreadable = false;
    for (const LoadEvent& event : load.record().events) {
        if (event.kind != LoadEvent::Kind::kRead || FoundNoFile(event)) continue;
        unreadable = unreadable || CannotBeRead(event);
        const std::string file = HostPath(event.opened ? *event.opened : PathText(event.path));
        files.push_back({file, TableName(event.slot),
                         event.result.ok() ? "" : DescribeReadFailure(file, event.result)});
    }
    PutString(&out, unreadable ? "1" : "0");
    PutString(&out, std::to_string(files.size()));
    for (const FileRead& read : files) {
        PutString(&out, read.file);
        PutString(&out, read.table);
        PutString(&out, read.failure);
    }
    for (int sim = 1; sim <= 2; ++sim) {
        SlotChoice choice;
        choice.with_slot = true;
        choice.slot = sim - 1;
        choice.sim = sim;
        const QueryTarget target = TargetOf(load.store(), choice);
        const std::set<std::string> tags =
            TagsThatFind(*target.table,
                         FindTextSources(load.record(), target.slot2 ? loader::TableSlot::kSlot2
                                                                     : loader::TableSlot::kSlot1));
        PutString(&out, target.network_id);
        PutString(&out, std::to_string(target.table->size()));
        for (const auto& [key, value] : *target.table) {
            PutString(&out, key);
            PutString(&out, value);
        }
        PutString(&out, std::to_string(tags.size()));
        for (const std::string& tag : tags) PutString(&out, tag);
    }
    return out;
}

bool Deserialize(const std::string& in, Snapshot* snapshot) {
    size_t at = 0;
    std::string unreadable;
    unsigned long count = 0;
    if (!GetString(in, &at, &unreadable) || !GetCount(in, &at, &count)) return false;
    snapshot->unreadable = unreadable == "1";
    for (; count > 0; --count) {
        FileRead read;
        if (!GetString(in, &at, &read.file) || !GetString(in, &at, &read.table) ||
            !GetString(in, &at, &read.failure)) {
            return false;
        }
        snapshot->files.push_back(std::move(read));
    }
    for (int sim = 1; sim <= 2; ++sim) {
        SimView view;
        if (!GetString(in, &at, &view.network_id) || !GetCount(in, &at, &count)) return false;
        for (; count > 0; --count) {
            std::string key;
            std::string value;
            if (!GetString(in, &at, &key) || !GetString(in, &at, &value)) return false;
            view.table.emplace(std::move(key), std::move(value));
        }
        if (!GetCount(in, &at, &count)) return false;
        for (; count > 0; --count) {
            std::string tag;
            if (!GetString(in, &at, &tag)) return false;
            view.tags.insert(std::move(tag));
        }
        snapshot->sims.push_back(std::move(view));
    }
    return at == in.size();
}

// All of `bytes` to `fd`; false when a write fails.
bool WriteAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Loads `config` in a child process and brings back what both SIMs' queries answer from. The
// child reports its own failures (an unusable root or property file) on stderr.
bool Load(const GlobalOptions& config, Snapshot* snapshot) {
    int fds[2];
    if (pipe(fds) != 0) {
        ReportError(std::string("cannot make a pipe: ") + std::strerror(errno));
        return false;
    }
    base::ScopedDescriptor from_child(fds[0]);
    base::ScopedDescriptor to_parent(fds[1]);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        ReportError(std::string("cannot fork: ") + std::strerror(errno));
        return false;
    }
    if (child == 0) {
        from_child.reset();
        int status = 1;
        try {
            RecordedLoad load;
            if (load.Load(config)) status = WriteAll(to_parent.get(), Serialize(load)) ? 0 : 1;
        } catch (const std::exception& error) {
            ReportError(error.what());
        }
        std::fflush(stderr);
        _exit(status);
    }
    // The parent's copy closed, so that the read ends when the child's does.
    to_parent.reset();
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(from_child.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    from_child.reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    if (!Deserialize(bytes, snapshot)) {
        ReportError("a configuration could not be read back");
        return false;
    }
    return true;
}

struct Difference {
    int sim;
    std::string tag;
    const std::string* first;  // null when absent
    const std::string* second;
};

std::string TextAnswer(const std::string* value) {
    return value != nullptr ? JsonString(*value) : "absent";
}

Value Answer(const std::string* value) { return value != nullptr ? Value(*value) : Value(); }

// The files one side's load read, each loaded or failed: what its answers come from.
void AddFiles(const char* side, const Snapshot& snapshot, MemberReport* report) {
    Value loaded = Value::List();
    Value failed = Value::List();
    std::string text;
    for (const FileRead& read : snapshot.files) {
        if (read.failure.empty()) {
            loaded.Push(Value::Record().Field("file", read.file).Field("table", read.table));
            text += std::string(side) + ": loaded " + EscapeText(read.file) + " into the " +
                    read.table + "\n";
        } else {
            failed.Push(Value::Record()
                            .Field("file", read.file)
                            .Field("table", read.table)
                            .Field("error", read.failure));
            text += std::string(side) + ": failed " + EscapeText(read.failure) + "\n";
        }
    }
    report->Member(side, Value::Record().Field("loaded", loaded).Field("failed", failed), text);
}

}  // namespace

int RunDiff(const GlobalOptions& globals, const Words& words) {
    const CommandArguments arguments = ParseCommandArguments(
        "diff", words,
        {{"--root", true}, {"--props", true}, {"--prop", true, true}, {"--format", true}}, 0, 0);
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

    // Read here, before the loads fork: one "-" read once serves both configurations.
    if (!ReadPropertyFile(globals) || !ReadPropertyFile(second)) return 2;
    Snapshot first_snapshot;
    Snapshot second_snapshot;
    if (!Load(globals, &first_snapshot) || !Load(second, &second_snapshot)) return 2;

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
    AddFiles("first", first_snapshot, &report);
    AddFiles("second", second_snapshot, &report);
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
    report.ListMember("differences", std::move(items), text);
    const std::string out = report.Render(format);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A side whose tree could not be read gives no answer to compare.
    for (const Snapshot* side : {&first_snapshot, &second_snapshot}) {
        if (!side->unreadable) continue;
        ReportError(std::string("diff: a feature file of the ") +
                    (side == &first_snapshot ? "first" : "second") +
                    " configuration cannot be read (its \"failed\" line names it)");
        return 2;
    }
    return differences.empty() ? 0 : 1;
}

}  // namespace ovel::tools
