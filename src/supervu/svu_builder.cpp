#include "supervu/svu_builder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "recompiler/ee_rec.h"
#include "supervu/supervu.h"
#include "supervu/svu_regaddr.h"
#include "supervu/vu_pipe_model.h"

VuUnitState* svuCurVuState = nullptr;

const uint16_t svuPqLatency[9] = { 6, 12, 53, 43, 28, 23, 17, 11, 10 };

namespace {

constexpr uint32_t kEBit = 0x40000000u;
constexpr uint32_t kIBit = 0x80000000u;
constexpr uint32_t kFlagBits = kVuUseStatus | kVuUseMac | kVuUseClip;

enum LowerOp : uint32_t {
    kOpFsand = 0x16,
    kOpB = 0x20,
    kOpBal = 0x21,
    kOpJr = 0x24,
    kOpJalr = 0x25,
    kOpIbeq = 0x28,
    kOpIbne = 0x29,
    kOpIbltz = 0x2c,
    kOpIbgtz = 0x2d,
    kOpIblez = 0x2e,
    kOpIbgez = 0x2f,
};

bool isConditional(uint32_t op)
{
    return op == kOpIbeq || op == kOpIbne || (op >= kOpIbltz && op <= kOpIbgez);
}

bool isBranchOp(uint32_t op)
{
    return op == kOpB || op == kOpBal || op == kOpJr || op == kOpJalr || isConditional(op);
}

uint32_t memSize()
{
    return svuMicroSize[svuCurVu];
}

uint32_t wordAt(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, svuCurVuState->microMem + addr, 4);
    return w;
}

// The target of a branch whose lower word is lower, relative to base.
uint32_t branchTarget(uint32_t base, uint32_t lower)
{
    const int32_t imm11 = int32_t(lower << 21) >> 21;
    return (base + uint32_t(imm11) * 8) & (memSize() - 1);
}

int32_t& landsAt(SvuInst& pseudo)
{
    return pseudo.regs[0].cycles;
}
int32_t landsAt(const SvuInst& pseudo)
{
    return svuLandsAt(pseudo);
}

SvuInst pseudoFrom(const SvuWriteback& wb, uint32_t cycle)
{
    SvuInst inst;
    svuWritebackToInst(wb, inst, cycle);
    landsAt(inst) = wb.cycle;
    if ((wb.viRead[0] & kSvuWbRelayed) != 0) {
        inst.regs[0].viRead &= ~kSvuWbRelayed;
        inst.type |= kSvuRelayed;
    }
    return inst;
}

// The relay of a write that passes through the block: reads and writes nothing itself. lands
// is the cycle at which the write lands in the successors.
SvuInst relayFrom(const SvuWriteback& wb, uint32_t cycle, int32_t lands)
{
    SvuInst inst;
    inst.parentPc = wb.parentPc;
    inst.info.cycle = cycle;
    landsAt(inst) = lands;
    inst.type = uint16_t(kSvuRelay | ((wb.viRead[0] & kSvuWbRelayed) != 0 ? kSvuRelayed : 0));
    return inst;
}

SvuInst endMarker()
{
    SvuInst inst;
    inst.type = kSvuEndMarker;
    return inst;
}

bool isQWriteback(const SvuWriteback& wb)
{
    return (wb.viWrite[0] & kVuUseQ) != 0;
}

void loadPipes(VuUnitState& vu, const SvuPipeSnapshot& s)
{
    std::memcpy(vu.fmac, s.fmac, sizeof s.fmac);
    vu.fdiv = s.fdiv;
    vu.efu = s.efu;
    std::memcpy(vu.ialu, s.ialu, sizeof s.ialu);
}

void rebasePipes(SvuPipeSnapshot& s, uint32_t cycles)
{
    for (VuFmacPipe& p : s.fmac)
        p.startCycle -= cycles;
    s.fdiv.startCycle -= cycles;
    s.efu.startCycle -= cycles;
    for (VuIaluPipe& p : s.ialu)
        p.startCycle -= cycles;
}

// The pipelines as the successors see them: start cycles relative to their own start.
void savePipes(const VuUnitState& vu, SvuPipeSnapshot& s, uint32_t cycles)
{
    std::memcpy(s.fmac, vu.fmac, sizeof s.fmac);
    s.fdiv = vu.fdiv;
    s.efu = vu.efu;
    std::memcpy(s.ialu, vu.ialu, sizeof s.ialu);
    rebasePipes(s, cycles);
}

// The pipeline model run again over the pairs [startPc, endPc) from the state in, without
// records, the scan's own state kept: the issue cycle of every pair, the end state in out,
// and the cycle after the last pair as the result.
uint32_t replayPipes(const SvuPipeSnapshot& in, uint32_t startPc, uint32_t endPc, std::vector<uint32_t>* issue,
    SvuPipeSnapshot* out, std::vector<uint32_t>* unitWaits = nullptr)
{
    VuUnitState& vu = *svuCurVuState;
    SvuPipeSnapshot saved;
    savePipes(vu, saved, 0);
    const uint32_t savedPc = recPc;
    const uint32_t savedBranch = recBranchState;
    const uint32_t savedCycle = vuAnalysisCycle;
    const uint32_t savedWord = vu.instrWord;

    loadPipes(vu, in);
    vuAnalysisCycle = 0;
    recPc = startPc;
    while (recPc < endPc) {
        SvuInstInfo info {};
        VuRegUsage regs[2] {};
        SuperVUAnalyzeInst(vu, info, regs);
        if (issue != nullptr)
            issue->push_back(info.cycle);
        if (unitWaits != nullptr)
            unitWaits->push_back(info.unitWait);
    }
    const uint32_t end = vuAnalysisCycle;
    if (out != nullptr)
        savePipes(vu, *out, 0);

    loadPipes(vu, saved);
    recPc = savedPc;
    recBranchState = savedBranch;
    vuAnalysisCycle = savedCycle;
    vu.instrWord = savedWord;
    return end;
}

// A block cut by splits runs as pieces, each the only child of the one before. A write of
// an earlier piece that the block carried on into child (landing there, or passing through
// to a block further on) reaches child through the later pieces, holder (the last, whose end
// is the block's) among them: each gets a relay for it, landing by the cycles after it.
void relayThroughSplits(SvuBlock* holder, SvuBlock* child)
{
    if (child == holder)
        return;
    SvuBlock** slots = svuBlockSlots[svuCurVu];
    struct Relay {
        SvuBlock* piece;
        int32_t pc, lands;
        bool relayed;
    };
    std::vector<Relay> relays;
    uint32_t at = child->startPc;
    for (SvuInst& inst : child->insts) {
        if (!inst.isPseudo()) {
            at += 8;
            continue;
        }
        if ((inst.type & (kSvuFlagWrites | kSvuRelay)) == 0 || (inst.type & kSvuRelayed) != 0 || inst.parentPc < 0)
            continue;
        const uint32_t pc = uint32_t(inst.parentPc);
        // The holder's own writes come straight in; one of child's own only from an earlier
        // pass, ahead of its pair.
        if ((pc >= holder->startPc && pc < holder->endPc) || (pc >= child->startPc && pc < child->endPc && pc < at))
            continue;
        std::vector<SvuBlock*> pieces { holder };
        bool found = false;
        for (SvuBlock* cur = holder; cur->startPc >= 8 && !found;) {
            SvuBlock* prev = slots[(cur->startPc - 8) / 8];
            if (prev == nullptr || prev->endPc != cur->startPc || prev->children.size() != 1 || prev->children[0] != cur)
                break;
            found = pc >= prev->startPc && pc < prev->endPc;
            if (!found)
                pieces.push_back(prev);
            cur = prev;
        }
        if (!found)
            continue;
        int32_t lands = (inst.type & kSvuRelay) != 0 ? svuRelayCameIn(*child, inst) : landsAt(inst);
        for (SvuBlock* piece : pieces) {
            // Only the piece just after the producer's takes the write straight from it.
            relays.push_back({ piece, inst.parentPc, lands, piece != pieces.back() });
            lands += piece->cycles;
        }
        inst.type |= kSvuRelayed;
    }
    for (const Relay& r : relays) {
        bool has = false;
        for (const SvuInst& i : r.piece->insts)
            has |= (i.type & kSvuRelay) != 0 && i.parentPc == r.pc && landsAt(i) == r.lands
                && ((i.type & kSvuRelayed) != 0) == r.relayed;
        if (has)
            continue;
        SvuWriteback wb {};
        wb.parentPc = r.pc;
        wb.viRead[0] = r.relayed ? kSvuWbRelayed : 0;
        r.piece->insts.push_back(relayFrom(wb, uint32_t(r.piece->cycles), r.lands));
    }
}

