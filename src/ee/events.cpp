/*
 * Keeps the EE's timed events and brings the IOP and VU0 up to the EE's clock. Units schedule a
 * slot with a delay; eeEventCheck later runs the slots that are due, updates the counters and the
 * COP0 timer, runs the IOP and VU0, and last takes the INTC and DMAC lines. The shared deadline is
 * eeNextCheckCycle: a check first pushes it out to the maximum and its steps then pull it in, so a
 * source that does not announce its next event may be served late. Reset, BIOS run and shutdown of
 * the core follow.
 */
#include "ee/events.h"

#include <algorithm>
#include <climits>

#include "dma/gif.h"
#include "dma/ipu.h"
#include "dma/spr.h"
#include "debugger/symbol_map.h"
#include "dma/vif.h"
#include "ee/cop0.h"
#include "ee/counters.h"
#include "ee/cpu_provider.h"
#include "ee/dmac.h"
#include "ee/exceptions.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "iop/sif.h"
#include "settings/settings.h"
#include "vu/vumicro.h"

// Adding a routine here is not enough: eeEventCheck names each slot that it tests.
EeEventRoutine eeEventRoutines[32] = {
    vif0Interrupt, vif1Interrupt, gsInterrupt, ipu0Interrupt, ipu1Interrupt, sif0EeDmaEnd,
    sif1EeDmaEnd, nullptr, spr0Interrupt, spr1Interrupt, vifMFIFOEvent, gifMFIFOEvent,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, intcInterrupt,
    dmacInterrupt,
};

namespace {

// A running IOP block gives up the rest of its budget at its next taken branch.
inline void cutIopBlock()
{
    if (iopEeCycleBudget > 0) {
        iopCyclesCut += iopEeCycleBudget;
        iopEeCycleBudget = 0;
    }
}

inline bool due(int slot) { return eeCycleElapsed(cpuRegs.eventStart[slot], cpuRegs.eventDelta[slot]); }

inline void testSlot(int slot)
{
    uint32_t bit = 1u << slot;
    if ((cpuRegs.pendingEvents & bit) == 0)
        return;
    if (due(slot)) {
        // Cleared first, so that the routine can schedule its own slot again.
        cpuRegs.pendingEvents &= ~bit;
        eeEventRoutines[slot]();
    } else {
        eeSetNextCheck(cpuRegs.eventStart[slot], cpuRegs.eventDelta[slot]);
    }
}

// Both interrupt lines want IE and EIE with EXL and ERL clear.
inline bool interruptsEnabled(uint32_t status)
{
    return (status & (kStatusEIE | kStatusIE | kStatusEXL | kStatusERL)) == (kStatusEIE | kStatusIE);
}

void markLinePending(int slot)
{
    cpuRegs.pendingEvents |= 1u << slot;
    cpuRegs.eventStart[slot] = cpuRegs.cycle;
    cpuRegs.eventDelta[slot] = 4;
    // Outside a check the deadline is pulled in directly. During one, the line tests at the end of
    // eeEventCheck see to it, so only the IOP block is cut.
    if (eeInEventCheck == 0)
        eeNextCheckDelta(4);
    else
        cutIopBlock();
}

bool dmacLineRaised()
{
    uint32_t stat = hwImageRead32(kHwDmacStat);
    return (stat & (stat >> 16) & 0xffff) != 0 || (stat & 0x8000) != 0;
}

void testDmacLine(uint32_t status)
{
    // A line that is already pending is left alone, or its four-cycle delay would start over.
    if ((cpuRegs.pendingEvents & (1u << kEventDmac)) == 0 && (status & 0x10807) == 0x10801 &&
        dmacLineRaised())
        markLinePending(kEventDmac);
}

// Count within 1000 of Compare makes the timer due; it is then held, like the INTC line,
// while IM7, IE or EIE is clear or a handler runs (EXL, ERL), and taken once they allow.
// Writing Compare drops a held interrupt.
void cop0TimerTest()
{
    uint32_t& count = cpuRegs.CP0[cop0Count];
    count += cpuRegs.cycle - cop0CountSyncCycle;
    cop0CountSyncCycle = cpuRegs.cycle;
    uint32_t compare = cpuRegs.CP0[cop0Compare];
    uint32_t status = cpuRegs.CP0[cop0Status];
    // The difference is unsigned, so a Count below Compare gives a huge value: with Compare
    // 0x5000, 0x5010 is due and 0x4fff is not.
    if (count - compare < 1000)
        cpuRegs.cop0TimerHeld = 1;
    if (cpuRegs.cop0TimerHeld == 0 || (status & kStatusIM7) == 0 || !interruptsEnabled(status))
        return;
    cpuRegs.cop0TimerHeld = 0;
    conPrintInfo("timr intr: %x, %x", 0, count, compare);
    // Raised by an instruction in a delay slot (MTC0 Status, EI): the handler returns to
    // the branch, which runs again with its slot.
    if (cpuRegs.branchPending != 0)
        cpuRegs.pc -= 4;
    cpuException(kCauseTimer, cpuRegs.branchPending);
}

} // namespace

void eeScheduleEvent(int slot, int32_t delta)
{
    // A slot holds one event: scheduling it again replaces its start and delay.
    cpuRegs.pendingEvents |= 1u << slot;
    cpuRegs.eventStart[slot] = cpuRegs.cycle;
    cpuRegs.eventDelta[slot] = delta;
    if (delta <= 28)
        cutIopBlock();
    eeNextCheckDelta(delta);
}

void eeNextCheckDelta(int32_t delta) { eeSetNextCheck(cpuRegs.cycle, delta); }

