/*
 * Explains a finished load by going through its LoadRecord and probing the host file system again
 * for the reasons behind absent or unopened files. Absent markers come first, then the events in
 * order, and a Collector keeps one copy of each trouble. Parse and decode failures need no probe,
 * since the recorded ReadResult already describes them. Because the probes run after the load,
 * they show the files as they are now.
 */
#include "device/load_trouble.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/owners.h"
#include "device/read_report.h"
#include "loader/config_markers.h"
#include "output/error_message.h"
#include "platform/platform.h"

namespace ovel::tools {
namespace {

// Why the host file `host` cannot be opened for reading, as open(2) says.
std::string OpenTrouble(const std::string& host) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once instead of hanging.
    const base::ScopedDescriptor fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::strerror(errno);
    return "cannot be read as a feature file (a directory, or not a regular file)";
}

class Collector {
  public:
    void Add(LoadTrouble trouble) {
        // Two troubles are the same when their described lines are equal, so a path tested twice
        // in one load is named once, at its first place.
        if (seen_.insert(trouble.Describe()).second) troubles_.push_back(std::move(trouble));
    }
    void Path(const std::optional<std::string>& path) {
        if (!path) return;
        const std::string trouble = PathTestTrouble(*path);
        if (!trouble.empty()) Add({HostPath(*path), 0, 0, trouble, false});
    }
    std::vector<LoadTrouble> Take() { return std::move(troubles_); }

  private:
    std::set<std::string> seen_;
    std::vector<LoadTrouble> troubles_;
};

}  // namespace

std::string LoadTrouble::Describe() const {
    std::string place = file;
    if (line != 0) place += ":" + std::to_string(line) + ":" + std::to_string(column);
    return place + ": " + message;
}

std::string PathTestTrouble(const std::string& path) {
    const std::string host = HostPath(path);
    // ENOENT is an ordinary absence and no trouble. errno is looked at only after access() has
    // failed, as a success does not reset it.
    if (access(host.c_str(), F_OK) == 0 || errno == ENOENT) return "";
    return std::strerror(errno);
}

std::string NotOpenedTrouble(const std::string& path) {
    const std::string trouble = PathTestTrouble(path);
    if (!trouble.empty()) return trouble;
    // The test did not fail oddly, so the path is either there, and open() is asked for the
    // reason, or plainly absent.
    if (platform::DevicePathExists(path.c_str())) return OpenTrouble(HostPath(path));
    return "";
}

std::vector<LoadTrouble> FindLoadTrouble(const LoadRecord& record) {
    Collector troubles;
    for (size_t i = 0; i < loader::kConfigMarkerCount; ++i) {
        // Only markers recorded as absent are probed, because a failed test looks like absence to
        // the load.
        if (!record.markers.Has(i)) troubles.Path(std::string(loader::kConfigMarkers[i].path));
    }
    for (const LoadEvent& event : record.events) {
        switch (event.kind) {
            case LoadEvent::Kind::kTested:
                if (!event.exists) troubles.Path(event.path);
                break;
            case LoadEvent::Kind::kAbsent:
                // A path too long for its buffer is an empty optional here, so Path() passes over
                // it.
                troubles.Path(event.path);
                break;
            case LoadEvent::Kind::kRead: {
                const loader::ReadResult& result = event.result;
                if (result.ok()) break;
                if (result.status == loader::ReadStatus::kNotOpened) {
                    // In a last resort pair each path can have its own reason, so both are asked.
                    for (const auto& path : {event.path, event.fallback}) {
                        if (!path) continue;
                        const std::string trouble = NotOpenedTrouble(*path);
                        if (!trouble.empty()) troubles.Add({HostPath(*path), 0, 0, trouble});
                    }
                    break;
                }
                // When the fallback of a pair was opened, event.path still names the primary, so
                // the opened path goes first.
                const std::string file = HostPath(event.opened.value_or(event.path.whole()));
                if (result.status == loader::ReadStatus::kXmlError) {
                    troubles.Add(
                        {file, result.line, XmlErrorColumn(result),
                         XmlErrorMessage(result) + (result.encoded ? " (in the decoded text)" : ""),
                         true});
                } else {
                    // "FILE: reason", the reason alone.
                    troubles.Add({file, 0, 0, DescribeReadFailure("", result).substr(2),
                                  result.status == loader::ReadStatus::kDecodeFailed});
                }
                break;
            }
            case LoadEvent::Kind::kEmptied:
                break;
        }
    }
    return troubles.Take();
}

void ReportLoadTrouble(const std::string& command, const std::vector<LoadTrouble>& troubles) {
    for (const LoadTrouble& trouble : troubles) ReportError(command + ": " + trouble.Describe());
}

}  // namespace ovel::tools
