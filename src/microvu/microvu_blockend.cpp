// Block ends: the program end (also the budget exit at a block's head), the hand-over of
// flag and Q/P instances to the next block, the jump to a successor found at run time, and
// the ends of blocks closed by B/BAL, JR/JALR and the conditional branches.
#include "dma/vif.h"
#include "foundation/console.h"
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_flags.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_jump.h"
#include "microvu/microvu_ops.h"
#include "microvu/microvu_regalloc.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86emit/simd.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

int mvuCompileDepth = 0;

namespace {

enum : int { kEax = 0, kEcx = 1, kEdx = 2 };

uint32_t viAddr(MicroVuInstance& mVU, int n)
{
    return mvuAddr(&mVU.regs->vi[n]);
}

void emitJumpToExit(MicroVuInstance& mVU)
{
    emitJump32(kJumpAlways, int32_t(mVU.exitStub - (emitGetOutPtr() + 5)));
}

void emitQpRotation(MicroVuInstance& mVU)
{
    if (mVU.qFlip != 0 || mVU.pFlip != 0)
        emitPSHUFD_xmm_xmm_i8_legacy(
            7, 7, uint8_t((mVU.qFlip != 0 ? 1 : 4) | (mVU.pFlip != 0 ? 0xb0 : 0xe0)));
}

// Q, P, the status, MAC and clip instances s, m, c to the unit's registers, and the busy
// bits cleared (a VU0 budget exit keeps VU0 busy).
void emitEndStores(MicroVuInstance& mVU, int s, int m, int c, int mode)
{
    const bool vu1 = mVU.index != 0;
    emitMOVSS_m32_xmm_legacy(X86AbsAddress(viAddr(mVU, kVuRegQ)), 7);
    if (vu1) {
        emitPSHUFD_xmm_xmm_i8_legacy(7, 7, mode != 0 && mVU.pFlip != 0 ? 3 : 2);
        emitMOVSS_m32_xmm_legacy(X86AbsAddress(viAddr(mVU, kVuRegP)), 7);
    }
    mvuEmitStatusToVu(kEax, kEcx, s);
    emitMOV_m32_r32_legacy(viAddr(mVU, kVuRegStatus), kEax);
    mvuEmitLoadMacInst(mVU, kEax, m);
    mvuEmitLoadClipInst(mVU, kEcx, c);
    emitMOV_m32_r32_legacy(viAddr(mVU, kVuRegMac), kEax);
    emitMOV_m32_r32_legacy(viAddr(mVU, kVuRegClip), kEcx);
    if (mode != 0 || vu1) {
        emitAND_m32_i32(mvuAddr(&vpuStat), vu1 ? int32_t(0xfffffeffu) : int32_t(0xfffffffeu));
        if (mVU.regs->vifRegBlock != nullptr)
            emitAND_m32_i32(mvuAddr(&mVU.regs->vifRegBlock->stat), int32_t(0xfffffffbu));
    }
}

MicroBlockManager& managerAt(MicroVuInstance& mVU, uint32_t pc)
{
    MicroBlockManager*& manager = mVU.progs[mVU.curProg].block[(pc & (mVU.microMemSize - 8)) / 8];
    if (manager == nullptr)
        manager = new MicroBlockManager;
    return *manager;
}

// The block for the address in ECX and the key at key, fetched (compiled if need be) at run
// time; the flag and Q/P hand-over has been emitted.
void emitFetchAndJump(
    MicroVuInstance& mVU, const MicroPipeState* key, bool fromWord, const uint32_t* word, uint32_t pc)
{
    mVU.allocator->flushAll(true);
    emitMOVAPS_m128_xmm_legacy(X86AbsAddress(mVU.pqBackup), 7);
    if (fromWord)
        emitMOV_r32_m32_legacy(kEcx, mvuAddr(word));
    else
        emitMOV_r32_i32_legacy(kEcx, pc);
    emitMOV_r32_i32_legacy(kEdx, mvuAddr(key));
    emitCALL_rel32(mVU.index != 0 ? reinterpret_cast<const void*>(&microVUBlockFetchVU1)
                                  : reinterpret_cast<const void*>(&microVUBlockFetchVU0));
    emitMOVAPS_xmm_m128_legacy(7, X86AbsAddress(mVU.pqBackup));
    emitMOV_r32_i32_legacy(kEdx, viAddr(mVU, 9));
    emitJMP_r32(kEax);
}

// microVULinkBlock with the nesting bound: past it, a successor not compiled yet is fetched
// at run time with the same key.
void linkBlock(MicroVuInstance& mVU, uint32_t pc)
{
    pc &= mVU.microMemSize - 8;
    if (MicroBlock* block = managerAt(mVU, pc).search(mVU.workBlock.pState)) {
        emitJumpToEx(kJumpAlways, block->x86Start, false);
        return;
    }
    if (mvuCompileDepth < kMvuMaxCompileDepth) {
        microVULinkBlock(mVU, pc);
        return;
    }
    mVU.curBlock->pStateEnd = mVU.workBlock.pState;
    emitFetchAndJump(mVU, &mVU.curBlock->pStateEnd, false, nullptr, pc);
}

// The code of the block for pc and key: found, compiled here, or (past the nesting bound) a
// run-time fetch emitted here.
uint8_t* blockOrCompile(MicroVuInstance& mVU, uint32_t pc, const MicroPipeState* key)
{
    if (MicroBlock* block = managerAt(mVU, pc).search(*key))
        return block->x86Start;
    if (mvuCompileDepth < kMvuMaxCompileDepth) {
        const MicroPipeState copy = *key;
        return microVUCompile(mVU, pc, &copy);
    }
    uint8_t* const at = emitGetOutPtr();
    microVUCheckCodeSpace(mVU);
    emitFetchAndJump(mVU, key, false, nullptr, pc);
    return at;
}

} // namespace

