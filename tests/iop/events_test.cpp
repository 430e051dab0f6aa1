// The IOP register file's reset, the exception entry, Status acceptance of interrupts, the
// event slots (order, scheduling, the counter event as the base), the interrupt check, and
// the runSlice contract.
#include <vector>

#include <gtest/gtest.h>

#include "ee/events.h"
#include "ee/registers.h"
#include "iop/counters.h"
#include "iop/exceptions.h"
#include "iop/interpreter.h"
#include "iop_machine.h"

namespace {

// Slot numbers in the order their routines ran. Event routines take no argument, so record carries
// its number as a template parameter and appends it here.
std::vector<int> ran;
template <int Slot>
void record() { ran.push_back(Slot); }

// The order is not numeric: 16 and 19 come before 5.
constexpr int kSlotsInOrder[] = {9, 10, 16, 19, 5, 11, 12, 17, 18, 20, 21};

// Tests replace entries of the global routine table, so the fixture copies it after the base setup
// and puts it back before the base teardown.
class IopEvents : public IopMachine {
protected:
    void SetUp() override
    {
        IopMachine::SetUp();
        std::memcpy(saved_, iopEventRoutines, sizeof saved_);
        ran.clear();
        eeInEventCheck = 0;
        // Counter event parked far off unless a test moves it.
        iopCounterNextStart = iopCpuState.cycle;
        iopCounterNextDelta = 0x100000;
    }
    void TearDown() override
    {
        std::memcpy(iopEventRoutines, saved_, sizeof saved_);
        IopMachine::TearDown();
    }
    IopEventRoutine saved_[32];
};

TEST_F(IopEvents, ResetState)
{
    // Values a reset must overwrite, so that a field it skips shows up below.
    iopCpuState.GPR[5] = 1;
    iopCpuState.cycle = 77;
    iopEeCycleBudget = 5;
    iopCyclesCut = 3;
    iopCpuReset();
    EXPECT_EQ(iopCpuState.pc, 0xbfc00000u);
    EXPECT_EQ(iopCpuState.CP0[12], 0x10900000u);
    EXPECT_EQ(iopCpuState.CP0[15], 0x1fu);
    EXPECT_EQ(iopCpuState.cycle, 0u);
    EXPECT_EQ(iopCpuState.GPR[5], 0u);
    EXPECT_EQ(iopNextEventCycle, 4u);
    EXPECT_EQ(iopEeCycleBudget, -1);
    EXPECT_EQ(iopCyclesCut, 0);
    EXPECT_EQ(iopCounterNextDelta, 1);
}

TEST_F(IopEvents, ExceptionEntry)
{
    // The second row, traced: Cause 0x37f keeps 0x300 and takes code 0x24 in its low seven bits,
    // and the delay slot sets bit 31 and moves EPC back to the branch at 0x1ffc. Status bit 22
    // selects the 0xbfc00180 vector. The low six Status bits shift left by two, so 0x03 becomes
    // 0x0c.
    struct Case {
        uint32_t status, pc, cause, code, inDelaySlot;
        uint32_t expectCause, expectEpc, expectPc, expectStatus;
    };
    const Case cases[] = {
        {0x401, 0x1000, 0, 0x20, 0, 0x20, 0x1000, 0x80000080, 0x404},
        {0x400003, 0x2000, 0x37f, 0x24, 1, 0x80000324, 0x1ffc, 0xbfc00180, 0x40000c},
        {0x1090002f, 0x3000, 0x80000000, 0, 0, 0x00000000, 0x3000, 0x80000080, 0x1090003c}, // BD cleared
    };
    for (const Case& c : cases) {
        iopCpuState.CP0[12] = c.status;
        iopCpuState.CP0[13] = c.cause;
        iopCpuState.pc = c.pc;
        iopException(c.code, c.inDelaySlot);
        EXPECT_EQ(iopCpuState.CP0[13], c.expectCause) << std::hex << c.status;
        EXPECT_EQ(iopCpuState.CP0[14], c.expectEpc) << std::hex << c.status;
        EXPECT_EQ(iopCpuState.pc, c.expectPc) << std::hex << c.status;
        EXPECT_EQ(iopCpuState.CP0[12], c.expectStatus) << std::hex << c.status;
    }
}

TEST_F(IopEvents, StatusAcceptsAnInterruptByOneComparison)
{
    // With an enabled interrupt pending, the rows split at a Status value of 0x401. So 0x600 is
    // taken although bit 0 is clear, while 0x400 and 0x201 are not. The last row needs only one
    // common bit in IREG and IMASK: 4 & 6 is 4.
    struct Case {
        uint32_t status, ictrl, ireg, imask;
        bool taken;
    };
    const Case cases[] = {
        {0x401, 1, 1, 1, true},  {0x600, 1, 1, 1, true},  {0x400, 1, 1, 1, false},
        {0x201, 1, 1, 1, false}, {0xfe00, 1, 1, 1, true}, {0x401, 0, 1, 1, false},
        {0x401, 1, 2, 1, false}, {0xff01, 1, 4, 6, true},
    };
    for (const Case& c : cases) {
        iopCpuState.pc = 0x1000;
        iopCpuState.CP0[12] = c.status;
        setHwWord(kIopIctrl, c.ictrl);
        setHwWord(kIopIreg, c.ireg);
        setHwWord(kIopImask, c.imask);
        iopEventRaised = 0;
        iopTestEvents();
        EXPECT_EQ(iopCpuState.pc == 0x80000080, c.taken) << std::hex << c.status;
        EXPECT_EQ(iopEventRaised != 0, c.taken) << std::hex << c.status;
        if (c.taken) {
            // EPC holds the pc the interrupt came at, so the handler can return there.
            EXPECT_EQ(iopCpuState.CP0[14], 0x1000u);
        }
    }
}

TEST_F(IopEvents, DueSlotsRunInTheFixedOrder)
{
    IopEventRoutine routines[32] = {};
    routines[5] = record<5>, routines[9] = record<9>, routines[10] = record<10>, routines[11] = record<11>;
    routines[12] = record<12>, routines[16] = record<16>, routines[17] = record<17>, routines[18] = record<18>;
    routines[19] = record<19>, routines[20] = record<20>, routines[21] = record<21>;
    std::memcpy(iopEventRoutines, routines, sizeof routines);
    // Scheduled last to first and all due at the same cycle, so the recorded order can come only
    // from the event test.
    for (int i = 10; i >= 0; --i)
        iopScheduleEvent(kSlotsInOrder[i], 10);
    iopCpuState.cycle += 10;
    iopTestEvents();
    EXPECT_EQ(ran, std::vector<int>(std::begin(kSlotsInOrder), std::end(kSlotsInOrder)));
    EXPECT_EQ(iopCpuState.pendingEvents, 0u);
    EXPECT_EQ(iopInEventTest, 0);

    // One rare slot alone still passes the mask test.
    ran.clear();
    iopScheduleEvent(21, 0);
    iopTestEvents();
    EXPECT_EQ(ran, std::vector<int>{21});
}

TEST_F(IopEvents, CounterEventIsTheBaseAndSlotsPullItIn)
{
    // Each event test works out iopNextEventCycle anew: it starts from the counter event at now +
    // 100, dropping the earlier now + 5, and a nearer pending slot pulls it in. With slots at 40
    // and 60 the result is now + 40.
    const uint32_t now = iopCpuState.cycle = 0x1000;
    iopCounterNextStart = now;
    iopCounterNextDelta = 100;
    iopNextEventCycle = now + 5;
    iopTestEvents();
    EXPECT_EQ(iopNextEventCycle, now + 100);

    iopScheduleEvent(kIopEventSif1, 40);
    iopScheduleEvent(kIopEventDev9, 60);
    // Moved far off so that now + 40 must come from the test and not from the scheduling calls.
    iopNextEventCycle = now + 1000;
    iopTestEvents();
    EXPECT_EQ(iopNextEventCycle, now + 40);
    EXPECT_EQ(iopCpuState.pendingEvents, (1u << kIopEventSif1) | (1u << kIopEventDev9));

    // A due counter event runs the counters, which set the next test at most 32 ahead.
    iopCpuState.cycle = now + 100;
    iopEventRaised = 0;
    iopTestEvents();
    EXPECT_EQ(iopEventRaised, 1);
    EXPECT_EQ(iopCounterNextStart, now + 100);
    EXPECT_EQ(iopNextEventCycle, now + 100 + 32);
}

int selfRuns;
// Schedules its own slot again, due at the same cycle. The pending bit has to be cleared before
// the routine is called, or the new event would be lost, and one test must not go back to the
// slot, or it would never end.
void rescheduleSelf()
{
    ++selfRuns;
    iopScheduleEvent(kIopEventSio, 0);
}

TEST_F(IopEvents, SlotThatReschedulesItselfRunsOncePerTest)
{
    iopEventRoutines[kIopEventSio] = rescheduleSelf;
    selfRuns = 0;
    iopScheduleEvent(kIopEventSio, 0);
    iopTestEvents();
    iopTestEvents();
    EXPECT_EQ(selfRuns, 2);
    EXPECT_TRUE(iopCpuState.pendingEvents & (1u << kIopEventSio));
}

TEST_F(IopEvents, SchedulingOutsideABlockAsksTheEeForEightCyclesEach)
{
    cpuRegs.cycle = 0x5000;
    eeNextCheckCycle = cpuRegs.cycle + 3000;
    iopNextEventCycle = iopCpuState.cycle + 10;
    // A budget of -1 means no IOP block is running, so the EE has to be asked to come back in
    // time.
    iopEeCycleBudget = -1;
    iopScheduleEvent(kIopEventCdvdRead, 50);
    // The nearest IOP event counts, not the new slot: the next event is 10 cycles off and the slot
    // 50, so the EE check moves to 10 * 8 = 80 cycles.
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 80);
    EXPECT_EQ(iopCpuState.eventDelta[kIopEventCdvdRead], 50);

