// Compile-time constants of EE GPRs, the write-tracking masks, the helpers that move a
// GPR's low word between its cached copies, x86 registers and memory, and the pool of
// 64-bit constants that generated code reads as m64 operands.
//
// A GPR whose bit is set in constGprMask holds constGprValue at compile time and is neither
// loaded nor stored by the generated code until something needs its memory copy; its
// constGprFlushed bit says the copy in cpuRegs already holds it. GPR 0 is always constant
// 0 and counts as stored. Every block exit, call and interpreter fallback stores the
// pending constants (constFlushAll) after the caches are written back.
//
// gprUpperLiveMask: bit set when the GPR's high word in memory or in its MMX copy is valid.
// gprSignExtMask: bit set when the GPR holds a sign-extended 32-bit value; only a write that
// produces one may set it. Both keep the value before the current instruction's last
// update in their Prev copies.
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
    return gpr < 32 && ((constGprMask >> gpr) & 1) != 0;
}

// Block start: only GPR 0 is constant (and counts as stored).
void constStateReset();
// Makes a GPR the given constant, not yet stored.
void constSetGpr(int gpr, uint64_t value);
// MOV dword [GPR.lo], imm32; MOV dword [GPR.hi], imm32 for a constant not yet stored.
void constFlushGpr(int gpr);
// Stores every pending constant of GPR 1-31 with the fewest bytes, EAX as scratch.
void constFlushAll();
void recFlushAllCaches();
// Before the compare of a conditional branch: registers the next instruction does not
// reference are written back (constants stored, dirty copies written and kept), every
// non-GPR XMM slot is written back and freed.
void recFlushForBranch();
void eeNoteGprWrite(int gpr, int signExtended);
// Drops every copy of a GPR: with flush written back (a constant stored), without flush the
// MMX copy discarded and the XMM copy written back and freed.
void eeDropGpr(int gpr, int flush);
// The address of a 64-bit memory copy of a constant GPR: its home once stored, a pool record
// while a later instruction of the block writes it, else its home after storing it now.
uint32_t recConstGprAddress(int gpr);

// Low-word transfers; x86 registers by number.
void recLoadGprLow(int x86reg, int gpr);
void recStoreGprLow(uint32_t address, int gpr);
void recStoreGprLowRm(int baseReg, int gpr);
// Copies 16 bytes through EAX and EDX.
void recEmitCopy128(uint32_t dst, uint32_t src);
// Stores 0 or -1 by the sign flag of the previous instruction (LAHF; SAR AX, 15; CWDE).
void recStoreSignFromFlags(uint32_t address);
// op 0 AND, 1 OR, 2 XOR, 3 NOR (the MMX forms complement; the x86 forms leave that to the
// caller and do OR for 3).
void mmxLogicOpRR(int dst, int src, int op);
void mmxLogicOpRM(int dst, uint32_t m64, int op);
void x86LogicOpMR(uint32_t dst, int src, int op);
void x86LogicOpRM(int dst, uint32_t src, int op);
void x86LogicOpRI(int dst, uint32_t imm, int op);
void x86LogicOpMI(uint32_t dst, uint32_t imm, int op);

// The pool of 64-bit constants: 509 hashed entries over records of the 128 KB constant area
// (recStackBase .. recStackPtr). The same value gives the same address while the area lives;
// a record never holds another value. Throws Exception::LogicError when the area is full and
// the value is not in it (the block compiler ends blocks before that can happen).
inline constexpr int kRecConst64Entries = 509;
extern uint32_t* recConst64Table[kRecConst64Entries];
uint32_t recConst64(uint32_t high, uint32_t low);
// Empties the table; the recompiler reset calls it when it rewinds the area.
void recConst64Reset();
