// The load's transient arena: blocks that keep their bytes and alignment however they are taken,
// grown and given back, mappings that go when their blocks or the arena go, and a load that
// leaves no mapping behind.
#include "base/transient_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "OvelNativeFeature.h"
#include "loader/xml_reader.h"
#include "support/device_tree.h"

namespace {

using ovel::base::ArenaBinding;
using ovel::base::BoundArena;
using ovel::base::TransientArena;
using ovel::base::TransientArray;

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

// Mappings of this process, one line each in /proc/self/maps.
size_t MappingCount() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 0;
    size_t lines = 0;
    for (int c; (c = std::fgetc(maps)) != EOF;) lines += c == '\n';
    std::fclose(maps);
    return lines;
}

// A load of a document that needs large buffers (a plain one read whole, and an encoded one)
// leaves none of its mappings behind.
TEST(TransientArena, ALoadLeavesNoMappingBehind) {
    ovel::testing::TempDir dir;
    std::string text = "<?xml version=\"1.0\"?>\n<R>\n";
    for (int i = 0; text.size() < 150000; ++i) {
        text += "<Key" + std::to_string(i) + ">" + std::to_string(i * 7) + "</Key" +
                std::to_string(i) + ">\n";
    }
    text += "</R>\n";
    dir.Write("plain.xml", text);
    dir.WriteEncoded("encoded.xml", text);
    for (const char* name : {"plain.xml", "encoded.xml"}) {
        SCOPED_TRACE(name);
        OvelFeatureTable table;
        const size_t before = MappingCount();
        ASSERT_GT(before, 0u);
        ASSERT_TRUE(ovel::loader::ReadFeatureFile(dir.Join(name).c_str(), nullptr, &table).ok());
        EXPECT_EQ(MappingCount(), before);
        EXPECT_GT(table.size(), 1000u);
    }
}

}  // namespace
