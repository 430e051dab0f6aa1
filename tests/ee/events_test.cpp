// The event scheduler: scheduling rules, the fixed slot order, the bounds of the next check,
// the COP0 timer window, and the interrupt slots held while EXL or ERL is set.
#include <gtest/gtest.h>

#include <vector>

#include "ee/cop0.h"
#include "ee/counters.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/memory.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "ee_machine.h"
#include "iop/counters.h"
#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/registers.h"
#include "vu/vumicro.h"

namespace {

std::vector<int> ran;

template <int Slot>
void record() { ran.push_back(Slot); }

class EventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        std::memcpy(saved_, eeEventRoutines, sizeof(saved_));
        ran.clear();
        cpuRegs.cycle = 0x1000;
        eeNextCheckCycle = cpuRegs.cycle + kEeCheckMaxDelta;
        eeIopSyncCycle = cpuRegs.cycle;
        eeIopCycleDebt = 0;
        eeInEventCheck = 0;
        iopEeCycleBudget = -1;
        iopCyclesCut = 0;
        iopCpuState.cycle = 0;
        iopNextEventCycle = 0x100000;
        // The IOP idles: its next counter event is far off.
        iopCounterNextStart = 0;
        iopCounterNextDelta = 0x100000;
        eeCountersInit();
        vpuStat = 0;
        std::memset(memHw, 0, kMemHwSize);
    }
    void TearDown() override
    {
        std::memcpy(eeEventRoutines, saved_, sizeof(saved_));
        vu0ActiveProvider = vu0InterpProvider;
        vpuStat = 0;
    }

    static void hwWrite(uint32_t offset, uint32_t v) { std::memcpy(memHw + offset, &v, 4); }

    EeEventRoutine saved_[32];
};

TEST_F(EventTest, ScheduleMovesTheNextCheckOnlyCloser)
{
    struct Case {
        uint32_t nextAhead;
        int32_t delta;
        uint32_t expectedAhead;
    };
    const Case cases[] = {{3000, 100, 100}, {50, 100, 50}, {100, 100, 100}, {0, 5, 0}};
    for (const Case& c : cases) {
        eeNextCheckCycle = cpuRegs.cycle + c.nextAhead;
        eeScheduleEvent(kEventGif, c.delta);
        EXPECT_EQ(eeNextCheckCycle - cpuRegs.cycle, c.expectedAhead) << c.nextAhead << " " << c.delta;
        EXPECT_TRUE(cpuRegs.pendingEvents & (1u << kEventGif));
        EXPECT_EQ(cpuRegs.eventStart[kEventGif], cpuRegs.cycle);
        EXPECT_EQ(cpuRegs.eventDelta[kEventGif], c.delta);
    }
}

TEST_F(EventTest, ShortDelayCutsTheRunningIopBlock)
{
    struct Case {
        int32_t delta, budget, expectedCut, expectedBudget;
    };
    const Case cases[] = {{28, 40, 40, 0}, {29, 40, 0, 40}, {5, 0, 0, 0}, {5, -8, 0, -8}};
    for (const Case& c : cases) {
        iopCyclesCut = 0;
        iopEeCycleBudget = c.budget;
        eeScheduleEvent(kEventSif0, c.delta);
        EXPECT_EQ(iopCyclesCut, c.expectedCut) << c.delta;
        EXPECT_EQ(iopEeCycleBudget, c.expectedBudget) << c.delta;
    }
}

TEST_F(EventTest, DueSlotsRunInTheFixedOrderAndOthersPullTheCheckIn)
{
    for (int s : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11})
        eeEventRoutines[s] = nullptr;
    eeEventRoutines[0] = record<0>;
    eeEventRoutines[1] = record<1>;
    eeEventRoutines[2] = record<2>;
    eeEventRoutines[5] = record<5>;
    eeEventRoutines[6] = record<6>;
    eeEventRoutines[3] = record<3>;
    eeEventRoutines[4] = record<4>;
    eeEventRoutines[8] = record<8>;
    eeEventRoutines[9] = record<9>;
    eeEventRoutines[10] = record<10>;
    eeEventRoutines[11] = record<11>;
    for (int s : {11, 10, 9, 8, 6, 5, 4, 3, 2, 1, 0})
        eeScheduleEvent(s, 10);
    eeScheduleEvent(kEventIpu1, 500); // rescheduling overwrites start and delta
    cpuRegs.cycle += 10;
    eeEventCheck();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 5, 6, 0, 3, 8, 9, 10, 11}));
    EXPECT_EQ(cpuRegs.pendingEvents, 1u << kEventIpu1);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle - 10 + 500);
}

