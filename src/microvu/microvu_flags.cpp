#include "microvu/microvu_flags.h"

#include "foundation/console.h"
#include "microvu/microvu_analysis.h"
#include "vu/vumicro.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse.h"

MicroLookAheadEntry mvuLookAheadUpper = nullptr;
MicroLookAheadEntry mvuLookAheadLower = nullptr;

namespace {

constexpr uint32_t kUpperE = 0x40000000;
constexpr uint32_t kUpperI = 0x80000000;

// needExactMatch: one bit per flag, and the look-ahead's mark of a flag producer seen.
constexpr uint8_t kNeedStatus = 1, kNeedMac = 2, kNeedClip = 4, kNeedAll = 7, kProducerSeen = 8;

inline uint32_t pairMask(const MicroVuInstance& mVU) { return mVU.progSize / 2 - 1; }

inline X86Register32 gpr(int n) { return X86Register32(n); }

void emitMov32(int dst, int src) { emitMovRR(kX86Size32, gpr(dst), gpr(src)); }

uint32_t addressOf(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

uint32_t vi9Address(const MicroVuInstance& mVU) { return addressOf(&mVU.regs->vi[9]); }

// FSSET makes the sticky bits of every earlier update invisible: only the nearest update
// before it (or its own pair's) must still compute its current bits; the ones before that
// are dropped, up to an update whose value a read needs.
void fssetOptimize(MicroVuInstance& mVU, uint32_t pair, uint32_t earlier)
{
    const uint32_t mask = pairMask(mVU);
    MicroInstInfo& fsset = mVU.info[pair & mask];
    bool nearestFound = false;
    if (fsset.status.updates) {
        fsset.status.valueNeeded = 1;
        nearestFound = true;
    }
    for (uint32_t k = 1; k <= earlier; ++k) {
        MicroInstInfo& info = mVU.info[(pair - k) & mask];
        if (info.status.valueNeeded)
            break;
        if (nearestFound) {
            info.status.updates = 0;
        } else if (info.status.updates) {
            info.status.valueNeeded = 1;
            nearestFound = true;
        }
    }
}

// The total of pairs one look-ahead may visit, its recursion and the target scans of
// conditional branches included: without it a scan over code that neither produces
// flags nor ends (integer instructions and conditional branches only) would not stop.
struct ScanBudget {
    int left;
    bool cut;
};

void scanFlagUse(MicroVuInstance& mVU, uint32_t byteAddress, int pairs, ScanBudget& budget)
{
    MicroPipeState& st = mVU.workBlock.pState;
    const uint32_t savedIPC = mVU.iPC, savedCount = mVU.count, savedCode = mVU.code;
    const uint8_t savedBranch = mVU.branch;
    const uint32_t wrap = mVU.progSize - 1;

    mVU.iPC = byteAddress / 4;
    mVU.count = 0;
    mVU.branch = 0;
    int e = 0;
    uint32_t target = 0;
    while (int(mVU.count) < pairs) {
        if (budget.left <= 0) {
            budget.cut = true;
            break;
        }
        budget.left -= 1;

        mVU.iPC = (mVU.iPC + 1) & wrap;
        const uint32_t upper = mvuMicroWord(mVU, mVU.iPC);
        mVU.code = upper;
        if (mvuLookAheadUpper)
            mvuLookAheadUpper(mVU, 3);
        if (upper & kUpperE)
            e = 1;
        if ((upper & kUpperI) == 0) {
            mVU.iPC = (mVU.iPC - 1) & wrap;
            mVU.code = mvuMicroWord(mVU, mVU.iPC);
            if (mvuLookAheadLower)
                mvuLookAheadLower(mVU, 3);
            mVU.iPC = (mVU.iPC + 1) & wrap;
            mVU.code = upper;
        }

        if (e >= 2) {
            if (e == 3 || e == 4) {
                scanFlagUse(mVU, target, pairs - int(mVU.count) - 1, budget);
                if (budget.cut)
                    break;
            }
            if (e == 3) {
                mVU.count = 4;
                break;
            }
            if (e != 4)
                break; // the delay slot of an E bit, JR or JALR has been seen
        }
        if (e == 1)
            e = 2;
        if (mVU.branch != 0) {
            e = mVU.branch > 8 ? 5 : mVU.branch <= 2 ? 3 : 4;
            target = mvuBranchTargetAddress(mVU, mVU.iPC / 2, mvuMicroWord(mVU, mVU.iPC - 1));
            mVU.branch = 0;
        }
        mVU.iPC = (mVU.iPC + 1) & wrap;
        // Pairs count from the first flag-producing upper instruction on.
        if (st.needExactMatch & kProducerSeen)
            mVU.count += 1;
    }
    // Too little code seen, or the scan was cut short: nothing is proven unused.
    if (mVU.count < 4 || budget.cut)
        st.needExactMatch |= kNeedAll;

    mVU.iPC = savedIPC;
    mVU.count = savedCount;
    mVU.code = savedCode;
    mVU.branch = savedBranch;
}

// An instance register copied, or EAX/ECX when the value was moved there first.
void emitStatusSetup(MicroVuInstance& mVU, const MicroFlagCycles& cycles)
{
    int w[4];
    const int runs = mvuSortFlagInsts(cycles.statusCycle, w, cycles.cycleCount);
    const int eax = 0, ecx = 1, edx = 2, ebx = 3, ebp = 5, esi = 6, edi = 7;
    auto r = [](int inst) { return mvuStatusReg(inst); };
    switch (runs) {
    case 1:
        emitMov32(ebx, r(w[0]));
        emitMov32(ebp, r(w[1]));
        emitMov32(esi, r(w[2]));
        emitMov32(edi, r(w[3]));
        break;
    case 2:
        emitMov32(eax, r(w[3]));
        emitMov32(ebx, r(w[0]));
        emitMov32(ebp, w[1] == w[0] ? r(w[1]) : eax);
        emitMov32(esi, w[2] == w[0] ? r(w[2]) : eax);
        emitMov32(edi, eax);
        break;
    case 3: {
        const int e = w[1] != w[0] ? w[1] : w[2];
        emitMov32(eax, r(e));
        emitMov32(ecx, r(w[3]));
        emitMov32(ebx, r(w[0]));
        emitMov32(ebp, w[1] == e ? eax : r(w[1]));
        emitMov32(esi, w[2] == e ? eax : ecx);
        emitMov32(edi, ecx);
        break;
    }
    default:
        emitMov32(eax, r(w[0]));
        emitMov32(ecx, r(w[1]));
        emitMov32(edx, r(w[2]));
        emitMov32(edi, r(w[3]));
        emitMov32(ebx, eax);
        emitMov32(ebp, ecx);
        emitMov32(esi, edx);
        emitMOV_r32_i32_legacy(edx, vi9Address(mVU));
        break;
    }
}

// Instance i of a MAC or clip array takes the value of instance w[i]. The sources are read
// 32 bits at a time: a 16-byte load would follow the flag updates' 32-bit stores and wait
// for them to reach the cache. One source goes through EAX, free at every block end, to the
// three other instances, which keeps a shuffle off the vector ports; several go through
// xmm0-xmm3, which the block end has freed, every source read before any store. An array in
// place emits nothing.
void emitArraySetup(uint32_t* instances, const int32_t cycles[4], int32_t cycleCount)
{
    int w[4];
    const int runs = mvuSortFlagInsts(cycles, w, cycleCount);
    if (w[0] == 0 && w[1] == 1 && w[2] == 2 && w[3] == 3)
        return;
    auto slot = [&](int inst) { return X86AbsAddress(&instances[inst]); };
    if (runs == 1) {
        const X86Register32 eax(0);
        emitMOV_r32_m32(eax, addressOf(&instances[w[0]]));
        for (int i = 0; i < 4; ++i) {
            if (i != w[0])
                emitMOV_m32_r32(addressOf(&instances[i]), eax);
        }
        return;
    }
    int tempOf[4] = {-1, -1, -1, -1};
    int temps = 0;
    for (int i = 0; i < 4; ++i) {
        if (w[i] != i && tempOf[w[i]] < 0) {
            tempOf[w[i]] = temps;
            emitMOVSS_xmm_m32(X86RegisterSSE(temps++), slot(w[i]));
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (w[i] != i)
            emitMOVSS_m32_xmm(slot(i), X86RegisterSSE(tempOf[w[i]]));
    }
}

} // namespace

// --- Flag reads ---------------------------------------------------------------------------

void mvuMarkFlagProducer(MicroVuInstance& mVU, bool isMac)
{
    const uint32_t mask = pairMask(mVU);
    uint32_t pair = mVU.iPC / 2;
    int d = 0;
    for (uint32_t k = 0; k < mVU.count; ++k) {
        d += mVU.info[pair & mask].stall;
        pair = (pair - 1) & mask;
        MicroInstInfo& prev = mVU.info[pair];
        // d + 1 cycles lie between that pair's issue and the reader's.
        if (prev.status.updates && d >= 3) {
            if (isMac)
                prev.mac.updates = 1;
            else
                prev.status.valueNeeded = 1;
            return;
        }
        d += 1;
    }
}

void mvuAnalyzeStatusRead(MicroVuInstance& mVU, int it)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    info.flagRead = 1;
    if (it == 0) {
        info.lowerNop = 1;
        return;
    }
    writeVi(mVU, it, kMvuViLatency);
    mVU.flagHack = 0;
    info.lowerFirst = 1; // read before the pair's own upper instruction updates the flag
    mvuMarkFlagProducer(mVU, false);
    if (mVU.count < 4)
        mVU.curBlock->pState.needExactMatch |= kNeedStatus;
}

void mvuAnalyzeFsset(MicroVuInstance& mVU)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    info.fsset = 1;
    info.flagRead = 1;
}