    // 2^28 IOP cycles and more are beyond what the EE's 32-bit delta holds.
    iopNextEventCycle = iopCpuState.cycle + 0x7fffffff;
    // 0x10000000 * 8 is 0x80000000, which is negative as a signed 32-bit delta and would look
    // overdue. The EE check therefore stays where it was.
    iopScheduleEvent(kIopEventCdvdRead, 0x10000000);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 80);

    eeNextCheckCycle = cpuRegs.cycle + 3000;
    // With budget left a block is running and reaches its own event test, so only the IOP's next
    // event moves.
    iopEeCycleBudget = 100;
    iopScheduleEvent(kIopEventCdvdRead, 5);
    EXPECT_EQ(iopNextEventCycle, iopCpuState.cycle + 5);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 3000);
}

TEST_F(IopEvents, InterruptCheckAsksForAnEarlyTest)
{
    setHwWord(kIopIctrl, 1);
    setHwWord(kIopIreg, 4);
    setHwWord(kIopImask, 4);
    cpuRegs.cycle = 0x5000;

    // Outside the EE event check the EE is called back after 16 of its cycles, which is two IOP
    // cycles.
    eeNextCheckCycle = cpuRegs.cycle + 3000;
    iopEventRaised = 0;
    iopTestIntc();
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 16);
    EXPECT_EQ(iopEventRaised, 1);

    // Inside the EE event check the IOP's next event is moved instead, except while an IOP event
    // test is already running.
    eeInEventCheck = 1;
    iopNextEventCycle = iopCpuState.cycle + 50;
    iopInEventTest = 1;
    iopTestIntc();
    EXPECT_EQ(iopNextEventCycle, iopCpuState.cycle + 50);
    iopInEventTest = 0;
    iopTestIntc();
    EXPECT_EQ(iopNextEventCycle, iopCpuState.cycle) << "gated, the next taken branch tests";
    iopTestGated = 0;
    iopNextEventCycle = iopCpuState.cycle + 50;
    iopTestIntc();
    // Set back before the check, since the variable is global and this fixture does not restore
    // it.
    iopTestGated = 1;
    EXPECT_EQ(iopNextEventCycle, iopCpuState.cycle + 2);

    // With nothing unmasked, the next event must stay where it is.
    setHwWord(kIopImask, 0);
    iopNextEventCycle = iopCpuState.cycle + 50;
    iopTestIntc();
    EXPECT_EQ(iopNextEventCycle, iopCpuState.cycle + 50);
    eeInEventCheck = 0;
}