// The cycle at which a flag write lands: one produced inside block four cycles after its
// pair, one carried in at the cycle it came in with; other pseudo-instructions count as
// landed.
int32_t flagWriteCycle(SvuBlock* block, const SvuInst& pseudo)
{
    if ((pseudo.type & kSvuFlagWrites) == 0)
        return INT32_MIN;
    if (pseudo.parentPc < int32_t(block->startPc) || pseudo.parentPc >= int32_t(block->endPc))
        return landsAt(pseudo);
    // One of the block's own writes ahead of its pair came round a loop from the previous
    // pass: it lands at the cycle it came in with, not four after this pass's pair.
    const auto producer = svuFindInstAtPc(block, uint32_t(pseudo.parentPc));
    for (auto it = block->insts.begin(); it != producer; ++it)
        if (&*it == &pseudo)
            return landsAt(pseudo);
    return int32_t(producer->info.cycle) + 4;
}

// Where the first half of a block cut before the pair at compiled cycle firstCycle ends, in
// the block's compiled cycles: after its last pair (at cycleOff), where the pipelines replayed
// over its pairs from the block's entry (issuing at issue, ending at mid) leave it. A stall of
// the second half's first pair, compiled for the pipelines of the way the block was scanned
// from, belongs to the second half: another way into the first half may not have it; so does
// a wait of that pair for the divider or the EFU, which the run times by the unit's stamps.
uint32_t firstHalfEnd(const SvuBlock& old, const std::vector<uint32_t>& issue, uint32_t mid, uint32_t cycleOff,
    uint32_t firstCycle)
{
    const SvuInst* first = nullptr;
    for (const SvuInst& inst : old.insts)
        if (!inst.isPseudo()) {
            first = &inst;
            break;
        }
    if (first == nullptr || issue.empty())
        return firstCycle;
    const int64_t end = int64_t(mid) - int64_t(issue[0]) + int64_t(first->info.cycle);
    if (end <= int64_t(cycleOff) || end > int64_t(firstCycle))
        return firstCycle;
    return uint32_t(end);
}

// A branch back into the middle of an existing block: the block is cut at startPc.
SvuBlock* splitBlock(SvuBlock* old, const SvuBlock* parent, uint32_t startPc, const SvuPipeSnapshot& snapshot)
{
    auto it = old->insts.begin();
    uint32_t cycleOff = 0;
    for (uint32_t n = (startPc - old->startPc) / 8; it != old->insts.end(); ++it) {
        if (it->isPseudo())
            continue;
        if (n == 0)
            break;
        cycleOff = it->info.cycle;
        --n;
    }
    while (it != old->insts.end() && it->isPseudo())
        ++it;
    if (it == old->insts.end())
        return old;
    // The pseudo-instructions just ahead of the second half's first pair.
    auto boundary = it;
    while (boundary != old->insts.begin() && std::prev(boundary)->isPseudo())
        --boundary;
    const uint32_t firstCycle = it->info.cycle;
    const int32_t cycleDiff = parent == old ? int32_t(firstCycle - cycleOff) : 0;

    SvuBlock* block = SuperVUBlockInit();
    // The second half's pairs were compiled as the first half left the pipelines.
    std::vector<uint32_t> issue;
    const uint32_t mid = replayPipes(old->entryPipes, old->startPc, startPc, &issue, &block->entryPipes);
    rebasePipes(block->entryPipes, mid);
    const uint32_t cut = firstHalfEnd(*old, issue, mid, cycleOff, firstCycle);
    // The flag writes at the boundary that land before the first half's end stay with it, as
    // do the other pseudo-instructions there; the rest land in the second half, ahead of its
    // first pair.
    while (boundary != it
        && ((boundary->type & kSvuFlagWrites) == 0 || flagWriteCycle(old, *boundary) < int32_t(cut)))
        ++boundary;
    for (auto next = boundary; next != it;) {
        auto at = next++;
        if ((at->type & kSvuFlagWrites) == 0)
            old->insts.splice(boundary, old->insts, at);
    }
    it = boundary;
    block->startPc = uint16_t(startPc);
    block->endPc = old->endPc;
    // The second half ends at the run's cycle it ended at before the cut moved.
    block->cycles = old->cycles - int32_t(firstCycle) + cycleDiff + int32_t(firstCycle - cut);
    block->children.swap(old->children);
    block->insts.splice(block->insts.end(), old->insts, it, old->insts.end());
    block->flags = old->flags;

    SvuBlock** slots = svuBlockSlots[svuCurVu];
    for (uint32_t pc = startPc; pc < old->endPc; pc += 8)
        if (slots[pc / 8] == old)
            slots[pc / 8] = block;
    // A flag write carried in from another block now reaches the second half through the
    // first: a relay there notes whether the run came the way the write is in flight on.
    // One relay for each write, way it came in on and cycle it lands at in the second half.
    struct Relayed {
        int32_t pc, lands;
        bool relayed;
        bool operator==(const Relayed&) const = default;
    };
    std::vector<Relayed> relays;
    bool ownWritesCross = false;
    for (SvuInst& inst : block->insts) {
        inst.info.cycle -= std::min(inst.info.cycle, cut);
        if ((inst.type & kSvuFlagWrites) != 0)
            landsAt(inst) -= int32_t(cut);
        if ((inst.type & kSvuFlagWrites) != 0 && inst.parentPc >= int32_t(old->startPc)
            && inst.parentPc < int32_t(startPc))
            ownWritesCross = true;
        if ((inst.type & (kSvuFlagWrites | kSvuRelay)) == 0 || inst.parentPc < 0
            || (inst.parentPc >= int32_t(old->startPc) && inst.parentPc < int32_t(old->endPc)))
            continue;
        const bool relay = (inst.type & kSvuRelay) != 0;
        const Relayed r { inst.parentPc, relay ? svuRelayCameIn(*block, inst) : landsAt(inst), (inst.type & kSvuRelayed) != 0 };
        if (std::find(relays.begin(), relays.end(), r) == relays.end()) {
            relays.push_back(r);
            SvuWriteback wb {};
            wb.parentPc = r.pc;
            wb.viRead[0] = r.relayed ? kSvuWbRelayed : 0;
            old->insts.push_back(relayFrom(wb, cut, r.lands));
        }
        inst.type |= kSvuRelayed;
    }
    SuperVUMergeWritebacks(block, snapshot);

    old->flags &= kSvuBlockNeedFlags;
    // Flag writes of the first half still in flight at the cut land in the second: as for a
    // block scanned with writes in flight, both keep their flags in cells, so that a cell
    // the first half writes is the one the second lands.
    if (ownWritesCross) {
        old->flags |= kSvuBlockNeedFlags;
        block->flags |= kSvuBlockNeedFlags;
    }
    old->children.assign(1, block);
    old->cycles = int32_t(cut);
    old->endPc = uint16_t(startPc);
    for (SvuBlock* child : block->children)
        if (child != block)
            relayThroughSplits(block, child);
    return block;
}

// The look-ahead: whether an FSAND reads the full status, and the warning for code that
// runs off the end of micro memory.
int lookAhead(uint32_t startPc)
{
    int needFullStatus = 0;
    bool pending = false;
    for (uint32_t pc = startPc;; pc += 8) {
        if (pc >= memSize()) {
            conPrintErr("inf vu0 prog %x", 0, startPc);
            break;
        }
        const uint32_t lower = wordAt(pc);
        const uint32_t upper = wordAt(pc + 4);
        const bool inDelaySlot = pending;
        if ((upper & kEBit) != 0)
            pending = true;
        if ((upper & kIBit) == 0) {
            const uint32_t op = lower >> 25;
            if (isBranchOp(op))
                pending = true;
            else if (op == kOpFsand && (lower & 0xc0) != 0)
                needFullStatus = 2;
        }
        if (inDelaySlot)
            break;
    }
    return needFullStatus;
}

struct ScanState {
    std::vector<SvuWriteback> pending;
    bool needFlags = false;
    bool hasSecondBranch = false;
    int needFullStatus = 0;
};

