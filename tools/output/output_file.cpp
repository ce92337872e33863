#include "output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ovel::tools {
namespace {

// The umask, which mkstemp() ignores (it creates files for the owner alone).
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The descriptor that names such as /dev/stdout stand for, or -1. Opening them anew would give
// a fresh file offset (or, for a regular file, lead to replacing it): the tool's own descriptor
// is what the user redirected.
int NamedDescriptor(const std::string& path) {
    if (path == "-" || path == "/dev/stdout") return STDOUT_FILENO;
    if (path == "/dev/stderr") return STDERR_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
        const std::string number = path.substr(length);
        if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
        if (number.size() > 9) return -1;
        return std::atoi(number.c_str());
    }
    return -1;
}

bool WriteToDescriptor(int fd, std::string_view bytes, std::string* error) {
    if (!WriteAll(fd, bytes)) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

// Opens an existing FIFO or character device and writes to it as it is: no temporary file, no
// truncation, no rename.
bool WriteStraightThrough(const std::string& path, std::string_view bytes, std::string* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) *error = std::strerror(saved_errno);
    return ok;
}

// Writes a temporary file beside `path` and renames it over `path`. `mode` is given to the
// file: the existing file's permission bits, or the default of a new file.
bool ReplaceAtomically(const std::string& path, mode_t mode, std::string_view bytes,
                       std::string* error) {
    // The temporary file must lie in the same directory: rename() cannot cross file systems.
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
        *error = "not a file name";
        return false;
    }
    const std::string pattern =
        (slash == std::string::npos ? "" : directory) + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = std::string("cannot create a temporary file in ") + directory + ": " +
                 std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok && rename(name.data(), path.c_str()) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        unlink(name.data());
        *error = std::strerror(saved_errno);
    }
    return ok;
}

// The inputs no OUT may replace: device and inode, and what each is.
std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>>& ProtectedInputs() {
    static std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>> inputs;
    return inputs;
}

// Why the regular file `status` (at `path`) must not be replaced, or "".
std::string RefusedRegularFile(const std::string& path, const struct stat& status) {
    for (const auto& [id, what] : ProtectedInputs()) {
        if (id.first == status.st_dev && id.second == status.st_ino) {
            return "is " + what + "; not written";
        }
    }
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
}

}  // namespace

void ProtectInput(const std::string& path, const std::string& what) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        ProtectedInputs().push_back({{status.st_dev, status.st_ino}, what});
    }
}

bool WriteOutput(const std::string& path, std::string_view bytes, std::string* error) {
    if (path.empty()) {
        *error = "not a file name";
        return false;
    }
    const int named = NamedDescriptor(path);
    if (named >= 0) return WriteToDescriptor(named, bytes, error);

    struct stat link_status;
    if (lstat(path.c_str(), &link_status) != 0) {
        if (errno != ENOENT) {
            *error = std::strerror(errno);
            return false;
        }
        return ReplaceAtomically(path, 0666 & ~CurrentUmask(), bytes, error);
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        // Creating the file a dangling symlink names would put it wherever the link points.
        *error = errno == ENOENT ? "a symbolic link to nothing; not written" : std::strerror(errno);
        return false;
    }
    if (S_ISREG(status.st_mode)) {
        const std::string refused = RefusedRegularFile(path, status);
        if (!refused.empty()) {
            *error = refused;
            return false;
        }
        if (!S_ISLNK(link_status.st_mode)) {
            return ReplaceAtomically(path, status.st_mode & 07777, bytes, error);
        }
        // Renaming over the link would replace the link itself: replace the file it points to.
        char target[PATH_MAX];
        if (realpath(path.c_str(), target) == nullptr) {
            *error = std::strerror(errno);
            return false;
        }
        return ReplaceAtomically(target, status.st_mode & 07777, bytes, error);
    }
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        return WriteStraightThrough(path, bytes, error);
    }
    *error = S_ISDIR(status.st_mode) ? "is a directory"
                                     : "not a regular file, a pipe or a character device; not "
                                       "written";
    return false;
}

}  // namespace ovel::tools
