// EE block exits: the cycle update and event test, the jumps on to the next block, the
// branch state both paths of a conditional branch start from, and the write-backs before
// calls out of compiled code.
#include <cstring>

#include "ee/registers.h"
#include "foundation/cpudetect.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "x86emit/amd3dnow.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"

namespace {

uint8_t recBranchTargetKnown;

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

struct SavedBranchState {
    uint32_t blockCycles;
    uint16_t mmxUsed;
    uint32_t constMask;
    uint32_t constFlushed;
    uint64_t constValue[32];
    EeInstInfo* instInfo;
    uint32_t upperLive;
    uint32_t signExt;
    MmxCacheSlot mmx[8];
    XmmCacheSlot xmm[8];
} savedBranch;

// No EMMS here: an exit that chains on leaves MMX in use for the next block, which takes
// MMX as in use from its start; the ways out to C++ (the run loop's entry routine and the
// stubs) end it.
void freeAllForExit()
{
    x86FreeAll();
    xmmFreeAll();
    mmxFreeAll();
    constFlushAll();
}

} // namespace

void recEmitEndMmx()
{
    if (mmxStateUsed == 0)
        return;
    if (hostCpu.has3dnow != 0)
        emitFEMMS();
    else
        emitEMMS();
    mmxStateUsed = 0;
}

void recEmitBiosExitCheck()
{
    // Interpreter fallbacks store pc as they go, so an exit to a known target tests the
    // pc the block was entered at, which is known here.
    if (recBranchTargetKnown != 0) {
        if (recBlockPc == 0x200008 || recBlockPc == 0x100008) {
            emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recBlockPc));
            emitRET();
        }
        return;
    }
    emitMOV_r32_m32(x86::eax, addr32(&cpuRegs.pc));
    emitCMP_r32_i32_legacy(0, 0x200008);
    uint8_t* toRet1 = emitJE_rel8(0);
    emitCMP_r32_i32_legacy(0, 0x100008);
    uint8_t* toRet2 = emitJE_rel8(0);
    uint8_t* past = emitJMP_rel8(0);
    patchJump8(toRet1);
    patchJump8(toRet2);
    emitRET();
    patchJump8(past);
}

void recEmitEventTest(uint32_t targetPc, int noJump)
{
    if (eeBiosRunning != 0) {
        recBranchTargetKnown = noJump == 0 && targetPc != 0xffffffff;
        recEmitBiosExitCheck();
        recBranchTargetKnown = 0;
    }
    const uint32_t n = eeScaleBlockCyclesMin1();
    const uint32_t cycleAddr = addr32(&cpuRegs.cycle);
    const uint32_t nextAddr = addr32(&eeNextCheckCycle);

    if (emuSettings.IdleLoopFF != 0 && recIdleBlock != 0) {
        // The loop is entered again: its fallbacks have moved pc, so the target is stored.
        if (noJump == 0 && targetPc != 0xffffffff)
            emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(targetPc));
        emitMOV_r32_m32(x86::eax, nextAddr);
        emitADD_m32_i32(cycleAddr, int32_t(n));
        emitCMP_r32_m32(x86::eax, cycleAddr);
        emitTwoByteRM(0x4c, x86::eax, X86MemOperand::fromAddress(cycleAddr)); // CMOVL
        emitMOV_m32_r32(cycleAddr, x86::eax);
        emitRET();
        return;
    }

    emitMOV_r32_m32(x86::eax, cycleAddr);
    emitADD_r32_i32_legacy(0, int32_t(n));
    emitMOV_m32_r32(cycleAddr, x86::eax);
    emitSUB_r32_m32_legacy(0, nextAddr);

    if (noJump != 0) {
        emitRET();
    } else if (targetPc == 0xffffffff) {
        emitJumpToEx(kCondS, eeRecDispatch, false);
        emitRET();
    } else {
        emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(targetPc));
        recBlocksEE.link(eePhysOf(targetPc), emitJump32(kCondS, 0));
        emitRET();
    }
}

