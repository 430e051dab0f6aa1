// Reads of the EE hardware page, its FIFO windows, the memory-controller handshake, the
// INTC registers and line, and the page reset.
#include <gtest/gtest.h>

#include <string>

#include "dma/ipu.h"
#include "ee/counters.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/registers.h"
#include "hw_machine.h"
#include "support/log_capture.h"

namespace {

// setReg and reg reach the stored word directly, while the vtlb calls take the guest's path
// through the page handlers. Comparing the two shows whether a rule sits in the access or in the
// stored value.
class HwPageTest : public HwMachine {};

TEST_F(HwPageTest, ResetLeavesEnablerBusWordAndZeroes)
{
    // Seeded before the reset so that the final zero shows the page being cleared, not merely
    // untouched.
    setReg(0x3000, 0x1234);
    coldReset();
    EXPECT_EQ(vtlbRead32(0x1000f520), 0x1201u);
    EXPECT_EQ(vtlbRead32(0x1000f590), 0x1201u);
    // The word is stored but every read of it gives 0.
    EXPECT_EQ(reg(kHwBusF260), 0x1d000060u);
    EXPECT_EQ(vtlbRead32(0x1000f260), 0u);
    EXPECT_EQ(vtlbRead16(0x1000f260), 0u);
    EXPECT_EQ(vtlbRead8(0x1000f260), 0u);
    EXPECT_EQ(reg(0x3000), 0u);

    vtlbWrite32(0x1000f590, 0x1281);
    EXPECT_EQ(vtlbRead32(0x1000f520), 0x1281u);
}

TEST_F(HwPageTest, BusRegisterF240ReadsWithFixedBitsAndDropsBit14)
{
    // Bit 14 and an upper half of 5 are stored. A 16-bit read adds the fixed bits 0x0102 and then
    // clears bit 14 in storage, so the first read gives 0x4102 and the second 0x0102. The fixed
    // bits are not stored. A 32-bit read adds 0xf0000102 instead, so 0x00050000 reads as
    // 0xf0050102.
    setReg(kHwBusF240, 0x00054000);
    uint16_t first = vtlbRead16(0x1000f240);
    uint16_t second = vtlbRead16(0x1000f240);
    EXPECT_EQ(first, 0x4102);
    EXPECT_EQ(second, 0x0102);
    EXPECT_EQ(reg(kHwBusF240), 0x00050000u);
    EXPECT_EQ(vtlbRead32(0x1000f240), 0xf0050102u);
    EXPECT_EQ(reg(kHwBusF240), 0x00050000u);
}

TEST_F(HwPageTest, IntcPageReadsTheDroppedRegistersAsZero)
{
    for (uint32_t off : {0xf130u, 0xf410u, 0xf430u}) {
        // All ones in storage make sure that a zero comes from the read handler.
        setReg(off, 0xffffffff);
        EXPECT_EQ(vtlbRead32(0x10000000 + off), 0u) << std::hex << off;
    }
    setReg(0xf500, 0x55aa);
    EXPECT_EQ(vtlbRead32(0x1000f500), 0x55aau);
}

TEST_F(HwPageTest, MemoryControllerAnswersTheBiosQueries)
{
    struct Case {
        uint32_t command;
        uint32_t reads[3];
    };
    const Case cases[] = {
        {0x00210040, {0, 0, 0}},                // a command with bits 6-9 set reads 0
        {0x00210000, {0x1f, 0x1f, 0}},          // one answer per device, then 0
        {0x00230000, {0x0d0d, 0x0d0d, 0x0d0d}},
        {0x00240000, {0x0090, 0x0090, 0x0090}},
        {0x0040001b, {0x1b, 0x1b, 0x1b}},
        {0x00500000, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.command);
        // Answers to 0x00210000 are counted by an index that outlives the command, so 0x00210040
        // is written first to bring it back to the first device.
        if (c.command == 0x00210000)
            vtlbWrite32(0x1000f430, 0x00210040);
        vtlbWrite32(0x1000f430, c.command);
        for (uint32_t expected : c.reads)
            EXPECT_EQ(vtlbRead32(0x1000f440), expected);
    }

    // The index is reset only while bit 7 of the data register is clear; bit 31 of a
    // command is not stored.
    vtlbWrite32(0x1000f440, 0x80);
    // Bit 7 is set now, so this does not rewind the index. The table has already used up both
    // answers, and the next 0x00210000 therefore reads 0 rather than 0x1f.
    vtlbWrite32(0x1000f430, 0x80210040);
    EXPECT_EQ(reg(kHwMemCtlCommand), 0x00210040u);
    vtlbWrite32(0x1000f430, 0x00210000);
    EXPECT_EQ(vtlbRead32(0x1000f440), 0u);
}

TEST_F(HwPageTest, TimerRegistersReadThroughTheCounters)
{
    // Each timer takes 0x800 bytes, with count, mode, target and hold at 0x00, 0x10, 0x20 and
    // 0x30, so 0x10000810 is the mode of timer 1. Only the low 16 bits are read: mode 0x12345
    // gives 0x2345 and target 0x10000077 gives 0x77.
    eeCounters[0].count = 0x1234;
    eeCounters[1].mode = 0x12345;
    eeCounters[2].target = 0x10000077;
    eeCounters[1].hold = 0xbeef;
    setReg(0x1030, 0x99); // timers 2 and 3 have no hold: raw
    EXPECT_EQ(vtlbRead32(0x10000000), 0x1234u);
    EXPECT_EQ(vtlbRead8(0x10000000), 0x34);
    EXPECT_EQ(vtlbRead8(0x10000001), 0x12);
    EXPECT_EQ(vtlbRead32(0x10000810), 0x2345u);
    EXPECT_EQ(vtlbRead16(0x10000810), 0x2345);
    EXPECT_EQ(vtlbRead16(0x10001020), 0x77);
    EXPECT_EQ(vtlbRead16(0x10000830), 0xbeef);
    EXPECT_EQ(vtlbRead32(0x10001030), 0x99u);
    // Preset to ones so that the zero upper half shows the read filling all 16 bytes.
    uint64_t q[2] = {~0ull, ~0ull};
    vtlbRead128(0x10000830, q);
    EXPECT_EQ(q[0], 0xbeefu);
    EXPECT_EQ(q[1], 0u);
}

TEST_F(HwPageTest, SlowIntcStatReadSkipsToTheNextCheck)
{
    for (bool slow : {false, true}) {
        emuSettings.INTCSTATSlow = slow;
        coldReset(); // the setting is taken when the sets are registered
        for (int width : {32, 64}) {
            cpuRegs.cycle = 1000;
            // A slow read moves the cycle counter up to the next check, from 1000 to 1500; with
            // the setting off it stays at 1000.
            eeNextCheckCycle = 1500;
            if (width == 32) {
                vtlbRead32(0x1000f000);
            } else {
                uint64_t v;
                vtlbRead64(0x1000f000, &v);
            }
            EXPECT_EQ(cpuRegs.cycle, slow ? 1500u : 1000u) << slow << " " << width;
            // A check that is already due leaves the counter alone.
            eeNextCheckCycle = 900;
            vtlbRead32(0x1000f000);
            EXPECT_EQ(cpuRegs.cycle, slow ? 1500u : 1000u);
        }
    }
}

TEST_F(HwPageTest, IntcStatClearsWithoutRetestMaskTogglesAndRetests)
{
    cpuRegs.CP0[cop0Status] = 0x10401;
    cpuRegs.pendingEvents = 0;
    setReg(kHwIntcStat, 0x6);
    setReg(kHwIntcMask, 0x4);
    // Writing 1 clears a STAT bit, so 6 becomes 4. Bit 2 is still both pending and enabled in the
    // mask, yet no event is set.
    vtlbWrite32(0x1000f000, 0x2);
    EXPECT_EQ(reg(kHwIntcStat), 0x4u);
    EXPECT_EQ(cpuRegs.pendingEvents & (1u << kEventIntc), 0u); // a STAT write tests nothing

    // Writing 1 flips a mask bit: 4 becomes 7 here, and the same write again gives 4.
    vtlbWrite32(0x1000f010, 0x3);
    EXPECT_EQ(reg(kHwIntcMask), 0x7u);
    EXPECT_NE(cpuRegs.pendingEvents & (1u << kEventIntc), 0u);
    vtlbWrite32(0x1000f010, 0x3);
    EXPECT_EQ(reg(kHwIntcMask), 0x4u);
    vtlbWrite32(0x1000f010, 0xffff0000); // only the low 16 bits toggle
    EXPECT_EQ(reg(kHwIntcMask), 0x4u);

    // The 64- and 128-bit forms take the low word.
    const uint64_t clear = 0xffffffff00000004ull;
    vtlbWrite64(0x1000f000, &clear);
    EXPECT_EQ(reg(kHwIntcStat), 0u);
    const uint64_t toggle[2] = {0x1, ~0ull};
    vtlbWrite128(0x1000f010, toggle);
    EXPECT_EQ(reg(kHwIntcMask), 0x5u);
}

TEST_F(HwPageTest, IntcLineLatchesTimerHoldsForTheIopLine)
{
    struct Case {
        uint32_t status, stat, mask;
        // holds expects timers 0 and 1 to copy count into hold. That takes a delivered interrupt
        // and STAT bit 1, even when the mask does not select that bit: STAT 6 with mask 4 latches,
        // while STAT 2 with mask 4 delivers nothing and does not.
        bool taken, holds;
    };
    const Case cases[] = {
        {0x10401, 0x2, 0x2, true, true},   {0x10401, 0x4, 0x4, true, false},
        {0x10401, 0x6, 0x4, true, true},   {0x10001, 0x2, 0x2, false, false},
        {0x10401, 0x2, 0x4, false, false}, {0x10401, 0x0, 0x4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << c.stat << " " << c.mask);
        LogCapture log;
        eeCounters[0] = {};
        eeCounters[1] = {};
        eeCounters[0].count = 0x111;
        eeCounters[1].count = 0x222;
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.pc = 0x00100000;
        setReg(kHwIntcStat, c.stat);
        setReg(kHwIntcMask, c.mask);
        intcInterrupt();
        EXPECT_EQ(cpuRegs.pc != 0x00100000, c.taken);
        if (c.taken) {
            EXPECT_EQ(cpuRegs.CP0[cop0Cause] & 0x7fffffff, 0x400u);
        }
        EXPECT_EQ(eeCounters[0].hold, c.holds ? 0x111u : 0u);
        EXPECT_EQ(eeCounters[1].hold, c.holds ? 0x222u : 0u);
        // The message is due when Status bit 10 enables the line but STAT is empty, which is the
        // last row alone.
        bool cleared = log.text().find("*KOVRA*: intcInterrupt already cleared") != std::string::npos;
        EXPECT_EQ(cleared, c.stat == 0 && (c.status & 0x400) != 0);
    }
}

TEST_F(HwPageTest, FullIpuInputFifoDropsTheWriteInsteadOfWaiting)
{
    LogCapture log;
    uint64_t q[2] = {0x1111, 0x2222};
    // The FIFO takes eight quadwords, so the last two of ten are dropped, and each drop is logged.
    for (uint32_t i = 0; i < 8 + 2; ++i)
        vtlbWrite128(0x10007010, q);
    EXPECT_EQ(g_BP.IFC, 8);
    EXPECT_EQ(vtlbRead32(0x10002010) & 0xf, 8u);
    std::string text = log.text();
    size_t first = text.find("input FIFO full, qword dropped");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("input FIFO full, qword dropped", first + 1), std::string::npos);