TEST_F(EventTest, DueTestIsASignedDifference)
{
    eeEventRoutines[kEventGif] = record<2>;
    cpuRegs.cycle = 0xfffffff0;
    eeIopSyncCycle = cpuRegs.cycle;
    eeCountersInit();
    eeScheduleEvent(kEventGif, 0x20);
    cpuRegs.cycle += 0x1f; // still before the wrap-around point is due
    eeEventCheck();
    EXPECT_TRUE(ran.empty());
    cpuRegs.cycle += 1;
    eeEventCheck();
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(EventTest, NextCheckBounds)
{
    eeEventCheck();
    EXPECT_EQ(eeNextCheckCycle - cpuRegs.cycle, kEeCheckMaxDelta);

    // More than 192 cycles owed to the IOP: at most 48 ahead. The check runs the IOP for the
    // debt first, so the provider is asked to keep owing.
    static const IopCpuProvider owing = {nullptr, nullptr, nullptr, [](int32_t b) { return b; }, nullptr, nullptr};
    const IopCpuProvider* savedIop = iopActiveCpu;
    iopActiveCpu = &owing;
    eeIopCycleDebt = 193;
    eeEventCheck();
    EXPECT_EQ(eeNextCheckCycle - cpuRegs.cycle, 48u);
    eeIopCycleDebt = 192;
    eeEventCheck();
    EXPECT_EQ(eeNextCheckCycle - cpuRegs.cycle, kEeCheckMaxDelta);
    iopActiveCpu = savedIop;

    // A VU0 program that keeps running: at most 768 ahead.
    static int vuSlices = 0;
    vu0ActiveProvider = {nullptr, nullptr, [] { ++vuSlices; }, nullptr};
    vpuStat = 1;
    eeIopCycleDebt = 0;
    eeEventCheck();
    EXPECT_EQ(vuSlices, 1);
    EXPECT_EQ(eeNextCheckCycle - cpuRegs.cycle, 768u);

    // The next IOP event, 8 EE cycles per IOP cycle.
    vpuStat = 0;
    static const IopCpuProvider nextSoon = {nullptr, nullptr, nullptr, [](int32_t) {
        iopNextEventCycle = iopCpuState.cycle + 10;
        return 0;
    }, nullptr, nullptr};
    iopActiveCpu = &nextSoon;
    cpuRegs.cycle += 16;
    eeEventCheck();
    iopActiveCpu = savedIop;
    EXPECT_EQ(eeNextCheckCycle - cpuRegs.cycle, 80u);

    // An IOP event 2^31 - 1 IOP cycles away is far beyond the longest wait, not overdue.
    static const IopCpuProvider nextFar = {nullptr, nullptr, nullptr, [](int32_t) {
        iopNextEventCycle = iopCpuState.cycle + 0x7fffffff;
        return 0;
    }, nullptr, nullptr};
    iopActiveCpu = &nextFar;
    cpuRegs.cycle += 16;
    eeEventCheck();
    iopActiveCpu = savedIop;
    EXPECT_EQ(eeNextCheckCycle - cpuRegs.cycle, kEeCheckMaxDelta);
}

TEST_F(EventTest, IopRunsForTheOwedCycles)
{
    static int32_t given;
    static const IopCpuProvider probe = {nullptr, nullptr, nullptr, [](int32_t b) {
        given = b;
        return -3;
    }, nullptr, nullptr};
    const IopCpuProvider* savedIop = iopActiveCpu;
    iopActiveCpu = &probe;
    eeIopCycleDebt = 5;
    cpuRegs.cycle += 100;
    eeEventCheck();
    iopActiveCpu = savedIop;
    EXPECT_EQ(given, 105);
    EXPECT_EQ(eeIopCycleDebt, -3);
    EXPECT_EQ(eeIopSyncCycle, cpuRegs.cycle);
    EXPECT_EQ(iopEventRaised, 0);
}

TEST_F(EventTest, TimerWindowOfAThousandCounts)
{
    struct Case {
        uint32_t compare, count, status;
        bool taken;
    };
    const uint32_t on = kStatusIE | kStatusEIE | kStatusIM7;
    const Case cases[] = {
        {500, 500, on, true},
        {500, 500 + 999, on, true},
        {500, 500 + 1000, on, false},
        {500, 499, on, false},
        {500, 600, on & ~kStatusIM7, false},
        // Held back by the same conditions as the interrupt lines.
        {500, 600, on & ~kStatusIE, false},
        {500, 600, on & ~kStatusEIE, false},
        {500, 600, on | kStatusEXL, false},
        {500, 600, on | kStatusERL, false},
        // The window runs across the wrap of Count.
        {0xffffff00, 0x10, on, true},
        {0xffffff00, 0xffffff80, on, true},
    };
    for (const Case& c : cases) {
        eeTestReset();
        cpuRegs.cycle = 0x1000;
        eeIopSyncCycle = cpuRegs.cycle;
        eeCountersInit();
        cpuRegs.pc = 0x00200000;
        cpuRegs.CP0[cop0Status] = c.status;
        cpuRegs.CP0[cop0Compare] = c.compare;
        cpuRegs.CP0[cop0Count] = c.count;
        cop0CountSyncCycle = cpuRegs.cycle;
        eeEventCheck();
        SCOPED_TRACE(testing::Message() << std::hex << c.compare << " " << c.count);
        EXPECT_EQ(cpuRegs.pc != 0x00200000, c.taken);
        if (c.taken) {
            EXPECT_EQ(cpuRegs.pc, 0x80000200u);
            EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x00200000u);
            EXPECT_EQ(cpuRegs.CP0[cop0Cause] & 0xffff, 0x8000u);
        }
    }
}

