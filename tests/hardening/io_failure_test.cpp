// I/O failure: a read error part-way through a file, a file that vanishes between its existence
// test and its load, a directory or a socket where a file is expected, a file without read
// permission. Each load falls back as the load order says, and where the load order empties the
// slot-1 table, nothing of the failed file remains.
//
// access() is replaced in this test binary so that a test can make a file vanish right after the
// library found it, and the library's reads of a file can be made to fail part-way
// (support/file_reads.h). Both forward to the C library unless a test set a hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/xml_reader.h"
#include "support/device_tree.h"
#include "support/file_reads.h"
#include "support/memory_stream.h"

namespace {

// Set by one test at a time; an empty path means "forward unchanged".
std::string vanish_path;  // removed right after access() found it

// A stream over `content` that serves at most 512 bytes per read and fails with EIO once a read
// would go past `fail_after`.
FILE* OpenFailingStream(std::string content, size_t fail_after) {
    return ovel::testing::OpenMemoryStream(std::move(content), 512, fail_after);
}

// From now, the library's reads of the file at `path` fail with EIO once they start past its
// first chunk.
void FailReadsAfterTheFirstChunk(const std::string& path) {
    ovel::testing::WatchReads(path, [](const ovel::testing::FileRead& read) {
        return read.offset >= static_cast<off_t>(ovel::loader::kReadChunkSize) ? EIO : 0;
    });
}

}  // namespace

extern "C" int access(const char* path, int mode) noexcept {
    const int result = static_cast<int>(syscall(SYS_faccessat, AT_FDCWD, path, mode));
    if (result == 0 && !vanish_path.empty() && vanish_path == path) {
        unlink(path);
        vanish_path.clear();
    }
    return result;
}

namespace {

using ovel::testing::DeviceTree;

// Plain documents longer than two of the reader's 1024-byte chunks: "First" lies in the first
// chunk, "Late" past the second, so a read error at byte 1500 keeps the one and loses the other.
// A file is read in blocks of more than a chunk, so the library's loads are given a gap longer
// than any block: a failure past the first block loses "Late" too.
std::string LongDocument(const std::string& first, const std::string& late, size_t gap = 2200) {
    return "<?xml version=\"1.0\"?>\n<F>\n" + first + "\n<!--" + std::string(gap, '.') + "-->\n" +
           late + "\n</F>\n";
}
constexpr size_t kLongGap = 64 << 10;

const size_t kFailAfter = 1500;

class IoFailure : public ::testing::Test {
  protected:
    void SetUp() override { ovel::testing::ResetProcessState(); }
    void TearDown() override {
        vanish_path.clear();
        ovel::testing::StopWatchingReads();
        ovel::testing::ResetProcessState();
    }

    // The last-resort pair, each with an entry of its own.
    void WriteLastResort() {
        device_.Write("/system/csc/feature.xml",
                      "<?xml version=\"1.0\"?><F><Resort>1</Resort></F>");
        device_.Write("/system/csc/others.xml", "<?xml version=\"1.0\"?><F><Others>1</Others></F>");
    }

    const OvelFeatureTable& Slot1() { return OvelNativeFeature::getInstance()->slot1Table; }
    const OvelFeatureTable& Slot2() { return OvelNativeFeature::getInstance()->slot2Table; }

