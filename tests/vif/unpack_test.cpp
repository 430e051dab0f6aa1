// UNPACK behaviour on chosen cases: formats and sign, cycles, masks, add modes, blocks
// that end inside a vector, the end of VU memory, the copies against the block, the mask
// table and the register stash.
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "unpack_machine.h"

namespace {

// Shared by the cases below: run() feeds a whole command and checks that it completes, while cases
// that inspect the state between blocks call startUnpack and feedBlock themselves.
class Unpack : public VifMachine {
protected:
    // Runs the whole unpack through the data-phase entry, in blocks of the given sizes
    // (the rest in one last block), once by each path.
    void run(const UnpackSetup& s, const std::vector<uint32_t>& data, std::vector<uint32_t> blocks = {})
    {
        // A failed ASSERT here returns from run() alone; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(src_.ok());
        startUnpack(s);
        VifUnitState& u = unitState(s.unit);
        size_t at = 0;
        for (uint32_t b : blocks) {
            const uint32_t* p = src_.place(data.data() + at, b);
            // Blocks before the last must be consumed entirely, even when they end inside a
            // vector.
            ASSERT_EQ(feedBlock(s.unit, p, b), b);
            at += b;
        }
        const uint32_t rest = uint32_t(data.size() - at);
        const uint32_t* p = src_.place(data.data() + at, rest);
        // Taken before the feed, which brings u.size down to 0. The last block must consume just
        // the words still outstanding.
        const uint32_t size = u.size;
        EXPECT_EQ(feedBlock(s.unit, p, rest), size);
        EXPECT_EQ(u.cmd, 0u);
        EXPECT_EQ(u.size, 0u);
    }
    uint32_t word(int unit, uint32_t addr) { return vuWord(unit, addr); }
    // Uses EXPECT, so one wrong lane does not hide the others.
    void expectVector(int unit, uint32_t addr, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
    {
        EXPECT_EQ(word(unit, addr), x) << "x at " << addr;
        EXPECT_EQ(word(unit, addr + 4), y) << "y at " << addr;
        EXPECT_EQ(word(unit, addr + 8), z) << "z at " << addr;
        EXPECT_EQ(word(unit, addr + 12), w) << "w at " << addr;
    }

    // Each placed block ends at the same page edge and overwrites the one before, so a block has
    // to be fed before the next is placed.
    GuardedSource src_;
};

// Each case runs by both paths.
class UnpackBothPaths : public Unpack, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        // The flag is set after the base set-up, so the test parameter has the last word.
        Unpack::SetUp();
        vifUnpackElementOnly = GetParam();
    }
};

TEST_P(UnpackBothPaths, V4x32CopiesUnchangedAndAdvances16PerVector)
{
    UnpackSetup s;
    s.cl = s.wl = 4;
    s.addr = 0x100;
    s.num = 8;
    std::vector<uint32_t> data(32);
    for (uint32_t i = 0; i < 32; ++i)
        data[i] = 0x11110000 + i;
    // Three whole vectors in the first block: addr moves 48 bytes.
    startUnpack(s);
    // 12 words are three V4-32 vectors: addr goes from 0x100 to 0x130 and NUM from 8 to 5. The
    // second feed takes the other 5 * 4 = 20 words.
    ASSERT_EQ(feedBlock(1, src_.place(data.data(), 12), 12), 12u);
    EXPECT_EQ(vif1Unit.addr, 0x130u);
    EXPECT_EQ(vif1Regs().num.v, 5u);
    EXPECT_EQ(feedBlock(1, src_.place(data.data() + 12, 20), 20), 20u);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(word(1, 0x100 + 4 * i), data[i]);
    // The word just past the eighth vector must still be zero; this relies on VU memory starting
    // out cleared.
    EXPECT_EQ(word(1, 0x180), 0u);
}