// The delayed flag write of the pair just analysed, and its Q or P result.
void addWritebacks(SvuInst& inst, ScanState& st)
{
    const SvuInstInfo& info = inst.info;
    SvuWriteback wb {};
    wb.viWrite[0] = inst.regs[0].viWrite & kFlagBits;
    wb.viWrite[1] = inst.regs[1].viWrite & kFlagBits;
    if ((info.macUse & 4) != 0)
        wb.viWrite[1] |= kVuUseMac;
    if ((info.statusUse & 4) != 0)
        wb.viWrite[1] |= kVuUseStatus;
    if ((info.statusUse & 2) != 0 || (info.macUse & 2) != 0 || (inst.regs[0].viRead & (kVuUseStatus | kVuUseMac)) != 0)
        st.needFlags = true;
    if ((wb.viWrite[0] | wb.viWrite[1]) != 0) {
        if ((info.statusUse & 4) != 0 && (inst.regs[0].viWrite & kVuUseStatus) == 0) {
            if (st.needFullStatus == 1)
                wb.viRead[1] |= kVuUseStatus;
            else if (st.needFullStatus == 2)
                st.needFullStatus = 1;
        }
        for (int j = 0; j < 2; ++j) {
            VuRegUsage& r = inst.regs[j];
            wb.viRead[j] |= r.viRead & kFlagBits;
            // A flag read and written by the same half: the writeback carries the read.
            r.viRead &= ~(r.viRead & r.viWrite & (kVuUseStatus | kVuUseMac));
            r.viWrite &= ~kFlagBits;
        }
        if ((info.macUse & 2) != 0)
            wb.viRead[1] |= kVuUseMac;
        if ((info.statusUse & 2) != 0)
            wb.viRead[1] |= kVuUseStatus;
        wb.cycle = int32_t(info.cycle + 4);
        wb.parentPc = int32_t(recPc - 8);
        st.pending.push_back(wb);
    }

    if ((info.qUse & 2) != 0)
        inst.type |= kSvuQRead;
    if ((info.pUse & 2) != 0)
        inst.type |= kSvuPRead;
    if ((info.qUse & 4) != 0) {
        inst.pqCycles = uint16_t(svuPqLatency[std::min<uint32_t>(info.pqInst, 1)] + 1);
        SvuWriteback q {};
        q.parentPc = int32_t(recPc - 8);
        q.cycle = int32_t(info.cycle + inst.pqCycles);
        q.viWrite[0] = kVuUseQ;
        st.pending.push_back(q);
    }
    if ((info.pUse & 4) != 0)
        inst.pqCycles = uint16_t(svuPqLatency[std::min<uint32_t>(info.pqInst, 6) + 2] + 1);
}

// The VI branch delay: the pairs just ahead of a branch whose VI results it compares.
void markBranchDelay(SvuInst& branch)
{
    SvuInst* delay = svuFindDelayInst(&branch);
    if (delay == nullptr)
        return;
    const uint32_t common = delay->regs[0].viWrite & branch.regs[0].viRead & 0xffff;
    int reg = 0;
    while ((common & (1u << reg)) == 0)
        ++reg;
    delay->type |= kSvuViCached;
    delay->viCached = int8_t(reg);
    branch.viCached = int8_t(reg);
}

// The second pass: one record per pair until the block ends.
void scanPairs(SvuBlock* block, ScanState& st)
{
    SvuBlock** slots = svuBlockSlots[svuCurVu];
    const uint32_t limit = svuCurVu == 0 ? 0x201 : 0x799;
    SvuInst* prevAppended = nullptr;
    for (uint32_t count = 0;;) {
        const uint32_t prev = recBranchState;
        if (prev == 0 && slots[recPc / 8] != nullptr) {
            block->children.push_back(slots[recPc / 8]);
            break;
        }
        if (prev == 0)
            slots[recPc / 8] = block;

        SvuInst& inst = block->insts.emplace_back();
        const auto here = std::prev(block->insts.end());
        inst.prevInst = prevAppended;
        prevAppended = &inst;
        SuperVUAnalyzeInst(*svuCurVuState, inst.info, inst.regs);

        if (inst.regs[0].pipe == kVuPipeBranch && block->insts.size() > 1)
            markBranchDelay(inst);
        if (prev != 0) {
            if (inst.regs[0].pipe == kVuPipeBranch)
                st.hasSecondBranch = true;
            inst.type |= kSvuDelaySlot;
        }

        for (auto wb = st.pending.begin(); wb != st.pending.end();) {
            if (wb->cycle <= int32_t(inst.info.cycle)) {
                block->insts.insert(here, pseudoFrom(*wb, inst.info.cycle));
                wb = st.pending.erase(wb);
            } else {
                ++wb;
            }
        }
        addWritebacks(inst, st);

        if (prev != 0)
            break;
        if (count >= limit) {
            conPutErr("VuRec base block doesn't terminate!");
            // Closed without a successor.
            recBranchState &= 8;
            break;
        }
        ++count;
        if (recPc >= memSize()) {
            recBranchState |= 8;
            break;
        }
    }
}

// Builds a new block from startPc. Kept out of the recursion's frame.
[[gnu::noinline]] SvuBlock* buildBlock(uint32_t startPc, const SvuPipeSnapshot& snapshot, SvuPipeSnapshot& next,
    bool& hasSecondBranch)
{
    SvuBlock* block = SuperVUBlockInit();
    recBranchState = 0;
    recPc = startPc;
    block->startPc = uint16_t(startPc);
    loadPipes(*svuCurVuState, snapshot);
    savePipes(*svuCurVuState, block->entryPipes, 0);
    vuAnalysisCycle = 0;
    ScanState st;
    st.pending = snapshot.writebacks;
    // Flags still in flight from the parent land in this block at their cycle: its own
    // flag writes then go to cells too, so that the two arrive in order.
    st.needFlags = !snapshot.writebacks.empty();
    st.needFullStatus = lookAhead(startPc);
    recPc = startPc;
    recBranchState = 0;

    scanPairs(block, st);

    if (st.needFlags)
        block->flags |= kSvuBlockNeedFlags;
    block->endPc = uint16_t(recPc);
    block->cycles = int32_t(vuAnalysisCycle);
    hasSecondBranch = st.hasSecondBranch;

    const bool endsProgram = (recBranchState & 8) != 0;
    const bool branches = (recBranchState & 1) != 0 && !endsProgram;
    const uint32_t op = branches ? wordAt(uint32_t(block->endPc) - 16) >> 25 : 0;
    // Writes still in flight go on to the successors, which make them visible at their
    // cycle; a block that falls into an existing one hands them to it the same way.
    const bool carry = branches ? op != kOpJr && op != kOpJalr : !endsProgram && !block->children.empty();
    // The pipelines as the successors see them (also the block this one falls into).
    savePipes(*svuCurVuState, next, vuAnalysisCycle);
    if (!st.pending.empty()) {
        std::stable_sort(st.pending.begin(), st.pending.end(), svuWritebackEarlier);
        for (SvuWriteback wb : st.pending) {
            if (isQWriteback(wb))
                continue;
            // A write from a block before the parent passes through here with the rest of
            // its latency: a relay notes whether the run came the way it is in flight on,
            // and the successors land it only then.
            const bool ownWrite = wb.parentPc >= int32_t(startPc) && wb.parentPc < int32_t(block->endPc);
            if (wb.cycle >= int32_t(vuAnalysisCycle) && carry) {
                if (!ownWrite) {
                    block->insts.push_back(relayFrom(wb, vuAnalysisCycle, wb.cycle - int32_t(vuAnalysisCycle)));
                    wb.viRead[0] |= kSvuWbRelayed;
                }
                wb.cycle -= int32_t(vuAnalysisCycle);
                next.writebacks.push_back(wb);
            } else {
                block->insts.push_back(pseudoFrom(wb, vuAnalysisCycle));
            }
        }
        st.pending.clear();
    }
    if (endsProgram) {
        block->flags |= kSvuBlockEndsProgram | kSvuBlockHasEnd;
        block->insts.push_back(endMarker());
    }
    if (!next.writebacks.empty()) {
        block->flags |= kSvuBlockNeedFlags;
        if (!branches) {
            SuperVUMergeWritebacks(block->children.back(), next);
            next.writebacks.clear();
        }
    }
    return block;
}

} // namespace

SvuBlock* SuperVUBlockInit()
{
    SvuBlock* block = new SvuBlock;
    svuBlocks.push_back(block);
    return block;
}

void SuperVUBlockDestroy(SvuBlock* block)
{
    delete block;
}

