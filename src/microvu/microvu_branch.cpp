// The conditional integer branches: their analysis (a branch right after writes to the
// register it compares sees the value from before them, kept in viBackupSlot), and the code
// that leaves the branch value for the block end or, in a chain of branches in delay slots,
// works out where execution goes after the inner branch's delay slot.
#include "foundation/console.h"
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_jump.h"
#include "microvu/microvu_ops.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"

namespace {

enum : int { kEax = 0, kEcx = 1 };

// Walks back over the writes to reg just before the branch; the earliest of a chain keeps
// the old value for it, or the previous block's delay slot did when the chain reaches the
// block's start.
void checkBranchViDelay(MicroVuInstance& mVU, int reg, uint8_t& flag)
{
    if (reg == 0)
        return;
    const uint32_t mask = mVU.progSize / 2 - 1;
    const uint32_t branchPair = mvuPairIndex(mVU);
    const uint32_t n = mVU.count + 1 < 5 ? mVU.count + 1 : 5;
    uint32_t i = 0;
    uint32_t pair = (branchPair - 1) & mask;
    MicroInstInfo* earliest = nullptr;
    while (i < n) {
        if (i == mVU.count) {
            if (mVU.curBlock->pState.viBackupReg == reg) {
                flag = 1;
                i += 1;
            }
            break;
        }
        MicroInstInfo& info = mVU.info[pair];
        if (info.viWrite.reg != reg || info.viWrite.use == 0 || info.flagRead)
            break;
        if (i > 0 && info.viRead[0].reg != reg && info.viRead[1].reg != reg)
            break;
        earliest = &info;
        i += 1;
        pair = (pair - 1) & mask;
    }
    if (i == 0)
        return;
    if (!flag) {
        if (earliest != nullptr)
            earliest->backupVi = 1;
        flag = 1;
    }
    conPrintInfo("microVU%d: Branch VI-Delay (%d) [%04x]", 0, mVU.index != 0 ? 1 : 0, int(i), branchPair * 8);
}

void analyseCondBranch(MicroVuInstance& mVU, bool counts, bool twoRegs)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    const int is = mvuFieldIs(mVU.code), it = mvuFieldIt(mVU.code);
    readVi(mVU, info.viRead[0], is);
    if (twoRegs)
        readVi(mVU, info.viRead[1], it);
    if (info.stall != 0)
        return; // a stalled branch sees the written value
    // A branch of no effect is no branch in a delay slot either.
    if (counts && mvuCheckBranchInDelaySlot(mVU))
        return;
    checkBranchViDelay(mVU, is, info.branchViBackup[0]);
    if (twoRegs)
        checkBranchViDelay(mVU, it, info.branchViBackup[1]);
}

// The branch value in EAX; either stored for the block end or, for a chain of branches in
// delay slots, turned into the address execution continues at.
void emitBranchTest(MicroVuInstance& mVU, int condition)
{
    const MicroInstInfo& info = mvuCurInfo(mVU);
    const uint32_t n = mvuPairIndex(mVU);
    const uint32_t mask = mVU.microMemSize - 8;
    if (info.delaySlotBranch) {
        emitMOV_m32_r32_legacy(mvuAddr(&mVU.branchTarget), kEax);
        emitMOV_m32_i32(mvuAddr(&mVU.branchAfterTarget), int32_t(mvuBranchAddr(mVU, 1)));
        emitCMP_r16_i16_legacy(kEax, 0);
        MicroShortJump taken(condition);
        emitMOV_m32_i32(mvuAddr(&mVU.branchAfterTarget), int32_t(((n + 3) * 8) & mask));
        taken.land();
    } else {
        emitMOV_m32_i32(mvuAddr(&mVU.delaySlotBranchTarget), int32_t(mvuBranchAddr(mVU)));
        emitCMP_r16_i16_legacy(kEax, 0);
        MicroShortJump taken(condition);
        emitMOV_r32_m32_legacy(kEax, mvuAddr(&mVU.branchAfterTarget));
        emitMOV_m32_r32_legacy(mvuAddr(&mVU.delaySlotBranchTarget), kEax);
        taken.land();
    }
}

void condBranch(MicroVuInstance& mVU, int pass, MicroBranchKind kind, int condition, bool twoRegs)
{
    const bool counts = mvuImm11(mVU.code) != 1;
    if (pass == kMvuPassAnalyse) {
        MicroInstInfo& info = mvuCurInfo(mVU);
        if (counts) {
            mVU.branch = kind;
            info.branchType = kind;
        } else {
            info.lowerNop = 1;
        }
        analyseCondBranch(mVU, counts, twoRegs);
        return;
    }
    if (counts && (pass == kMvuPassEmit || pass == kMvuPassLookAhead))
        mVU.branch = kind;
    if (pass != kMvuPassEmit)
        return;
    const MicroInstInfo& info = mvuCurInfo(mVU);
    const int is = mvuFieldIs(mVU.code), it = mvuFieldIt(mVU.code);
    if (info.branchViBackup[0])
        emitMOV_r32_m32_legacy(kEax, mvuAddr(&mVU.viBackupSlot));
    else
        mvuEmitViRead(mVU, kEax, is);
    if (twoRegs) {
        if (info.branchViBackup[1]) {
            emitXOR_r32_m32_legacy(kEax, mvuAddr(&mVU.viBackupSlot));
        } else if (it != 0) { // VI0 reads as 0: EAX is the XOR already
            mvuEmitViRead(mVU, kEcx, it);
            emitXOR_r32_r32_legacy(kEax, kEcx);
        }
    }
    if (info.delaySlotBranch || info.isDelaySlotBranch)
        emitBranchTest(mVU, condition);
    else
        emitMOV_m32_r32_legacy(mvuAddr(&mVU.branchTarget), kEax);
}

} // namespace

void mvuEmitIBEQ(MicroVuInstance& mVU, int pass)
{
    condBranch(mVU, pass, kMvuBranchIbeq, kCondE, true);
}
void mvuEmitIBGEZ(MicroVuInstance& mVU, int pass)
{
    condBranch(mVU, pass, kMvuBranchIbgez, kCondGE, false);
}
void mvuEmitIBGTZ(MicroVuInstance& mVU, int pass)
{
    condBranch(mVU, pass, kMvuBranchIbgtz, kCondG, false);
}
void mvuEmitIBLEZ(MicroVuInstance& mVU, int pass)
{
    condBranch(mVU, pass, kMvuBranchIblez, kCondLE, false);
}
void mvuEmitIBLTZ(MicroVuInstance& mVU, int pass)
{
    condBranch(mVU, pass, kMvuBranchIbltz, kCondL, false);
}
void mvuEmitIBNE(MicroVuInstance& mVU, int pass)
{
    condBranch(mVU, pass, kMvuBranchIbne, kCondNE, true);
}