TEST_P(UnpackBothPaths, SignAndZeroExtension)
{
    // word is the source and lane the value expected in all four lanes, since the S formats spread
    // one element over the vector.
    struct Case {
        uint32_t type;
        bool usn;
        uint32_t word;
        uint32_t lane;
    };
    // Type 0x1 reads 16 bits and 0x2 reads 8. Signed 0x80 becomes 0xffffff80 and unsigned stays
    // 0x80; 0x7fff has its sign bit clear, so signed extension leaves it alone.
    const Case cases[] = {
        {0x1, false, 0x8000, 0xffff8000}, {0x1, true, 0x8000, 0x00008000}, {0x2, false, 0x80, 0xffffff80},
        {0x2, true, 0x80, 0x80},          {0x1, false, 0x7fff, 0x7fff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " usn " << c.usn);
        UnpackSetup s;
        s.type = c.type;
        s.usn = c.usn;
        s.num = 1;
        run(s, {c.word});
        expectVector(1, 0, c.lane, c.lane, c.lane, c.lane);
    }
}

// V2 fills z with x and w with y, as the console does (V2-8 signed 88 99).
TEST_P(UnpackBothPaths, V2FillsZAndWFromXAndY)
{
    UnpackSetup s;
    s.type = 0x6; // V2-8
    s.num = 2;
    // One word holds both vectors, lowest byte first: 88 99, then 22 11. The second pair has clear
    // sign bits and so stays unextended.
    run(s, {0x11229988});
    expectVector(1, 0, 0xffffff88, 0xffffff99, 0xffffff88, 0xffffff99);
    expectVector(1, 16, 0x22, 0x11, 0x22, 0x11);
}

TEST_P(UnpackBothPaths, V4x5Expansion)
{
    UnpackSetup s;
    s.type = 0xf;
    s.num = 2;
    // The low half, 0xffff, comes first: each 5-bit field is 31 << 3 = 0xf8 and the top bit
    // becomes 0x80. The high half, 0x0421, has 1 in each 5-bit field, giving 8, and a clear top
    // bit.
    run(s, {0x0421ffff});
    expectVector(1, 0, 0xf8, 0xf8, 0xf8, 0x80);
    expectVector(1, 16, 8, 8, 8, 0);
}

TEST_P(UnpackBothPaths, SkippingCycleLeavesGaps)
{
    UnpackSetup s;
    s.type = 0x0; // S-32
    s.cl = 4;
    s.wl = 2;
    s.num = 6;
    // The fill pattern tells a skipped vector from one written with zeros.
    std::memset(vuData(1), 0xee, 0x100);
    run(s, {1, 2, 3, 4, 5, 6});
    // Two vectors are written and two skipped in each 0x40 bytes, so vector 3 lands at 0x40 + 0x10
    // = 0x50.
    const uint32_t at[] = {0x00, 0x10, 0x40, 0x50, 0x80, 0x90};
    for (uint32_t i = 0; i < 6; ++i)
        expectVector(1, at[i], i + 1, i + 1, i + 1, i + 1);
    for (uint32_t gap : {0x20u, 0x30u, 0x60u, 0x70u, 0xa0u})
        EXPECT_EQ(word(1, gap), 0xeeeeeeeeu) << gap;
}

TEST_P(UnpackBothPaths, MaskFieldsRowColumnAndProtect)
{
    UnpackSetup s;
    s.masked = true;
    s.cl = s.wl = 4;
    s.num = 4;
    // Row 0: x data, y row, z column, w protected; rows 1-3 all column.
    s.mask = 0xe4 | 0xaaaaaa00;
    // The row is indexed by lane and the column by position in the cycle: in vector 0, y takes
    // row[1] = 101 but z takes col[0] = 200. Vector 1, all column, takes col[1] = 201 in every
    // lane.
    s.row = {{100, 101, 102, 103}};
    s.col = {{200, 201, 202, 203}};
    // The protected w lane of vector 0 must keep this pattern.
    std::memset(vuData(1), 0x77, 0x40);
    std::vector<uint32_t> data(16);
    for (uint32_t i = 0; i < 16; ++i)
        data[i] = i;
    run(s, data);
    expectVector(1, 0x00, 0, 101, 200, 0x77777777);
    expectVector(1, 0x10, 201, 201, 201, 201);
    expectVector(1, 0x20, 202, 202, 202, 202);
    expectVector(1, 0x30, 203, 203, 203, 203);
}

