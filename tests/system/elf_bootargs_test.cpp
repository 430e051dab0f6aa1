// The boot argument block below the lowest allocated section: its layout for names of any
// length and alignment, the word split, and the refusal to write when it does not fit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_machine.h"

namespace {

using ElfBootArgs = ElfMachine;

std::vector<uint8_t> ramSnapshot(uint32_t from, uint32_t to)
{
    return std::vector<uint8_t>(memRam + from, memRam + to);
}

} // namespace

TEST_F(ElfBootArgs, BlockLayoutAndWords)
{
    struct Case {
        const char* path;
        const char* args;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        { "host/run.elf", "a b", { "run.elf", "a", "b" } },
        // Seven bytes of name: the entries start from name rounded down, and a0 is the flag
        // dword actually written.
        { "dir\\ab.elf", "x", { "ab.elf", "x" } },
        { "c:\\games/sub\\odd.elf", "", { "odd.elf" } },
        { "plain", "one  two ", { "plain", "one", "two" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::memset(memRam, 0xee, 0x200000);
        elfLowestAllocAddr = 0x00100000;
        std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", c.args);
        const uint32_t a0 = elfSetBootArgs(c.path);
        ASSERT_NE(a0, 0u);
        const uint32_t block = 0x00100000 - 256;
        const uint32_t name = block - uint32_t(c.argv[0].size() + 1);
        EXPECT_EQ(elfLowestAllocAddr, name);
        EXPECT_EQ(a0, (name & ~3u) - 8 - 4 * uint32_t(c.argv.size()));
        EXPECT_EQ(ram32(a0), 1u);
        ASSERT_EQ(ram32(a0 + 4), c.argv.size());
        for (size_t i = 0; i < c.argv.size(); ++i)
            EXPECT_EQ(ramText(ram32(a0 + 8 + 4 * uint32_t(i))), c.argv[i]) << i;
        EXPECT_EQ(ram32(a0 + 8), name);
        // The arguments text's unused tail is cleared up to the block's end.
        EXPECT_EQ(memRam[block + 255], 0);
        EXPECT_EQ(memRam[block + 256], 0xee);
    }
}

TEST_F(ElfBootArgs, NothingIsWrittenWithoutRoom)
{
    struct Case {
        const char* what;
        uint32_t lowest;
        std::string path;
        const char* args;
    };
    const std::vector<Case> cases = {
        { "no allocated section", 0xffffffff, "run.elf", "a" },
        { "lowest at 264", 264, "run.elf", "a" },
        { "name longer than the room below the block", 300, std::string(50, 'n'), "a" },
        { "name fits, argv does not", 280, "r", "a b c d e" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(memRam, 0xee, 0x1000);
        const std::vector<uint8_t> before = ramSnapshot(0, 0x1000);
        elfLowestAllocAddr = c.lowest;
        std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", c.args);
        EXPECT_EQ(elfSetBootArgs(c.path.c_str()), 0u);
        EXPECT_EQ(elfLowestAllocAddr, c.lowest);
        EXPECT_TRUE(ramSnapshot(0, 0x1000) == before) << "RAM changed";
    }

    // Room for three entries, argc and the flag below "r" at 26: the flag lands at 4.
    elfLowestAllocAddr = 284;
    std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", "a b");
    EXPECT_EQ(elfSetBootArgs("r"), 4u);
    EXPECT_EQ(ram32(8), 3u);
}

// The room's edges: argv that just fits below the name puts the flag at address 0 (a0 is 0
// then, but the block is written); one byte less of room writes nothing. Without a name or
// arguments the lowest address that leaves room is 265.
TEST_F(ElfBootArgs, RoomBoundariesToTheByte)
{
    struct Case {
        uint32_t lowest;
        const char* path;
        const char* args;
        bool written;
        uint32_t name; // elfLowestAllocAddr after a write
    };
    const Case cases[] = {
        { 280, "r", "a b", true, 22 },  // entries at 20 = 8 + 4 * 3
        { 277, "r", "a b", false, 0 },  // entries at 16
        { 265, "dir/", "", true, 8 },   // entries at 8 = 8 + 4 * 0
        { 264, "dir/", "", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lowest);
        std::memset(memRam, 0xee, 0x1000);
        const std::vector<uint8_t> before = ramSnapshot(0, 0x1000);
        elfLowestAllocAddr = c.lowest;
        std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", c.args);
        EXPECT_EQ(elfSetBootArgs(c.path), 0u);
        if (!c.written) {
            EXPECT_EQ(elfLowestAllocAddr, c.lowest);
            EXPECT_TRUE(ramSnapshot(0, 0x1000) == before) << "RAM changed";
            continue;
        }
        EXPECT_EQ(elfLowestAllocAddr, c.name);
        EXPECT_EQ(ram32(4), std::string(c.args).empty() ? 0u : 3u) << "argc";
    }
}

TEST_F(ElfBootArgs, AnEmptyNameAndNoArgumentsGiveNoBlockAddress)
{
    elfLowestAllocAddr = 0x00100000;
    elfBootArgString[0] = '\0';
    EXPECT_EQ(elfSetBootArgs("dir/"), 0u);
    EXPECT_EQ(ram32(0x00100000 - 256 - 1 - 4), 0u) << "argc";
}