// What the EE scheduler does to a running IOP block when it needs the time back.
void cutBlock()
{
    // The budget is added to iopCyclesCut before it is cleared, so the cycles taken away are not
    // lost from the slice's result.
    iopCyclesCut += iopEeCycleBudget;
    iopEeCycleBudget = 0;
}

TEST_F(IopEvents, RunSliceContract)
{
    // b . / nop at 0x1000.
    loadWords(0x1000, {0x1000ffff, 0});
    // A budget that is zero or negative runs no instruction and comes back unchanged.
    for (int32_t budget : {0, -5}) {
        iopCpuState.pc = 0x1000;
        const uint32_t cycle = iopCpuState.cycle;
        EXPECT_EQ(iopInterpProvider.runSlice(budget), budget);
        EXPECT_EQ(iopCpuState.cycle, cycle);
        EXPECT_EQ(iopEeCycleBudget, budget);
    }

    // A budget of 8 still runs up to the first taken branch: five NOPs, the branch, its slot.
    loadWords(0x2000, {0, 0, 0, 0, 0, 0x1000ffff, 0});
    iopCpuState.pc = 0x2000;
    iopCpuState.cycle = 0;
    // Seven instructions at 8 EE cycles each cost 56, so the slice overruns and returns -48. The
    // branch at 0x2014 jumps to itself, which is where pc stays.
    EXPECT_EQ(iopInterpProvider.runSlice(8), 8 - 7 * 8);
    EXPECT_EQ(iopCpuState.cycle, 7u);
    EXPECT_EQ(iopCpuState.pc, 0x2014u);
    EXPECT_EQ(iopEeCycleBudget, 8 - 56);

    // The EE takes the rest of the budget at the first branch and gets it back in the result.
    iopEventRoutines[kIopEventSif0] = cutBlock;
    iopScheduleEvent(kIopEventSif0, 0);
    iopCpuState.pc = 0x1000;
    // The branch and its slot cost 16, leaving 984 when the event runs. cutBlock moves these into
    // iopCyclesCut and runSlice adds them to the remaining 0.
    EXPECT_EQ(iopInterpProvider.runSlice(1000), 1000 - 16);
    EXPECT_EQ(iopCyclesCut, 1000 - 16);
}