TEST_P(UnpackBothPaths, DifferenceModeAccumulatesInCopyAndBlock)
{
    UnpackSetup s;
    s.type = 0x0;
    s.mode = 2;
    s.num = 3;
    s.row = {{10, 0, 0, 0}};
    // Each sum is stored and becomes the next row value: 10 + 1 = 11, 11 + 2 = 13, 13 + 3 = 16.
    // S-32 feeds the same element to y, whose row starts at 0 and ends at 1 + 2 + 3 = 6.
    run(s, {1, 2, 3});
    EXPECT_EQ(word(1, 0x00), 11u);
    EXPECT_EQ(word(1, 0x10), 13u);
    EXPECT_EQ(word(1, 0x20), 16u);
    EXPECT_EQ(vif1Regs().r[0].v, 16u);
    EXPECT_EQ(vifRowCopy1.u[0], 16u);
    EXPECT_EQ(vif1Regs().r[1].v, 6u);
}

TEST_P(UnpackBothPaths, OffsetModeAddsAndMode3AddsNothing)
{
    // Neither mode may change the row, in the register block or in the copy; mode 3 also has to
    // store the data as it came.
    for (uint32_t mode : {1u, 3u}) {
        SCOPED_TRACE(mode);
        UnpackSetup s;
        s.mode = mode;
        s.num = 2;
        s.row = {{1000, 2000, 3000, 4000}};
        run(s, {1, 2, 3, 4, 5, 6, 7, 8});
        const uint32_t add = mode == 1 ? 1 : 0;
        expectVector(1, 0, 1 + 1000 * add, 2 + 2000 * add, 3 + 3000 * add, 4 + 4000 * add);
        expectVector(1, 16, 5 + 1000 * add, 6 + 2000 * add, 7 + 3000 * add, 8 + 4000 * add);
        EXPECT_EQ(vif1Regs().r[0].v, 1000u);
        EXPECT_EQ(vifRowCopy1.u[0], 1000u);
    }
}

TEST_P(UnpackBothPaths, V3SplitInsideAVectorGoesOnAtTheElement)
{
    UnpackSetup s;
    s.type = 0x8; // V3-32
    s.unit = 0;
    s.addr = 0x40;
    s.num = 4;
    std::vector<uint32_t> data(12);
    for (uint32_t i = 0; i < 12; ++i)
        data[i] = 0x100 + i;
    startUnpack(s);
    // Five words are one V3 vector and two elements of the next. NUM counts finished vectors and
    // drops from 4 to 3, while addr already points at the next element: 0x40 + 0x10 + 8 = 0x58.
    ASSERT_EQ(feedBlock(0, src_.place(data.data(), 5), 5), 5u);
    EXPECT_EQ(vif0Regs().offset, 2u);
    EXPECT_EQ(vif0Unit.addr, 0x58u); // the second vector, element 2
    EXPECT_EQ(vif0Regs().num.v, 3u);
    // The remaining 7 words are the missing third element and two whole vectors.
    ASSERT_EQ(feedBlock(0, src_.place(data.data() + 5, 7), 7), 7u);
    EXPECT_EQ(vif0Unit.cmd, 0u);
    for (uint32_t v = 0; v < 4; ++v)
        for (uint32_t e = 0; e < 3; ++e)
            EXPECT_EQ(word(0, 0x40 + 16 * v + 4 * e), 0x100 + 3 * v + e) << v << "," << e;
}

