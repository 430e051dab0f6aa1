// The R5900 branches and jumps. Each ends the block: it compiles its delay slot on every
// path that runs it and emits the exits. Conditions are tested where the caches hold the
// operands (one packed compare of two 64-bit values, a sign test of a cached value) or on
// the homes in cpuRegs; a condition on constants is decided at compile time.
#include <vector>

#include "ee/registers.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec_ops.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}
int rsField()
{
    return int((cpuRegs.code >> 21) & 0x1f);
}
int rtField()
{
    return int((cpuRegs.code >> 16) & 0x1f);
}
int rdField()
{
    return int((cpuRegs.code >> 11) & 0x1f);
}
uint32_t lo(int gpr)
{
    return addr32(&cpuRegs.GPR[gpr].UL[0]);
}
uint32_t hi(int gpr)
{
    return addr32(&cpuRegs.GPR[gpr].UL[1]);
}
uint32_t branchTarget()
{
    return recPc + uint32_t(int32_t(int16_t(cpuRegs.code & 0xffff)) * 4);
}
int64_t constOf(int gpr)
{
    return int64_t(constGprValue[gpr]);
}

using Fields = std::vector<uint32_t*>;

void compileNotTakenSlot()
{
    recSlotNotTaken = 1;
    eeRecCompileStep(1);
    recSlotNotTaken = 0;
}

// The condition is tested on memory: the operands' dirty copies are written back (and stay
// cached) and nothing stays in x86 registers across the test.
void flushForTest(int rs = 0, int rt = 0)
{
    recFlushForBranch();
    for (const int r : { rs, rt }) {
        mmxDropReg(r, 1);
        xmmDropGpr(r, 1);
    }
    x86FreeAll();
}

void patchAll(const Fields& fields)
{
    for (uint32_t* f : fields)
        patchJump32(f);
}

// Both paths; the fields lead to the not-taken one. Likely forms run the slot only when
// taken.
void emitTwoPaths(const Fields& notTaken, bool likely, uint32_t target)
{
    eeRecSaveBranchState();
    eeRecCompileStep(1);
    eeRecBranchToImm(target);
    patchAll(notTaken);
    if (!likely)
        recPc -= 4;
    eeRecLoadBranchState();
    if (!likely)
        compileNotTakenSlot();
    eeRecBranchToImm(recPc);
}

// A decided branch: the slot and one exit, except a likely branch not taken, which skips
// its slot.
void emitDecided(bool taken, bool likely, uint32_t target)
{
    if (!taken && likely) {
        eeRecBranchToImm(recPc + 4);
        return;
    }
    if (taken)
        eeRecCompileStep(1);
    else
        compileNotTakenSlot();
    eeRecBranchToImm(taken ? target : recPc);
}

// 64-bit equality of rs and rt: jumps taken when they differ (whenEqual false) or when
// they are equal (whenEqual true).
Fields emitEqualityTest(int rs, int rt, bool whenEqual)
{
    flushForTest(rs, rt);
    Fields out;
    const bool rsConst = constGprIs(rs);
    const bool rtConst = constGprIs(rt);
    auto compareWord = [&](int word) {
        if (rsConst || rtConst) {
            const int mem = rsConst ? rt : rs;
            const uint64_t c = constGprValue[rsConst ? rs : rt];
            emitCMP_m32_i32(word == 0 ? lo(mem) : hi(mem), int32_t(uint32_t(word == 0 ? c : c >> 32)));
        } else {
            emitMOV_r32_m32(x86::eax, word == 0 ? lo(rs) : hi(rs));
            emitCMP_r32_m32(x86::eax, word == 0 ? lo(rt) : hi(rt));
        }
    };
    compareWord(0);
    if (!whenEqual) {
        out.push_back(emitJump32(kCondNE, 0));
        compareWord(1);
        out.push_back(emitJump32(kCondNE, 0));
    } else {
        uint8_t* differ = emitJNE_rel8(0);
        compareWord(1);
        out.push_back(emitJump32(kCondE, 0));
        patchJump8(differ);
    }
    return out;
}

