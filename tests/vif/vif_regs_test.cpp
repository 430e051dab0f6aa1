// The VIF register writes, the resets and the "VIFdma" savestate section.
#include "vif_machine.h"

#include <random>
#include <string>

#include "ee/events.h"
#include "ee/hw_page.h"
#include "foundation/state_archive.h"
#include "support/log_capture.h"

namespace {

// Puts a unit into a deliberately dirty state, performs one register write, reset or savestate
// pass, and checks both what changed and what had to stay. Most tests loop over the two units,
// with the differences between them written out in the expected values. Scheduled events are not
// run: the tests look at the pending bits and delays in cpuRegs. Setting every pending bit
// beforehand shows exactly which ones an operation cancels. The savestate test relies on a fixed
// order, VIF0 before VIF1, for writing and for reading.
class VifRegs : public VifMachine {};

// Bits written to it below: 1 resets, 2 forces a break, 4 stops, 8 clears a stop and resumes.
constexpr uint32_t kFbrst = 0x10;

// VIF1 has two slots, its own and the MFIFO drain's; cancelling its work has to drop both.
uint32_t eventsOf(int unit) { return unit == 0 ? 1u << kEventVif0 : (1u << kEventVif1) | (1u << kEventVifMfifo); }

// The reset empties QWC but must leave CHCR as it was, STR included.
TEST_F(VifRegs, ResetDuringDmaCancelsEventsEmptiesQwcAndKeepsStr)
{
    for (int u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        DmaChannelRegs& ch = dmaChannel(u);
        ch.qwc = 5;
        ch.chcr = kChcrStr | 0x5;
        cpuRegs.pendingEvents = 0xffffffff;
        VifUnitState& s = unitState(u);
        s.cmd = 0x6c;
        s.size = 7;
        s.stalled = 1;
        s.done = 0;
        regs(u).err.v = 6;
        regs(u).stat.v = 0xffffffff;
        std::memset(memHw + (u == 0 ? kHwVif0Fifo : kHwVif1Fifo), 0xab, 16);

        regWrite(u, kFbrst, 1);

        EXPECT_EQ(ch.qwc, 0u);
        EXPECT_EQ(ch.chcr, kChcrStr | 0x5);
        EXPECT_EQ(cpuRegs.pendingEvents, ~eventsOf(u));
        EXPECT_EQ(s.cmd, 0u);
        EXPECT_EQ(s.size, 0u);
        EXPECT_EQ(s.stalled, 0);
        EXPECT_EQ(s.done, 1);
        EXPECT_EQ(regs(u).err.v, 0u);
        // Starting from all ones, both units lose bits 0-1, 8-11 and 24-27. VIF1 also loses bit
        // 23, its FDR, and bit 28, because its FQC field is one bit wider.
        EXPECT_EQ(regs(u).stat.v, u == 0 ? 0xf0fff0fcu : 0xe07ff0fcu);
        EXPECT_EQ(hwImageRead32(u == 0 ? kHwVif0Fifo : kHwVif1Fifo), 0u);
        // The last word as well as the first, since the reset has to clear the whole 16-byte FIFO
        // window.
        EXPECT_EQ(hwImageRead32(u == 0 ? kHwVif0Fifo + 12 : kHwVif1Fifo + 12), 0u);
    }
}

TEST_F(VifRegs, Vif1ResetReleasesThePath3MaskAndKicksARunningGif)
{
    vif1Regs().mskpath3.v = 1;
    hwReg(kHwGifStat) = 0x6;
    dmaChannel(kDmaGif).chcr = kChcrStr;
    vif1Unit.mfifoFlags = 0x11;
    regWrite(1, kFbrst, 1);
    EXPECT_EQ(vif1Regs().mskpath3.v, 0u);
    // Only bit 1, the path 3 mask status, goes; bit 2 stays. As the GIF channel has STR set, its
    // event is scheduled 4 cycles ahead.
    EXPECT_EQ(hwReg(kHwGifStat), 0x4u);
    EXPECT_TRUE(cpuRegs.pendingEvents & (1u << kEventGif));
    EXPECT_EQ(cpuRegs.eventDelta[kEventGif], 4);
    EXPECT_EQ(vif1Unit.mfifoFlags, 0);

    // Without the mask word nothing touches the GIF.
    cpuRegs.pendingEvents = 0;
    // The GIF channel still has STR set here, so the missing event is due to the mask word alone,
    // which the first reset cleared.
    hwReg(kHwGifStat) = 0x6;
    regWrite(1, kFbrst, 1);
    EXPECT_EQ(hwReg(kHwGifStat), 0x6u);
    EXPECT_EQ(cpuRegs.pendingEvents, 0u);
}

TEST_F(VifRegs, ForceBreakAndStopSetTheirBitsAndCancelPerUnit)
{
    struct Case {
        int unit;
        uint32_t bit;
        uint32_t statBit;
        bool cancels;
        const char* line;
    };
    // A force break cancels the events of either unit and logs a line. A stop cancels them for
    // VIF1 only; VIF0's pending events stay.
    const Case cases[] = {
        {0, 2, kVifStatVfs, true, "vif0 force break"},
        {1, 2, kVifStatVfs, true, "vif1 force break"},
        {0, 4, kVifStatVss, false, nullptr},
        {1, 4, kVifStatVss, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " bit " << c.bit);
        LogCapture log;
        cpuRegs.pendingEvents = 0xffffffff;
        regs(c.unit).stat.v = 0x3;
        unitState(c.unit).stalled = 0;
        regWrite(c.unit, kFbrst, c.bit);
        // The exact match also shows that bits 0-1, set just before, are cleared.
        EXPECT_EQ(regs(c.unit).stat.v, c.statBit);
        EXPECT_EQ(unitState(c.unit).stalled, 1);
        EXPECT_EQ(cpuRegs.pendingEvents, c.cancels ? ~eventsOf(c.unit) : 0xffffffffu);
        if (c.line) {
            EXPECT_NE(log.text().find(c.line), std::string::npos);
        }
    }
}

TEST_F(VifRegs, StcClearsStopBitsAndResumesOnlyAStalledStop)
{
    // No stop bit: only bits 8-13 clear.
    regs(1).stat.v = 0x3003;
    // Being stalled is not enough to resume: 0x3003 has only the error bits 12 and 13 in the
    // cleared range, and no stop bit.
    vif1Unit.stalled = 1;
    regWrite(1, kFbrst, 8);
    EXPECT_EQ(regs(1).stat.v, 0x3u);
    EXPECT_EQ(cpuRegs.pendingEvents, 0u);
    EXPECT_EQ(dmaChannel(1).chcr, 0u);

    // A stop but not stalled: nothing resumes.
    regs(1).stat.v = kVifStatVss;
    vif1Unit.stalled = 0;
    regWrite(1, kFbrst, 8);
    EXPECT_EQ(regs(1).stat.v, 0u);
    EXPECT_EQ(cpuRegs.pendingEvents, 0u);

    // VIF1 resumes through slot 1 after 2 × QWC, or slot 10 when the MFIFO drains to it.
    for (uint32_t ctrl : {0x0u, 0x8u}) {
        cpuRegs.pendingEvents = 0;
        dmaChannel(1).chcr = 0;
        dmaChannel(1).qwc = 7;
        hwReg(kHwDmacCtrl) = ctrl;
        regs(1).stat.v = kVifStatVis | kVifStatInt;
        vif1Unit.stalled = 1;
        vifCycleDebt = 99;
        regWrite(1, kFbrst, 8);
        const int slot = ctrl ? kEventVifMfifo : kEventVif1;
        EXPECT_EQ(cpuRegs.pendingEvents, 1u << slot);
        EXPECT_EQ(cpuRegs.eventDelta[slot], 14);
        EXPECT_EQ(dmaChannel(1).chcr, kChcrStr);
        EXPECT_EQ(vifCycleDebt, 0);
        EXPECT_EQ(vif1Unit.stalled, 1); // the next transfer clears it
    }

    // VIF0 runs its continuation at once and schedules slot 0 after the cycle debt.
    regs(0).stat.v = kVifStatVfs;
    vif0Unit.stalled = 1;
    // The expected delay of 0 means that this old debt is not carried into the new event.
    vifCycleDebt = 99;
    regWrite(0, kFbrst, 8);
    // Looks at slot 0 alone, because the MFIFO bit from the last round of the loop is still
    // pending.
    EXPECT_EQ(cpuRegs.pendingEvents & (1u << kEventVif0), 1u << kEventVif0);
    EXPECT_EQ(cpuRegs.eventDelta[kEventVif0], 0);
    EXPECT_EQ(dmaChannel(0).chcr, kChcrStr);
}

TEST_F(VifRegs, Vif1FdrSetsFqcOrEmptiesTheChannel)
{
    LogCapture log;
    dmaChannel(1).qwc = 9;
    vif1Unit.done = 0;
    regWrite(1, 0, 0xffffffff); // only FDR is writable
    // Besides FDR itself, FQC now reads 1, and QWC is untouched.
    EXPECT_EQ(regs(1).stat.v, kVifStatFdr | (1u << 24));
    EXPECT_EQ(dmaChannel(1).qwc, 9u);

    // Fills the rest of FQC, bits 25-28, so that clearing FDR has to empty the whole field while
    // the stop bit stays.
    regs(1).stat.v |= kVifStatVss | 0x1e000000;
    vif1Unit.stalled = 1;
    regWrite(1, 0, 0);
    EXPECT_EQ(regs(1).stat.v, kVifStatVss);
    EXPECT_EQ(dmaChannel(1).qwc, 0u);
    EXPECT_EQ(vif1Unit.done, 1);
    EXPECT_EQ(vif1Unit.stalled, 0);
    // The message belongs to the change of direction made while the unit was stalled.
    EXPECT_NE(log.text().find("changing dir when vif1 fifo stalled"), std::string::npos);
}

// The register block is given other values first, so a write that also reached it would show.
TEST_F(VifRegs, RowAndColumnWritesReachOnlyTheCopies)
{
    for (int u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        for (uint32_t i = 0; i < 4; ++i) {
            regs(u).r[i].v = 0x100 + i;
            regs(u).c[i].v = 0x200 + i;
            regWrite(u, 0x100 + 16 * i, 0x1000 + i);
            regWrite(u, 0x140 + 16 * i, 0x2000 + i);
        }
        for (uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(rowCopy(u).u[i], 0x1000 + i);
            EXPECT_EQ(colCopy(u).u[i], 0x2000 + i);
            EXPECT_EQ(regs(u).r[i].v, 0x100 + i);
            EXPECT_EQ(regs(u).c[i].v, 0x200 + i);
        }
    }
}

TEST_F(VifRegs, ErrMarkModeAndUnknownWrites)
{
    LogCapture log;
    regs(0).stat.v = kVifStatMrk | 1;
    regWrite(0, 0x30, 0x12345678);
    EXPECT_EQ(regs(0).mark.v, 0x12345678u);
    // Writing MARK clears the MRK bit and leaves the rest of STAT, here bit 0.
    EXPECT_EQ(regs(0).stat.v, 1u);
    regWrite(0, 0x20, 5);
    EXPECT_EQ(regs(0).err.v, 5u);

    regWrite(1, 0x50, 2);
    EXPECT_EQ(regs(1).mode.v, 2u);
    // Has to come before the table below, whose writes do log "Unknown".
    EXPECT_EQ(log.text().find("Unknown"), std::string::npos);

    // VIF0 has no MODE or STAT to write; other addresses are stored raw.
    struct Case {
        int unit;
        uint32_t offset;
        const char* line;
    };
    const Case cases[] = {
        {0, 0x50, "Unknown Vif0 write to 10003850"},
        {0, 0x00, "Unknown Vif0 write to 10003800"},
        {0, 0x60, "Unknown Vif0 write to 10003860"},
        {1, 0x80, "Unknown Vif1 write to 10003c80"},
        {1, 0x200, "Unknown Vif1 write to 10003e00"},
    };
    for (const Case& c : cases) {
        // Adding the offset gives each write its own value, so a store to the wrong address would
        // be noticed.
        regWrite(c.unit, c.offset, 0xcafe0000 + c.offset);
        EXPECT_EQ(hwImageRead32((c.unit == 0 ? kHwVif0Regs : kHwVif1Regs) + c.offset), 0xcafe0000 + c.offset);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << c.line;
    }
}

TEST_F(VifRegs, CpuResetClearsBlockAndStateButKeepsCopies)
{
    for (int u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        // No field may keep the 0x5A pattern unless the reset leaves it alone on purpose, as it
        // does with the row and column copies.
        std::memset(&regs(u), 0x5a, sizeof(VifRegisterBlock));
        std::memset(&unitState(u), 0x5a, sizeof(VifUnitState));
        rowCopy(u).u[1] = 77;
        colCopy(u).u[2] = 88;
        VifMaskTable& table = u == 0 ? vifMaskTable0 : vifMaskTable1;
        std::memset(&table, 0x5a, sizeof table);
        cpuRegs.pendingEvents = 0xffffffff;
        if (u == 0)
            vif0ResetState();
        else
            vif1ResetState();
        VifRegisterBlock zero{};
        EXPECT_EQ(std::memcmp(&regs(u), &zero, sizeof zero), 0);
        EXPECT_EQ(unitState(u).done, 1);
        EXPECT_EQ(unitState(u).cmd, 0u);
        EXPECT_EQ(rowCopy(u).u[1], 77u);
        EXPECT_EQ(colCopy(u).u[2], 88u);
        for (const VifMaskRow& row : table.row)
            for (int e = 0; e < 4; ++e) {
                // The mask table has to match the cleared MASK register: d and w all ones, r and c
                // zero.
                EXPECT_EQ(row.d[e], 0xffffffffu);
                EXPECT_EQ(row.r[e] | row.c[e], 0u);
                EXPECT_EQ(row.w[e], 0xffffffffu);
            }
        // VIF0's reset leaves the pending events alone, while VIF1's cancels both of its slots.
        EXPECT_EQ(cpuRegs.pendingEvents, u == 0 ? 0xffffffffu : ~eventsOf(1));
    }
}

// An entry is set when one of the byte's four 2-bit fields is 3. For 0x0C field 1 is 3, so the
// entry is true; 0x06 has two neighbouring ones, but they fall into fields 0 and 1 as 2 and 1, so
// it is false.
TEST_F(VifRegs, ProtectByteTable)
{
    for (int b = 0; b < 256; ++b) {
        bool any = false;
        for (int f = 0; f < 4; ++f)
            any |= ((b >> (2 * f)) & 3) == 3;
        EXPECT_EQ(vifProtectByteTable[b], any) << b;
    }
}

TEST_F(VifRegs, FreezeRoundTripsCopiesAndTablesWithoutRebuilding)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(29);
    auto fill = [&](void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(rng());
    };
    struct Block {
        void* p;
        size_t n;
    };
    // In the order of the stream, with the sizes the format requires. A change to the order or to
    // a size here means that existing savestates no longer load.
    const Block blocks[] = {
        {&vifCycleDebt, 4},     {&vif0Unit, 52},           {vifMaskProtect0, 16}, {&vifMaskTable0, 256},
        {&vifRowCopy0, 16},     {&vifColCopy0, 16},        {&vif1Unit, 52},       {vifMaskProtect1, 16},
        {&vifMaskTable1, 256},  {&vifRowCopy1, 16},        {&vifColCopy1, 16},
    };
    for (const Block& b : blocks)
        fill(b.p, b.n);
    // No command in progress: a load checks a pending command's address and counts.
    vif0Unit.cmd = vif1Unit.cmd = 0;
    // The tables disagree with MASK on purpose: a load must not rebuild them.
    regs(0).mask.v = regs(1).mask.v = 0;

