/*
 * Replaces a file in one step, so that a reader finds either the old contents or the new. The
 * bytes go to a temporary file that gets its final mode and is flushed to disk before rename()
 * moves it over the target. Each step runs only while the earlier ones have succeeded.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ovel::tools {
namespace {

// The umask, which mkstemp() ignores (it creates files for the owner alone).
mode_t CurrentUmask() {
    // umask() can be read only by setting it, so it is set and at once put back.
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
        // write() may take fewer bytes than asked, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    // The temporary file must lie in the same directory: rename() cannot cross file systems.
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        *error = "not a file name";
        return false;
    }
    std::string pattern = (slash == std::string::npos ? "" : directory) + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = std::string("cannot create a temporary file in ") + directory + ": " +
                 std::strerror(errno);
        return false;
    }
    bool ok = fchmod(fd, 0666 & ~CurrentUmask()) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
    // Kept now because close() and unlink() may overwrite errno before the message is made.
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

}  // namespace ovel::tools
