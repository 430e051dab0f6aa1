// The compile loop: one block from a start address and an entry pipeline state, in two
// passes over its instruction pairs. The analysis pass runs every handler in analysis mode
// and advances the pipeline model; the flag instances are chosen between the passes; the
// emission pass runs every handler again to write the code, adds what belongs to pairs (M
// bit, I loads, operand-order swaps, division flags, the delayed XGKICK) and ends the block.
#include "foundation/console.h"
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_flags.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_ops.h"
#include "microvu/microvu_regalloc.h"
#include "microvu/microvu_upper.h"
#include "settings/settings.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

namespace {

constexpr uint32_t kBitI = 0x80000000;
constexpr uint32_t kBitE = 0x40000000;
constexpr uint32_t kBitM = 0x20000000;

// The destructor undoes the count on each way out, a throw included. A copy would count down twice
// for one count up, so copying is deleted.
struct DepthGuard {
    DepthGuard() { ++mvuCompileDepth; }
    ~DepthGuard() { --mvuCompileDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

inline int unitOf(const MicroVuInstance& mVU)
{
    return mVU.index != 0 ? 1 : 0;
}

// The half at word index iPC with the pair's iPC kept.
void runLower(MicroVuInstance& mVU, int pass)
{
    // A pair's lower word has the even index and iPC rests on the odd upper one: from 5 this runs
    // word 4 and returns to 5. The mask wraps at the end of micro memory.
    const uint32_t wrap = mVU.progSize - 1;
    mVU.iPC = (mVU.iPC - 1) & wrap;
    mVU.code = mvuMicroWord(mVU, mVU.iPC);
    mvuDispatchLower(mVU, pass);
    mVU.iPC = (mVU.iPC + 1) & wrap;
    mVU.code = mvuMicroWord(mVU, mVU.iPC);
}

void runUpper(MicroVuInstance& mVU, int pass)
{
    mVU.code = mvuMicroWord(mVU, mVU.iPC);
    mvuDispatchUpper(mVU, pass);
}

void emitUpper(MicroVuInstance& mVU)
{
    runUpper(mVU, kMvuPassEmit);
    mvuEmitDivFlagMerge(mVU);
}

// The lower instruction runs first and overwrites a register the upper one reads: the old
// value goes to the upper instruction, the new one stays.
void emitBackupSequence(MicroVuInstance& mVU)
{
    XmmRegAllocator& alloc = *mVU.allocator;
    const int w = mvuCurInfo(mVU).lowerWrite.reg;
    conPrintInfo("microVU%d: Backing Up VF Reg [%04x]", 0, unitOf(mVU), mvuPairIndex(mVU) * 8);
    // t takes the old value before the lower instruction overwrites the register.
    const int held = alloc.acquireReg(w, -1, 0, true);
    const int t = alloc.acquireTemp();
    emitMOVAPS_xmm_xmm_legacy(t, held);
    alloc.clearNeeded(held);
    runLower(mVU, kMvuPassEmit);
    const int r = alloc.acquireReg(w, w, 15, false);
    // Three XORs swap t and r without a third register: r gets the old value back for the upper
    // instruction to read, and t carries the new one.
    emitXORPS_xmm_xmm_legacy(t, r);
    emitXORPS_xmm_xmm_legacy(r, t);
    emitXORPS_xmm_xmm_legacy(t, r);
    alloc.clearNeeded(r);
    emitUpper(mVU);
    alloc.useCounter += 1;
    const int s = alloc.chooseSlot();
    // The new value needs a slot of its own; what that slot held is written back before it is
    // overwritten. Register 0 is entered as -1 with an empty mask, because VF00 is constant.
    alloc.writeBackReg(s, true);
    alloc.slots[s] = { w > 0 ? w : -1, w > 0 ? 15 : 0, alloc.useCounter, 1 };
    emitMOVAPS_xmm_xmm_legacy(s, t);
    alloc.clearNeeded(s);
    alloc.clearNeeded(t);
}

void emitILoad(MicroVuInstance& mVU)
{
    mVU.allocator->discardReg(kMvuRegI);
    uint32_t value = mvuMicroWord(mVU, mVU.iPC - 1);
    if ((emuSettings.vuOptions & 1) != 0 && (value & 0x7fffffff) >= 0x7f800000) {
        conPrintInfo("microVU%d: Clamping I Reg", 0, unitOf(mVU));
        // Infinities and NaNs become the largest finite number of the same sign: 0x7fc00000 gives
        // 0x7f7fffff and 0xff800000 gives 0xff7fffff.
        value = (value & 0xff7fffff) | 0x7f7fffff;
    }
    emitMOV_m32_i32(mvuAddr(&mVU.regs->vi[kVuRegI]), int32_t(value));
}

uint8_t* compileBlock(MicroVuInstance& mVU, uint32_t startPC, const MicroPipeState* pState)
{
    const DepthGuard depth;
    mvuLookAheadUpper = mvuDispatchUpper;
    mvuLookAheadLower = mvuDispatchLower;

    uint8_t* const x86Start = emitGetOutPtr();
    // A block with a nonzero type is a single pair; others stop at the latest when each pair of
    // micro memory has been visited once.
    const uint32_t endCount = pState->blockType != 0 ? 1 : mVU.microMemSize / 8;
    const uint32_t wrap = mVU.progSize - 1;
    const int unit = unitOf(mVU);
    mVU.iPC = startPC / 4;
    microVUSetupRange(mVU, int32_t(startPC), true);
    mVU.allocator->reset();
    mVU.startIPC = mVU.iPC;
    mVU.branch = 0;
    mVU.count = 0;
    mVU.cycles = 0;
    mVU.pFlip = 0;
    mVU.qFlip = 0;
    mVU.workBlock.pState = *pState;
    mVU.workBlock.x86Start = x86Start;
    MicroBlockManager*& manager = mVU.progs[mVU.curProg].block[startPC / 8];
    if (manager == nullptr)
        manager = new MicroBlockManager;
    // The block is registered before its code exists, so a branch back to the same start and state
    // finds it instead of compiling it again without end.
    mVU.curBlock = manager->add(mVU.workBlock);

    MicroPipeState& state = mVU.workBlock.pState;
    // From here these fields describe what the successor gets. The block's own type is still read
    // from curBlock->pState.
    state.blockType = 0;
    state.viBackupReg = 0;
    state.flags = 0;
    state.needExactMatch = 0;
    mVU.flagHack = emuSettings.vuFlagHack;
    for (MicroViConst& v : mVU.viConst)
        v = { 0, 0 };
    // Bit 31 says a value is held and the low 16 bits are that value: 0x80000005 means 5.
    mVU.viBackupActive = (state.viBackup >> 31) != 0 ? 1 : 0;
    mVU.viBackupValue = mVU.viBackupActive != 0 ? state.viBackup & 0xffff : 0;

    // Analysis. E: 0 normal, 1 E bit seen, 2 in the E-bit delay slot, 3 in a branch delay slot.
    int e = 0;
    while (mVU.count < endCount) {
        mVU.iPC = (mVU.iPC + 1) & wrap;
        mVU.code = mvuMicroWord(mVU, mVU.iPC);
        const uint32_t upper = mVU.code;
        mvuBeginPair(mVU);
        mvuAdvanceCycles(mVU, 1);
        mvuDispatchUpper(mVU, kMvuPassAnalyse);
        MicroInstInfo& info = mvuCurInfo(mVU);
        // Type 1 is set below when a branch has an E bit in its delay slot. That bit must not
        // reset e from 3 to 1 here: the block ends as a branch, and the successor, compiled as one
        // pair, ends the program.
        if ((upper & kBitE) != 0 && state.blockType != 1) {
            info.eBit = 1;
            e = 1;
        }
        if ((upper & kBitM) != 0)
            info.mBit = 1;
        if ((upper & kBitI) != 0) {
            info.lowerNop = 1;
            info.iBit = 1;
        } else {
            runLower(mVU, kMvuPassAnalyse);
        }
        mvuCommitPair(mVU);
        // Reads use the current instance and writes the other: with qFlip 1 the pair reads 1 and
        // writes 0.
        info.qRead = mVU.qFlip;
        info.qWrite = 1 - mVU.qFlip;
        info.pRead = mVU.pFlip;
        info.pWrite = 1 - mVU.pFlip;
        const uint32_t pairAddr = mvuPairIndex(mVU) * 8;
        if (e >= 2) {
            info.endsBlock = 1;
            info.inBranchDelay = e == 3 ? 1 : 0;
            mVU.count += 1;
            const MicroInstInfo& prev = mVU.info[(mvuPairIndex(mVU) - 1) & (mVU.progSize / 2 - 1)];
            if (prev.eBit && mVU.branch != 0) {
                conPrintErr("microVU%d Warning: Branch in E-bit delay slot! [%04x]", 0, unit, pairAddr);
                info.lowerNop = 1;
            }
            if (info.inBranchDelay && info.viWrite.reg != 0 && info.viWrite.use != 0 && !info.flagRead) {
                info.backupVi = 1;
                // Both state compares include viBackupReg, so the successor is a block compiled
                // for this very register.
                state.viBackupReg = info.viWrite.reg;
            }
            break;
        }
        if (e == 1)
            e = 2;
        if (mVU.branch != 0) {
            mvuBranchLookAhead(mVU);
            state.needExactMatch &= 7;
            if (mVU.curBlock->pState.blockType == 1)
                conPrintErr("microVU%d Warning: Branch, E-bit, Branch! [%04x]", 0, unit, pairAddr);
            else if (mVU.curBlock->pState.blockType == 2)
                conPrintErr("microVU%d Warning: Branch, Branch, Branch! [%04x]", 0, unit, pairAddr);
            if ((mvuMicroWord(mVU, mVU.iPC + 2) & kBitE) != 0) {
                conPrintInfo("microVU%d: E-bit in Branch delay slot! [%04x]", 0, unit,
                    (pairAddr + 8) & (mVU.microMemSize - 8));
                state.blockType = 1;
            }
            e = 3;
            // Cleared so that a nonzero value in the next pair can only come from that pair's own
            // lower instruction.
            mVU.branch = 0;
        }
        mVU.iPC = (mVU.iPC + 1) & wrap;
        mVU.count += 1;
    }

    // Between the passes: the flag instances, and the end state.
    state.viBackup = mVU.viBackupActive != 0 ? 0x80000000u | mVU.viBackupValue : 0;
    MicroFlagCycles cycles {};
    mvuSetFlags(mVU, cycles);
    mvuDropUnitLatency(mVU);
    mvuPlanStickyRuns(mVU, cycles);
    mvuPlanMacBroadcast(mVU, cycles);
    // The plan holds for this block's emission only, nested compilations of its successors
    // included; emission outside a compilation finds no run.
    struct StickyPlanScope {
        MicroVuInstance& mVU;
        // Kept here because nested compilations overwrite startIPC and count before the destructor
        // runs.
        uint32_t first, pairs;
        ~StickyPlanScope()
        {
            mvuClearStickyRuns(mVU, first, pairs);
            mvuClearMacBroadcast(mVU);
        }
    } stickyScope{mVU, mVU.startIPC / 2, mVU.count};

    // Emission.
    mVU.iPC = mVU.startIPC;
    microVUCheckCodeSpace(mVU);
    microVUEmitBlockPrologue(mVU);
    mVU.code = mvuMicroWord(mVU, mVU.iPC);
    mVU.branch = 0;
    uint32_t x = 0;
    while (x < endCount) {
        microVUCheckCodeSpace(mVU);
        mVU.iPC = (mVU.iPC + 1) & wrap;
        mVU.code = mvuMicroWord(mVU, mVU.iPC);
        const MicroInstInfo& info = mvuCurInfo(mVU);
        if (info.endsBlock)
            x = 0xffff;
        // For VU0 the budget exit tests this bit to decide whether to leave.
        if (info.mBit)
            emitOR_m32_i32(mvuAddr(&mVU.regs->runFlags), 2);
        if (info.lowerNop) {
            emitUpper(mVU);
            if (info.iBit)
                emitILoad(mVU);
        } else if (!info.lowerFirst) {
            emitUpper(mVU);
            runLower(mVU, kMvuPassEmit);
        } else if (!info.backupVf || info.lowerNoVfWrite) {
            runLower(mVU, kMvuPassEmit);
            emitUpper(mVU);
        } else {
            emitBackupSequence(mVU);
        }
        if (info.xgkickNow)
            mvuEmitDelayedXgkick(mVU);
        microVUCheckCodeSpace(mVU);
        if (mVU.curBlock->pState.blockType == 2) {
            microVUSetupRange(mVU, int32_t(mvuPairIndex(mVU) * 8), false);
            mvuEmitRuntimeLink(mVU, cycles, true);
            return x86Start;
        }
        if (info.inBranchDelay) {
            // The range has to be closed before the ending is emitted, since that may compile
            // successors, which open ranges of their own in the same list.
            microVUSetupRange(mVU, int32_t(mvuPairIndex(mVU) * 8), false);
            // Back from the delay slot's upper word to the branch's lower word: with the delay
            // slot at pair 5, word 11 leads to word 8, the lower half of pair 4.
            mVU.iPC = (mVU.iPC - 3) & wrap;
            mVU.code = mvuMicroWord(mVU, mVU.iPC);
            // The table is indexed from kMvuBranchIbeq, so its order must follow that of the
            // branch kinds up to kMvuBranchIbne.
            static const int kTaken[6] = { kCondE, kCondGE, kCondG, kCondLE, kCondL, kCondNE };
            const uint32_t kind = mvuCurInfo(mVU).branchType;
            if (kind == kMvuBranchB || kind == kMvuBranchBal) {
                mvuEmitBranchEnd(mVU, cycles);
                return x86Start;
            }
            if (kind == kMvuBranchJr || kind == kMvuBranchJalr) {
                mvuEmitJumpEnd(mVU, cycles);
                return x86Start;
            }
            if (kind >= kMvuBranchIbeq && kind <= kMvuBranchIbne) {
                microVUCompileCondBranch(mVU, cycles, kTaken[kind - kMvuBranchIbeq]);
                return x86Start;
            }
            mVU.iPC = (mVU.iPC + 3) & wrap;
        }
        mVU.iPC = (mVU.iPC + 1) & wrap;
        x += 1;
    }
    if (x == endCount && endCount != 1)
        conPrintErr("microVU%d: Possible infinite compiling loop!", 0, unit);
    // iPC has moved on to the pair after the last one: past pair 5 it is 12, which gives 0x30, and
    // 8 less is the address of pair 5.
    microVUSetupRange(mVU, int32_t(mVU.iPC / 2 * 8) - 8, false);
    mvuEmitProgramEnd(mVU, cycles, 1);
    return x86Start;
}

} // namespace

uint8_t* microVUCompile(MicroVuInstance& mVU, uint32_t startPC, const MicroPipeState* pState)
{
    try {
        uint8_t* const start = compileBlock(mVU, startPC, pState);
        // Every way out of a block ends in an unconditional jump: its budget exit, and those
        // of the blocks compiled inside it, go here.
        microVUEmitBudgetExits(mVU);
        return start;
    } catch (...) {
        // The waiting exits point into code that is being given up; left in the list, they would
        // be patched by the next compile.
        microVUDropBudgetExits(mVU);
        throw;
    }
}
