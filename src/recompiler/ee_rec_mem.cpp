// The EE load and store translators: the effective address (the base register's low word
// plus the immediate) into ECX, the value or the buffer address into EDX, and the access
// from the memory-access generator, in its constant-address form when the base register is
// a compile-time constant. The unaligned merges stay interpreter calls.
//
// A load's destination is written back (not discarded) before the access: when the access
// raises a guest exception the register must keep its value, as in the interpreter.
#include "ee/code_fields.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_ops.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/rec_call.h"
#include "recompiler/simd_cache.h"
#include "recompiler/vtlb_codegen.h"
#include "recompiler/x86_cache.h"
#include "vu/vumicro.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"

namespace {

constexpr int kEcx = 1;
constexpr int kEdx = 2;

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

int rs()
{
    return int(codeRs());
}
int rt()
{
    return int(codeRt());
}

void freeScratch()
{
    for (int r = 0; r < 4; ++r)
        if (x86Cache[r].inUse != 0)
            x86FreeSlot(r);
}

// ECX = the base register's low word plus the immediate (clearAlign: the low 4 bits cleared).
void loadAddress(bool clearAlign = false)
{
    recLoadGprLow(kEcx, rs());
    if (codeSimm() != 0)
        emitADD_r32_i32_legacy(kEcx, codeSimm());
    if (clearAlign)
        emitAND_r32_i32_legacy(kEcx, 0xfffffff0);
}

// The destination of a load: its copies written home, its constant gone, and its new value
// recorded.
void prepLoadDest(int gpr, int signExtended)
{
    if (gpr == 0)
        return;
    eeDropGpr(gpr, 1);
    eeDropGpr(gpr, 0);
    eeNoteGprWrite(gpr, signExtended);
}

// The interpreter raises the address error of a misaligned word access: a constant address
// that is misaligned compiles to the interpreter's routine, a dynamic one is tested.
using InterpFn = void (*)();
struct Align {
    uint32_t mask;
    InterpFn interp;
    InterpFn thunk;
};
template <InterpFn F> Align aligned(uint32_t mask)
{
    return { mask, F, recGuarded<F> };
}
constexpr Align kAnyAlign = { 0, nullptr, nullptr };

bool constMisaligned(const Align& a, uint32_t address)
{
    if ((address & a.mask) == 0)
        return false;
    recInterpCallWrite(a.interp, -1, a.thunk);
    return true;
}

void checkAlign(const Align& a)
{
    if (a.mask != 0)
        vtlbEmitAlignCheck(a.mask, a.thunk);
}

void load32(int bits, bool signExtend, bool recordSignExt, const Align& align = kAnyAlign)
{
    freeScratch();
    const int s = rs(), t = rt();
    const bool constBase = constGprIs(s);
    const uint32_t address = uint32_t(constGprValue[s]) + codeSimm();
    if (constBase && constMisaligned(align, address))
        return;
    if (!constBase)
        loadAddress();
    prepLoadDest(t, recordSignExt ? 1 : 0);
    if (!constBase)
        checkAlign(align);
    if (constBase)
        vtlbEmitConstRead(bits, signExtend, address);
    else
        vtlbEmitDynReadExt(bits, signExtend);
    if (t == 0)
        return;
    // The value goes to an MMX register while one is free: a reader of the 64-bit home
    // would otherwise reload two word stores, which the store buffer cannot forward.
    if (mmxHasFreeSlot()) {
        const int m = mmxAllocReg(-1, t, kModeWrite);
        emitMOVD_mm_r32(X86RegisterMMX(m), x86::eax);
        mmxMarkUsed();
        if (signExtend && mmxHasFreeSlot()) {
            // The sign word through a second register: MOVD t, EDX; PUNPCKLDQ mm, t.
            mmxCache[m].needed = 1;
            const int w = mmxAllocReg(-1, kMmxTemp, 0);
            emitCDQ();
            emitMOVD_mm_r32(X86RegisterMMX(w), x86::edx);
            emitPUNPCKLDQ_mm_mm(X86RegisterMMX(m), X86RegisterMMX(w));
            mmxFreeSlot(w);
        } else if (signExtend) {
            // The sign word in DX fills both words of the high half: PINSRW mm, EDX, 2 and 3.
            emitCDQ();
            for (uint8_t word = 2; word < 4; ++word) {
                emitWrite8(0x0f);
                emitWrite8(0xc4);
                emitWrite8(uint8_t(0xc0 | (m << 3) | kEdx));
                emitWrite8(word);
            }
        }
        return;
    }
    if (signExtend)
        emitCDQ();
    else
        emitXOR_r32_r32_legacy(kEdx, kEdx);
    emitMOV_m32_r32(gprLoAddr(t), x86::eax);
    emitMOV_m32_r32(gprHiAddr(t), x86::edx);
}

void load64(int bits, const Align& align = kAnyAlign)
{
    freeScratch();
    const int s = rs(), t = rt();
    const bool constBase = constGprIs(s);
    uint32_t address = uint32_t(constGprValue[s]) + codeSimm();
    if (bits == 128)
        address &= ~15u;
    if (constBase && constMisaligned(align, address))
        return;
    if (!constBase)
        loadAddress(bits == 128);
    prepLoadDest(t, 0);
    if (!constBase)
        checkAlign(align);
    emitMOV_r32_i32_legacy(kEdx, t != 0 ? gprLoAddr(t) : addr32(&recDummyQword));
    if (constBase)
        vtlbEmitConstRead64(bits, address);
    else
        vtlbEmitDynRead(bits);
}

void store32(int bits, const Align& align = kAnyAlign)
{
    freeScratch();
    const int s = rs();
    if (constGprIs(s)) {
        const uint32_t address = uint32_t(constGprValue[s]) + codeSimm();
        if (constMisaligned(align, address))
            return;
        recLoadGprLow(kEdx, rt());
        vtlbEmitConstWrite(bits, address);
        return;
    }
    recLoadGprLow(kEdx, rt());
    loadAddress();
    checkAlign(align);
    vtlbEmitDynWrite(bits);
}

// The home holds the value; its cached copies stay, clean.
void store64(int bits, const Align& align = kAnyAlign)
{
    freeScratch();
    const int s = rs(), t = rt();
    if (constGprIs(s) && constMisaligned(align, uint32_t(constGprValue[s]) + codeSimm()))
        return;
    if (t != 0) {
        constFlushGpr(t);
        xmmDropGpr(t, 1);
        mmxDropReg(t, 1);
    }
    if (constGprIs(s)) {
        uint32_t address = uint32_t(constGprValue[s]) + codeSimm();
        if (bits == 128)
            address &= ~15u;
        emitMOV_r32_i32_legacy(kEdx, gprLoAddr(t));
        vtlbEmitConstWrite(bits, address);
        return;
    }
    loadAddress(bits == 128);
    emitMOV_r32_i32_legacy(kEdx, gprLoAddr(t));
    checkAlign(align);
    vtlbEmitDynWrite(bits);
}

// A misaligned COP1 word access is skipped, as the interpreter skips it.
uint32_t* skipMisaligned()
{
    emitTEST_r32_i32_legacy(kEcx, 3);
    return emitJump32(kCondNE, 0);
}

uint32_t fprHome(int fpr)
{
    return addr32(&cop1Regs.FPR[fpr]);
}

} // namespace