SvuBlock* SuperVUScanBlock(SvuBlock* parent, uint32_t startPc, const SvuPipeSnapshot& snapshot)
{
    // A start address that is not a pair's (CMSAR takes byte addresses) starts at its pair.
    startPc &= memSize() - 8;
    SvuBlock** slots = svuBlockSlots[svuCurVu];
    if (SvuBlock* owner = slots[startPc / 8]) {
        if (owner->startPc == startPc) {
            SuperVUMergeWritebacks(owner, snapshot);
            return owner;
        }
        return splitBlock(owner, parent, startPc, snapshot);
    }

    // Snapshots live on the heap: the recursion runs as deep as the longest successor chain.
    auto next = std::make_unique<SvuPipeSnapshot>();
    bool hasSecondBranch = false;
    SvuBlock* block = buildBlock(startPc, snapshot, *next, hasSecondBranch);
    if ((recBranchState & 8) != 0 || (recBranchState & 1) == 0)
        return block;

    block->flags |= kSvuBlockScanning;
    const uint32_t endPc = block->endPc;
    const uint32_t branchPc = endPc - 16;
    const uint32_t lower = wordAt(branchPc);
    const uint32_t op = lower >> 25;
    const uint32_t target = branchTarget(branchPc + 8, lower);
    // A scan below may split this block: children go to the block holding the branch.
    // A child scanned with writes in flight from a piece that a split has cut off since
    // takes them through the pieces after it.
    auto addChild = [&](SvuBlock* child) {
        SvuBlock* holder = slots[branchPc / 8];
        holder->children.push_back(child);
        if (holder != block)
            relayThroughSplits(holder, child);
    };
    switch (op) {
    case kOpB:
    case kOpBal:
        addChild(SuperVUScanBlock(block, target, *next));
        break;
    case kOpJr:
        block->flags |= kSvuBlockEndsProgram;
        block->insts.push_back(endMarker());
        break;
    case kOpJalr:
        block->insts.push_back(endMarker());
        addChild(SuperVUScanBlock(block, endPc, *next));
        break;
    default:
        if (isConditional(op)) {
            addChild(SuperVUScanBlock(block, target, *next));
            const uint32_t delayOp = wordAt(endPc - 8) >> 25;
            // Both ways into one block: the writes in flight reach it once.
            if (!(hasSecondBranch && (delayOp == kOpB || delayOp == kOpBal)))
                addChild(target == endPc ? slots[endPc / 8] : SuperVUScanBlock(block, endPc, *next));
        }
        break;
    }

    if (hasSecondBranch && isConditional(op)) {
        recPc = endPc;
        const uint32_t delayLower = wordAt(endPc - 8);
        const uint32_t delayOp = delayLower >> 25;
        const uint32_t delayTarget = branchTarget(endPc, delayLower);
        if (delayOp == kOpB || delayOp == kOpBal || isConditional(delayOp)) {
            addChild(SuperVUScanBlock(slots[branchPc / 8], delayTarget, *next));
        } else if (delayOp == kOpJr) {
            conPutErr("svurec bad jr jump!");
        } else if (delayOp == kOpJalr) {
            conPutErr("svurec bad jalr jump!");
        } else {
            throw Exception::LogicError("Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
        }
    }
    slots[branchPc / 8]->flags &= ~kSvuBlockScanning;
    return slots[startPc / 8];
}

void SuperVUMergeWritebacks(SvuBlock* block, const SvuPipeSnapshot& in)
{
    const std::vector<SvuWriteback>& writebacks = in.writebacks;
    if (!writebacks.empty())
        block->flags |= kSvuBlockNeedFlags;
    // The block's end on this way in: its pairs may stall otherwise than compiled.
    SvuPipeSnapshot out;
    const uint32_t wayEnd = replayPipes(in, block->startPc, block->endPc, nullptr, &out);
    const uint32_t compiledEnd = replayPipes(block->entryPipes, block->startPc, block->endPc, nullptr, nullptr);
    const int32_t end = block->cycles + int32_t(wayEnd - compiledEnd);
    auto it = block->insts.begin();
    for (const SvuWriteback& wb : writebacks) {
        // Never past the end marker (a program's last block makes everything visible), nor
        // past a flag write that lands later.
        while (it != block->insts.end() && (it->type & kSvuEndMarker) == 0
            && (it->isPseudo() ? flagWriteCycle(block, *it) < wb.cycle : int32_t(it->info.cycle) < wb.cycle))
            ++it;
        // A write that lands after the end of a block shorter than the rest of its latency
        // passes through to the successors, as it does through a block scanned with it in
        // flight. One whose successors are not all known yet lands at the end.
        const bool ownWrite = wb.parentPc >= int32_t(block->startPc) && wb.parentPc < int32_t(block->endPc);
        if (it == block->insts.end() && wb.cycle > end && !ownWrite && !block->children.empty()
            && (block->flags & kSvuBlockScanning) == 0) {
            block->insts.push_back(relayFrom(wb, uint32_t(block->cycles), wb.cycle - end));
            block->insts.back().regs[1].cycles = end - block->cycles;
            SvuWriteback next = wb;
            next.viRead[0] |= kSvuWbRelayed;
            next.cycle -= end;
            out.writebacks.push_back(next);
            it = block->insts.end();
            continue;
        }
        block->insts.insert(it, pseudoFrom(wb, vuAnalysisCycle));
    }
    if (out.writebacks.empty())
        return;
    rebasePipes(out, wayEnd);
    const std::vector<SvuBlock*> children = block->children;
    for (SvuBlock* child : children)
        SuperVUMergeWritebacks(child, out);
}

namespace {
std::vector<int32_t> compiledCycles(const SvuBlock* block, bool beforeUnitWaits = false)
{
    std::vector<int32_t> out;
    for (const SvuInst& inst : block->insts)
        if (!inst.isPseudo())
            out.push_back(int32_t(inst.info.cycle) - (beforeUnitWaits ? int32_t(inst.info.unitWait) : 0));
    return out;
}

// The pipelines as block leaves them on the run that the block's code was compiled for,
// relative to the end that the run charges (its cycles).
bool exitPipes(const SvuBlock* block, SvuPipeSnapshot& out)
{
    const std::vector<int32_t> compiled = compiledCycles(block);
    std::vector<uint32_t> issue;
    replayPipes(block->entryPipes, block->startPc, block->endPc, &issue, &out);
    if (compiled.empty() || issue.size() != compiled.size())
        return false;
    // A split-off half counts its cycles from its first pair's issue, not from its entry.
    const int32_t offset = int32_t(issue[0]) - compiled[0];
    rebasePipes(out, uint32_t(block->cycles + offset));
    return true;
}
} // namespace

namespace {
// The block whose pairs cover pc, and the cycle at which the flag write of the pair at pc
// becomes visible in the block's own compiled cycles.
SvuBlock* producerOf(int32_t pc, int32_t& lands)
{
    for (SvuBlock* b : svuBlocks) {
        if (pc < int32_t(b->startPc) || pc >= int32_t(b->endPc))
            continue;
        uint32_t at = b->startPc;
        for (const SvuInst& inst : b->insts) {
            if (inst.isPseudo())
                continue;
            if (at == uint32_t(pc)) {
                lands = int32_t(inst.info.cycle) + 4;
                return b;
            }
            at += 8;
        }
    }
    return nullptr;
}

// The start of the one parent of block whose end relays the write of the pair at pc to land
// at cycle lands; -1 when none does or more than one.
int32_t relayingParent(const SvuBlock* block, int32_t pc, int32_t lands)
{
    int32_t found = -1;
    for (const SvuBlock* parent : block->parents)
        for (const SvuInst& inst : parent->insts)
            if ((inst.type & kSvuRelay) != 0 && inst.parentPc == pc && landsAt(inst) == lands) {
                if (found >= 0 && found != int32_t(parent->startPc))
                    return -1;
                found = int32_t(parent->startPc);
            }
    return found;
}

const SvuBlock* parentAt(const SvuBlock* block, uint32_t pc)
{
    for (const SvuBlock* parent : block->parents)
        if (parent->startPc == pc)
            return parent;
    return nullptr;
}

// The start of the parent of block through which the write of the pair at pc, that block's
// relay hands on to land at cycle lands in its successors, came in; -1 when not one.
int32_t relayWayIn(const SvuBlock* block, int32_t pc, int32_t lands)
{
    if (block == nullptr)
        return -1;
    for (const SvuInst& inst : block->insts) {
        if ((inst.type & kSvuRelay) == 0 || inst.parentPc != pc || landsAt(inst) != lands)
            continue;
        if ((inst.type & kSvuRelayed) != 0)
            return relayingParent(block, pc, svuRelayCameIn(*block, inst));
        int32_t at = 0;
        const SvuBlock* producer = producerOf(pc, at);
        return producer != nullptr && parentAt(block, producer->startPc) != nullptr ? int32_t(producer->startPc) : -1;
    }
    return -1;
}

// The flag writes that the parent of edge hands straight into block land only when the run
// comes from it (the emission checks the last block): they go where the pairs issue on that
// way in, not where they issue as compiled. The block's own writes keep their order with
// them by the cycles of the same way.
void placeByWayIn(SvuBlock* block, const SvuEdgeStall& edge)
{
    std::vector<int32_t> issue;
    std::vector<SvuInstList::iterator> moved;
    std::vector<int32_t> movedLands;
    // The block's own writes after their pairs, landing four cycles after the pair issues
    // on this way (one before its pair comes round a loop: it is not this pass's), and the
    // writes a keyed parent hands straight in, at the cycle they land at.
    std::vector<std::pair<const SvuInst*, int32_t>> own;
    for (auto it = block->insts.begin(); it != block->insts.end(); ++it) {
        if (!it->isPseudo()) {
            const size_t n = issue.size();
            issue.push_back(int32_t(it->info.cycle) + edge.issueShift[std::min(n, edge.issueShift.size() - 1)]);
            continue;
        }
        if ((it->type & kSvuFlagWrites) == 0 || it->parentPc < 0)
            continue;
        if ((it->type & kSvuRelayed) != 0) {
            // Handed on by a relay at the end of the parent of edge, the only parent that
            // relays it: it lands at the cycle it came in with. Keyed by the way into the
            // parent too, only a write that came into the parent that way.
            if (relayingParent(block, it->parentPc, landsAt(*it)) == int32_t(edge.parentPc)
                && (edge.grandPc == kSvuAnyWay
                    || relayWayIn(parentAt(block, edge.parentPc), it->parentPc, landsAt(*it)) == int32_t(edge.grandPc))) {
                moved.push_back(it);
                movedLands.push_back(landsAt(*it));
            }
            continue;
        }
        if (it->parentPc >= int32_t(block->startPc) && it->parentPc < int32_t(block->endPc)) {
            const size_t k = size_t(it->parentPc - int32_t(block->startPc)) / 8;
            if (k < issue.size())
                own.emplace_back(&*it, issue[k] + 4);
            continue;
        }
        int32_t lands = 0;
        const SvuBlock* producer = producerOf(it->parentPc, lands);
        if (producer == nullptr || producer->startPc != edge.parentPc)
            continue;
        // A write of the parent's own pairs comes in on every way into the parent: one way's
        // issue cycles cannot place it here, and it keeps its compiled place (a copy for the
        // way, or for the wait's outcome, places it). A write handed on that lands before it
        // on this way stays ahead of it.
        if (edge.grandPc != kSvuAnyWay) {
            own.emplace_back(&*it, lands - producer->cycles);
            continue;
        }
        moved.push_back(it);
        movedLands.push_back(lands - producer->cycles);
    }
    auto ownLands = [&](const SvuInst& pseudo) {
        for (const auto& [inst, lands] : own)
            if (inst == &pseudo)
                return lands;
        return INT32_MIN;
    };
    for (size_t m = 0; m < moved.size(); ++m) {
        SvuInst pseudo = *moved[m];
        block->insts.erase(moved[m]);
        auto it = block->insts.begin();
        size_t pair = 0;
        while (it != block->insts.end() && (it->type & kSvuEndMarker) == 0
            && (it->isPseudo() ? ownLands(*it) < movedLands[m] : issue[pair] < movedLands[m])) {
            if (!it->isPseudo())
                ++pair;
            ++it;
        }
        block->insts.insert(it, pseudo);
    }
}
} // namespace

namespace {
// A parent this short passes on to its successors results from before it that differ by its
// way in (an FMAC result takes four cycles).
constexpr int32_t kSvuShortJoin = 3;

// The pipelines as block leaves them entered with in (the exit of one of its parents),
// relative to the end that the run charges on that way.
bool exitPipesFrom(const SvuBlock* block, const SvuPipeSnapshot& in, SvuPipeSnapshot& out)
{
    const std::vector<int32_t> compiled = compiledCycles(block);
    std::vector<uint32_t> own;
    const uint32_t ownEnd = replayPipes(block->entryPipes, block->startPc, block->endPc, &own, nullptr);
    if (compiled.empty() || own.size() != compiled.size())
        return false;
    const int32_t offset = int32_t(own[0]) - compiled[0];
    // The run's cycles at the end on this way: its corrections and its run-time waits.
    std::vector<uint32_t> issue;
    const int32_t moved = int32_t(replayPipes(in, block->startPc, block->endPc, &issue, &out)) - int32_t(ownEnd);
    if (issue.size() != compiled.size())
        return false;
    rebasePipes(out, uint32_t(block->cycles + offset + moved));
    return true;
}

// The parents of block, each once.
std::vector<SvuBlock*> distinctParents(const SvuBlock* block)
{
    std::vector<SvuBlock*> out;
    for (SvuBlock* parent : block->parents)
        if (std::find(out.begin(), out.end(), parent) == out.end())
            out.push_back(parent);
    return out;
}
} // namespace

namespace {
// The flag writes in flight at the block's wait for the divider or the EFU that
// svuFirstUnitWait picks land among its pairs by the wait's outcome. One placed before the wait's pair lands inside the block as
// compiled (or in the successors by the compiled end); where the wait comes out shorter the
// block ends first, and the write lands in the successors that many cycles later: a relay
// for each such cycle hands it on, its cell set by the copy of the outcome (emitted where
// the wait is timed at run time).
void relayPastShortWait(SvuBlock* block)
{
    if (!block->edgeStalls.empty() || (block->flags & kSvuBlockHasEnd) != 0 || block->children.empty())
        return;
    // A jump through a register leaves the program, whose end makes everything visible.
    for (const SvuInst& inst : block->insts)
        if ((inst.type & kSvuEndMarker) != 0)
            return;
    size_t waitPair = 0;
    const SvuInst* wait = svuFirstUnitWait(block);
    for (const SvuInst& inst : block->insts) {
        if (&inst == wait)
            break;
        if (!inst.isPseudo())
            ++waitPair;
    }
    if (wait == nullptr || wait->info.unitWait == 0 || waitPair == 0)
        return;
    const std::vector<int32_t> compiled = compiledCycles(block);
    std::vector<int32_t> ends;
    for (uint32_t d = 0; d < wait->info.unitWait; ++d) {
        std::vector<int32_t> issue;
        int32_t end = 0;
        if (!SuperVUReplayUnitWait(block, waitPair, d, issue, end))
            return;
        ends.push_back(end);
    }
    struct Hand {
        SvuWriteback wb;
        uint8_t kind;
    };
    std::vector<Hand> hands;
    auto hand = [&](const SvuInst& write, int32_t lands, uint8_t kind) {
        SvuWriteback wb {};
        wb.parentPc = write.parentPc;
        wb.cycle = lands;
        for (int j = 0; j < 2; ++j) {
            wb.viWrite[j] = write.regs[j].viWrite;
            wb.viRead[j] = write.regs[j].viRead;
        }
        wb.viRead[0] |= kSvuWbRelayed;
        if (std::none_of(hands.begin(), hands.end(),
                [&](const Hand& h) { return h.wb.parentPc == wb.parentPc && h.wb.cycle == lands && h.kind == kind; }))
            hands.push_back({ wb, kind });
    };
    auto inChild = [&](int32_t pc) {
        for (const SvuBlock* child : block->children)
            if (pc >= int32_t(child->startPc) && pc < int32_t(child->endPc))
                return true;
        return false;
    };
    size_t pair = 0;
    for (auto it = block->insts.begin(); it != block->insts.end() && &*it != wait; ++it) {
        if (!it->isPseudo()) {
            ++pair;
            continue;
        }
        if ((it->type & kSvuFlagWrites) == 0 || (it->type & (kSvuRelay | kSvuRelayed)) != 0 || it->parentPc < 0)
            continue;
        const int32_t pc = it->parentPc;
        int32_t lands = 0;
        if (pc >= int32_t(block->startPc) && pc < int32_t(block->endPc)) {
            const size_t k = size_t(pc - int32_t(block->startPc)) / 8;
            if (k >= pair)
                continue; // from a previous pass round a loop
            lands = compiled[k] + 4;
        } else {
            int32_t at = 0;
            const SvuBlock* producer = producerOf(pc, at);
            if (producer == nullptr || parentAt(block, producer->startPc) == nullptr)
                continue;
            // Between pairs that issue a cycle apart it lands at the later one's cycle.
            lands = at - producer->cycles;
            const int32_t lo = compiled[pair - 1];
            const int32_t hi = compiled[pair];
            if (hi - lo == 1)
                lands = hi;
            else if (lands <= lo || lands > hi)
                continue;
        }
        if (inChild(pc))
            continue;
        for (const int32_t end : ends)
            if (lands > end)
                hand(*it, lands - end, kSvuRelayByOutcome);
    }
    // The block's own writes before the wait that it carries out as compiled: the successors
    // land them by the compiled end, gated by a relay as compiled.
    for (size_t k = 0; k < waitPair; ++k) {
        const int32_t pc = int32_t(block->startPc) + int32_t(8 * k);
        const SvuInst* carried = nullptr;
        bool same = true;
        for (const SvuBlock* child : block->children)
            for (const SvuInst& inst : child->insts)
                if (inst.isPseudo() && (inst.type & kSvuFlagWrites) != 0
                    && (inst.type & (kSvuRelay | kSvuRelayed)) == 0 && inst.parentPc == pc) {
                    same &= carried == nullptr || landsAt(*carried) == landsAt(inst);
                    carried = &inst;
                }
        if (carried == nullptr || !same || inChild(pc) || compiled[k] + 4 != block->cycles + landsAt(*carried))
            continue;
        bool moves = false;
        for (const int32_t end : ends)
            if (compiled[k] + 4 - end > landsAt(*carried)) {
                hand(*carried, compiled[k] + 4 - end, kSvuRelayByOutcome);
                moves = true;
            }
        if (moves)
            hand(*carried, landsAt(*carried), kSvuRelayAsCompiled);
    }
    // A parent's write that the block relays from the parent's end lands in the successors by
    // the compiled end, and later by as much where the wait comes out shorter: gated as
    // compiled the same way.
    for (const SvuInst& relay : block->insts) {
        if ((relay.type & (kSvuRelay | kSvuRelayed)) != kSvuRelay || svuRelaysPastWait(relay) || relay.parentPc < 0
            || relay.regs[1].cycles != 0)
            continue;
        const int32_t pc = relay.parentPc;
        int32_t at = 0;
        const SvuBlock* producer = producerOf(pc, at);
        if ((pc >= int32_t(block->startPc) && pc < int32_t(block->endPc)) || producer == nullptr
            || parentAt(block, producer->startPc) == nullptr || inChild(pc))
            continue;
        const SvuInst* relayed = nullptr;
        for (const SvuBlock* child : block->children)
            for (const SvuInst& inst : child->insts)
                if (inst.isPseudo() && (inst.type & kSvuFlagWrites) != 0 && (inst.type & kSvuRelayed) != 0
                    && inst.parentPc == pc && landsAt(inst) == landsAt(relay))
                    relayed = &inst;
        if (relayed == nullptr)
            continue;
        bool moves = false;
        for (const int32_t end : ends)
            if (end < block->cycles) {
                hand(*relayed, landsAt(relay) + block->cycles - end, kSvuRelayByOutcome);
                moves = true;
            }
        if (moves)
            hand(*relayed, landsAt(relay), kSvuRelayAsCompiled);
    }
    SvuPipeSnapshot out;
    if (hands.empty() || !exitPipes(block, out))
        return;
    std::vector<SvuBlock*> children;
    for (SvuBlock* child : block->children)
        if (std::find(children.begin(), children.end(), child) == children.end())
            children.push_back(child);
    // Its writes go to cells, which the successors land the write from.
    block->flags |= kSvuBlockNeedFlags;
    for (const Hand& h : hands) {
        SvuInst relay = relayFrom(h.wb, uint32_t(block->cycles), h.wb.cycle);
        relay.type &= uint16_t(~kSvuRelayed);
        relay.info.unitWait = h.kind;
        block->insts.push_back(relay);
        if (h.kind != kSvuRelayByOutcome)
            continue;
        SvuPipeSnapshot in = out;
        in.writebacks = { h.wb };
        for (SvuBlock* child : children)
            SuperVUMergeWritebacks(child, in);
    }
}
} // namespace

namespace {
// The pipelines that the parent of edge (entered from its grand, for a keyed way) leaves
// block, in the parent's compiled cycles.
bool edgePipes(const SvuBlock* block, const SvuEdgeStall& edge, SvuPipeSnapshot& in)
{
    const SvuBlock* parent = parentAt(block, edge.parentPc);
    if (parent == nullptr)
        return false;
    if (edge.grandPc == kSvuAnyWay)
        return exitPipes(parent, in);
    const SvuBlock* grand = parentAt(parent, edge.grandPc);
    SvuPipeSnapshot gin;
    return grand != nullptr && exitPipes(grand, gin) && exitPipesFrom(parent, gin, in);
}

// The status or MAC write of the block's pair at pc landing inside the block, where it is the
// last write of those flags and no pair after it reads or writes them; null otherwise.
const SvuInst* heldAtEnd(const SvuBlock* block, int32_t pc)
{
    const SvuInst* held = nullptr;
    uint32_t uses = 0;
    int32_t at = int32_t(block->startPc); // the pc of the next real pair
    for (const SvuInst& inst : block->insts) {
        if (held == nullptr) {
            at += inst.isPseudo() ? 0 : 8;
            // After its pair: one before it came round a loop.
            if (inst.isPseudo() && (inst.type & kSvuFlagWrites) != 0 && (inst.type & (kSvuRelay | kSvuRelayed)) == 0
                && inst.parentPc == pc && pc < at) {
                if ((inst.type & kSvuClipWrite) != 0)
                    return nullptr;
                held = &inst;
                uses = ((inst.type & kSvuStatusWrite) != 0 ? kVuUseStatus : 0) | ((inst.type & kSvuMacWrite) != 0 ? kVuUseMac : 0);
            }
            continue;
        }
        const uint16_t flags = uint16_t(held->type & kSvuFlagWrites);
        if (inst.isPseudo() ? (inst.type & flags) != 0
                            : ((inst.regs[0].viRead | inst.regs[0].viWrite | inst.regs[1].viRead | inst.regs[1].viWrite) & uses) != 0)
            return nullptr;
    }
    return held;
}

// Whether a successor places the writes that block carries out on the way in through edge's
// parent by that way's issue cycles, the way being one of its keyed ways where only its waits
// move its pairs: a write handed on by way would keep its compiled place among them.
bool placedByKeyedWay(const std::vector<SvuBlock*>& children, const SvuBlock* block, const SvuEdgeStall& edge)
{
    for (const SvuBlock* child : children)
        for (const SvuEdgeStall& way : child->keyedWaitWays)
            if (way.parentPc == block->startPc && way.grandPc == edge.parentPc)
                return true;
    return false;
}

// The own flag writes that a block with way-in corrections carries out to its successors land
// there by its compiled end; on a way in where its pairs issue otherwise one lands at another
// cycle past the way's end, which no copy of the block can place. A relay keyed by that way
// hands it on to land at the way's cycle, and one as compiled gates the compiled landing. The
// same for a write landing inside the block that lands past the end on a way.
void relayOwnWritesByWay(SvuBlock* block)
{
    if (block->edgeStalls.empty() || (block->flags & kSvuBlockHasEnd) != 0 || block->children.empty())
        return;
    for (const SvuInst& inst : block->insts)
        if ((inst.type & kSvuEndMarker) != 0)
            return;
    const std::vector<int32_t> compiled = compiledCycles(block);
    std::vector<uint32_t> own;
    const uint32_t ownEnd = replayPipes(block->entryPipes, block->startPc, block->endPc, &own, nullptr);
    if (compiled.empty() || own.size() != compiled.size())
        return;
    std::vector<SvuBlock*> children;
    for (SvuBlock* child : block->children)
        if (std::find(children.begin(), children.end(), child) == children.end())
            children.push_back(child);
    std::vector<SvuInst> relays;
    // The last pair first: the successors land each write ahead of those that land there at
    // the same cycle.
    for (size_t k = compiled.size(); k-- > 0;) {
        const int32_t pc = int32_t(block->startPc) + int32_t(8 * k);
        const SvuInst* carried = nullptr;
        bool same = true;
        bool inChild = false;
        for (const SvuBlock* child : children) {
            inChild |= pc >= int32_t(child->startPc) && pc < int32_t(child->endPc);
            for (const SvuInst& inst : child->insts)
                if (inst.isPseudo() && (inst.type & kSvuFlagWrites) != 0
                    && (inst.type & (kSvuRelay | kSvuRelayed)) == 0 && inst.parentPc == pc) {
                    same &= carried == nullptr || landsAt(*carried) == landsAt(inst);
                    carried = &inst;
                }
        }
        // Or one landing inside the block as compiled that lands past the end on a way that
        // ends sooner: the block then leaves the flags from before it (the emission).
        const SvuInst* held = carried == nullptr && !inChild ? heldAtEnd(block, pc) : nullptr;
        if (held == nullptr && (carried == nullptr || !same || inChild || compiled[k] + 4 != block->cycles + landsAt(*carried)))
            continue;
        const SvuInst& write = held != nullptr ? *held : *carried;
        const int32_t compiledLands = held != nullptr ? 0 : landsAt(*carried);
        SvuWriteback wb {};
        wb.parentPc = pc;
        for (int j = 0; j < 2; ++j) {
            wb.viWrite[j] = write.regs[j].viWrite;
            wb.viRead[j] = write.regs[j].viRead;
        }
        wb.viRead[0] |= kSvuWbRelayed;
        std::vector<SvuInst> byWay;
        for (const SvuEdgeStall& edge : block->edgeStalls) {
            SvuPipeSnapshot in;
            if (!edgePipes(block, edge, in))
                continue;
            std::vector<uint32_t> path;
            SvuPipeSnapshot out;
            const uint32_t pathEnd = replayPipes(in, block->startPc, block->endPc, &path, &out);
            if (path.size() != compiled.size())
                continue;
            // Past the way's end, counted as the compiled cycles are; one landing inside the
            // block on this way lands at the successors' start.
            wb.cycle = std::max(0,
                int32_t(path[k] - own[k]) + compiled[k] + 4 - (block->cycles + int32_t(pathEnd - ownEnd)));
            if (wb.cycle == compiledLands)
                continue;
            // A successor that orders the carried writes by this way's cycles itself lands
            // it as compiled among them.
            if (placedByKeyedWay(children, block, edge))
                continue;
            SvuInst relay = relayFrom(wb, uint32_t(block->cycles), wb.cycle);
            relay.type &= uint16_t(~kSvuRelayed);
            relay.info.unitWait = kSvuRelayByWay;
            relay.regs[1].viWrite = edge.parentPc;
            relay.regs[1].viRead = edge.grandPc;
            byWay.push_back(relay);
            rebasePipes(out, pathEnd);
            out.writebacks = { wb };
            for (SvuBlock* child : children) {
                SuperVUMergeWritebacks(child, out);
                // The successor lands it ahead of the writes at its cycle; those of the
                // block's earlier pairs landed before it (a later write landing sooner).
                SvuInstList& insts = child->insts;
                const auto handed = std::find_if(insts.begin(), insts.end(), [&](const SvuInst& i) {
                    return i.isPseudo() && (i.type & kSvuRelayed) != 0 && (i.type & kSvuFlagWrites) != 0
                        && i.parentPc == pc && landsAt(i) == wb.cycle;
                });
                if (handed == insts.end())
                    continue;
                auto at = std::next(handed);
                while (at != insts.end() && at->isPseudo() && (at->type & kSvuFlagWrites) != 0
                    && at->parentPc >= int32_t(block->startPc) && at->parentPc < pc
                    && flagWriteCycle(child, *at) == wb.cycle)
                    ++at;
                insts.splice(at, insts, handed);
            }
        }
        if (byWay.empty())
            continue;
        if (held != nullptr) {
            relays.insert(relays.end(), byWay.begin(), byWay.end());
            continue;
        }
        // Ahead of the relays by way, which clear it on their ways.
        SvuInst relay = relayFrom(wb, uint32_t(block->cycles), landsAt(*carried));
        relay.type &= uint16_t(~kSvuRelayed);
        relay.info.unitWait = kSvuRelayAsCompiled;
        relays.push_back(relay);
        relays.insert(relays.end(), byWay.begin(), byWay.end());
    }
    if (relays.empty())
        return;
    // Its writes go to cells, which the successors land the write from.
    block->flags |= kSvuBlockNeedFlags;
    block->insts.insert(block->insts.end(), relays.begin(), relays.end());
}
} // namespace

void SuperVUComputeEdgeStalls()
{
    for (SvuBlock* block : svuBlocks)
        block->flags &= uint16_t(~kSvuBlockKeepsWayIn);
    for (SvuBlock* block : svuBlocks) {
        block->edgeStalls.clear();
        block->keyedWaitWays.clear();
        const std::vector<int32_t> compiled = compiledCycles(block);
        const std::vector<int32_t> compiledPre = compiledCycles(block, true);
        if (block->parents.empty() || compiled.empty())
            continue;
        std::vector<uint32_t> own;
        const uint32_t ownEnd = replayPipes(block->entryPipes, block->startPc, block->endPc, &own, nullptr);
        if (own.size() != compiled.size())
            continue;
        const int32_t offset = int32_t(own[0]) - compiled[0];
        std::vector<SvuEdgeStall> waitsOnly;
        // The edge from the pipelines in, keyed by parent (and grand): into the corrections,
        // into waitsOnly when only the issue cycles move, else dropped. 0 none, 1 issue, 2 run.
        auto edgeFrom = [&](SvuPipeSnapshot in, SvuEdgeStall& edge) {
            auto shifts = [&](const SvuPipeSnapshot& from, std::vector<int32_t>& out, std::vector<int32_t>* pre) {
                std::vector<uint32_t> path;
                std::vector<uint32_t> waits;
                const uint32_t pathEnd = replayPipes(from, block->startPc, block->endPc, &path, nullptr, &waits);
                bool differs = false;
                for (size_t i = 0; i < path.size(); ++i) {
                    out.push_back(int32_t(path[i]) - compiled[i]);
                    differs |= out.back() != 0;
                    if (pre != nullptr) {
                        pre->push_back(int32_t(path[i] - waits[i]) - compiledPre[i]);
                        differs |= pre->back() != 0;
                    }
                }
                out.push_back(int32_t(pathEnd) - int32_t(ownEnd) + offset);
                return differs || out.back() != 0;
            };
            const bool issueDiffers = shifts(in, edge.issueShift, nullptr);
            // The divider and the EFU: their results carry run-time stamps, and the block's
            // waits for them look at those.
            in.fdiv = block->entryPipes.fdiv;
            in.efu = block->entryPipes.efu;
            return shifts(in, edge.shift, &edge.waitShift) ? 2 : issueDiffers ? 1 : 0;
        };
        auto keep = [&](int kind, SvuEdgeStall&& edge) {
            if (kind == 2)
                block->edgeStalls.push_back(std::move(edge));
            else if (kind == 1)
                waitsOnly.push_back(std::move(edge)); // the run's cycles need no correction
        };
        for (SvuBlock* parent : distinctParents(block)) {
            SvuPipeSnapshot in;
            if (!exitPipes(parent, in))
                continue;
            SvuEdgeStall edge { parent->startPc, kSvuAnyWay, {}, {}, {} };
            const int kind = edgeFrom(in, edge);
            // A parent reached more than one way can hand on different pipelines from each:
            // where its compiled exit moves nothing here but exactly one of its ways in
            // does, the correction is keyed by that way too.
            std::vector<std::pair<int, SvuEdgeStall>> byWay;
            bool keyed = (parent->flags & kSvuBlockEntry) == 0 && parent != block && parent->parents.size() > 1
                && parent->cycles <= kSvuShortJoin;
            for (const SvuBlock* grand : keyed ? distinctParents(parent) : std::vector<SvuBlock*> {}) {
                SvuPipeSnapshot gin;
                SvuPipeSnapshot pin;
                if (!exitPipes(grand, gin) || !exitPipesFrom(parent, gin, pin)) {
                    keyed = false;
                    break;
                }
                SvuEdgeStall wayEdge { parent->startPc, grand->startPc, {}, {}, {} };
                const int wayKind = edgeFrom(pin, wayEdge);
                if (wayKind != 0)
                    byWay.emplace_back(wayKind, std::move(wayEdge));
            }
            if (keyed && byWay.size() == 1 && kind == 0) {
                parent->flags |= kSvuBlockKeepsWayIn;
                keep(byWay[0].first, std::move(byWay[0].second));
                continue;
            }
            keep(kind, std::move(edge));
        }
        for (const SvuEdgeStall& edge : waitsOnly)
            placeByWayIn(block, edge);
        for (const SvuEdgeStall& edge : block->edgeStalls)
            placeByWayIn(block, edge);
        for (SvuEdgeStall& edge : waitsOnly)
            if (edge.grandPc != kSvuAnyWay)
                block->keyedWaitWays.push_back(std::move(edge));
    }
    for (SvuBlock* block : svuBlocks) {
        relayPastShortWait(block);
        relayOwnWritesByWay(block);
    }
}

namespace {
// The pipelines that the parent of edge leaves the block, in its compiled cycles; false for
// a correction keyed by the way into the parent too.
bool wayInPipes(const SvuBlock* block, const SvuEdgeStall& edge, SvuPipeSnapshot& in)
{
    const SvuBlock* parent = parentAt(block, edge.parentPc);
    return edge.grandPc == kSvuAnyWay && parent != nullptr && exitPipes(parent, in);
}
} // namespace

bool SuperVUReplayUnitWait(const SvuBlock* block, size_t pair, uint32_t wait, std::vector<int32_t>& issue, int32_t& end,
    std::vector<uint32_t>* waits, const SvuEdgeStall* way)
{
    const std::vector<int32_t> compiled = compiledCycles(block);
    std::vector<uint32_t> own;
    const uint32_t ownEnd = replayPipes(block->entryPipes, block->startPc, block->endPc, &own, nullptr);
    if (own.size() != compiled.size() || pair >= compiled.size() || int32_t(own[0]) != compiled[0])
        return false;
    const SvuInst* inst = nullptr;
    size_t n = 0;
    for (const SvuInst& i : block->insts)
        if (!i.isPseudo() && n++ == pair)
            inst = &i;
    const bool efu = inst->regs[0].pipe == kVuPipeEfu;
    // The unit busy until the pair's cycle without its wait, plus wait.
    uint32_t target = uint32_t(compiled[pair]) - inst->info.unitWait + wait;
    constexpr uint32_t kLatency = 64;
    SvuPipeSnapshot in = block->entryPipes;
    if (way != nullptr) {
        // On another way in the pair issues, before its wait, once its operands are ready
        // there: the replay with the unit idle finds that cycle.
        if (!wayInPipes(block, *way, in))
            return false;
        SvuPipeSnapshot idle = in;
        (efu ? idle.efu.busy : idle.fdiv.busy) = 0;
        std::vector<uint32_t> pre;
        replayPipes(idle, block->startPc, block->endPc, &pre, nullptr);
        if (pre.size() != compiled.size())
            return false;
        target = pre[pair] + wait;
    }
    if (efu) {
        in.efu.busy = 1;
        in.efu.latency = kLatency;
        in.efu.startCycle = target - kLatency;
    } else {
        in.fdiv.busy = 1;
        in.fdiv.latency = kLatency;
        in.fdiv.startCycle = target - kLatency - 1;
    }
    std::vector<uint32_t> path;
    const uint32_t pathEnd = replayPipes(in, block->startPc, block->endPc, &path, nullptr, waits);
    issue.assign(path.begin(), path.end());
    end = block->cycles + int32_t(pathEnd) - int32_t(ownEnd);
    return path.size() == compiled.size();
}

bool svuUnitWaitInProgram(const SvuBlock* block, const SvuInst& inst)
{
    const bool efu = inst.regs[0].pipe == kVuPipeEfu;
    auto startsUnit = [&](const SvuInst& i) {
        return !i.isPseudo() && i.regs[0].pipe == inst.regs[0].pipe && ((efu ? i.info.pUse : i.info.qUse) & 4) != 0;
    };
    for (const SvuInst& i : block->insts) {
        if (&i == &inst)
            break;
        if (startsUnit(i))
            return true;
    }
    std::vector<const SvuBlock*> seen;
    std::vector<const SvuBlock*> todo(block->parents.begin(), block->parents.end());
    while (!todo.empty()) {
        const SvuBlock* b = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), b) != seen.end())
            continue;
        seen.push_back(b);
        if (std::any_of(b->insts.begin(), b->insts.end(), startsUnit))
            return true;
        todo.insert(todo.end(), b->parents.begin(), b->parents.end());
    }
    return false;
}

