// The EE event scheduler: event slots in cpuRegs, the event check run after every
// interpreted branch and from recompiled block ends, the interrupt-line re-tests, and the
// life cycle of the EE core (reset, BIOS run, shutdown).
#pragma once

#include <cstdint>

#include "ee/registers.h"

// Event slots.
enum EeEventSlot : int {
    kEventVif0 = 0, kEventVif1 = 1, kEventGif = 2, kEventIpu0 = 3, kEventIpu1 = 4,
    kEventSif0 = 5, kEventSif1 = 6, kEventSpr0 = 8, kEventSpr1 = 9, kEventVifMfifo = 10,
    kEventGifMfifo = 11, kEventIntc = 30, kEventDmac = 31,
};

// The next check is never further away than this.
inline constexpr uint32_t kEeCheckMaxDelta = 3072;

// The routine of each slot, run once the slot is due and its pending bit is cleared; null
// for the slots that are never scheduled.
using EeEventRoutine = void (*)();
extern EeEventRoutine eeEventRoutines[32];

void eeScheduleEvent(int slot, int32_t delta);
void eeNextCheckDelta(int32_t delta);
void eeSetNextCheck(uint32_t start, int32_t delta);
bool eeCycleElapsed(uint32_t start, int32_t delta);

// Returns 1 when a vertical-blank end happened during the check.
uint8_t eeEventCheck();
// Checks run since start-up, for the benchmarks.
extern uint64_t eeEventCheckCalls;

// 1 (the default): the interpreter's branches run the check only once cpuRegs.cycle has
// reached eeNextCheckCycle, as recompiled block ends do; 0: after every branch. Everything
// that can make an event due sooner pulls eeNextCheckCycle in, so both take every event and
// interrupt at the same instruction.
extern uint8_t eeCheckGated;
inline bool eeCheckDue() { return int32_t(cpuRegs.cycle - eeNextCheckCycle) >= 0 || eeCheckGated == 0; }
// The cycle of the branch before the one whose check runs now, set by the branch paths: an
// ungated check there ran the IOP up to it.
extern uint32_t eePrevBranchCycle;
// Pulls the next check in to the cycle at which Count reaches Compare, where the timer
// becomes held (at once while the window after Compare is open and nothing is held yet);
// called by the check and by writes of Count, Compare and Status.
void cop0TimerSchedule();

void intcCheckPending();
void dmacCheckPending();
// Re-tests the interrupt sources after a change of Status, INTC or DMAC state.
void eeHwIrqCheck();

void eeCpuReset();
void ExecuteBios();
void eeCpuShutdown();