TEST_F(IopEvents, TakenBranchCostsTwoCyclesAndTestsEventsAfterItsSlot)
{
    // beq zero, zero, +3 at 0x3000, then addiu t0, t0, 1 in the slot.
    loadWords(0x3000, {0x10000003, 0x25080001});
    iopCpuState.pc = 0x3000;
    iopCpuState.cycle = 0;
    iopEeCycleBudget = 100;
    ran.clear();
    iopEventRoutines[kIopEventSif0] = record<9>;
    // Due at cycle 2, which is reached only once both the branch and its slot have been counted; a
    // test between the two would find it not yet due.
    iopScheduleEvent(kIopEventSif0, 2);
    iopInterpStep();
    // The target counts from the slot's address: 0x3004 plus three words is 0x3010.
    EXPECT_EQ(iopCpuState.pc, 0x3000u + 4 + 3 * 4);
    EXPECT_EQ(iopCpuState.GPR[8], 1u);
    EXPECT_EQ(iopCpuState.cycle, 2u);
    EXPECT_EQ(iopEeCycleBudget, 100 - 16);
    EXPECT_EQ(ran, std::vector<int>{9});
    EXPECT_EQ(iopBranchTaken, 1);
    EXPECT_EQ(iopInDelaySlot, 0);
}

} // namespace