void mvuAnalyzeMacRead(MicroVuInstance& mVU, int is, int it)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    info.flagRead = 1;
    readVi(mVU, info.viRead[0], is);
    if (it == 0) {
        info.lowerNop = 1;
        return;
    }
    writeVi(mVU, it, kMvuViLatency);
    info.lowerFirst = 1;
    mvuMarkFlagProducer(mVU, true);
    if (mVU.count < 4)
        mVU.curBlock->pState.needExactMatch |= kNeedMac;
}

void mvuAnalyzeClipRead(MicroVuInstance& mVU, int it)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    info.lowerFirst = 1;
    info.flagRead = 1;
    if (mVU.count < 4)
        mVU.curBlock->pState.needExactMatch |= kNeedClip;
    writeVi(mVU, it, kMvuViLatency);
}

// --- Instance assignment ------------------------------------------------------------------

void mvuFssetOptimize(MicroVuInstance& mVU)
{
    const uint32_t pair = mVU.iPC / 2;
    fssetOptimize(mVU, pair, (pair - mVU.startIPC / 2) & pairMask(mVU));
}

void mvuSetFlags(MicroVuInstance& mVU, MicroFlagCycles& out)
{
    const uint32_t mask = pairMask(mVU);
    const uint32_t first = mVU.startIPC / 2;
    const uint32_t count = mVU.count;
    MicroPipeState& work = mVU.workBlock.pState;
    const MicroPipeState& entry = mVU.curBlock->pState;

    // Updates near the end whose flags the code after the block reads.
    uint32_t tailSpan = 1;
    for (uint32_t k = 0; k < count; ++k) {
        MicroInstInfo& info = mVU.info[(first + count - 1 - k) & mask];
        if (info.status.updates) {
            if (work.needExactMatch & kNeedMac)
                info.mac.updates = 1;
            if (work.needExactMatch & kNeedStatus)
                info.status.valueNeeded = 1;
            if (tailSpan >= 4)
                break;
        }
        tailSpan += 1;
    }

    // With a flag's bit set in the entry state, instance j holds the value visible at cycle
    // j; otherwise only the instance before the entry's write counter matters.
    for (int j = 0; j < 4; ++j)
        out.statusCycle[j] = out.macCycle[j] = out.clipCycle[j] = j;
    int s = 0, m = 0, c = 0;
    if ((entry.needExactMatch & kNeedStatus) == 0) {
        s = entry.flags & 3;
        for (int j = 0; j < 4; ++j)
            out.statusCycle[j] = -1;
        out.statusCycle[(s - 1) & 3] = 0;
    }
    if ((entry.needExactMatch & kNeedClip) == 0) {
        c = (entry.flags >> 2) & 3;
        for (int j = 0; j < 4; ++j)
            out.clipCycle[j] = -1;
        out.clipCycle[(c - 1) & 3] = 0;
    }
    // The MAC write counter starts at 0 in every block, so instance 3 is the one before it: a
    // read before the block's first MAC value is due takes it, not the instance that value
    // is written to.
    if ((entry.needExactMatch & kNeedMac) == 0) {
        for (int j = 0; j < 4; ++j)
            out.macCycle[j] = -1;
        out.macCycle[3] = 0;
    }

    int32_t cycleCount = 0;
    const int unit = mVU.index != 0 ? 1 : 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t pair = (first + k) & mask;
        MicroInstInfo& info = mVU.info[pair];
        if (info.fsset && !((work.needExactMatch & kNeedStatus) && count - k <= tailSpan)) {
            fssetOptimize(mVU, pair, k);
            conPrintInfo("microVU%d: FSSET Optimization", 0, unit);
        }
        cycleCount += info.stall;
        info.status.readInst = uint8_t(mvuFindFlagInst(out.statusCycle, cycleCount));
        info.mac.readInst = uint8_t(mvuFindFlagInst(out.macCycle, cycleCount));
        info.clip.readInst = uint8_t(mvuFindFlagInst(out.clipCycle, cycleCount));
        info.status.writeInst = uint8_t(s);
        info.mac.writeInst = uint8_t(m);
        info.clip.writeInst = uint8_t(c);
        info.status.prevInst = uint8_t((s - 1) & 3);
        info.mac.prevInst = uint8_t((m - 1) & 3);
        info.clip.prevInst = uint8_t((c - 1) & 3);
        if ((info.status.updates && mVU.flagHack == 0) || info.fsset || info.divFlagNow) {
            out.statusCycle[s] = cycleCount + 4;
            s = (s + 1) & 3;
        }
        if (info.mac.updates) {
            out.macCycle[m] = cycleCount + 4;
            m = (m + 1) & 3;
        }
        if (info.clip.updates) {
            out.clipCycle[c] = cycleCount + 4;
            c = (c + 1) & 3;
        }
        cycleCount += 1;
    }
    out.cycleCount = cycleCount;

    work.flags = uint8_t(((work.needExactMatch & kNeedClip) ? 0 : c << 2) |
                         ((work.needExactMatch & kNeedStatus) ? 0 : s));
}

