// Compile-time constants of EE GPRs and the helpers that move a GPR's low word.
// Stand-in until constant propagation lands: the only constants are GPR 0 and the links
// of JAL and JALR; everything else lives in cpuRegs.
#pragma once

#include <cstdint>

extern uint32_t constGprMask;
extern uint32_t constGprFlushed;
extern uint64_t constGprValue[32];
extern uint32_t gprUpperLiveMask;
extern uint32_t gprUpperLiveMaskPrev;
extern uint32_t gprSignExtMask;
extern uint32_t gprSignExtMaskPrev;

inline bool constGprIs(int gpr)
{
    return (constGprMask >> gpr) & 1;
}

// Block start: only GPR 0 is constant (and counts as stored).
void constStateReset();
// Makes a GPR the given constant, not yet stored.
void constSetGpr(int gpr, uint64_t value);
void constFlushGpr(int gpr);
void constFlushAll();
void recFlushForBranch();
void eeNoteGprWrite(int gpr, int signExtended);
void eeDropGpr(int gpr, int flush);
void recLoadGprLow(int x86reg, int gpr);
