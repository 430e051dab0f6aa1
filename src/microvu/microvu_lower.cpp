// Lower instructions that are not integer, flag or move work: the handler of undefined
// opcodes and the unconditional branches B, BAL, JR and JALR. The branches leave their
// targets for the block end: constants where the compiler knows them, else words of the
// instance that the block end reads at run time.
#include "foundation/console.h"
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_ops.h"
#include "x86emit/integer_legacy.h"

namespace {

enum : int { kEax = 0 };

// B and BAL with an offset of 1 branch to the pair after the delay slot: no branch at all,
// unless BAL still has a link to write.
bool branchCounts(const MicroVuInstance& mVU, bool isBal)
{
    return mvuImm11(mVU.code) != 1 || (isBal && mvuFieldIt(mVU.code) != 0);
}

// The stores a branch makes for a branch-in-delay-slot chain, with the target known here.
void emitChainStores(MicroVuInstance& mVU)
{
    const MicroInstInfo& info = mvuCurInfo(mVU);
    if (info.delaySlotBranch)
        emitMOV_m32_i32(mvuAddr(&mVU.branchAfterTarget), int32_t(mvuBranchAddr(mVU, 1)));
    if (info.isDelaySlotBranch)
        emitMOV_m32_i32(mvuAddr(&mVU.delaySlotBranchTarget), int32_t(mvuBranchAddr(mVU)));
}

void branchEntry(MicroVuInstance& mVU, int pass, MicroBranchKind kind)
{
    const bool isBal = kind == kMvuBranchBal;
    const bool counts = branchCounts(mVU, isBal);
    if (pass == kMvuPassAnalyse) {
        MicroInstInfo& info = mvuCurInfo(mVU);
        if (!counts) {
            info.lowerNop = 1;
            return;
        }
        mVU.branch = kind;
        info.branchType = kind;
        mvuCheckBranchInDelaySlot(mVU);
        const int it = mvuFieldIt(mVU.code);
        if (isBal && it != 0) {
            writeVi(mVU, it, kMvuViLatency);
            mVU.viConst[it] = { 1, int32_t(mvuLinkValue(mVU)) };
        }
        return;
    }
    if (counts && (pass == kMvuPassEmit || pass == kMvuPassLookAhead))
        mVU.branch = kind;
    if (pass != kMvuPassEmit)
        return;
    if (isBal) {
        emitMOV_r32_i32_legacy(kEax, mvuLinkValue(mVU));
        mvuEmitViWrite(mVU, mvuFieldIt(mVU.code));
    }
    emitChainStores(mVU);
}

void jumpEntry(MicroVuInstance& mVU, int pass, MicroBranchKind kind)
{
    const bool isJalr = kind == kMvuBranchJalr;
    const int is = mvuFieldIs(mVU.code);
    const int it = mvuFieldIt(mVU.code);
    mVU.branch = kind;
    if (pass == kMvuPassAnalyse) {
        MicroInstInfo& info = mvuCurInfo(mVU);
        mvuCheckBranchInDelaySlot(mVU);
        info.branchType = kind;
        if (mVU.viConst[is].valid) {
            info.constJump = 1;
            info.jumpTarget = uint32_t(mVU.viConst[is].value);
        }
        readVi(mVU, info.viRead[0], is);
        if (isJalr && it != 0) {
            writeVi(mVU, it, kMvuViLatency);
            mVU.viConst[it] = { 1, int32_t(mvuLinkValue(mVU)) };
        }
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    const MicroInstInfo& info = mvuCurInfo(mVU);
    const int32_t mask = int32_t(mVU.microMemSize - 8);
    if (!info.constJump || info.isDelaySlotBranch) {
        mvuEmitViRead(mVU, kEax, is);
        emitSHL_r32_i8_legacy(kEax, 3);
        emitAND_r32_i32_legacy(kEax, mask);
        emitMOV_m32_r32_legacy(mvuAddr(&mVU.branchTarget), kEax);
        emitMOV_m32_r32_legacy(
            mvuAddr(info.isDelaySlotBranch ? &mVU.delaySlotBranchTarget : &mVU.branchTarget), kEax);
        if (info.delaySlotBranch) {
            emitADD_r32_i32_legacy(kEax, 8);
            emitAND_r32_i32_legacy(kEax, mask);
            emitMOV_m32_r32_legacy(mvuAddr(&mVU.branchAfterTarget), kEax);
        }
    } else if (info.delaySlotBranch) {
        // A known target still owes the branch in its delay slot the pair after it.
        emitMOV_m32_i32(mvuAddr(&mVU.branchAfterTarget), int32_t((info.jumpTarget * 8 + 8) & uint32_t(mask)));
    }
    if (isJalr) {
        emitMOV_r32_i32_legacy(kEax, mvuLinkValue(mVU));
        mvuEmitViWrite(mVU, it);
    }
}

} // namespace

void mvuUnknownOp(MicroVuInstance& mVU, int pass)
{
    if (pass != kMvuPassEmit)
        return;
    conPrint("microVU%d: Unknown Micro VU opcode called (%x) [%04x]\n", 0, mVU.index != 0 ? 1 : 0, mVU.code,
        mvuPairIndex(mVU) * 8);
}

bool mvuCheckBranchInDelaySlot(MicroVuInstance& mVU)
{
    if (mVU.count == 0)
        return false;
    const uint32_t wrap = mVU.progSize - 1;
    const uint32_t here = mVU.iPC;
    mVU.iPC = (here - 2) & wrap;
    mVU.code = mvuMicroWord(mVU, mVU.iPC);
    MicroInstInfo& prev = mvuCurInfo(mVU);
    const bool inSlot = prev.branchType != 0;
    if (inSlot)
        prev.delaySlotBranch = 1;
    mVU.iPC = here;
    mVU.code = mvuMicroWord(mVU, mVU.iPC);
    if (!inSlot)
        return false;
    mvuCurInfo(mVU).isDelaySlotBranch = 1;
    mVU.workBlock.pState.blockType = 2;
    conPrintInfo("microVU%d Warning: Branch in Branch delay slot! [%04x]", 0, mVU.index != 0 ? 1 : 0,
        mvuPairIndex(mVU) * 8);
    return true;
}

void mvuEmitB(MicroVuInstance& mVU, int pass)
{
    branchEntry(mVU, pass, kMvuBranchB);
}
void mvuEmitBAL(MicroVuInstance& mVU, int pass)
{
    branchEntry(mVU, pass, kMvuBranchBal);
}
void mvuEmitJR(MicroVuInstance& mVU, int pass)
{
    jumpEntry(mVU, pass, kMvuBranchJr);
}
void mvuEmitJALR(MicroVuInstance& mVU, int pass)
{
    jumpEntry(mVU, pass, kMvuBranchJalr);
}