void recLB()
{
    load32(8, true, true);
}
void recLBU()
{
    load32(8, false, true);
}
void recLH()
{
    load32(16, true, true, aligned<interpLH>(1));
}
void recLHU()
{
    load32(16, false, true, aligned<interpLHU>(1));
}
void recLW()
{
    load32(32, true, true, aligned<interpLW>(3));
}
// Zero-extended: bit 31 may be set under a high word of 0, which is no sign-extended value.
void recLWU()
{
    load32(32, false, false, aligned<interpLWU>(3));
}
void recLD()
{
    load64(64, aligned<interpLD>(7));
}
void recLQ()
{
    load64(128);
}

void recSB()
{
    store32(8);
}
void recSH()
{
    store32(16, aligned<interpSH>(1));
}
void recSW()
{
    store32(32, aligned<interpSW>(3));
}
void recSD()
{
    store64(64, aligned<interpSD>(7));
}
void recSQ()
{
    store64(128);
}

// The coprocessor forms always take the dynamic access.
void recLWC1()
{
    freeScratch();
    const int ft = rt();
    loadAddress();
    xmmDropFpr(ft, 0);
    mmxDropReg(kMmxFpr + ft, 0);
    uint32_t* misaligned = skipMisaligned();
    vtlbEmitDynReadExt(32, false);
    emitMOV_m32_r32(fprHome(ft), x86::eax);
    patchJump32(misaligned);
}

void recSWC1()
{
    freeScratch();
    const int ft = rt();
    xmmDropFpr(ft, 1);
    mmxDropReg(kMmxFpr + ft, 1);
    loadAddress();
    emitMOV_r32_m32(x86::edx, fprHome(ft));
    uint32_t* misaligned = skipMisaligned();
    vtlbEmitDynWrite(32);
    patchJump32(misaligned);
}

void recLQC2()
{
    freeScratch();
    const int ft = rt();
    loadAddress();
    xmmDropVF(ft, 0, 0);
    emitMOV_r32_i32_legacy(kEdx, ft != 0 ? addr32(&vu0State.vf[ft]) : addr32(&recDummyQword));
    vtlbEmitDynRead(128);
}

void recSQC2()
{
    freeScratch();
    const int ft = rt();
    xmmDropVF(ft, 0, 1);
    loadAddress();
    emitMOV_r32_i32_legacy(kEdx, addr32(&vu0State.vf[ft]));
    vtlbEmitDynWrite(128);
}
