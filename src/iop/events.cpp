/*
 * Keeps the IOP's timed events and decides when its interrupts are taken. A slot is armed with a
 * start cycle and a delta, and iopNextEventCycle is pulled in to the earliest deadline so that the
 * interpreter knows when to run the test. The test serves the counters first, then the due slots,
 * and last the interrupt, so an interrupt raised by a slot's action is seen in the same pass.
 */
#include "iop/events.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ee/events.h"
#include "ee/registers.h"
#include "foundation/trace.h"
#include "iop/bios_hle.h"
#include "iop/counters.h"
#include "iop/exceptions.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "iop/plugin_callbacks.h"
#include "iop/registers.h"
#include "iop/sif.h"
#include "iop/sio.h"

uint8_t iopEventRaised;
uint32_t iopNextEventCycle;
int32_t iopEeCycleBudget = -1;
int32_t iopCyclesCut;
uint8_t iopInEventTest;
uint8_t iopTestGated = 1;
// A null entry is harmless: testSlot clears the pending bit and calls nothing.
IopEventRoutine iopEventRoutines[32] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    sif0IopDmaEnd, sif1IopDmaEnd, // 9, 10
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    dev9IrqEvent, usbIrqEvent, // 20, 21
};

namespace {

IopCpuState& r = iopCpuState;

// Slots behind the second mask test: 5, 11, 12, 17, 18, 20, 21.
constexpr uint32_t kRareSlots = 0x361820;

inline uint32_t hwWord(uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, iopHwRegs + offset, 4);
    return v;
}

inline bool interruptPending()
{
    return iopHwRegs != nullptr && hwWord(kIopIctrl) != 0 && (hwWord(kIopIreg) & hwWord(kIopImask)) != 0;
}

inline void testSlot(int slot)
{
    const uint32_t bit = 1u << slot;
    if ((r.pendingEvents & bit) == 0)
        return;
    // The signed difference survives the cycle counter wrapping: start 0xfffffff0 and cycle 0x10
    // give 0x20 elapsed. The pending bit is cleared before the call, since clearing it afterwards
    // would wipe out an event the routine schedules in its own slot.
    if (int32_t(r.cycle - r.eventStart[slot]) >= r.eventDelta[slot]) {
        r.pendingEvents &= ~bit;
        if (iopEventRoutines[slot] != nullptr)
            iopEventRoutines[slot]();
    } else {
        iopNextEventFrom(r.eventStart[slot], r.eventDelta[slot]);
    }
}

} // namespace

void iopScheduleEvent(int slot, int32_t delta)
{
    r.pendingEvents |= 1u << slot;
    r.eventStart[slot] = r.cycle;
    r.eventDelta[slot] = delta;
    iopNextEventIn(delta);
    if (iopEeCycleBudget < 0) {
        // Eight EE cycles per IOP cycle: a far event must not wrap round into a near one.
        const int64_t ee = int64_t(int32_t(iopNextEventCycle - r.cycle)) * 8;
        eeNextCheckDelta(int32_t(std::clamp<int64_t>(ee, INT32_MIN, INT32_MAX)));
    }
}

void iopNextEventFrom(uint32_t start, int32_t delta)
{
    // Only ever moves the deadline earlier: start 1000 and delta 50 turn 1200 into 1050 but leave
    // 1040 alone.
    if (int32_t(iopNextEventCycle - start) > delta)
        iopNextEventCycle = start + uint32_t(delta);
}

void iopNextEventIn(int32_t delta) { iopNextEventFrom(r.cycle, delta); }

void iopTestAtNextBranch() { iopNextEventIn(0); }

void iopTestEvents()
{
    if (int32_t(r.cycle - iopCounterNextStart) >= iopCounterNextDelta) {
        iopCountersUpdate();
        iopEventRaised = 1;
    } else {
        // This overwrites the deadline, so it has to come before the slot tests, which pull it in
        // again for slots still waiting.
        iopNextEventCycle = iopCounterNextStart + uint32_t(iopCounterNextDelta);
    }

    if (r.pendingEvents != 0) {
        // While this is set, iopTestIntc asks for no further test, because the interrupt check
        // below follows anyway.
        iopInEventTest = 1;
        testSlot(kIopEventSif0);
        testSlot(kIopEventSif1);
        testSlot(kIopEventSio);
        testSlot(kIopEventCdvdRead);
        if ((r.pendingEvents & kRareSlots) != 0) {
            testSlot(kIopEventCdvdAction);
            testSlot(kIopEventSio2In);
            testSlot(kIopEventSio2Out);
            testSlot(kIopEventCdrom);
            testSlot(kIopEventCdromRead);
            testSlot(kIopEventDev9);
            testSlot(kIopEventUsb);
        }
        iopInEventTest = 0;
    }

    // One comparison on purpose: IEc with any mask bit at or above bit 10 takes it.
    if (interruptPending() && (r.CP0[12] & 0xfe01) >= 0x401) {
        if (DevLogFlags & traceMask(kTraceIopCpu))
            traceIopCpu("Interrupt: %x  %x", hwWord(kIopIreg), hwWord(kIopImask));
        iopException(0, 0);
        iopEventRaised = 1;
    }
}

void iopTestIntc()
{
    if (!interruptPending())
        return;
    // Outside the EE's event check, the EE is told to check again within 16 cycles; inside it, the
    // IOP's own deadline is pulled in.
    if (eeInEventCheck == 0) {
        eeNextCheckDelta(16);
        iopEventRaised = 1;
    } else if (iopInEventTest == 0) {
        // Ungated, the next taken branch takes it.
        iopNextEventIn(iopTestGated ? 0 : 2);
    }
}

void iopCpuReset()
{
    // The pending slots live in this structure, so clearing it also cancels every scheduled event.
    std::memset(&iopCpuState, 0, sizeof(iopCpuState));
    r.pc = 0xbfc00000;
    r.CP0[12] = 0x10900000;
    r.CP0[15] = 0x1f;
    iopCyclesCut = 0;
    iopEeCycleBudget = -1;
    iopNextEventCycle = r.cycle + 4;
    iopHwReset();
    biosHleReset();
}

void iopPeripheralsShutdown()
{
    biosHleShutdown();
    sioShutdown();
}
