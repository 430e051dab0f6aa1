#include "recompiler/ee_const.h"

#include "ee/registers.h"
#include "recompiler/simd_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"

uint32_t constGprMask;
uint32_t constGprFlushed;
uint64_t constGprValue[32];
uint32_t gprUpperLiveMask;
uint32_t gprUpperLiveMaskPrev;
uint32_t gprSignExtMask;
uint32_t gprSignExtMaskPrev;

namespace {

uint32_t gprWord(int gpr, int word)
{
    return uint32_t(uintptr_t(&cpuRegs.GPR[gpr].UL[word]));
}

} // namespace

void constStateReset()
{
    constGprMask = 1;
    constGprFlushed = 1;
    for (uint64_t& v : constGprValue)
        v = 0;
    gprUpperLiveMask = gprUpperLiveMaskPrev = 0xffffffff;
    gprSignExtMask = gprSignExtMaskPrev = 0;
}

void constSetGpr(int gpr, uint64_t value)
{
    constGprMask |= 1u << gpr;
    constGprFlushed &= ~(1u << gpr);
    constGprValue[gpr] = value;
}

void constFlushGpr(int gpr)
{
    if (gpr <= 0 || gpr >= 32 || !constGprIs(gpr) || ((constGprFlushed >> gpr) & 1) != 0)
        return;
    emitMOV_ri_i32(X86MemOperand::fromAddress(gprWord(gpr, 0)), int32_t(uint32_t(constGprValue[gpr])));
    emitMOV_ri_i32(X86MemOperand::fromAddress(gprWord(gpr, 1)), int32_t(uint32_t(constGprValue[gpr] >> 32)));
    constGprFlushed |= 1u << gpr;
}

void constFlushAll()
{
    for (int gpr = 1; gpr < 32 && constGprMask != constGprFlushed; ++gpr)
        constFlushGpr(gpr);
}

void recFlushForBranch()
{
    constFlushAll();
}

void eeNoteGprWrite(int gpr, int signExtended)
{
    constGprMask &= ~(1u << gpr);
    gprUpperLiveMaskPrev = gprUpperLiveMask;
    gprUpperLiveMask |= 1u << gpr;
    gprSignExtMaskPrev = gprSignExtMask;
    if (signExtended != 0)
        gprSignExtMask |= 1u << gpr;
    else
        gprSignExtMask &= ~(1u << gpr);
}

void eeDropGpr(int gpr, int flush)
{
    if (gpr == 0)
        return;
    if (flush != 0 && gpr < 32 && constGprIs(gpr)) {
        constFlushGpr(gpr);
        return;
    }
    if (gpr < 32)
        constGprMask &= ~(1u << gpr);
    xmmDropGpr(gpr, flush != 0 ? 0 : 2);
    mmxDropReg(gpr, flush != 0 ? 0 : 2);
}

void recLoadGprLow(int x86reg, int gpr)
{
    const X86Register32 r(x86reg);
    if (gpr == 0)
        emitGroup1RR(kX86Xor, kX86Size32, r, r);
    else if (constGprIs(gpr))
        emitMOV_r32_i32_legacy(x86reg, uint32_t(constGprValue[gpr]));
    else
        emitMOV_r32_m32(r, gprWord(gpr, 0));
}