// The operand's cached value is not needed after the branch: its register may be
// compared in place (MMX: nothing live in the low 64 bits; XMM: nothing live at all).
bool operandDies(int gpr, bool xmm)
{
    const uint8_t b = curInstInfo->gpr[gpr];
    return (b & kInstLastUse) != 0 || (b & (xmm ? 0x07 : 0x03)) == 0;
}

// A cached operand's register as the compare's scratch: written back first while its
// value is still live, then held as a temporary; else a temporary copy.
int scratchOf(int reg, int gpr, bool xmm, bool inPlace)
{
    if (xmm) {
        if (inPlace) {
            if ((curInstInfo->gpr[gpr] & 0x07) != 0)
                xmmFreeSlot(reg);
            XmmCacheSlot& slot = xmmCache[reg];
            slot.inUse = 1;
            slot.kind = kXmmTemp;
            slot.mode = 0;
            slot.needed = 1;
            return reg;
        }
        const int w = xmmAllocTemp(0, -1);
        emitMOVAPS_xmm_xmm_legacy(w, reg);
        return w;
    }
    if (inPlace) {
        if ((curInstInfo->gpr[gpr] & 0x07) != 0)
            mmxFreeSlot(reg);
        MmxCacheSlot& slot = mmxCache[reg];
        slot.inUse = 1;
        slot.reg = kMmxTemp;
        slot.mode = 0;
        slot.needed = 1;
        return reg;
    }
    const int w = mmxAllocReg(-1, kMmxTemp, 0);
    emitMOVQ_mm_mm_legacy(w, reg);
    return w;
}

// 64-bit equality of two values the template gave MMX or XMM registers (a constant
// operand is compared from its home): PCMPEQD and the byte or lane mask, only the low 64
// bits counting.
Fields emitCachedEqualityTest(uint32_t info, bool whenEqual)
{
    const bool xmm = (info & kInfoXmm) != 0;
    const int rs = rsField(), rt = rtField();
    const int sReg = constGprIs(rs) ? -1 : infoS(info);
    const int tReg = constGprIs(rt) ? -1 : infoT(info);
    const bool useT = sReg < 0 || (tReg >= 0 && !operandDies(rs, xmm) && operandDies(rt, xmm));
    const int src = useT ? tReg : sReg, srcGpr = useT ? rt : rs;
    const int other = useT ? sReg : tReg, otherGpr = useT ? rs : rt;
    x86FreeAll();
    const int work = scratchOf(src, srcGpr, xmm, src != other && operandDies(srcGpr, xmm));
    if (other < 0)
        constFlushGpr(otherGpr);
    if (xmm) {
        if (other >= 0)
            emitPCMPEQD_xmm_xmm_legacy(work, other);
        else
            emitPCMPEQD_xmm_m128_legacy(work, lo(otherGpr));
        emitMOVMSKPS_r32_xmm_legacy(x86::eax.id, work);
        xmmCache[work].inUse = 0;
    } else {
        if (other >= 0)
            emitPCMPEQD_mm_mm_legacy(work, other);
        else
            emitPCMPEQD_mm_m64_legacy(work, lo(otherGpr));
        emitPMOVMSKB_r32_mm_legacy(x86::eax.id, work);
        mmxCache[work].inUse = 0;
    }
    recFlushForBranch();
    if (xmm) {
        emitAND_r8_i8(x86::al, 3);
        emitCMP_r8_i8(x86::al, 3);
    } else {
        emitCMP_r8_i8(x86::al, 0xff);
    }
    return { emitJump32(whenEqual ? kCondE : kCondNE, 0) };
}

// The equality test through the three-register template, which chooses the caches.
bool testWhenEqual = false;
Fields testFields;