int mvuFindFlagInst(const int32_t cycles[4], int32_t cycle)
{
    int best = 0;
    int32_t bestCycle = -1;
    for (int j = 0; j < 4; ++j) {
        if (cycles[j] < 0 || cycles[j] > cycle)
            continue;
        if (cycles[j] > bestCycle) {
            bestCycle = cycles[j];
            best = j;
        }
    }
    return best;
}

int mvuSortFlagInsts(const int32_t cycles[4], int out[4], int32_t cycle)
{
    int runs = 0;
    for (int i = 0; i < 4; ++i) {
        out[i] = mvuFindFlagInst(cycles, cycle + i);
        if (i == 0 || out[i] != out[i - 1])
            runs += 1;
    }
    return runs;
}

// --- Look-ahead ---------------------------------------------------------------------------

uint32_t mvuBranchTargetAddress(const MicroVuInstance& mVU, uint32_t pairIndex, uint32_t lowerWord)
{
    const int32_t imm11 = int32_t(lowerWord << 21) >> 21;
    return (uint32_t((imm11 + int32_t(pairIndex)) * 8 + 8)) & (mVU.microMemSize - 8);
}

void mvuScanFlagUse(MicroVuInstance& mVU, uint32_t byteAddress, int pairs)
{
    ScanBudget budget{int(mVU.microMemSize / 8), false};
    scanFlagUse(mVU, byteAddress, pairs, budget);
}

