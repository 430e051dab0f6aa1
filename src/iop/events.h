// IOP side of the machine's scheduling: the globals the EE event check drives the IOP by,
// the IOP event slots and their test, the interrupt-controller check, the CPU reset and
// the shutdown of the IOP side.
#pragma once

#include <cstdint>

#include "iop/registers.h"

extern uint8_t iopEventRaised;
extern uint32_t iopNextEventCycle;
extern int32_t iopEeCycleBudget;
extern int32_t iopCyclesCut;
extern uint8_t iopInEventTest;

// Event slots.
enum IopEventSlot : int {
    kIopEventCdvdAction = 5, kIopEventSif0 = 9, kIopEventSif1 = 10, kIopEventSio2In = 11,
    kIopEventSio2Out = 12, kIopEventSio = 16, kIopEventCdrom = 17, kIopEventCdromRead = 18,
    kIopEventCdvdRead = 19, kIopEventDev9 = 20, kIopEventUsb = 21,
};

// The action of each slot, run once the slot is due and its pending bit is cleared; null
// while the slot's device is not attached.
using IopEventRoutine = void (*)();
extern IopEventRoutine iopEventRoutines[32];

// Interrupt-controller registers in the hardware register image.
inline constexpr uint32_t kIopIreg = 0x1070;
inline constexpr uint32_t kIopImask = 0x1074;
inline constexpr uint32_t kIopIctrl = 0x1078;

// 1 (the default): the interpreter's taken branches run iopTestEvents only once the IOP cycle
// has reached iopNextEventCycle; 0: at every taken branch. Whatever can make an IOP event or
// interrupt due sooner pulls iopNextEventCycle in.
extern uint8_t iopTestGated;
inline bool iopEventsDue()
{
    return int32_t(iopCpuState.cycle - iopNextEventCycle) >= 0 || iopTestGated == 0;
}
// The next taken branch runs the event test (an interrupt line or Status changed).
void iopTestAtNextBranch();

void iopScheduleEvent(int slot, int32_t delta);
void iopNextEventFrom(uint32_t start, int32_t delta);
void iopNextEventIn(int32_t delta);
void iopTestEvents();
void iopTestIntc();

void iopCpuReset();
void iopPeripheralsShutdown();
