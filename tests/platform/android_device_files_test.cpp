// The device platform layer's paths: tested and opened as they are, on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using ovel::platform::DevicePathExists;
using ovel::platform::OpenDeviceFile;

using ovel::base::ScopedDescriptor;

// A temporary directory, removed with everything in it when the test ends.
class DeviceFiles : public ::testing::Test {
  protected:
    // mkdtemp() replaces the X's in place, so the pattern has to be a writable string, and the
    // same string then holds the directory's real name. ADD_FAILURE is used because the fatal
    // ASSERT macros return from the function, which a constructor does not allow.
    DeviceFiles() {
        std::string pattern = (fs::temp_directory_path() / "ovel-device-files-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        dir_ = pattern;
    }
    ~DeviceFiles() override {
        std::error_code ignored;
        // The overload taking an error code reports failure without throwing, which matters in a
        // destructor.
        fs::remove_all(dir_, ignored);
        // The environment belongs to the process, so a root set by one test would otherwise still
        // be set in the next.
        unsetenv("OVEL_DEVICE_ROOT");
    }

    std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
    void Write(const std::string& relative, const std::string& content) const {
        // A stream does not create missing directories, so the parents are made first. For a file
        // directly in `dir_` the parent already exists and nothing happens.
        fs::create_directories(fs::path(Path(relative)).parent_path());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(Path(relative), std::ios::binary) << content;
    }

    std::string dir_;
};

// The content of the device file at `path`, or "<cannot open>".
std::string ReadDeviceFile(const char* path) {
    const ScopedDescriptor fd(OpenDeviceFile(path));
    if (!fd) return "<cannot open>";
    std::string content;
    char chunk[256];
    ssize_t got;
    // Ends at 0, the end of the file, or at -1, an error. A directory that did open would fail
    // here and give "", which differs from "<cannot open>", so the cases below can tell the two
    // apart.
    while ((got = read(fd.get(), chunk, sizeof(chunk))) > 0) {
        content.append(chunk, static_cast<size_t>(got));
    }
    return content;
}

TEST_F(DeviceFiles, PathsAreTestedAndOpenedAsTheyAre) {
    Write("system/csc/feature.xml", "feature");
    Write("empty.xml", "");
    fs::create_symlink(Path("system/csc/feature.xml"), Path("link-to-file"));
    fs::create_symlink(Path("system/csc"), Path("link-to-directory"));
    // A link stores its target as text, so one to a missing file can be created; following it is
    // what fails.
    fs::create_symlink(Path("missing"), Path("dangling"));
    const std::string file = Path("system/csc/feature.xml");
    // Existence and content are expected separately because they differ for directories, which
    // exist and yet must not open.
    const struct {
        const char* why;
        std::string path;
        bool exists;
        std::string content;
    } kCases[] = {
        {"a file", file, true, "feature"},
        {"doubled slashes", Path("system//csc//feature.xml"), true, "feature"},
        {"an empty file opens", Path("empty.xml"), true, ""},
        {"missing", Path("system/csc/other.xml"), false, "<cannot open>"},
        {"a directory exists but cannot be opened, so a fallback is tried", Path("system/csc"),
         true, "<cannot open>"},
        {"a symlink to a file", Path("link-to-file"), true, "feature"},
        {"a symlink to a directory", Path("link-to-directory"), true, "<cannot open>"},
        {"a dangling symlink", Path("dangling"), false, "<cannot open>"},
        {"a file taken for a directory", file + "/", false, "<cannot open>"},
        {"empty", "", false, "<cannot open>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(DevicePathExists(c.path.c_str()), c.exists);
        EXPECT_EQ(ReadDeviceFile(c.path.c_str()), c.content);
    }
    // Null is checked apart from the table, whose paths are std::string and cannot hold it.
    EXPECT_FALSE(DevicePathExists(nullptr));
    EXPECT_FALSE(OpenDeviceFile(nullptr));
}

TEST_F(DeviceFiles, ResolvedPathIsThePathItself) {
    setenv("OVEL_DEVICE_ROOT", dir_.c_str(), 1);
    char resolved[PATH_MAX];
    ASSERT_TRUE(ovel::platform::ResolveDevicePath("/system/csc", resolved));
    EXPECT_STREQ(resolved, "/system/csc");
    EXPECT_FALSE(ovel::platform::ResolveDevicePath("", resolved));
    EXPECT_FALSE(ovel::platform::ResolveDevicePath(nullptr, resolved));
    // PATH_MAX characters and the terminator need PATH_MAX + 1 bytes, one more than `resolved`
    // has.
    const std::string too_long(PATH_MAX, 'x');
    EXPECT_FALSE(ovel::platform::ResolveDevicePath(too_long.c_str(), resolved));
}

TEST_F(DeviceFiles, NoDeviceRootIsApplied) {
    // A tree under OVEL_DEVICE_ROOT, as the host layer would resolve into, must stay unseen; the
    // device's own paths are used as they are.
    Write("ovel-no-such-top-directory/feature.xml", "under the root");
    // With the root put in front, this file's full path would become `dir_` + `dir_` +
    // "/real.xml", which does not exist, so finding it below shows that the root was left out.
    Write("real.xml", "real");
    setenv("OVEL_DEVICE_ROOT", dir_.c_str(), 1);
    EXPECT_FALSE(DevicePathExists("/ovel-no-such-top-directory/feature.xml"));
    EXPECT_EQ(ReadDeviceFile("/ovel-no-such-top-directory/feature.xml"), "<cannot open>");
    EXPECT_TRUE(DevicePathExists(Path("real.xml").c_str()));
    EXPECT_EQ(ReadDeviceFile(Path("real.xml").c_str()), "real");
}

TEST_F(DeviceFiles, TheDeviceStateIsTheSystemsNotTheProcesss) {
    // What makes the tool refuse --root, --props and --prop on a device.
    EXPECT_FALSE(ovel::platform::ProcessOwnsDeviceState());
}

TEST_F(DeviceFiles, RelativePathsAreTheWorkingDirectorysAsForAccessAndFopen) {
    Write("relative/feature.xml", "relative");
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The results are kept in variables and checked only after the old directory is restored. The
    // working directory is shared by the process, and this one is removed when the test ends.
    const bool exists = DevicePathExists("relative/feature.xml");
    const std::string content = ReadDeviceFile("relative/feature.xml");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(content, "relative");
}

TEST_F(DeviceFiles, OpenedFilesCloseOnExec) {
    Write("feature.xml", "feature");
    const ScopedDescriptor fd(OpenDeviceFile(Path("feature.xml").c_str()));
    ASSERT_TRUE(fd);
    const int flags = fcntl(fd.get(), F_GETFD);
    // -1 has every bit set, so without this check a failed fcntl() would pass the FD_CLOEXEC test.
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC) << "a child of the calling process would inherit it";
}

TEST_F(DeviceFiles, AFileOver2GiBOpensOnEveryTarget) {
    // 3 << 30 is 3221225472, above the 2147483647 that a signed 32-bit integer holds, hence the
    // 64-bit operand.
    const uint64_t kSize = uint64_t{3} << 30;
    Write("large", "");
    // Extending a file with truncate() writes no data, so the 3 GiB take almost no space where
    // sparse files are supported.
    if (truncate(Path("large").c_str(), static_cast<off_t>(kSize)) != 0) {
        GTEST_SKIP() << "no room for a sparse 3 GiB file";
    }
    EXPECT_TRUE(DevicePathExists(Path("large").c_str()));
    // With a 32-bit off_t, a plain open() refuses a file of this size with EOVERFLOW, although the
    // file is there.
    const ScopedDescriptor fd(OpenDeviceFile(Path("large").c_str()));
    ASSERT_TRUE(fd) << "a present file taken for an absent one";
    struct stat status;
    ASSERT_EQ(fstat(fd.get(), &status), 0);
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), kSize);
}

}  // namespace