void mvuBranchLookAhead(MicroVuInstance& mVU)
{
    MicroPipeState& st = mVU.workBlock.pState;
    const uint32_t pair = mVU.iPC / 2;
    const uint32_t lower = mvuMicroWord(mVU, mVU.iPC - 1);
    const uint8_t kind = mVU.branch;
    if (kind >= 1 && kind <= 8)
        mvuScanFlagUse(mVU, mvuBranchTargetAddress(mVU, pair, lower), 4);
    if (kind >= 3 && kind <= 8) {
        const uint8_t saved = st.needExactMatch;
        st.needExactMatch = 0;
        mvuScanFlagUse(mVU, ((pair + 2) * 8) & (mVU.microMemSize - 8), 4);
        st.needExactMatch |= saved;
    } else if (kind == 9 || kind == 10) {
        const MicroInstInfo& info = mvuCurInfo(mVU);
        if (info.constJump)
            mvuScanFlagUse(mVU, (info.jumpTarget * 8) & (mVU.microMemSize - 8), 4);
        else
            st.needExactMatch |= kNeedAll;
    }
    st.needExactMatch &= kNeedAll;
}

// --- Emission -----------------------------------------------------------------------------

int mvuStatusReg(int inst)
{
    static const int kRegs[4] = {3, 5, 6, 7}; // EBX, EBP, ESI, EDI
    if (inst < 0 || inst > 3) {
        conPrintErr("microVU Error: fInst = %d", 0, inst);
        return kRegs[0];
    }
    return kRegs[inst];
}

void mvuEmitCopyStatusInst(int dst, int inst) { emitMov32(dst, mvuStatusReg(inst)); }

