// The load's transient arena: blocks that keep their bytes and alignment however they are taken,
// grown and given back, mappings that go when their blocks or the arena go, a load that leaves no
// mapping behind, sessions that keep them across loads, and a child forked mid-build that
// releases what the build had mapped.
#include "base/transient_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/xml_reader.h"
#include "support/child_process.h"
#include "support/device_tree.h"
#include "support/instrumentation.h"

namespace {

using ovel::base::ArenaBinding;
using ovel::base::BoundArena;
using ovel::base::LoadSession;
using ovel::base::TransientArena;
using ovel::base::TransientArray;
using ovel::base::TransientBytesMapped;

struct Block {
    unsigned char* bytes;
    size_t size;
    unsigned char fill;
};

void Fill(const Block& block) {
    for (size_t i = 0; i < block.size; ++i)
        block.bytes[i] = static_cast<unsigned char>(block.fill + i);
}

bool Intact(const Block& block, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (block.bytes[i] != static_cast<unsigned char>(block.fill + i)) return false;
    }
    return true;
}

// Small and large blocks side by side, then each grown or shrunk across the size where blocks
// get a mapping of their own, then every other one freed: no block ever sees another's bytes.
TEST(TransientArena, BlocksKeepTheirBytesThroughGrowthAndFrees) {
    TransientArena arena;
    const size_t sizes[] = {0, 1, 15, 16, 17, 100, 4000, 16 << 10, 20000, 70000, 300000, 3};
    const size_t grown[] = {40, 2, 100000, 16, 30, 16 << 10, 5000, 17 << 10, 10, 80000, 1, 200};
    std::vector<Block> blocks;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto* bytes = static_cast<unsigned char*>(arena.Allocate(sizes[i]));
        ASSERT_NE(bytes, nullptr) << sizes[i];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % alignof(std::max_align_t), 0u);
        blocks.push_back({bytes, sizes[i], static_cast<unsigned char>(i * 37)});
        Fill(blocks.back());
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        Block& block = blocks[i];
        auto* moved = static_cast<unsigned char*>(arena.Reallocate(block.bytes, grown[i]));
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % alignof(std::max_align_t), 0u);
        block.bytes = moved;
        EXPECT_TRUE(Intact(block, std::min(block.size, grown[i])));
        block.size = grown[i];
        Fill(block);
    }
    for (size_t i = 0; i < blocks.size(); i += 2) arena.Free(blocks[i].bytes);
    for (size_t i = 1; i < blocks.size(); i += 2)
        EXPECT_TRUE(Intact(blocks[i], blocks[i].size)) << i;
    arena.Free(nullptr);
}

TEST(TransientArena, LargeBlocksAndTheLastSmallOneGiveTheirMemoryBack) {
    TransientArena arena;
    EXPECT_EQ(arena.MappedBytes(), 0u);
    void* small = arena.Allocate(100);
    const size_t with_small = arena.MappedBytes();
    void* large = arena.Allocate(1 << 20);
    const size_t with_large = arena.MappedBytes();
    EXPECT_GE(with_large, with_small + (1 << 20));
    // A freed large block's pages are kept for the next large block that fits, and only those.
    arena.Free(large);
    EXPECT_EQ(arena.MappedBytes(), with_large);
    void* fits = arena.Allocate(1 << 19);
    EXPECT_EQ(arena.MappedBytes(), with_large);
    void* second = arena.Allocate(1 << 19);
    EXPECT_GT(arena.MappedBytes(), with_large);
    arena.Free(fits);
    arena.Free(second);  // smaller than the one kept: unmapped
    EXPECT_EQ(arena.MappedBytes(), with_large);
    // Taking and giving back the last small block, again and again, maps nothing more.
    for (int i = 0; i < 10000; ++i) arena.Free(arena.Allocate(1000));
    EXPECT_EQ(arena.MappedBytes(), with_large);
    // A block that keeps growing at the end of its mapping grows where it is.
    void* growing = arena.Allocate(16);
    for (size_t size = 32; size <= 8192; size *= 2) {
        EXPECT_EQ(arena.Reallocate(growing, size), growing) << size;
    }
    arena.Free(growing);
    arena.Free(small);
}

