// The EE interpreter: one instruction at a time through the virtual TLB and the
// instruction tables, with the delay-slot discipline of branches.
#pragma once

#include <cstdint>

#include "ee/cpu_provider.h"

extern const EeCpuProvider eeInterpProvider;

// Instruction costs in eighths of a cycle, folded into cpuRegs.cycle at branches.
extern uint32_t eeInterpCycleAcc;
extern uint32_t eeInterpBlockEnd;
extern uint8_t eeInterpStop;

// Completes a branch of the interpreter's own routines: runs the delay slot, takes the
// target, folds the cycles and runs the event check.
void intDoBranch(uint32_t target);
// The same for routines that recompiled code calls too; the fold and the event check are
// left to the recompiler when it is the active back end.
void intBranchTo(uint32_t target);
// A likely branch not taken: skips its delay slot (in a delay slot itself, the instruction
// at the outer branch's target, which is its slot).
void intSkipDelaySlot();
void eeInterpEndBlock();

// Runs exactly one instruction (the step of every loop and of every delay slot).
void eeInterpExecuteOne();

void eeInterpReserve();
void eeInterpResetState();
void eeInterpStepOnce();
void eeInterpRunLoop();
void eeInterpRunSlice();
void eeInterpInvalidateRange(uint32_t address, uint32_t words);
void eeInterpRelease();