void equalityForm(uint32_t info)
{
    if ((info & (kInfoMmx | kInfoXmm)) != 0)
        testFields = emitCachedEqualityTest(info, testWhenEqual);
    else
        testFields = emitEqualityTest(rsField(), rtField(), testWhenEqual);
}
void equalityFolded() { }

Fields equalityTest(bool whenEqual)
{
    testWhenEqual = whenEqual;
    testFields.clear();
    eeCompileThreeReg(equalityFolded, equalityForm, equalityForm, equalityForm, kXiReadS | kXiReadT);
    return testFields;
}

void compileEq(bool notEqual, bool likely)
{
    const int rs = rsField();
    const int rt = rtField();
    const uint32_t target = branchTarget();
    if (constGprIs(rs) && constGprIs(rt)) {
        emitDecided((constOf(rs) == constOf(rt)) != notEqual, likely, target);
        return;
    }
    if (rs == rt && !likely) {
        emitDecided(!notEqual, false, target);
        return;
    }
    if (!notEqual || !likely) {
        emitTwoPaths(equalityTest(notEqual), likely, target);
        return;
    }
    // BNEL: the code after the test is the not-taken exit; the test's jumps (operands
    // differ) lead to the taken path with its slot.
    const Fields taken = equalityTest(false);
    eeRecSaveBranchState();
    eeRecBranchToImm(recPc + 4);
    patchAll(taken);
    eeRecLoadBranchState();
    eeRecCompileStep(1);
    eeRecBranchToImm(target);
}

// BLTZ/BGEZ and their likely and link forms. The link is written whether or not the branch
// is taken; the test reads rs first, so rs = r31 tests the old value.
void compileSign(bool lessThanZero, bool likely, bool linkForm)
{
    const int rs = rsField();
    const uint32_t target = branchTarget();
    if (constGprIs(rs)) {
        const bool negative = constOf(rs) < 0;
        if (linkForm) {
            eeNoteGprWrite(31, 0);
            flushForTest();
            eeDropGpr(31, 0);
            emitMOV_m32_i32(lo(31), int32_t(recPc + 4));
            emitMOV_m32_i32(hi(31), 0);
        }
        emitDecided(negative == lessThanZero, likely, target);
        return;
    }
    const int m = mmxFindCached(rs, kModeRead);
    const int x = m < 0 ? xmmFindCached(kXmmGpr, rs, kModeRead) : -1;
    if (m >= 0 || x >= 0) {
        // The sign of bit 63 only: a compare with 0 and the mask bit of the high dword.
        x86FreeAll();
        if (m >= 0) {
            const int t = mmxAllocReg(-1, kMmxTemp, 0);
            emitPXOR_mm_mm_legacy(t, t);
            emitPCMPGTD_mm_mm_legacy(t, m);
            emitPMOVMSKB_r32_mm_legacy(x86::eax.id, t);
            mmxCache[t].inUse = 0;
        } else {
            const int t = xmmAllocTemp(0, -1);
            emitPXOR_xmm_xmm_legacy(t, t);
            emitPCMPGTD_xmm_xmm_legacy(t, x);
            emitMOVMSKPS_r32_xmm_legacy(x86::eax.id, t);
            xmmCache[t].inUse = 0;
        }
        mmxClearNeeded();
        xmmClearNeeded();
        recFlushForBranch();
        if (linkForm) {
            eeNoteGprWrite(31, 0);
            eeDropGpr(31, 0);
            emitMOV_m32_i32(lo(31), int32_t(recPc + 4));
            emitMOV_m32_i32(hi(31), 0);
        }
        emitTEST_r8_i8(x86::al, m >= 0 ? 0x80 : 0x02);
        Fields notTaken { emitJump32(lessThanZero ? kCondE : kCondNE, 0) };
        emitTwoPaths(notTaken, likely, target);
        return;
    }
    flushForTest(rs);
    emitMOV_r32_m32(x86::eax, hi(rs));
    if (linkForm) {
        eeNoteGprWrite(31, 0);
        eeDropGpr(31, 0);
        emitMOV_m32_i32(lo(31), int32_t(recPc + 4));
        emitMOV_m32_i32(hi(31), 0);
    }
    emitCMP_r32_i32_legacy(0, 0);
    Fields notTaken { emitJump32(lessThanZero ? kCondGE : kCondL, 0) };
    emitTwoPaths(notTaken, likely, target);
}