void mvuEmitStatusToVu(int dst, int tmp, int inst)
{
    static const struct {
        int32_t mask;
        int32_t bit;
    } kCurrent[4] = {{0xf00, 0x1}, {0xf000, 0x2}, {0xf, 0x40}, {0xf0, 0x80}};
    emitGroup1RR(kX86Xor, kX86Size32, gpr(dst), gpr(dst));
    emitMov32(tmp, mvuStatusReg(inst));
    for (const auto& group : kCurrent) {
        emitTEST_r32_i32(gpr(tmp), group.mask);
        uint8_t* over = emitJZ_rel8(0);
        emitOR_r32_i32(gpr(dst), group.bit);
        patchJump8(over);
    }
    emitAND_r32_i32(gpr(tmp), int32_t(0xffff0000u));
    emitShiftRI(kX86Shr, kX86Size32, gpr(tmp), 14);
    emitOR_r32_r32(gpr(dst), gpr(tmp));
}

void mvuEmitLoadMacInst(MicroVuInstance& mVU, int dst, int inst)
{
    emitMOVZX_r32_m16(dst, addressOf(&mVU.macFlag[inst & 3]));
}

void mvuEmitStoreMacInst(MicroVuInstance& mVU, int src, int inst)
{
    emitMOV_m32_r32(addressOf(&mVU.macFlag[inst & 3]), gpr(src));
}

void mvuEmitLoadClipInst(MicroVuInstance& mVU, int dst, int inst)
{
    emitMOV_r32_m32(gpr(dst), addressOf(&mVU.clipFlag[inst & 3]));
}

void mvuEmitStoreClipInst(MicroVuInstance& mVU, int src, int inst)
{
    emitMOV_m32_r32(addressOf(&mVU.clipFlag[inst & 3]), gpr(src));
}

void mvuEmitDivFlagMerge(MicroVuInstance& mVU)
{
    const MicroInstInfo& info = mvuCurInfo(mVU);
    if (!info.divFlagNow)
        return;
    const int s = mvuStatusReg(info.status.writeInst);
    if (!info.status.updates)
        emitMov32(s, mvuStatusReg(info.status.prevInst));
    emitAND_r32_i32(gpr(s), int32_t(0xfff3ffffu));
    emitOR_r32_m32(gpr(s), addressOf(&mVU.divFlag));
}

namespace {

// Per unit, the pair whose MAC write stores all four instances; -1 none.
int32_t macBroadcastPair[2] = {-1, -1};

} // namespace

void mvuPlanMacBroadcast(MicroVuInstance& mVU, const MicroFlagCycles& cycles)
{
    int32_t& plan = macBroadcastPair[mVU.index & 1];
    plan = -1;
    if ((mVU.workBlock.pState.needExactMatch & kNeedMac) == 0)
        return;
    int w[4];
    if (mvuSortFlagInsts(cycles.macCycle, w, cycles.cycleCount) != 1)
        return;
    const uint32_t pairMask = mVU.progSize / 2 - 1, first = mVU.startIPC / 2;
    int32_t last = -1;
    for (uint32_t k = 0; k < mVU.count; ++k) {
        const uint32_t pair = (first + k) & pairMask;
        const MicroInstInfo& info = mVU.info[pair];
        // A read after the write could want an older instance.
        if (info.flagRead && last >= 0)
            return;
        if (info.mac.updates)
            last = int32_t(pair);
    }
    if (last >= 0 && (mVU.info[last].mac.writeInst & 3) == w[0])
        plan = last;
}

void mvuClearMacBroadcast(MicroVuInstance& mVU)
{
    macBroadcastPair[mVU.index & 1] = -1;
}

bool mvuMacBroadcastHere(const MicroVuInstance& mVU)
{
    return macBroadcastPair[mVU.index & 1] == int32_t((mVU.iPC / 2) & (mVU.progSize / 2 - 1));
}

void mvuEmitFlagSetup(MicroVuInstance& mVU, const MicroFlagCycles& cycles)
{
    const uint8_t need = mVU.workBlock.pState.needExactMatch;
    if (need & kNeedStatus)
        emitStatusSetup(mVU, cycles);
    if ((need & kNeedMac) && macBroadcastPair[mVU.index & 1] < 0)
        emitArraySetup(mVU.macFlag, cycles.macCycle, cycles.cycleCount);
    if (need & kNeedClip)
        emitArraySetup(mVU.clipFlag, cycles.clipCycle, cycles.cycleCount);
}