void mvuEmitProgramEnd(MicroVuInstance& mVU, const MicroFlagCycles& cycles, int mode)
{
    mVU.allocator->flushAll(true);
    if (mode == 0) {
        mvuEmitBudgetExit(mVU, mVU.curBlock->pState, mVU.startIPC / 2 * 8);
        return;
    }
    const int s = mvuFindFlagInst(cycles.statusCycle, 0x7fffffff);
    const int m = mvuFindFlagInst(cycles.macCycle, 0x7fffffff);
    const int c = mvuFindFlagInst(cycles.clipCycle, 0x7fffffff);
    {
        MicroInstInfo& info = mvuCurInfo(mVU);
        info = MicroInstInfo {};
        mVU.temps = MicroPairTemps {};
        mvuAdvanceCycles(mVU, 100);
        mVU.cycles -= 100;
        if (info.divFlagNow) {
            info.status.updates = 1;
            info.status.writeInst = uint8_t(s);
            mvuEmitDivFlagMerge(mVU);
        }
        if (info.xgkickNow)
            mvuEmitDelayedXgkick(mVU);
        if (mVU.qFlip != 0)
            emitPSHUFD_xmm_xmm_i8_legacy(7, 7, 0xe5);
    }
    emitEndStores(mVU, s, m, c, mode);
    if (mode == 2)
        return;
    emitMOV_m32_i32(viAddr(mVU, kVuRegTpc), int32_t(mVU.iPC / 2 * 8));
    emitJumpToExit(mVU);
}

void mvuEmitBudgetExit(MicroVuInstance& mVU, const MicroPipeState& entry, uint32_t tpc)
{
    const int s = (entry.needExactMatch & 1) != 0 ? 3 : entry.flags & 3;
    const int c = (entry.needExactMatch & 4) != 0 ? 3 : (entry.flags >> 2) & 3;
    emitEndStores(mVU, s, 0, c, 0);
    emitMOV_m32_i32(viAddr(mVU, kVuRegTpc), int32_t(tpc));
    emitJumpToExit(mVU);
}

void mvuEmitBranchFlagTransfer(MicroVuInstance& mVU, const MicroFlagCycles& cycles)
{
    mVU.allocator->flushAll(true);
    mvuEmitFlagSetup(mVU, cycles);
    emitQpRotation(mVU);
}