// A handler that branches before it moves Compare is not entered again; the held interrupt
// is taken once the handler's ERET allows it, even when Count has left the window by then,
// and a write of Compare drops it.
TEST_F(EventTest, TimerHeldByAHandlerIsTakenAfterItReturns)
{
    const uint32_t on = kStatusIE | kStatusEIE | kStatusIM7;
    cpuRegs.CP0[cop0Status] = on;
    cpuRegs.CP0[cop0Compare] = 100;
    cpuRegs.CP0[cop0Count] = 100;
    cop0CountSyncCycle = cpuRegs.cycle;
    cpuRegs.pc = 0x00200000;
    eeEventCheck();
    ASSERT_EQ(cpuRegs.pc, 0x80000200u);

    // The handler runs for a while (its branches check events) with the timer still due.
    cpuRegs.pc = 0x80000300;
    for (int i = 0; i < 50; ++i) {
        cpuRegs.cycle += 10;
        eeEventCheck();
    }
    EXPECT_EQ(cpuRegs.pc, 0x80000300u);

    // Held while IE is clear, past the end of the window, then taken at once by the Status
    // write that enables it.
    cpuRegs.CP0[cop0Status] = (on & ~kStatusIE) | kStatusEXL;
    cpuRegs.CP0[cop0EPC] = 0x00200000;
    eeEventCheck();
    cpuRegs.CP0[cop0Status] &= ~kStatusEXL;
    cpuRegs.cycle += 5000;
    eeEventCheck();
    EXPECT_EQ(cpuRegs.pc, 0x80000300u);
    cop0SetStatus(on);
    EXPECT_EQ(cpuRegs.pc, 0x80000200u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x80000300u);

    // Writing Compare acknowledges a held interrupt.
    cpuRegs.CP0[cop0Status] = on | kStatusEXL;
    cpuRegs.CP0[cop0Count] = 100;
    cop0CountSyncCycle = cpuRegs.cycle;
    eeEventCheck();
    cpuRegs.GPR[8].UD[0] = 50000;
    cpuRegs.code = 0x40800000u | 8u << 16 | uint32_t(cop0Compare) << 11;
    interpMTC0();
    cpuRegs.pc = 0x00200000;
    cop0SetStatus(on);
    EXPECT_EQ(cpuRegs.pc, 0x00200000u);
}

// IM7 holds the timer as the other conditions do: due while IM7 is clear, it is taken once
// IM7 is set. The held state lives in the register file, so a copy of the record (what a
// savestate stores) carries it into a machine reset in between.
TEST_F(EventTest, TimerDueWhileIm7IsClearIsHeldAcrossARecordCopy)
{
    const uint32_t on = kStatusIE | kStatusEIE | kStatusIM7;
    cpuRegs.CP0[cop0Status] = on & ~kStatusIM7;
    cpuRegs.CP0[cop0Compare] = 100;
    cpuRegs.CP0[cop0Count] = 100;
    cop0CountSyncCycle = cpuRegs.cycle;
    cpuRegs.pc = 0x00200000;
    eeEventCheck();
    cpuRegs.cycle += 5000;  // out of the window
    eeEventCheck();
    EXPECT_EQ(cpuRegs.pc, 0x00200000u);
    EXPECT_EQ(cpuRegs.cop0TimerHeld, 1u);

    EeRegisterFile saved;
    std::memcpy(&saved, &cpuRegs, sizeof saved);
    const uint32_t syncCycle = cop0CountSyncCycle;
    eeTestReset();
    std::memcpy(&cpuRegs, &saved, sizeof saved);
    cop0CountSyncCycle = syncCycle;

    cop0SetStatus(on);
    EXPECT_EQ(cpuRegs.pc, 0x80000200u);
    EXPECT_EQ(cpuRegs.CP0[cop0EPC], 0x00200000u);
    EXPECT_EQ(cpuRegs.CP0[cop0Cause] & 0xffff, 0x8000u);
    EXPECT_EQ(cpuRegs.cop0TimerHeld, 0u);
}