TEST_P(UnpackBothPaths, WrapPastTheEndOfVu1)
{
    // Must exist before the run so that the message about passing the memory end is captured.
    LogCapture log;
    UnpackSetup s;
    // Room for two vectors before the end of VU1 memory at 0x4000; the other two must continue at
    // address 0.
    s.addr = 0x3fe0;
    s.num = 4;
    std::vector<uint32_t> data(16);
    for (uint32_t i = 0; i < 16; ++i)
        data[i] = 0x500 + i;
    run(s, data);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(word(1, 0x3fe0 + 4 * i), 0x500 + i);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(word(1, 4 * i), 0x508 + i);
    EXPECT_NE(log.text().find("Mem limit ovf"), std::string::npos);
}

TEST_P(UnpackBothPaths, FillingWriteRowFillsWithoutConsuming)
{
    UnpackSetup s;
    s.cl = 1;
    s.wl = 4;
    s.num = 8;
    s.masked = true;
    s.mask = 0x55555500; // rows 1-3 all row
    s.row = {{7, 8, 9, 10}};
    // Only the first vector of each cycle takes data: (8 / 4) * 1 = 2 vectors, or 8 words, for 8
    // written. run() would fail if the filling vectors consumed anything.
    std::vector<uint32_t> data(8);
    for (uint32_t i = 0; i < 8; ++i)
        data[i] = 0x40 + i;
    run(s, data);
    for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t base = 0x40 * c;
        // The second cycle's data starts at source word 4, directly after the first cycle's,
        // although three filled vectors lie between them in memory.
        expectVector(1, base, 0x40 + 4 * c, 0x41 + 4 * c, 0x42 + 4 * c, 0x43 + 4 * c);
        for (uint32_t v = 1; v < 4; ++v)
            expectVector(1, base + 16 * v, 7, 8, 9, 10);
    }
}

TEST_P(UnpackBothPaths, V3WLaneOfTheLastVectorReadsNothingPastTheBlock)
{
    UnpackSetup s;
    s.type = 0x8;
    s.num = 1;
    // The pattern shows that w is really written with 0 and not just left alone.
    std::memset(vuData(1), 0xee, 16);
    run(s, {1, 2, 3}); // the block ends at an inaccessible page
    expectVector(1, 0, 1, 2, 3, 0);
}

// Memory ends, empty cycles and filling vectors stay inside the unit's data memory.
TEST_P(UnpackBothPaths, WritesStayInsideDataMemory)
{
    struct Case {
        uint8_t cl, wl;
        uint32_t addr, num;
        uint32_t at[2]; // where the two vectors land
    };
    // In the first case the second vector lies two positions on, 0xfe0 + 0x20 = 0x1000, which
    // wraps to 0. The filling case reaches 0x1000 from 0xff0 in one step.
    const Case cases[] = {
        {2, 1, 0xfe0, 2, {0xfe0, 0x000}}, // the last vector just past the end, after a skip
        {0, 0, 0x100, 2, {0x100, 0x110}}, // CL = WL = 0 writes contiguously
        {1, 2, 0xff0, 2, {0xff0, 0x000}}, // a filling vector past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CL " << int(c.cl) << " WL " << int(c.wl));
        // The whole block gets a marker before the unit's own data memory is cleared, so a write
        // anywhere else shows in the scan at the end.
        std::memset(vuMemBlock, 0x5a, kVuMemBlockSize);
        std::memset(vuData(0), 0, kVu0MemSize);
        UnpackSetup s;
        s.unit = 0;
        s.cl = c.cl;
        s.wl = c.wl;
        s.addr = c.addr;
        s.num = c.num;
        s.masked = c.wl > c.cl;
        s.mask = 0x5500; // filling vectors take the row
        s.row = {{9, 9, 9, 9}};
        // With CL = WL = 0 unpackSize takes its WL <= CL branch, so it does not divide by WL and
        // still asks for two full vectors.
        std::vector<uint32_t> data(unpackSize(s));
        for (uint32_t i = 0; i < data.size(); ++i)
            data[i] = 0x30 + i;
        run(s, data);
        expectVector(0, c.at[0], 0x30, 0x31, 0x32, 0x33);
        if (s.masked)
            expectVector(0, c.at[1], 9, 9, 9, 9);
        else
            expectVector(0, c.at[1], 0x34, 0x35, 0x36, 0x37);
        for (uint32_t i = 0; i < kVuMemBlockSize; ++i) {
            if (i >= kVu0DataOffset && i < kVu0DataOffset + kVu0MemSize)
                continue;
            ASSERT_EQ(vuMemBlock[i], 0x5a) << "block offset " << i;
        }
    }
}

