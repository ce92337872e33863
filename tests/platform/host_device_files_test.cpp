/*
 * Checks how device paths map onto the host's file system, with and without a root directory named
 * by OVEL_DEVICE_ROOT. The tests write real files into temporary directories, set the variable,
 * then ask the platform layer whether a path exists and what its file holds, so that testing and
 * opening must agree on where a path leads. The variable is shared by the whole process, which is
 * why the fixture clears it around each test.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/owners.h"
#include "platform/platform.h"
#include "support/device_tree.h"

namespace {

using ovel::platform::DevicePathExists;
using ovel::platform::OpenDeviceFile;
using ovel::testing::TempDir;

using ovel::base::ScopedDescriptor;

// The content of the device file at `path`, or "<absent>" when it cannot be opened.
std::string ReadDeviceFile(const char* path) {
    const ScopedDescriptor fd(OpenDeviceFile(path));
    if (!fd) return "<absent>";
    std::string content;
    char chunk[256];
    ssize_t got;
    // A file that opens but holds nothing gives "", which stays distinct from "<absent>".
    while ((got = read(fd.get(), chunk, sizeof(chunk))) > 0) {
        content.append(chunk, static_cast<size_t>(got));
    }
    return content;
}

// Each test starts and ends with no device root.
class DeviceFiles : public ::testing::Test {
  protected:
    // Clearing it before the test as well covers a value inherited from the shell that started the
    // tests.
    DeviceFiles() { unsetenv("OVEL_DEVICE_ROOT"); }
    ~DeviceFiles() override { unsetenv("OVEL_DEVICE_ROOT"); }
};

TEST_F(DeviceFiles, WithoutRootPathsAreTakenAsGiven) {
    TempDir host;
    host.Write("/file", "host");
    const std::string path = host.Join("/file");
    // The unset case has to come first: it relies on the fixture having cleared the variable, and
    // the second pass sets it to "". The cast gives both elements the type const char*, without
    // which the list's type could not be deduced.
    for (const char* root : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(root == nullptr ? "unset" : "empty");
        if (root != nullptr) setenv("OVEL_DEVICE_ROOT", root, 1);
        EXPECT_TRUE(DevicePathExists(path.c_str()));
        EXPECT_EQ(ReadDeviceFile(path.c_str()), "host");
        EXPECT_FALSE(DevicePathExists(host.Join("/missing").c_str()));
        EXPECT_EQ(ReadDeviceFile(host.Join("/missing").c_str()), "<absent>");
    }
}

TEST_F(DeviceFiles, PathsAreResolvedUnderTheRoot) {
    TempDir device;
    device.Write("/system/csc/feature.xml", "device");
    TempDir elsewhere;
    elsewhere.Write("/file", "host");
    // This file does exist on the host, so it would be found if its path were used as given. The
    // string also has to outlive the table below, which keeps only a pointer into it.
    const std::string host_path = elsewhere.Join("/file");
    const struct {
        const char* why;
        const char* path;
        bool exists;
        std::string content;
    } kCases[] = {
        {"absolute device path", "/system/csc/feature.xml", true, "device"},
        {"relative path joins with a slash", "system/csc/feature.xml", true, "device"},
        {"doubled slashes", "//system//csc/feature.xml", true, "device"},
        {"a directory exists, but does not open as a file", "/system/csc", true, "<absent>"},
        {"missing file", "/system/csc/other.xml", false, "<absent>"},
        {"a host path is not a device path", host_path.c_str(), false, "<absent>"},
        {"null", nullptr, false, "<absent>"},
        {"empty", "", false, "<absent>"},
    };
    // The root is tried with and without a trailing slash; the second form puts two slashes before
    // "/system", which the file system treats as one.
    for (const std::string& root : {device.path(), device.path() + "/"}) {
        setenv("OVEL_DEVICE_ROOT", root.c_str(), 1);
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.why) + " under " + root);
            EXPECT_EQ(DevicePathExists(c.path), c.exists);
            EXPECT_EQ(ReadDeviceFile(c.path), c.content);
        }
    }
}

// What the tool prints as the host path of a device path.
TEST_F(DeviceFiles, ResolvedPathIsTheRootThenThePath) {
    char resolved[PATH_MAX];
    // The test does not create this directory: the expected results are only text, the root
    // followed by the path.
    setenv("OVEL_DEVICE_ROOT", "/dev-root", 1);
    ASSERT_TRUE(ovel::platform::ResolveDevicePath("/system/csc", resolved));
    EXPECT_STREQ(resolved, "/dev-root/system/csc");
    ASSERT_TRUE(ovel::platform::ResolveDevicePath("system/csc", resolved));
    EXPECT_STREQ(resolved, "/dev-root/system/csc");
    EXPECT_FALSE(ovel::platform::ResolveDevicePath("", resolved));
    EXPECT_FALSE(ovel::platform::ResolveDevicePath(nullptr, resolved));
    unsetenv("OVEL_DEVICE_ROOT");
    // Without a root the path comes back unchanged, with no slash put in front.
    ASSERT_TRUE(ovel::platform::ResolveDevicePath("system/csc", resolved));
    EXPECT_STREQ(resolved, "system/csc");
}

TEST_F(DeviceFiles, RootIsReadAtEveryAccess) {
    TempDir first;
    TempDir second;
    first.Write("/system/csc/a.xml", "first");
    second.Write("/system/csc/a.xml", "second");
    second.Write("/system/csc/b.xml", "b");
    // a.xml is in both trees with different content and b.xml only in the second, so a root
    // remembered from the first access would fail both checks after the switch.
    setenv("OVEL_DEVICE_ROOT", first.path().c_str(), 1);
    EXPECT_EQ(ReadDeviceFile("/system/csc/a.xml"), "first");
    EXPECT_FALSE(DevicePathExists("/system/csc/b.xml"));
    setenv("OVEL_DEVICE_ROOT", second.path().c_str(), 1);
    EXPECT_EQ(ReadDeviceFile("/system/csc/a.xml"), "second");
    EXPECT_TRUE(DevicePathExists("/system/csc/b.xml"));
}

TEST_F(DeviceFiles, JoinedPathTooLongIsAbsentNotCut) {
    // A device path whose joined form is the longest a path can be, naming a real file.
    TempDir device;
    // PATH_MAX counts the terminating null, so the longest path has one character less.
    const size_t longest = PATH_MAX - 1;
    const size_t remaining = longest - device.path().size();
    // The length is made up of many directories because common file systems limit a single name to
    // 255 bytes. Each segment takes 201 bytes with its slash.
    const std::string segment = "/" + std::string(200, 'd');
    std::string path;
    while (remaining - path.size() > segment.size() + 1) path += segment;
    // The loop stops with 2 to 202 bytes left, enough for a slash and at least one letter. With
    // 4075 bytes remaining, 20 segments take 4020, and the last 55 are a slash and 54 letters.
    path += "/" + std::string(remaining - path.size() - 1, 'f');
    ASSERT_EQ(device.path().size() + path.size(), longest);
    std::filesystem::create_directories(std::filesystem::path(device.Join(path)).parent_path());
    std::ofstream(device.Join(path)) << "long";

    setenv("OVEL_DEVICE_ROOT", device.path().c_str(), 1);
    EXPECT_TRUE(DevicePathExists(path.c_str()));
    EXPECT_EQ(ReadDeviceFile(path.c_str()), "long");
    // One more byte does not fit; cut back to fit, it would name the file above.
    const std::string too_long = path + "x";
    // The last name has at most 202 letters even with the extra one, so it is the length of the
    // whole path that is too great, not that of the name.
    EXPECT_FALSE(DevicePathExists(too_long.c_str()));
    EXPECT_EQ(ReadDeviceFile(too_long.c_str()), "<absent>");
}

}  // namespace