TEST_F(EventTest, CountCatchesUpAtEachCheck)
{
    cpuRegs.CP0[cop0Count] = 10;
    cop0CountSyncCycle = cpuRegs.cycle;
    cpuRegs.cycle += 250;
    eeEventCheck();
    EXPECT_EQ(cpuRegs.CP0[cop0Count], 260u);
    EXPECT_EQ(cop0CountSyncCycle, cpuRegs.cycle);
}

TEST_F(EventTest, InterruptSlotsWaitForExlAndErlToClear)
{
    eeEventRoutines[kEventIntc] = record<30>;
    eeEventRoutines[kEventDmac] = record<31>;
    cpuRegs.CP0[cop0Status] = kStatusEIE | kStatusIE | kStatusIM0 | kStatusIM1;
    hwWrite(kHwIntcStat, 4);
    hwWrite(kHwIntcMask, 4);
    hwWrite(kHwDmacStat, 0x00020002);
    eeHwIrqCheck();
    EXPECT_EQ(cpuRegs.pendingEvents, (1u << 30) | (1u << 31));
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 4);

    for (uint32_t held : {kStatusEXL, kStatusERL}) {
        cpuRegs.CP0[cop0Status] |= held;
        for (int i = 0; i < 5; ++i) {
            cpuRegs.cycle += 100;
            eeEventCheck();
        }
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(cpuRegs.pendingEvents, (1u << 30) | (1u << 31));
        cpuRegs.CP0[cop0Status] &= ~held;
    }
    eeEventCheck();
    EXPECT_EQ(ran, (std::vector<int>{30, 31}));
    EXPECT_EQ(cpuRegs.pendingEvents, 0u);
}

TEST_F(EventTest, InterruptLineConditions)
{
    struct Case {
        uint32_t status, intcStat, intcMask, dmacStat;
        uint32_t expected;
    };
    const uint32_t on = kStatusEIE | kStatusIE;
    const Case cases[] = {
        {on, 1, 1, 0, 1u << 30},
        {on, 1, 2, 0, 0},
        {on | kStatusEXL, 1, 1, 0, 0},
        {kStatusIE, 1, 1, 0, 0},
        {on | kStatusIM1, 0, 0, 0x00010001, 1u << 31},
        {on | kStatusIM1, 0, 0, 0x00000001, 0},
        {on | kStatusIM1, 0, 0, 0x00008000, 1u << 31},
        {on, 0, 0, 0x00010001, 0}, // DMAC line masked by Status bit 11
    };
    for (const Case& c : cases) {
        cpuRegs.pendingEvents = 0;
        cpuRegs.CP0[cop0Status] = c.status;
        hwWrite(kHwIntcStat, c.intcStat);
        hwWrite(kHwIntcMask, c.intcMask);
        hwWrite(kHwDmacStat, c.dmacStat);
        intcCheckPending();
        dmacCheckPending();
        EXPECT_EQ(cpuRegs.pendingEvents, c.expected) << std::hex << c.status << " " << c.dmacStat;
    }
}

TEST_F(EventTest, LineRaisedInsideTheCheckEndsTheIopBlockInstead)
{
    cpuRegs.CP0[cop0Status] = kStatusEIE | kStatusIE;
    hwWrite(kHwIntcStat, 1);
    hwWrite(kHwIntcMask, 1);
    eeNextCheckCycle = cpuRegs.cycle + 1000;
    eeInEventCheck = 1;
    iopEeCycleBudget = 64;
    intcCheckPending();
    eeInEventCheck = 0;
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 1000);
    EXPECT_EQ(iopEeCycleBudget, 0);
    EXPECT_EQ(iopCyclesCut, 64);
    EXPECT_EQ(cpuRegs.eventDelta[kEventIntc], 4);
}

} // namespace