    SafeArray<uint8_t> memory("vif state");
    std::vector<uint8_t> saved;
    {
        StateArchiveMemWriter writer(memory);
        vif0DmaFreeze(writer);
        vif1DmaFreeze(writer);
        // 6 bytes of section name, 4 of cycle debt and 356 for each unit: 52 + 16 + 256 + 16 + 16.
        ASSERT_EQ(writer.position, 722);
    }
    ASSERT_EQ(std::memcmp(memory.block, "VIFdma", 6), 0);
    size_t at = 6;
    for (const Block& b : blocks) {
        EXPECT_EQ(std::memcmp(memory.block + at, b.p, b.n), 0) << at;
        saved.insert(saved.end(), static_cast<uint8_t*>(b.p), static_cast<uint8_t*>(b.p) + b.n);
        at += b.n;
        // Wipes the live block once its bytes are kept in saved, so the load has to bring back
        // every one of them.
        std::memset(b.p, 0, b.n);
    }
    {
        StateArchiveMemReader reader(memory);
        vif0DmaFreeze(reader);
        vif1DmaFreeze(reader);
        EXPECT_EQ(reader.position, 722);
    }
    at = 0;
    for (const Block& b : blocks) {
        // The random mask tables must return unchanged although MASK is 0; tables rebuilt from
        // MASK would differ.
        EXPECT_EQ(std::memcmp(saved.data() + at, b.p, b.n), 0) << at;
        at += b.n;
    }
}

} // namespace