namespace {
// Whether a pair of block before inst starts an op of the unit (the divider or the EFU) that
// inst waits for.
bool startsUnitBefore(const SvuBlock* block, const SvuInst& inst)
{
    const bool efu = inst.regs[0].pipe == kVuPipeEfu;
    for (const SvuInst& i : block->insts) {
        if (&i == &inst)
            return false;
        if (!i.isPseudo() && i.regs[0].pipe == inst.regs[0].pipe && ((efu ? i.info.pUse : i.info.qUse) & 4) != 0)
            return true;
    }
    return false;
}

// Whether the pair inst of block, compiled without a wait for its unit, which no op of the
// block starts before it, finds the unit done on the way in through every parent: its unit's
// ops in the program lie far enough back on each (a run that finds it busy all the same, as
// from another program, is told apart at run time).
bool unitDoneOnEveryWayIn(const SvuBlock* block, const SvuInst& inst)
{
    if (inst.info.unitWait != 0 || block->parents.empty() || startsUnitBefore(block, inst))
        return false;
    size_t pair = 0;
    for (const SvuInst& i : block->insts) {
        if (&i == &inst)
            break;
        pair += i.isPseudo() ? 0 : 1;
    }
    for (const SvuBlock* parent : distinctParents(block)) {
        SvuPipeSnapshot in;
        std::vector<uint32_t> issue, waits;
        if (!exitPipes(parent, in))
            return false;
        replayPipes(in, block->startPc, block->endPc, &issue, nullptr, &waits);
        if (pair >= waits.size() || waits[pair] != 0)
            return false;
    }
    return true;
}
} // namespace