TEST_P(UnpackBothPaths, GuestWrittenNumStaysInsideDataMemory)
{
    std::memset(vuMemBlock, 0x5a, kVuMemBlockSize);
    UnpackSetup s;
    s.unit = 0;
    s.addr = 0xf00;
    s.num = 20;
    startUnpack(s);
    std::vector<uint32_t> data(80, 0x42);
    ASSERT_EQ(feedBlock(0, src_.place(data.data(), 4), 4), 4u);
    // Written between two blocks, so the second feed starts with a NUM far above the 19 vectors
    // its 76 words can fill.
    regWrite(0, 0x60, 0xfffffff0); // NUM: an unknown write, stored raw
    EXPECT_EQ(vif0Regs().num.v, 0xfffffff0u);
    feedBlock(0, src_.place(data.data(), 76), 76);
    for (uint32_t i = 0; i < kVuMemBlockSize; ++i) {
        if (i >= kVu0DataOffset && i < kVu0DataOffset + kVu0MemSize)
            continue;
        ASSERT_EQ(vuMemBlock[i], 0x5a) << "block offset " << i;
    }
    // From 0xf00, vector 15 lands at 0xff0 and vector 16 wraps to 0, so both sides of the end must
    // hold data.
    EXPECT_EQ(word(0, 0xff0), 0x42u);
    EXPECT_EQ(word(0, 0x000), 0x42u);
}

