// The emission templates most EE translators are built on, and the store conventions of the
// integer translators.
//
// A translator hands a template its form routines and an access word (xmmInfo); the
// template folds the instruction when every source is a compile-time constant, otherwise
// picks where the operands live (MMX registers, XMM registers or the memory homes),
// allocates the host registers and calls one form with an info word (recInfoWord) naming
// them. Fields S, T, D are rs, rt, rd of cpuRegs.code (fs, ft, fd for the FPU template).
//
// Rules every form may rely on:
// - GPR 0 as the destination of the ALU templates emits nothing; the form is not called.
// - Before any form runs, the destination's write bookkeeping is done: gprUpperLiveMask and
//   gprSignExtMask are saved into their Prev copies, the destination's upper-live bit is
//   set and its sign-extended bit cleared. A form that leaves the high word invalid clears
//   the upper-live bit; a form that produces a sign-extended 32-bit value sets only the
//   destination's sign-extended bit, never a source's.
// - Folding: with all sources constant, the destination's MMX copy is discarded, its XMM
//   copy written back and freed, it becomes a constant not yet stored, and constFn computes
//   constGprValue[dst] from the sources' constantGprValue entries. No code is emitted.
// - Info 0 (memory form): the template has written back every cached copy of the sources
//   (kept clean) and dropped the destination's copies; the form reads the homes in cpuRegs
//   and, for a constant operand, the value in constGprValue. It may use EAX, ECX and EDX
//   freely, and may still allocate MMX registers of its own.
// - Info with kInfoMmx or kInfoXmm: the fields name registers of that cache. A source field
//   may name the destination's register when a dying source was reused: the form must read
//   a source before it writes the destination register (or build the result in a temporary
//   and hand it the destination's slot). After a reuse that did not write the source back
//   the source's dirty bit stays in the info word, so a form that reads the home instead of
//   the register must first store a register whose dirty bit is set.
// - The template clears the needed marks and the destination's constant bit after the form.
#pragma once

#include <cstdint>

// xmmInfo: what the instruction reads and writes.
enum EeXmmInfo : uint32_t {
    kXiReadLo = 0x01,
    kXiReadHi = 0x02,
    kXiWriteLo = 0x04,
    kXiWriteHi = 0x08,
    kXiWriteD = 0x10,
    kXiReadD = 0x20, // D is read and written
    kXiReadS = 0x40,
    kXiReadT = 0x80,
    kXiHalfD = 0x100, // D is read in its low 64 bits only (MMI template)
    kXiReadAcc = 0x200, // FPU template
    kXiWriteAcc = 0x400, // FPU template
};

// recInfoWord: the argument of a form.
enum RecInfoBits : uint32_t {
    kInfoMmx = 0x01,
    kInfoXmm = 0x02,
    kInfoHasS = 0x04, // FPU template
    kInfoHasT = 0x08, // FPU template
    kInfoDirtyS = 0x10,
    kInfoDirtyT = 0x20,
    kInfoHasLo = 0x40, // LO (or the FPU accumulator) field valid
    kInfoHasHi = 0x80,
};

inline int infoS(uint32_t info)
{
    return int((info >> 8) & 15);
}
inline int infoT(uint32_t info)
{
    return int((info >> 12) & 15);
}
inline int infoD(uint32_t info)
{
    return int((info >> 16) & 15);
}
inline int infoLo(uint32_t info)
{
    return int((info >> 20) & 15);
}
inline int infoAcc(uint32_t info)
{
    return int((info >> 20) & 15);
}
inline int infoHi(uint32_t info)
{
    return int((info >> 24) & 15);
}

using EeConstForm = void (*)();
using EeRegForm = void (*)(uint32_t info);

// D = S op T. constSFn runs when only S is constant, constTFn when only T is, regFn when
// neither is. LO and HI are taken for the xmmInfo bits 0x01-0x08 (eeAllocLoHi); their
// fields carry kInfoHasLo / kInfoHasHi when a register was had, so that register 0 can be
// told from none. The ALU instructions pass 0xD0, MOVZ/MOVN 0x70 (D read: a dying source is
// never reused), the two-register branches 0xC0 (no destination).
void eeCompileThreeReg(EeConstForm constFn, EeRegForm constSFn, EeRegForm constTFn, EeRegForm regFn,
    uint32_t xmmInfo);
// T = S op immediate: regFn gets S at bits 8-11 and T at 12-15.
void eeCompileRegImm(EeConstForm constFn, EeRegForm regFn);
// D = T op shift amount: regFn gets T at bits 12-15 and D at 16-19, kInfoDirtyT for T.
void eeCompileShiftImm(EeConstForm constFn, EeRegForm regFn);
// A register for LO (33) or HI (32): MMX when allowed and one is free, else XMM unless no
// XMM register is free and the value is at its last use (then -1: the form uses the home).
int eeAllocLoHi(int code, int mode, int mmxAllowed);
// The XMM allocation of an MMI instruction (always XMM, GPR 0 not tested); the needed marks
// stay until the emitter calls xmmClearNeeded.
uint32_t eeMmiInfo(uint32_t xmmInfo);
// An FPU operation: registers of XMM kind 3, the accumulator kind 4. interpFn is not called.
void fpuCompileOp(EeRegForm emitFn, void (*interpFn)(), uint32_t xmmInfo);

// Store conventions of the integer forms; EAX, ECX, EDX are scratch. "Upper live" is bit
// 0x02 of the destination's byte in curInstInfo.
// Store32: the 32-bit result in EAX goes to rd sign-extended (CDQ) when rd's high word is
// live, else to its low word only and rd's upper-live bit is cleared.
void eeStore32(int rd);
// InPlace32's sign step after an operation on rd's low word in memory: the sign flag
// becomes the high word (LAHF; SAR AX, 15; CWDE; MOV) when live, else the bit is cleared.
void eeInPlace32Sign(int rd);
// Store64: low word in EAX, high word in hiReg (stored only when rd's high word is live).
void eeStore64(int rd, int hiReg);
// Finish32 in MMX: sign-extends a 32-bit result in m (mmxSignExtendResult); the register now
// holding rd, or -1 when the value went home.
int eeFinish32Mmx(int m, int rd);
// A temporary that holds the result takes over the slot of register m (m is released
// without write-back).
void mmxTakeOver(int temp, int m);
// The home words of a GPR.
uint32_t gprLoAddr(int gpr);
uint32_t gprHiAddr(int gpr);