const SvuInst* svuFirstUnitWait(const SvuBlock* block)
{
    auto waitsForUnit = [](const SvuInst& i) {
        return !i.isPseudo() && (i.regs[0].pipe == kVuPipeFdiv || i.regs[0].pipe == kVuPipeEfu);
    };
    const SvuInst* first = nullptr;
    for (const SvuInst& inst : block->insts) {
        if (!waitsForUnit(inst))
            continue;
        if (first == nullptr) {
            first = &inst;
            if (svuUnitWaitInProgram(block, inst) && !unitDoneOnEveryWayIn(block, inst))
                return first;
            continue;
        }
        // The first waits only for a result from before the program (or one done on every
        // way in, which leaves its outcome as compiled within the program). Where the next waits
        // for the other unit, for an op from before the block, the first's outcome does not
        // decide its wait: that one's outcome picks the pairs' cycles after it.
        const bool own = startsUnitBefore(block, inst);
        return inst.regs[0].pipe != first->regs[0].pipe && !own && svuUnitWaitInProgram(block, inst) ? &inst : first;
    }
    return first;
}

std::vector<const SvuInst*> svuFlagsMovedByWait(const SvuBlock* block)
{
    std::vector<const SvuInst*> out;
    if (!block->edgeStalls.empty() || (block->flags & kSvuBlockNeedFlags) == 0)
        return out;
    const SvuInst* wait = svuFirstUnitWait(block);
    std::vector<const SvuInst*> since; // the pseudo-instructions after the last pair
    size_t after = 0; // pairs from the wait on
    for (const SvuInst& inst : block->insts) {
        if (inst.isPseudo()) {
            if ((inst.type & kSvuFlagWrites) != 0)
                (after == 0 ? since : out).push_back(&inst);
            continue;
        }
        if (after == 0 && &inst == wait) {
            out = since;
            after = 1;
        } else if (after > 0 && ++after > kSvuWaitStretch + 1) {
            break;
        }
        if (after == 0)
            since.clear();
    }
    if (after == 0)
        out.clear();
    return out;
}

SvuInstList::iterator svuFindInstAtPc(SvuBlock* block, uint32_t pc)
{
    uint32_t at = block->startPc;
    for (auto it = block->insts.begin(); it != block->insts.end(); ++it) {
        if (it->isPseudo())
            continue;
        if (at == pc)
            return it;
        at += 8;
    }
    return block->insts.begin();
}

namespace {
SvuInst* realInstAt(SvuBlock* block, uint32_t pc)
{
    uint32_t at = block->startPc;
    for (SvuInst& inst : block->insts) {
        if (inst.isPseudo())
            continue;
        if (at == pc)
            return &inst;
        at += 8;
    }
    return nullptr;
}
} // namespace

void svuCollectInstsAtPc(SvuBlock* block, uint32_t pc, std::vector<SvuInst*>& out)
{
    out.clear();
    if (SvuInst* inst = realInstAt(block, pc)) {
        out.push_back(inst);
        return;
    }
    for (SvuBlock* other : svuBlocks) {
        if (other == block || pc < other->startPc || pc >= other->endPc)
            continue;
        if (SvuInst* inst = realInstAt(other, pc))
            out.push_back(inst);
        else if (!other->insts.empty())
            out.push_back(&*svuFindInstAtPc(other, pc));
    }
}