void mvuEmitRuntimeLink(MicroVuInstance& mVU, const MicroFlagCycles& cycles, bool useDelaySlotTarget)
{
    mVU.curBlock->pStateEnd = mVU.workBlock.pState;
    mvuEmitBranchFlagTransfer(mVU, cycles);
    emitFetchAndJump(mVU, &mVU.curBlock->pStateEnd, true,
        useDelaySlotTarget ? &mVU.delaySlotBranchTarget : &mVU.branchTarget, 0);
}

void mvuEmitBranchEnd(MicroVuInstance& mVU, const MicroFlagCycles& cycles)
{
    const MicroInstInfo& info = mvuCurInfo(mVU);
    mVU.code = mvuMicroWord(mVU, mVU.iPC);
    const uint32_t target = mvuBranchAddr(mVU);
    if (info.eBit) {
        mVU.iPC = target / 4;
        mvuEmitProgramEnd(mVU, cycles, 1);
        return;
    }
    mvuEmitBranchFlagTransfer(mVU, cycles);
    linkBlock(mVU, target);
}

void mvuEmitJumpEnd(MicroVuInstance& mVU, const MicroFlagCycles& cycles)
{
    const MicroInstInfo& info = mvuCurInfo(mVU);
    const bool constJump = info.constJump != 0;
    const uint32_t jumpTarget = info.jumpTarget;
    if (info.eBit) {
        if (constJump) {
            mVU.iPC = (jumpTarget * 2) & (mVU.progSize - 1);
            mvuEmitProgramEnd(mVU, cycles, 1);
            return;
        }
        mvuEmitProgramEnd(mVU, cycles, 2);
        emitMOV_r32_m32_legacy(kEax, mvuAddr(&mVU.branchTarget));
        emitMOV_m32_r32_legacy(viAddr(mVU, kVuRegTpc), kEax);
        emitJumpToEx(kJumpAlways, mVU.exitStub, false);
        return;
    }
    if (constJump) {
        mvuEmitBranchFlagTransfer(mVU, cycles);
        linkBlock(mVU, (jumpTarget * 8) & (mVU.microMemSize - 8));
        return;
    }
    mvuEmitRuntimeLink(mVU, cycles, false);
}

void microVUCompileCondBranch(MicroVuInstance& mVU, const MicroFlagCycles& cycles, int takenCondition)
{
    const uint32_t branchPair = mvuPairIndex(mVU);
    const uint32_t branchWord = mvuMicroWord(mVU, mVU.iPC);
    const bool eBit = mvuCurInfo(mVU).eBit != 0;
    const uint32_t mask = mVU.microMemSize - 8;
    const uint32_t fallThrough = ((branchPair + 2) * 8) & mask;
    const uint32_t target = mvuBranchTargetAddress(mVU, branchPair, branchWord);
    mVU.iPC = (mVU.iPC + 3) & (mVU.progSize - 1);

    if (eBit) {
        // The program ends on both paths. The instances stay where the block left them (the
        // end picks the newest), and the compare comes after the end's code, which sets flags.
        mvuEmitProgramEnd(mVU, cycles, 2);
        emitCMP_m16_i16(mvuAddr(&mVU.branchTarget), 0);
        MicroShortJump taken(takenCondition);
        emitMOV_m32_i32(viAddr(mVU, kVuRegTpc), int32_t(fallThrough));
        emitJumpToExit(mVU);
        taken.land();
        emitMOV_m32_i32(viAddr(mVU, kVuRegTpc), int32_t(target));
        emitJumpToExit(mVU);
        return;
    }

    mvuEmitBranchFlagTransfer(mVU, cycles);
    emitCMP_m16_i16(mvuAddr(&mVU.branchTarget), 0);
    if (MicroBlock* block = managerAt(mVU, fallThrough).search(mVU.workBlock.pState)) {
        emitJumpTo(takenCondition ^ 1, block->x86Start);
        linkBlock(mVU, target);
        return;
    }
    uint32_t* const toTarget = emitJump32(takenCondition, 0);
    MicroPipeState* const endState = &mVU.curBlock->pStateEnd;
    *endState = mVU.workBlock.pState;
    blockOrCompile(mVU, fallThrough, endState);
    uint8_t* const targetCode = blockOrCompile(mVU, target, endState);
    *toTarget = uint32_t(targetCode - reinterpret_cast<uint8_t*>(toTarget + 1));
}
