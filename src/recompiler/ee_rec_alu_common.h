// What the integer ALU translators share: operand fields, the liveness and mask tests, the
// x86 and MMX operation shorthands on the GPR homes, and the SLT compare chains.
#pragma once

#include <cstdint>

#include "ee/code_fields.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"

namespace eealu {

inline int rs()
{
    return int(codeRs());
}
inline int rt()
{
    return int(codeRt());
}
inline int rd()
{
    return int(codeRd());
}
inline uint32_t lo(int gpr)
{
    return gprLoAddr(gpr);
}
inline uint32_t hi(int gpr)
{
    return gprHiAddr(gpr);
}
inline uint32_t home(int gpr)
{
    return gprLoAddr(gpr);
}
inline uint32_t constLo(int gpr)
{
    return uint32_t(constGprValue[gpr]);
}
inline uint32_t constHi(int gpr)
{
    return uint32_t(constGprValue[gpr] >> 32);
}
inline bool upperLive(int gpr)
{
    return instGprHighLive(gpr);
}
inline bool prefersMmx(int gpr)
{
    return (curInstInfo->gpr[gpr] & kInstPrefMmx) != 0;
}
inline void clearUpper(int gpr)
{
    gprUpperLiveMask &= ~(1u << gpr);
}
inline void setSignExt(int gpr)
{
    gprSignExtMask |= 1u << gpr;
}
// The source holds a sign-extended value whose high word is valid: a 64-bit copy is exact.
inline bool knownSignExt64(int gpr)
{
    return ((gprSignExtMaskPrev & gprUpperLiveMaskPrev) >> gpr & 1) != 0;
}
// A constant (or a register marked so) is a sign-extended 32-bit value.
inline bool signExtOperand(int gpr)
{
    if (constGprIs(gpr))
        return constHi(gpr) == uint32_t(int32_t(constLo(gpr)) >> 31);
    return (gprSignExtMaskPrev >> gpr & 1) != 0;
}

inline X86MemOperand mem(uint32_t address)
{
    return X86MemOperand::fromAddress(address);
}
inline void opMI(X86Group1Op op, uint32_t address, uint32_t imm)
{
    emitGroup1MI(op, kX86Size32, mem(address), int32_t(imm));
}
inline void opMR(X86Group1Op op, uint32_t address, X86Register32 reg)
{
    emitGroup1MR(op, kX86Size32, mem(address), reg);
}
inline void opRM(X86Group1Op op, X86Register32 reg, uint32_t address)
{
    emitGroup1RM(op, kX86Size32, reg, mem(address));
}
inline void opRI(X86Group1Op op, X86Register32 reg, uint32_t imm)
{
    emitGroup1RI(op, kX86Size32, reg, int32_t(imm));
}
inline void movRM(X86Register32 reg, uint32_t address)
{
    emitMOV_r32_m32(reg, address);
}
inline void movMI(uint32_t address, uint32_t imm)
{
    emitMOV_m32_i32(address, int32_t(imm));
}
inline void movRI(X86Register32 reg, uint32_t imm)
{
    emitMOV_r32_i32_legacy(reg.id, imm);
}

inline X86RegisterMMX mm(int r)
{
    return X86RegisterMMX(r);
}
inline int mmxTemp()
{
    return mmxAllocReg(-1, kMmxTemp, 0);
}
// rd's MMX register for a result built in the memory form.
inline int mmxDest(int gpr)
{
    return mmxAllocReg(-1, gpr, kModeWrite);
}

// The forms meet an XMM info word only when a record asks for XMM on an instruction the
// analysis never gives it: the XMM copies are settled and the memory form runs.
inline uint32_t settleXmm(uint32_t info, int s, int t, int d, int dReg)
{
    if ((info & kInfoXmm) == 0)
        return info;
    // The destination first: a slot that does not hold its value yet must not be written
    // back under the name of a source that is the same register.
    if (xmmCache[dReg].inUse != 0 && xmmCache[dReg].reg == d && xmmCache[dReg].kind == kXmmGpr) {
        if ((xmmCache[dReg].mode & kModeRead) != 0)
            xmmFreeSlot(dReg);
        else
            xmmCache[dReg].inUse = 0;
    }
    xmmDropGpr(s, 1);
    xmmDropGpr(t, 1);
    return 0;
}

template <EeRegForm F> void threeRegVia(uint32_t info)
{
    F(settleXmm(info, rs(), rt(), rd(), infoD(info)));
}
template <EeRegForm F> void regImmVia(uint32_t info)
{
    F(settleXmm(info, rs(), rs(), rt(), infoT(info)));
}

// Fixed data of the forms.
alignas(8) inline const uint32_t kConstOne[2] = { 1, 0 };
alignas(8) inline const uint32_t kSignBias[2] = { 0x80000000, 0 };

// Signed (SLT) or unsigned (SLTU) compare of a 64-bit home with a 64-bit constant: the jump
// bytes to the "less" and "greater" ends, then the low-word compare left in the flags.
struct CompareJumps {
    uint8_t* less;
    uint8_t* greater;
};
inline CompareJumps compareHighThenLow(uint32_t gpr, uint32_t cHi, uint32_t cLo, bool isSigned)
{
    CompareJumps j;
    opMI(kX86Cmp, hi(int(gpr)), cHi);
    j.less = isSigned ? emitJL_rel8(0) : emitJB_rel8(0);
    j.greater = isSigned ? emitJG_rel8(0) : emitJA_rel8(0);
    opMI(kX86Cmp, lo(int(gpr)), cLo);
    return j;
}

} // namespace eealu