void eeSetNextCheck(uint32_t start, int32_t delta)
{
    // The signed difference works across a wrap of the cycle counter. With the deadline at 1000
    // and start at 900, a delta of 50 moves it to 950 and a delta of 200 changes nothing.
    if (int32_t(eeNextCheckCycle - start) > delta)
        eeNextCheckCycle = start + uint32_t(delta);
}

bool eeCycleElapsed(uint32_t start, int32_t delta) { return int32_t(cpuRegs.cycle - start) >= delta; }

uint8_t eeEventCheck()
{
    const uint32_t cycle = cpuRegs.cycle;
    eeNextCheckCycle = cycle + kEeCheckMaxDelta;

    eeIopCycleDebt += int32_t(cycle - eeIopSyncCycle);
    eeIopSyncCycle = cycle;
    eeInEventCheck = 1;
    if (eeIopCycleDebt > 0)
        iopEventRaised = 1;

    eeHsyncUpdate();

    uint8_t result = 0;
    if (eeCycleElapsed(eeCounterNextStart, eeCounterNextDelta)) {
        result = eeCountersUpdate();
        cop0PerfUpdate();
    }

    cop0TimerTest();

    // Leaves out slots 30 and 31, the interrupt lines, which wait for the end of the check.
    if ((cpuRegs.pendingEvents & 0x3fffffff) != 0) {
        testSlot(kEventVif1);
        testSlot(kEventGif);
        testSlot(kEventSif0);
        testSlot(kEventSif1);
        // 0xf19 holds the bits of the seven slots below; a slot added to this group needs its bit
        // here too.
        if ((cpuRegs.pendingEvents & 0xf19) != 0) {
            testSlot(kEventVif0);
            testSlot(kEventIpu0);
            testSlot(kEventIpu1);
            testSlot(kEventSpr0);
            testSlot(kEventSpr1);
            testSlot(kEventVifMfifo);
            testSlot(kEventGifMfifo);
        }
    }

    iopTestEvents();
    if (iopEventRaised != 0) {
        eeIopCycleDebt = iopActiveCpu->runSlice(eeIopCycleDebt);
        iopEventRaised = 0;
    }

    if ((vpuStat & 1) != 0) {
        vu0ActiveProvider.runSlice();
        if ((vpuStat & 1) != 0)
            eeSetNextCheck(cycle, 768);
    }

    if (eeIopCycleDebt > 192)
        eeSetNextCheck(cycle, 48);

    // The IOP's idle counters put its next event up to 2^31 IOP cycles away: in EE cycles that
    // is beyond 32 bits and must not wrap round into an event that is already due.
    int64_t iopDelta = int64_t(int32_t(iopNextEventCycle - iopCpuState.cycle)) * 8 - eeIopCycleDebt;
    // One IOP cycle counts as 8 EE cycles, less what the IOP still owes: an event 100 IOP cycles
    // off with a debt of 40 is 760 EE cycles away.
    eeSetNextCheck(cycle, int32_t(std::clamp<int64_t>(iopDelta, INT32_MIN, INT32_MAX)));

    eeSetNextCheck(eeHsyncState.startCycle, int32_t(eeHsyncState.period));
    eeSetNextCheck(eeCounterNextStart, eeCounterNextDelta);

    // Cleared before the line tests, so that a line marked while they enter an exception pulls the
    // deadline in itself.
    eeInEventCheck = 0;

    if (interruptsEnabled(cpuRegs.CP0[cop0Status])) {
        testSlot(kEventIntc);
        testSlot(kEventDmac);
    }
    return result;
}

void intcCheckPending()
{
    if ((cpuRegs.pendingEvents & (1u << kEventIntc)) == 0 && interruptsEnabled(cpuRegs.CP0[cop0Status]) &&
        (hwImageRead32(kHwIntcStat) & hwImageRead32(kHwIntcMask)) != 0)
        markLinePending(kEventIntc);
}

void dmacCheckPending() { testDmacLine(cpuRegs.CP0[cop0Status]); }

void eeHwIrqCheck()
{
    intcCheckPending();
    uint32_t status = cpuRegs.CP0[cop0Status];
    testDmacLine(status);
    // This also ends the recursion through cpuException: the timer's exception sets EXL before it
    // calls back here, so the nested pass skips the timer.
    if ((status & 0x10007) == 0x10001) {
        cop0PerfUpdate();
        cop0TimerTest();
    }
}

void eeCpuReset()
{
    // Waits for the GS thread first, before memory and the units are reset.
    mtgsWaitIdle();
    memColdReset();
    psxMemRebuild();
    vuMicroStateReset();

    eeRegisterFileReset();

    hwUnitsReset();
    vif0ResetState();
    vif1ResetState();
    eeCountersInit();
    iopCpuReset();
}

void ExecuteBios()
{
    gsSetVideoMode((emuSettings.videoModeFlags & 1) != 0);
    conPutWarn("* KOVRA *: ExecuteBios");
    eeBiosRunning = 1;
    while (cpuRegs.pc != 0x00200008 && cpuRegs.pc != 0x00100008) {
        // Makes a check due at once in each slice. The loop ends only when a slice returns with pc
        // at one of the two addresses.
        eeNextCheckCycle = cpuRegs.cycle;
        eeActiveCpu->runSlice();
    }
    eeBiosRunning = 0;
    eeActiveCpu->resetState();
    conPutWarn("* KOVRA *: ExecuteBios Complete");
}

void eeCpuShutdown()
{
    mtgsWaitIdle();
    hwUnitsShutdown();
    iopPeripheralsShutdown();
    symbolMapClear();
}