    // The output window takes no writes.
    vtlbWrite128(0x10007000, q);
    EXPECT_NE(log.text().find("WriteFIFO/IPUout (ignored)"), std::string::npos);
}

TEST_F(HwPageTest, IpuOutputWindowTakesThePendingQueue)
{
    alignas(16) static const uint32_t queued[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ipuOutPendingData = reinterpret_cast<const uint8_t*>(queued);
    ipuOutPendingQwc = 2;
    // The position counts words in steps of four and wraps at 32, so from 28 the first read brings
    // it to 0 and the second to 4. The read of the empty queue does not move it.
    FOreadpos = 28;
    uint64_t q[2] = {};
    vtlbRead128(0x10007000, q);
    EXPECT_EQ(q[0], 0x0000000200000001ull);
    EXPECT_EQ(FOreadpos, 0);
    vtlbRead128(0x10007000, q);
    EXPECT_EQ(q[1], 0x0000000800000007ull);
    EXPECT_EQ(ipuOutPendingQwc, 0);
    q[0] = q[1] = 0x77;
    vtlbRead128(0x10007000, q); // empty queue: the destination stays
    EXPECT_EQ(q[0], 0x77u);
    EXPECT_EQ(FOreadpos, 4);
}

TEST_F(HwPageTest, VifFifoWindowsCountQwordsAndFollowVif1Direction)
{
    const uint64_t q[2] = {0x0123456789abcdefull, 0xfedcba9876543210ull};
    // One quadword written counts QWC up by one: the low half goes from 0xffff to 0 with no carry
    // into the upper half.
    setReg(0x8020, 0x0001ffff);
    vtlbWrite128(0x10004000, q);
    EXPECT_EQ(reg(0x8020), 0x00010000u); // only the low half counts
    EXPECT_EQ(std::memcmp(memHw + kHwVif0Fifo, q, 16), 0);

    setReg(0x9020, 2);
    // Bit 23 selects VIF1 to memory and bits 24-28 hold the FIFO count. Each read then takes one
    // off QWC, and the count bits clear when QWC reaches 0, leaving 0x00800000.
    setReg(kHwVif1Stat, 0x1f800000);
    uint64_t d[2];
    vtlbRead128(0x10005000, d);
    EXPECT_EQ(reg(0x9020), 1u);
    EXPECT_EQ(reg(kHwVif1Stat), 0x1f800000u);
    vtlbRead128(0x10005000, d);
    EXPECT_EQ(reg(0x9020), 0u);
    EXPECT_EQ(reg(kHwVif1Stat), 0x00800000u);

    setReg(kHwVif1Stat, 0); // memory to VIF1: reads leave QWC alone
    vtlbRead128(0x10005000, d);
    EXPECT_EQ(reg(0x9020), 0u);
}

} // namespace
