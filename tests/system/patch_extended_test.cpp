// Cheat-device codes: code sequences in, guest memory out.
#include <gtest/gtest.h>

#include "patch_machine.h"

namespace {

// Runs short sequences of extended cheat codes through the patch table and checks what they leave
// in guest RAM, the table and the log. A test seeds memory, run() rebuilds the table and applies
// it, and the base fixture's accessors read the result back. Codes that span several lines keep
// their progress in the ext globals, so an extPending of 0 afterwards shows that no code is still
// waiting for a line. SetUp zeroes those globals between tests.
class ExtendedTest : public PatchMachineTest {
protected:
    // One pass over extended EE entries made of (A, D) pairs.
    static void run(std::initializer_list<std::pair<uint32_t, uint32_t>> lines, int passes = 1)
    {
        // Clearing first makes list position equal table index, which the tests rely on when they
        // look at patchTable[0] or patchTable[2] afterwards.
        patchClear();
        for (const auto& [a, d] : lines) {
            const int i = patchAddEntry(1, kPatchCpuEe, a, kPatchExtended, d);
            patchTable[i].enabled = 1;
        }
        for (int i = 0; i < passes; ++i)
            patchApplyAll(1);
    }
};

TEST_F(ExtendedTest, WritesOfEachWidth)
{
    run({{0x20100000, 0x12345678}, {0x10100010, 0xaaaabbbb}, {0x00100020, 0xccccccdd}, {0xf0100030, 0x1}});
    EXPECT_EQ(word(0x00100000), 0x12345678u);
    EXPECT_EQ(word(0x00100010), 0xbbbbu);
    EXPECT_EQ(word(0x00100020), 0xddu);
    EXPECT_EQ(word(0x00100030), 0u);
    EXPECT_EQ(extPending, 0u);
}

TEST_F(ExtendedTest, SerialWrite)
{
    // D of the first line packs count 3 and step 2, the step in words; the second line gives the
    // first value 1 and the increment 0x10. That puts 1, 0x11 and 0x21 at offsets 0, 8 and 0x10.
    run({{0x40100000, 0x00030002}, {0x00000001, 0x00000010}});
    EXPECT_EQ(word(0x00100000), 1u);
    EXPECT_EQ(word(0x00100004), 0u);
    EXPECT_EQ(word(0x00100008), 0x11u);
    EXPECT_EQ(word(0x00100010), 0x21u);
    EXPECT_EQ(word(0x00100018), 0u);
    EXPECT_EQ(extPending, 0u);
}

TEST_F(ExtendedTest, IncrementsAndDecrements)
{
    vtlbWrite32(0x00100000, 0x000000fe);
    vtlbWrite32(0x00100010, 0x0000fffe);
    vtlbWrite32(0x00100020, 0x00000010);
    vtlbWrite32(0x00100030, 0x00000001);
    // The byte and halfword forms hold the amount in the low bits of A and the address in D; the
    // word forms 3040 and 3050 take the amount from A of a second line. 0xfffe + 3 wraps to 1, and
    // 1 - 2 becomes 0xffffffff.
    run({{0x30000003, 0x00100000}, {0x30200003, 0x00100010}, {0x30400000, 0x00100020}, {0x00000100, 0},
         {0x30500000, 0x00100030}, {0x00000002, 0}});
    EXPECT_EQ(word(0x00100000), 0x01u); // byte wraps, the next byte stays
    EXPECT_EQ(word(0x00100010), 0x01u);
    EXPECT_EQ(word(0x00100020), 0x110u);
    EXPECT_EQ(word(0x00100030), 0xffffffffu);
    run({{0x30100002, 0x00100000}, {0x30300002, 0x00100010}});
    EXPECT_EQ(word(0x00100000), 0xffu);
    EXPECT_EQ(word(0x00100010), 0xffffu);
}

TEST_F(ExtendedTest, BitOperations)
{
    // Bits 20 to 23 of D choose the operation: 0 and 1 OR, 2 and 3 AND, 4 and 5 XOR, even digits
    // on the byte, odd ones on the halfword. For 0x0020000f, 0x78 & 0x0f gives 0x08 and the upper
    // bytes stay. Digits 6 and F change nothing.
    struct Case {
        uint32_t d, expected;
    } cases[] = {
        {0x000000f0, 0x123456f8}, {0x0010f0f0, 0x1234f6f8}, {0x0020000f, 0x12345608},
        {0x00300ff0, 0x12340670}, {0x004000ff, 0x12345687}, {0x0050ffff, 0x1234a987},
        {0x006000ff, 0x12345678}, {0x00f0ffff, 0x12345678},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        vtlbWrite32(0x00100000, 0x12345678);
        run({{0x70100000, c.d}});
        EXPECT_EQ(word(0x00100000), c.expected);
    }
}

TEST_F(ExtendedTest, Copy)
{
    for (uint32_t i = 0; i < 8; ++i)
        vtlbWrite8(0x00100000 + i, uint8_t(0xa0 + i));
    // D of the second line is the destination. Its A would be a word write to 0x00100300 if it ran
    // as a code, so the zero there proves that the copy consumed the line.
    run({{0x50100000, 5}, {0x20100300, 0x00100100}});
    EXPECT_EQ(word(0x00100100), 0xa3a2a1a0u);
    EXPECT_EQ(word(0x00100104), 0xa4u);
    EXPECT_EQ(word(0x00100300), 0u);
}

TEST_F(ExtendedTest, CopyBeyondTheLimitIsRefusedOnceAndConsumesItsLine)
{
    vtlbWrite8(0x00100000, 0x55);
    LogCapture log;
    run({{0x50100000, kExtCopyMaxBytes + 1}, {0x20100300, 0x00100100}, {0x20100304, 7}}, 3);
    const std::string out = log.text();
    EXPECT_EQ(byte(0x00100100), 0u);
    EXPECT_EQ(word(0x00100300), 0u);
    EXPECT_EQ(word(0x00100304), 7u);
    EXPECT_EQ(extPending, 0u);
    const std::string warning = "Patch WARNING: copy code 50100000 asks for 33554433 bytes, more than 33554432; "
                                "nothing is copied.\n";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    // Searching again from just past the first hit proves that the three passes gave a single
    // warning.
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << out;

    // A new table warns again, though its entry sits where the old one did.
    run({{0x50100000, kExtCopyMaxBytes + 1}, {0x20100300, 0x00100100}});
    EXPECT_NE(log.text().find(warning, out.size()), std::string::npos);
}

// Guest pages mapped to physical memory no device claims, right after RAM.
TEST_F(ExtendedTest, CopyStopsAtUnclaimedMemoryAndWarnsOnce)
{
    vtlbMapVirtToPhys(0x01000000, 0x05000000, 0x2000);
    ASSERT_TRUE(vtlbIsUnclaimed(0x01000000));
    ASSERT_FALSE(vtlbIsUnclaimed(0x00fffffc));
    for (uint32_t i = 0; i < 8; ++i)
        vtlbWrite8(0x00100000 + i, uint8_t(0xa0 + i));
    LogCapture log;
    // Onto unclaimed memory: the bytes before it land. From it: nothing is copied.
    run({{0x50100000, 0x00830002}, {0x20100300, 0x00fffffe}, {0x51000000, 4}, {0, 0x00100200}}, 3);
    const std::string out = log.text();
    // Two bytes fit between 0x00fffffe and the boundary, so 0xa0 and 0xa1 land, read back
    // little-endian as 0xa1a0.
    EXPECT_EQ(half(0x00fffffe), 0xa1a0u);
    EXPECT_EQ(word(0x00100200), 0u);
    const std::string first = "Patch WARNING: copy code 50100000 stops at 2 of 8585218 bytes: no memory at 01000000.\n";
    const std::string second = "Patch WARNING: copy code 51000000 stops at 0 of 4 bytes: no memory at 01000000.\n";
    ASSERT_NE(out.find(first), std::string::npos) << out;
    ASSERT_NE(out.find(second), std::string::npos) << out;
    EXPECT_EQ(out.find(first, out.find(first) + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("vtlbDefault"), std::string::npos) << out.substr(0, 400);
    EXPECT_EQ(extPending, 0u);
}

TEST_F(ExtendedTest, HalfwordTestsSkipTheNextLine)
{
    // Whichever of the four digits is used, the expected outcome is that of an equality test: a
    // halfword of 5 lets the next line run, a 4 skips it. The line after that runs either way.
    for (uint32_t kind : {0x00000000u, 0x00100000u, 0x00200000u, 0x00300000u}) {
        for (uint16_t value : {uint16_t(5), uint16_t(4)}) {
            SCOPED_TRACE(testing::Message() << std::hex << kind << " " << value);
            vtlbWrite32(0x00100100, 0);
            vtlbWrite32(0x00100104, 0);
            vtlbWrite16(0x00100000, value);
            run({{0xd0100000, kind | 5}, {0x20100100, 0xaa}, {0x20100104, 0xbb}});
            EXPECT_EQ(word(0x00100100), value == 5 ? 0xaau : 0u);
            EXPECT_EQ(word(0x00100104), 0xbbu);
        }
    }
    // Other D forms test nothing; the 3 forms beyond the six codes and digits 8 to C test too.
    vtlbWrite16(0x00100000, 4);
    // Memory holds 4, so a test against 5 would skip the write; the first two forms let it
    // through. The third compares with 4 and passes.
    for (auto [a, d] : {std::pair{0xd0100000u, 0x00400005u}, {0xd0100000u, 0x00010005u}, {0x80100000u, 0x00000004u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << a << " " << d);
        vtlbWrite32(0x00100100, 0);
        run({{a, d}, {0x20100100, 0xaa}});
        EXPECT_EQ(word(0x00100100), 0xaau);
    }
    vtlbWrite32(0x00100100, 0);
    vtlbWrite32(0x00100104, 0);
    run({{0x30600000, 0x00000005}, {0x20100100, 0xaa}, {0xc0100000, 5}, {0x20100104, 0xbb}});
    EXPECT_EQ(word(0x00100100), 0u) << "3060 tests the halfword at a";
    EXPECT_EQ(word(0x00100104), 0u) << "a C digit tests";
}

TEST_F(ExtendedTest, ETypeSkipsNLines)
{
    for (uint16_t value : {uint16_t(0x000f), uint16_t(0x000e)}) {
        SCOPED_TRACE(value);
        for (uint32_t i = 0; i < 4; ++i)
            vtlbWrite32(0x00100100 + 4 * i, 0);
        vtlbWrite16(0x00100000, value);
        // In 0xe003000f the low half is the value to match and the 003 above it the number of
        // lines to skip, while D is the address.
        run({{0xe003000f, 0x00100000}, {0x20100100, 1}, {0x20100104, 2}, {0x20100108, 3}, {0x2010010c, 4}});
        EXPECT_EQ(word(0x00100100), value == 0xf ? 1u : 0u);
        EXPECT_EQ(word(0x00100104), value == 0xf ? 2u : 0u);
        EXPECT_EQ(word(0x00100108), value == 0xf ? 3u : 0u);
        EXPECT_EQ(word(0x0010010c), 4u);
    }
    // D's top digit above 3 tests nothing.
    vtlbWrite32(0x00100100, 0);
    run({{0xe001000f, 0x40100000}, {0x20100100, 1}});
    EXPECT_EQ(word(0x00100100), 1u);
}

// The count is twelve bits: 0x101 lines are skipped, the 0x102nd runs.
TEST_F(ExtendedTest, ETypeSkipCountsPast255)
{
    // Cut to eight bits, 0x101 would become 1 and the write at index 1 would already run. The loop
    // below adds indexes 0 to 0x101, and just the last one may land.
    constexpr uint32_t kSkipped = 0x101;
    vtlbWrite16(0x00100000, 0x000e);
    patchClear();
    auto add = [](uint32_t a, uint32_t d) { patchTable[patchAddEntry(1, kPatchCpuEe, a, kPatchExtended, d)].enabled = 1; };
    add(0xe000000f | kSkipped << 16, 0x00100000);
    for (uint32_t i = 0; i <= kSkipped; ++i) {
        vtlbWrite32(0x00100100 + 4 * i, 0);
        add(0x20100100 + 4 * i, i + 1);
    }
    patchApplyAll(1);
    EXPECT_EQ(word(0x00100100), 0u);
    EXPECT_EQ(word(0x00100100 + 4 * 0xff), 0u);
    EXPECT_EQ(word(0x00100100 + 4 * (kSkipped - 1)), 0u);
    EXPECT_EQ(word(0x00100100 + 4 * kSkipped), kSkipped + 1);
    EXPECT_EQ(extSkipCount, 0u);
}

TEST_F(ExtendedTest, SkipsCountExtendedEntriesOnlyAndStateCarriesAcrossPasses)
{
    vtlbWrite16(0x00100000, 4);
    // The word patch after the failed test does not use up the skip: it still writes 9, and the
    // skip falls on the write to 0x00100100.
    setPatches({{kPatchExtended, 0xd0100000, 5}, {kPatchWord, 0x00100200, 9}, {kPatchExtended, 0x20100100, 0xaa},
                {kPatchExtended, 0x20100104, 0xbb}});
    patchApplyAll(1);
    EXPECT_EQ(word(0x00100200), 9u);
    EXPECT_EQ(word(0x00100100), 0u);
    EXPECT_EQ(word(0x00100104), 0xbbu);

    // A serial write started last in one pass takes the first extended line of the next.
    setPatches({{kPatchExtended, 0x20100300, 0x1}, {kPatchWord, 0x00100304, 2}, {kPatchExtended, 0x40100000, 0x00010001}});
    patchApplyAll(1);
    EXPECT_EQ(extPending, 0x4000u);
    EXPECT_EQ(word(0x00100300), 1u);
    // Zeroed between the passes, so a 1 here afterwards would mean that the line ran as its own
    // write. Instead its A, 0x20100300, becomes the value that the serial write stores.
    vtlbWrite32(0x00100300, 0);
    patchApplyAll(1);
    EXPECT_EQ(word(0x00100000), 0x20100300u);
    EXPECT_EQ(word(0x00100300), 0u);
    EXPECT_EQ(word(0x00100304), 2u);
    EXPECT_EQ(extPending, 0x4000u);
}

TEST_F(ExtendedTest, PointerWrites)
{
    // Single level: the offset's size chooses the width.
    struct Case {
        // The target is the pointer plus a scaled offset: 0x10 writes a byte at +0x10, 0x200 a
        // halfword at +0x400, 0x1000 a word at +0x4000. Pointer 3 leads to no write. For
        // 0x10000000 the target lies outside RAM, so that case checks extPending alone.
        uint32_t pointer, a, at, expected;
    } cases[] = {
        {0x00200000, 0x10, 0x00200010, 0x000000cd},  {0x00200000, 0x200, 0x00200400, 0x0000abcd},
        {0x00200000, 0x1000, 0x00204000, 0x1234abcd}, {0x00000003, 0x10, 0x00000013, 0},
        {0x10000000, 0x10, 0x10000010, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pointer << " " << c.a);
        if (c.at < 0x02000000)
            vtlbWrite32(c.at, 0);
        vtlbWrite32(0x00100000, c.pointer);
        run({{0x60100000, 0}, {c.a, 0x1234abcd}});
        if (c.at < 0x02000000) {
            EXPECT_EQ(word(c.at), c.expected);
        }
        EXPECT_EQ(extPending, 0u);
    }

    // Levels: 0x00100000 -> 0x00200000, +8 -> 0x00300000, +0x10 -> 0x00400000, +0x20 gets the value.
    vtlbWrite32(0x00100000, 0x00200000);
    vtlbWrite32(0x00200008, 0x00300000);
    vtlbWrite32(0x00300010, 0x00400000);
    // A of the second line packs the width, 1 for a halfword, above the level count 2, and its D
    // is the first offset. Further lines carry two offsets, A then D, so with two levels 0xdead
    // goes unused.
    run({{0x60100000, 0x00005678}, {0x00010002, 0x00000008}, {0x00000010, 0xdead}});
    EXPECT_EQ(word(0x00300010), 0x00405678u) << "two levels, halfword write";
    EXPECT_EQ(extPending, 0u);

    vtlbWrite32(0x00300010, 0x00400000);
    run({{0x60100000, 0xcafef00d}, {0x00020003, 0x00000008}, {0x00000010, 0x00000020}});
    EXPECT_EQ(word(0x00400020), 0xcafef00du) << "three levels, word write";
    EXPECT_EQ(extPending, 0u);

    // Four levels span two lines of two offsets.
    vtlbWrite32(0x00400020, 0x00500000);
    run({{0x60100000, 0x77}, {0x00000004, 0x00000008}, {0x00000010, 0x00000020}, {0x00000030, 0}});
    EXPECT_EQ(byte(0x00500030), 0x77u);
    EXPECT_EQ(extPending, 0u);

    // An invalid pointer on the way: the levels are still consumed, nothing is written.
    vtlbWrite32(0x00200008, 0x00000002);
    // 0x12 is where the bad pointer 2 plus the offset 0x10 would land.
    vtlbWrite32(0x00000012, 0);
    run({{0x60100000, 0x99}, {0x00020002, 0x00000008}, {0x00000010, 0x20100600}, {0x20100604, 1}});
    EXPECT_EQ(word(0x00000012), 0u);
    EXPECT_EQ(word(0x00100604), 1u);
}

TEST_F(ExtendedTest, FaultingCodeIsSwitchedOffAndTheRestRuns)
{
    LogCapture log;
    // The increment hits an address without a mapping. Its entry is switched off in the first
    // pass, so the second does not repeat the message.
    run({{0x30000001, kUnmapped}, {0x20100000, 1}}, 2);
    const std::string out = log.text();
    EXPECT_EQ(word(0x00100000), 1u);
    EXPECT_EQ(patchTable[0].enabled, 0);
    const std::string message = "Patch ERROR: the patch at 30000001 raised a guest fault";
    ASSERT_NE(out.find(message), std::string::npos) << out;
    EXPECT_EQ(out.find(message, out.find(message) + 1), std::string::npos) << out;

    // A code cut short by a fault does not take the next line as its own.
    run({{0x40100000 | kUnmapped, 0x00020001}, {0x00000001, 0}, {0x20100010, 5}});
    // The fault comes when the second line brings the values and the writing starts, so entry 1 is
    // switched off, not the entry that opened the code.
    EXPECT_EQ(patchTable[1].enabled, 0);
    EXPECT_EQ(word(0x00100010), 5u);
    EXPECT_EQ(extPending, 0u);

    // The same for pointer levels that run into unmapped memory.
    vtlbWrite32(0x00100000, kUnmapped);
    run({{0x60100000, 5}, {0x00020003, 0}, {0x00000010, 0x20}, {0x20100014, 6}});
    // The second line fetches the unmapped address from 0x00100000, and the third line is the one
    // that reads through it, hence entry 2.
    EXPECT_EQ(patchTable[2].enabled, 0);
    EXPECT_EQ(word(0x00100014), 6u);
    EXPECT_EQ(extPending, 0u);
}

} // namespace