// BLEZ/BGTZ and their likely forms, on the full 64-bit value.
void compileLez(bool greater, bool likely)
{
    const int rs = rsField();
    const uint32_t target = branchTarget();
    if (constGprIs(rs)) {
        const int64_t v = constOf(rs);
        emitDecided(greater ? v > 0 : v <= 0, likely, target);
        return;
    }
    flushForTest();
    eeDropGpr(rs, 1);
    emitCMP_m32_i32(hi(rs), 0);
    uint32_t* toTaken = emitJump32(greater ? kCondG : kCondL, 0);
    Fields notTaken { emitJump32(greater ? kCondL : kCondG, 0) };
    emitCMP_m32_i32(lo(rs), 0);
    notTaken.push_back(emitJump32(greater ? kCondE : kCondNE, 0));
    patchJump32(toTaken);
    emitTwoPaths(notTaken, likely, target);
}

uint32_t jumpTarget()
{
    return (recPc & 0xf0000000) | ((cpuRegs.code & 0x3ffffff) << 2);
}

} // namespace

void recBEQ()
{
    compileEq(false, false);
}
void recBNE()
{
    compileEq(true, false);
}
void recBEQL()
{
    compileEq(false, true);
}
void recBNEL()
{
    compileEq(true, true);
}

void recBLTZ()
{
    compileSign(true, false, false);
}
void recBGEZ()
{
    compileSign(false, false, false);
}
void recBLTZL()
{
    compileSign(true, true, false);
}
void recBGEZL()
{
    compileSign(false, true, false);
}
void recBLTZAL()
{
    compileSign(true, false, true);
}
void recBGEZAL()
{
    compileSign(false, false, true);
}
void recBLTZALL()
{
    compileSign(true, true, true);
}
void recBGEZALL()
{
    compileSign(false, true, true);
}

void recBLEZ()
{
    compileLez(false, false);
}
void recBGTZ()
{
    compileLez(true, false);
}
void recBLEZL()
{
    compileLez(false, true);
}
void recBGTZL()
{
    compileLez(true, true);
}

void recJ()
{
    const uint32_t target = jumpTarget();
    eeRecCompileStep(1);
    eeRecBranchToImm(target);
}

void recJAL()
{
    const uint32_t target = jumpTarget();
    eeDropGpr(31, 0);
    constSetGpr(31, recPc + 4);
    eeRecCompileStep(1);
    eeRecBranchToImm(target);
}

void recJR()
{
    eeRecBranchToReg(rsField());
}

void recJALR()
{
    const int rs = rsField();
    const int rd = rdField();
    recBranchState = 1;
    x86AllocReg(6, kX86JumpTarget, 0, kModeWrite);
    recLoadGprLow(6, rs);
    if (rd != 0) {
        eeDropGpr(rd, 0);
        constSetGpr(rd, recPc + 4);
    }
    mmxClearNeeded();
    xmmClearNeeded();
    eeRecCompileStep(1);
    const X86CacheSlot& esi = x86Cache[6];
    if (esi.inUse != 0 && esi.kind == kX86JumpTarget) {
        emitMOV_m32_r32(addr32(&cpuRegs.pc), x86::esi);
        x86Cache[6].inUse = 0;
    } else {
        emitMOV_r32_m32(x86::eax, addr32(&recJumpTarget));
        emitMOV_m32_r32(addr32(&cpuRegs.pc), x86::eax);
    }
    eeRecBranchToReg(-1);
}