// False permits the vector routines but does not force them; vectors that they do not take still
// go by the element path.
INSTANTIATE_TEST_SUITE_P(Paths, UnpackBothPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ElementOnly" : "Vector"; });

TEST_F(Unpack, V4x5OffsetModeAddsTheRowOnlyInTheVectorRoutines)
{
    UnpackSetup s;
    s.type = 0xf;
    s.mode = 1;
    s.cl = s.wl = 4;
    s.num = 3;
    s.row = {{1, 2, 3, 4}};
    // Two vectors by the vector routine; the third, inside the cycle, by the element path.
    startUnpack(s);
    const uint32_t data[2] = {0x00010001, 0x00000001};
    // The cut leaves the last vector at cycle position 2 of 4. A field of 1 expands to 8, so x is
    // 8 + 1 = 9 where the row is added and 8 in the last vector, where it is not.
    ASSERT_EQ(feedBlock(1, src_.place(data, 1), 1), 1u);
    EXPECT_EQ(feedBlock(1, src_.place(data + 1, 1), 1), 1u);
    expectVector(1, 0x00, 9, 2, 3, 4);
    expectVector(1, 0x10, 9, 2, 3, 4);
    expectVector(1, 0x20, 8, 0, 0, 0);
}

TEST_F(Unpack, GuestRowAndColumnWritesReachOnlyTheVectorRoutines)
{
    for (bool elementOnly : {false, true}) {
        SCOPED_TRACE(elementOnly);
        vifUnpackElementOnly = elementOnly;
        UnpackSetup s;
        // Binary 10 01: x has field 1 and y field 2, while z and w stay data and get the row added
        // in mode 1.
        s.masked = true;
        s.mode = 1;
        s.mask = 0x9; // x row, y column
        s.row = {{5, 5, 5, 5}};
        s.col = {{6, 6, 6, 6}};
        startUnpack(s);
        // Must follow startUnpack, which reloads the block and the copies. The guest write changes
        // the copy that the vector routines read, while the block that the element path reads
        // keeps its old 5 and 6.
        regWrite(1, 0x100, 50); // R0
        regWrite(1, 0x140, 60); // C0
        EXPECT_EQ(vif1Regs().r[0].v, 5u);
        EXPECT_EQ(vif1Regs().c[0].v, 6u);
        const uint32_t data[4] = {1, 1, 1, 1};
        feedBlock(1, src_.place(data, 4), 4);
        EXPECT_EQ(word(1, 0), elementOnly ? 5u : 50u);
        EXPECT_EQ(word(1, 4), elementOnly ? 6u : 60u);
        // z is data 1 plus row 5 on both paths, as the writes touched only R0 and C0.
        EXPECT_EQ(word(1, 8), 6u);
    }
}

TEST_F(Unpack, SplitBlocksAnywhereGiveTheWholeResult)
{
    // Cycles (filling ones too), masks and formats over blocks cut at every word, against
    // one block.
    struct Case {
        uint32_t type;
        uint8_t cl, wl;
        bool masked;
        uint32_t num;
        uint32_t mask;
    };
    // Filling vectors (rows CL and up) take no data lanes: what they read past a block's
    // end is not the data of the next block.
    const Case cases[] = {
        {0x8, 3, 2, true, 7, 0x1b6c9e24},  {0xc, 4, 3, false, 6, 0},          {0x9, 2, 2, true, 9, 0x1b6c9e24},
        {0x5, 5, 4, true, 9, 0x1b6c9e24},  {0xe, 1, 1, false, 9, 0},          {0xa, 6, 5, true, 11, 0x1b6c9e24},
        {0x4, 2, 1, true, 5, 0x1b6c9e24},  {0xd, 3, 3, false, 7, 0},          {0xc, 1, 2, true, 8, 0x9e9e9e24},
        {0x8, 2, 3, true, 9, 0x9e9e6c24},  {0x5, 1, 4, true, 10, 0x9e9e9e24},  {0xf, 2, 4, true, 11, 0x9e9e0000},
    };
    for (const Case& c : cases) {
        UnpackSetup s;
        s.unit = 0;
        s.type = c.type;
        s.cl = c.cl;
        s.wl = c.wl;
        s.masked = c.masked;
        s.mask = c.mask;
        s.num = c.num;
        s.addr = 0x200;
        s.row = {{1, 2, 3, 4}};
        s.col = {{5, 6, 7, 8}};
        std::vector<uint32_t> data(unpackSize(s));
        // A multiplier with four different bytes gives the narrow formats varied elements, so a
        // wrong restart point changes the result.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = 0x01020304u * uint32_t(i + 1);
        // The reference comes from the element path in a single block; both paths are then
        // compared with it at each cut. Mode stays 0, so V4-5 gives the same on either path.
        vifUnpackElementOnly = true;
        std::memset(vuData(0), 0, kVu0MemSize);
        run(s, data);
        const std::vector<uint8_t> whole(vuData(0), vuData(0) + kVu0MemSize);
        // Lanes past this count are left out of the comparison: what V3 puts in w depends on
        // whether more data follows in the block.
        const uint32_t lanes = vifUnpackTypes[c.type].dataLanes;
        // A first block, then a short one, then the rest.
        const uint32_t size = uint32_t(data.size());
        for (uint32_t cut = 1; cut < size; ++cut)
            for (uint32_t mid = 0; mid <= 4 && cut + mid < size; ++mid)
                for (bool elementOnly : {false, true}) {
                    // The loop bound cut + mid < size leaves at least one word for the last block
                    // that run() feeds; mid 0 means just two blocks.
                    SCOPED_TRACE(testing::Message() << "type " << c.type << " cut " << cut << "+" << mid
                                                    << " elementOnly " << elementOnly);
                    // Cleared as before the reference run, so skipped and protected places compare
                    // equal.
                    std::memset(vuData(0), 0, kVu0MemSize);
                    vifUnpackElementOnly = elementOnly;
                    std::vector<uint32_t> blocks{cut};
                    if (mid)
                        blocks.push_back(mid);
                    run(s, data, blocks);
                    for (uint32_t a = 0; a < kVu0MemSize; a += 4) {
                        // The lane number comes from the address: 0x1c gives 12 / 4 = 3, the w
                        // lane.
                        if ((a & 15) / 4 >= lanes)
                            continue;
                        uint32_t want;
                        std::memcpy(&want, whole.data() + a, 4);
                        ASSERT_EQ(word(0, a), want) << "at " << a;
                    }
                }
        }
    }

TEST_F(Unpack, MaskSetupRebuildsOnlyChangedRows)
{
    VifMaskTable table;
    // Left uninitialised: the checks at the end need the call to write all four entries, even for
    // rows whose table part is not rebuilt.
    uint32_t protect[4];
    std::memset(&table, 0x33, sizeof table);
    // Byte 2 of the mask describes row 2; the other three bytes are 0 in both old and new mask.
    vifMaskSetup(table, protect, 0x00e40000, 0x00000000); // only row 2 changed
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&table);
    for (int i = 0; i < 256; ++i) {
        // A row takes 64 bytes, four selectors of 16, so row 2 is bytes 128-191 and the rest must
        // keep the fill.
        if (i / 64 != 2) {
            ASSERT_EQ(bytes[i], 0x33) << i;
        }
    }
    const VifMaskRow& r2 = table.row[2];
    // Fields x 0, y 1, z 2, w 3.
    const uint32_t d[4] = {~0u, 0, 0, 0}, r[4] = {0, ~0u, 0, 0}, c[4] = {0, 0, ~0u, 0}, w[4] = {~0u, ~0u, ~0u, 0};
    // d, r and c each select the lanes fed by data, row and column; w is set in every lane except
    // the protected one.
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(r2.d[e], d[e]);
        EXPECT_EQ(r2.r[e], r[e]);
        EXPECT_EQ(r2.c[e], c[e]);
        EXPECT_EQ(r2.w[e], w[e]);
    }
    // Row 3 has no protect field of its own, yet its entry is expected to be 1: the flag carries
    // over from row 2 to the row after it.
    EXPECT_EQ(protect[0], 0u);
    EXPECT_EQ(protect[1], 0u);
    EXPECT_EQ(protect[2], 1u);
    EXPECT_EQ(protect[3], 1u);
}