TEST(TransientArena, ImpossibleSizesFailAndLeaveTheBlockAsItWas) {
    TransientArena arena;
    EXPECT_EQ(arena.Allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(arena.Allocate(SIZE_MAX / 2 + 1), nullptr);
    Block block{static_cast<unsigned char*>(arena.Allocate(64)), 64, 9};
    ASSERT_NE(block.bytes, nullptr);
    Fill(block);
    EXPECT_EQ(arena.Reallocate(block.bytes, SIZE_MAX - 8), nullptr);
    EXPECT_TRUE(Intact(block, block.size));

    TransientArray<uint64_t> array(&arena);
    EXPECT_FALSE(array.Reserve(SIZE_MAX / 4));
    EXPECT_TRUE(array.empty());
}

TEST(TransientArena, ArraysAppendTruncateAndRelease) {
    TransientArena arena;
    TransientArray<int> numbers(&arena);
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(numbers.PushBack(i));
    const int more[] = {-1, -2, -3};
    ASSERT_TRUE(numbers.Append(more, 3));
    ASSERT_EQ(numbers.size(), 100003u);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(numbers[i], i);
    EXPECT_EQ(numbers.back(), -3);
    numbers.Truncate(10);
    numbers.Truncate(20);  // never lengthens
    EXPECT_EQ(numbers.size(), 10u);
    numbers.Release();
    EXPECT_TRUE(numbers.empty());
    // The shared mapping of its first, small sizes stays until the arena goes, and the pages of
    // its last growth are kept for another large block: nothing of the growths before.
    EXPECT_LE(arena.MappedBytes(), (size_t{64} << 10) + 2 * 100003 * sizeof(int));
}

TEST(TransientArena, BindingsNestAndComeBack) {
    TransientArena outer_arena;
    TransientArena inner_arena;
    EXPECT_EQ(BoundArena(), nullptr);
    {
        const ArenaBinding outer(&outer_arena);
        ASSERT_TRUE(outer.bound());
        EXPECT_EQ(BoundArena(), &outer_arena);
        {
            const ArenaBinding inner(&inner_arena);
            EXPECT_EQ(BoundArena(), &inner_arena);
        }
        EXPECT_EQ(BoundArena(), &outer_arena);
    }
    EXPECT_EQ(BoundArena(), nullptr);
}

// A document that needs large buffers, plain and encoded, in `dir`.
void WriteLargeDocuments(ovel::testing::TempDir& dir) {
    std::string text = "<?xml version=\"1.0\"?>\n<R>\n";
    for (int i = 0; text.size() < 150000; ++i) {
        text += "<Key" + std::to_string(i) + ">" + std::to_string(i * 7) + "</Key" +
                std::to_string(i) + ">\n";
    }
    text += "</R>\n";
    dir.Write("plain.xml", text);
    dir.WriteEncoded("encoded.xml", text);
}

// A load leaves none of its mappings behind; loads in a session use the pages of the loads
// before them and leave them to the session, which unmaps them at its end.
TEST(TransientArena, ALoadLeavesNoMappingBehindAndASessionKeepsThemUntilItEnds) {
    ovel::testing::TempDir dir;
    WriteLargeDocuments(dir);
    const size_t before = TransientBytesMapped();
    for (const char* name : {"plain.xml", "encoded.xml"}) {
        SCOPED_TRACE(name);
        OvelFeatureTable table;
        ASSERT_TRUE(ovel::loader::ReadFeatureFile(dir.Join(name).c_str(), nullptr, &table).ok());
        EXPECT_EQ(TransientBytesMapped(), before);
        EXPECT_GT(table.size(), 1000u);
    }
    {
        LoadSession session;
        const LoadSession nested;  // does nothing: the outer one keeps
        EXPECT_EQ(nested.KeptBytes(), 0u);
        size_t kept = 0;
        for (int round = 0; round < 3; ++round) {
            for (const char* name : {"plain.xml", "encoded.xml"}) {
                SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
                OvelFeatureTable table;
                ASSERT_TRUE(
                    ovel::loader::ReadFeatureFile(dir.Join(name).c_str(), nullptr, &table).ok());
                EXPECT_GT(table.size(), 1000u);
                EXPECT_EQ(TransientBytesMapped(), before + session.KeptBytes());
                // Once both kinds of load have run, later loads map nothing more.
                if (round > 0) {
                    EXPECT_EQ(session.KeptBytes(), kept);
                }
                kept = session.KeptBytes();
            }
        }
        EXPECT_GT(kept, 0u);
    }
    EXPECT_EQ(TransientBytesMapped(), before);
}

// A stream that gives `content` up to `hold_at` bytes and then waits until released.
struct HeldStream {
    std::string content;
    size_t hold_at;
    size_t position = 0;
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
};

ssize_t HeldRead(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<HeldStream*>(cookie);
    if (stream->position == stream->hold_at) {
        stream->reached = true;
        while (!stream->released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const size_t end =
        stream->position < stream->hold_at ? stream->hold_at : stream->content.size();
    const size_t count = std::min(size, end - stream->position);
    std::memcpy(buffer, stream->content.data() + stream->position, count);
    stream->position += count;
    return static_cast<ssize_t>(count);
}

int HeldSeek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<HeldStream*>(cookie);
    if (whence != SEEK_SET || *offset != 0) return -1;
    stream->position = 0;
    return 0;
}

// A child forked while another thread of its parent is in the middle of a store build's load
// inherits that load's mappings, and those its session kept from the loads before; taking over
// the build, it unmaps them all. The parent's load goes on unharmed.
TEST(TransientArena, AChildForkedMidBuildReleasesTheBuildsLoadMemory) {
    // The child would report the parent's threads' memory as leaked when it exits.
    if (ovel::testing::UnderValgrind()) GTEST_SKIP() << "children of valgrind report leaks";
    ovel::testing::TempDir dir;
    WriteLargeDocuments(dir);
    std::string text = "<?xml version=\"1.0\"?>\n<R>\n";
    while (text.size() < 300000) text += "<K>v</K>\n";
    HeldStream held{text + "</R>\n", 200000};
    const size_t before = TransientBytesMapped();

    OvelFeatureTable first, second;
    ovel::loader::ReadResult first_result, result;
    std::thread builder([&] {
        LoadSession session(LoadSession::kStoreBuild);
        // An earlier load of the build, whose pages the session keeps.
        first_result =
            ovel::loader::ReadFeatureFile(dir.Join("plain.xml").c_str(), nullptr, &first);
        cookie_io_functions_t functions{};
        functions.read = HeldRead;
        functions.seek = HeldSeek;
        FILE* stream = fopencookie(&held, "r", functions);
        if (stream != nullptr) {
            result = ovel::loader::ReadFeatureStream(stream, &second);
            std::fclose(stream);
        }
        held.reached = true;  // whatever happened, the test goes on
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held.reached && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const size_t mid_load = TransientBytesMapped();
    const ovel::testing::ChildOutcome child = ovel::testing::RunInChild(30, [&] {
        if (TransientBytesMapped() != mid_load) return 2;
        LoadSession::ReleaseInherited();
        LoadSession::ReleaseInherited();  // once is all
        return TransientBytesMapped() == before ? 0 : 3;
    });
    held.released = true;
    builder.join();
    EXPECT_GT(mid_load, before + (size_t{256} << 10));
    EXPECT_TRUE(child.Succeeded()) << child.Describe();
    EXPECT_TRUE(first_result.ok()) << static_cast<int>(first_result.status);
    EXPECT_GT(first.size(), 1000u);
    EXPECT_TRUE(result.ok()) << static_cast<int>(result.status);
    EXPECT_EQ(second.size(), 2u);  // R, for the line end after its start tag, and K
    EXPECT_EQ(TransientBytesMapped(), before);
}

}  // namespace