void eeRecBranchToImm(uint32_t targetPc)
{
    recBranchState = 1;
    freeAllForExit();
    recEmitEventTest(targetPc, 0);
}

void eeRecBranchToReg(int gpr)
{
    recBranchState = 1;
    if (gpr != -1) {
        x86AllocReg(6, kX86JumpTarget, 0, kModeWrite);
        recLoadGprLow(6, gpr);
        eeRecCompileStep(1);
        const X86CacheSlot& esi = x86Cache[6];
        if (esi.inUse != 0 && esi.kind == kX86JumpTarget) {
            emitMOV_m32_r32(addr32(&cpuRegs.pc), x86::esi);
            x86Cache[6].inUse = 0;
        } else {
            emitMOV_r32_m32(x86::eax, addr32(&recJumpTarget));
            emitMOV_m32_r32(addr32(&cpuRegs.pc), x86::eax);
        }
    }
    freeAllForExit();
    recEmitEventTest(0xffffffff, 0);
}

void eeRecSaveBranchState()
{
    savedBranch.blockCycles = recBlockCycles;
    savedBranch.mmxUsed = mmxStateUsed;
    savedBranch.constMask = constGprMask;
    savedBranch.constFlushed = constGprFlushed;
    std::memcpy(savedBranch.constValue, constGprValue, sizeof(constGprValue));
    savedBranch.instInfo = curInstInfo;
    savedBranch.upperLive = gprUpperLiveMask;
    savedBranch.signExt = gprSignExtMask;
    std::memcpy(savedBranch.mmx, mmxCache, sizeof(mmxCache));
    std::memcpy(savedBranch.xmm, xmmCache, sizeof(xmmCache));
}

void eeRecLoadBranchState()
{
    recBlockCycles = savedBranch.blockCycles;
    mmxStateUsed = savedBranch.mmxUsed;
    constGprMask = savedBranch.constMask;
    constGprFlushed = savedBranch.constFlushed;
    std::memcpy(constGprValue, savedBranch.constValue, sizeof(constGprValue));
    curInstInfo = savedBranch.instInfo;
    gprUpperLiveMask = gprUpperLiveMaskPrev = savedBranch.upperLive;
    gprSignExtMask = gprSignExtMaskPrev = savedBranch.signExt;
    std::memcpy(mmxCache, savedBranch.mmx, sizeof(mmxCache));
    std::memcpy(xmmCache, savedBranch.xmm, sizeof(xmmCache));
}

void recPrepareCall(int flags)
{
    x86FreeAll();
    if (flags & 0x04)
        xmmFreeAll();
    else if (flags & 0x02)
        xmmFlushAll();
    if (flags & 0x10)
        mmxFreeAll();
    else if (flags & 0x08)
        mmxFlushAll();
    if (flags & 0x01)
        constFlushAll();
    recEmitEndMmx();
}

void recBranchImmSplit(uint32_t* jumpField, int skipDelaySlot)
{
    const uint32_t target = recPc + uint32_t(int32_t(int16_t(cpuRegs.code & 0xffff)) * 4);
    eeRecSaveBranchState();
    eeRecCompileStep(1);
    eeRecBranchToImm(target);
    patchJump32(jumpField);
    eeRecLoadBranchState();
    if (skipDelaySlot == 0) {
        recPc -= 4;
        recSlotNotTaken = 1;
        eeRecCompileStep(1);
        recSlotNotTaken = 0;
    }
    eeRecBranchToImm(recPc);
}

void recBranchImmLikelySplit(uint32_t* jumpField)
{
    const uint32_t target = recPc + uint32_t(int32_t(int16_t(cpuRegs.code & 0xffff)) * 4);
    eeRecSaveBranchState();
    eeRecCompileStep(1);
    eeRecBranchToImm(target);
    patchJump32(jumpField);
    eeRecLoadBranchState();
    eeRecBranchToImm(recPc);
}