TEST_F(Unpack, StashesHostXmmRegistersOnlyWhileRecompiledCodeRuns)
{
    UnpackSetup s;
    s.num = 4;
    std::vector<uint32_t> data(16, 3);
    for (uint8_t active : {0, 1}) {
        SCOPED_TRACE(int(active));
        // A stash is detected by any byte that no longer holds this pattern.
        std::memset(xmmStashArea, 0xa5, sizeof xmmStashArea);
        eeRecCodeActive = active;
        VifMaskTable table;
        uint32_t protect[4];
        // All four mask bytes differ from the old mask of 0, so every row is rebuilt.
        vifMaskSetup(table, protect, 0x12345678, 0);
        const bool maskStashed =
            std::any_of(std::begin(xmmStashArea), std::end(xmmStashArea), [](const XmmStashSlot& slot) {
                return std::any_of(std::begin(slot.bytes), std::end(slot.bytes), [](uint8_t b) { return b != 0xa5; });
            });
        // Refilled so that the unpack is judged apart from the mask set-up.
        std::memset(xmmStashArea, 0xa5, sizeof xmmStashArea);
        run(s, data);
        const bool unpackStashed =
            std::any_of(std::begin(xmmStashArea), std::end(xmmStashArea), [](const XmmStashSlot& slot) {
                return std::any_of(std::begin(slot.bytes), std::end(slot.bytes), [](uint8_t b) { return b != 0xa5; });
            });
        // Reset before the checks, so the flag does not stay set for whatever runs next.
        eeRecCodeActive = 0;
        EXPECT_EQ(maskStashed, active == 1);
        EXPECT_EQ(unpackStashed, active == 1);
        // The saved marker must be back to 0 in both cases, so that each save is matched by a
        // restore.
        EXPECT_EQ(g_globalXMMSaved, 0);
    }
}

} // namespace