    DeviceTree device_;
};

TEST_F(IoFailure, ReadErrorKeepsTheChunksParsedBefore) {
    OvelFeatureTable table;
    FILE* file = OpenFailingStream(LongDocument("<First>1</First>", "<Late>2</Late>"), kFailAfter);
    ASSERT_NE(file, nullptr);
    const ovel::loader::ReadResult result = ovel::loader::ReadFeatureStream(file, &table);
    std::fclose(file);
    EXPECT_EQ(result.status, ovel::loader::ReadStatus::kReadError);
    EXPECT_FALSE(result.encoded);
    EXPECT_EQ(table, (OvelFeatureTable{{"F", "\n"}, {"First", "1"}}));
}

TEST_F(IoFailure, ReadErrorAtTheFirstByteLoadsNothing) {
    // Nothing readable: the first-line check finds no "<?xml" and the encoded path fails too.
    OvelFeatureTable table;
    FILE* file = OpenFailingStream(LongDocument("<First>1</First>", ""), 0);
    ASSERT_NE(file, nullptr);
    const ovel::loader::ReadResult result = ovel::loader::ReadFeatureStream(file, &table);
    std::fclose(file);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(table.empty());
}

TEST_F(IoFailure, BaseFileReadErrorLeavesOnlyTheLastResort) {
    WriteLastResort();
    device_.Write("/system/csc/cscfeature.xml",
                  LongDocument("<First>1</First>", "<Late>2</Late>", kLongGap));
    FailReadsAfterTheFirstChunk(device_.Join("/system/csc/cscfeature.xml"));
    // The failed base file's "First" was stored, then the table was emptied for the last resort.
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Resort", "1"}}));
}

TEST_F(IoFailure, NetworkFileReadErrorKeepsWhatItAdded) {
    WriteLastResort();
    device_.Write("/system/csc/cscfeature.xml", "<?xml version=\"1.0\"?><F><Base>1</Base></F>");
    device_.Write("/system/csc/cscfeature_network.xml",
                  LongDocument("<First>1</First>", "<Late>2</Late>", kLongGap));
    FailReadsAfterTheFirstChunk(device_.Join("/system/csc/cscfeature_network.xml"));
    // A failing network file ends the load; nothing empties the table after it.
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Base", "1"}, {"F", "\n"}, {"First", "1"}}));
}

TEST_F(IoFailure, BaseFileVanishingAfterItsTestLeavesOnlyTheLastResort) {
    WriteLastResort();
    device_.Write("/system/csc/cscfeature.xml", "<?xml version=\"1.0\"?><F><Base>1</Base></F>");
    vanish_path = device_.Join("/system/csc/cscfeature.xml");
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Resort", "1"}}));
    EXPECT_TRUE(vanish_path.empty()) << "the base file was never tested";
}

TEST_F(IoFailure, OmcNetworkFileVanishingAfterItsTestEndsTheLoad) {
    device_.Write("/system/omc/SW_Configuration.xml", "");
    ovel::testing::SetProperty("mdc.omc_root", "/omc");
    ovel::testing::SetProperty("ro.csc.sales_code", "XAA");
    ovel::testing::SetProperty("ro.csc.omcnw_code", "NET");
    ovel::testing::SetProperty("ro.csc.omcnw_code2", "NET");
    device_.Write("/omc/XAA/cscfeature.xml", "<?xml version=\"1.0\"?><F><Base>1</Base></F>");
    device_.Write("/omc/NET/cscfeature_network.xml",
                  "<?xml version=\"1.0\"?><F><Network>1</Network></F>");
    // The network directory is chosen by this test; the load itself then finds nothing.
    vanish_path = device_.Join("/omc/NET/cscfeature_network.xml");
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Base", "1"}}));
    EXPECT_TRUE(Slot2().empty());
}

TEST_F(IoFailure, DirectoryInPlaceOfTheBaseFileLeavesOnlyTheLastResort) {
    WriteLastResort();
    device_.MakeDirectory("/system/csc/cscfeature.xml");
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Resort", "1"}}));
}

TEST_F(IoFailure, DirectoryCannotBeOpenedSoTheLastResortFallbackIsTried) {
    // A directory opens for reading on Linux, but it is no file: the host platform takes it as
    // a path that cannot be opened, which is what leads to the fallback.
    WriteLastResort();
    device_.Remove("/system/csc/feature.xml");
    device_.MakeDirectory("/system/csc/feature.xml");
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Others", "1"}}));
}

TEST_F(IoFailure, DirectoryIsNoEncodedFile) {
    // Seeking to the end of a directory gives a bogus position (LLONG_MAX on ext4): it is no
    // size, and no buffer of it may be asked for.
    device_.MakeDirectory("/dir");
    FILE* directory = std::fopen(device_.Join("/dir").c_str(), "r");
    ASSERT_NE(directory, nullptr);
    std::vector<char> text(OVEL_DECODED_TEXT_SIZE);
    EXPECT_EQ(getUnzipData(directory, text.data()), 0);
    std::fclose(directory);

    // Through the device platform, a directory is not even opened.
    OvelFeatureTable table;
    const ovel::loader::ReadResult result = ovel::loader::ReadFeatureFile("/dir", nullptr, &table);
    EXPECT_EQ(result.status, ovel::loader::ReadStatus::kNotOpened);
    EXPECT_TRUE(table.empty());
}

// A Unix socket bound at `path`: it exists, yet no one can open it as a file, root included.
class BoundSocket {
  public:
    explicit BoundSocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST_F(IoFailure, UnopenableLastResortPrimaryFallsBack) {
    WriteLastResort();
    device_.Remove("/system/csc/feature.xml");
    BoundSocket socket(device_.Join("/system/csc/feature.xml"));
    if (!socket.bound()) GTEST_SKIP() << "cannot bind a Unix socket here";
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Others", "1"}}));
}

TEST_F(IoFailure, UnopenableBaseFileLeavesOnlyTheLastResort) {
    WriteLastResort();
    BoundSocket socket(device_.Join("/system/csc/cscfeature.xml"));
    if (!socket.bound()) GTEST_SKIP() << "cannot bind a Unix socket here";
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Resort", "1"}}));
}

TEST_F(IoFailure, UnreadableBaseFileLeavesOnlyTheLastResort) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    WriteLastResort();
    device_.Write("/system/csc/cscfeature.xml", "<?xml version=\"1.0\"?><F><Base>1</Base></F>");
    ASSERT_EQ(chmod(device_.Join("/system/csc/cscfeature.xml").c_str(), 0), 0);
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Resort", "1"}}));
}

TEST_F(IoFailure, UnreadableLastResortPrimaryFallsBack) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    WriteLastResort();
    ASSERT_EQ(chmod(device_.Join("/system/csc/feature.xml").c_str(), 0), 0);
    EXPECT_EQ(Slot1(), (OvelFeatureTable{{"Others", "1"}}));
}

}  // namespace
