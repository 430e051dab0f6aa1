#include "supervu/svu_emit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "dma/vif.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/memory.h"
#include "foundation/console.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "recompiler/ee_rec.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_regaddr.h"
#include "supervu/vu_lower_emit.h"
#include "supervu/vu_upper_emit.h"
#include "vu/lower.h"
#include "vu/optable.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

SvuBlock* svuEmitBlock = nullptr;
SvuInst* svuEmitInst = nullptr;
uint32_t svuStatusRead, svuMacRead, svuClipRead;
uint32_t svuStatusWrite, svuMacWrite, svuClipWrite;
uint32_t svuISource;
int svuQFromVi = 0;
uint32_t svuQPDirty = 0;
int32_t svuQReadyCycle = 0, svuPReadyCycle = 0;
int32_t svuJumpReg = -1;
int32_t svuKickDelay = 0, svuKickReg = -1;
int32_t svuChildJumpIndex = 0;
uint32_t svuLastBlockPc = 0;
uint32_t svuPrevBlockPc = 0;
uint32_t svuBranchViValue = 0;
uint32_t svuClipLast = 0;

// Lookup arguments the jumps of the block being emitted have pushed.
int svuLookupPushCount = 0;

namespace {
// The pairs of the block being emitted whose wait for the divider or the EFU is timed at
// run time, in block order.
std::vector<const SvuInst*> svuRunTimeWaits;
// The one of them whose wait code a stretch chosen by its outcome has emitted already.
const SvuInst* svuWaitEmitted = nullptr;
// Run time: the cycles that wait lasted.
uint32_t svuWaitOutcome = 0;
// The relays past that wait whose cells the copies of its outcomes set.
std::vector<const SvuInst*> svuWaitHanded;
// An own write landing inside the block that a relay by way hands on past the end on its way:
// the status and MAC reads from before it, which the block leaves on that way; unsure where
// the write was emitted more than once with others.
struct HeldAtEnd {
    const SvuInst* relay;
    uint32_t statusRead;
    uint32_t macRead;
    bool unsure;
};
std::vector<HeldAtEnd> svuHeldAtEnd;
// In a copy of a stretch for one outcome of that wait: the later waits timed at run time in
// it, with the cycles each waits on that outcome, which the copy's cycles hold in place of
// the compiled wait.
std::vector<std::pair<const SvuInst*, uint32_t>> svuCopyWaits;
// A wait timed at run time before the one whose outcome picks the copies, which waits only
// for a result from before the program: the copies hold where it does not wait at all.
const SvuInst* svuGuardWait = nullptr;
// Run time: the cycles that wait lasted.
uint32_t svuGuardOutcome = 0;
} // namespace

namespace {

uint32_t addressOf(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

VuUnitState& curVu()
{
    return *svuCurVuState;
}
uint32_t viAddr(int reg)
{
    return addressOf(&svuCurVuState->vi[reg]);
}
int viKind()
{
    return svuCurVu == 0 ? kX86Vi : (kX86Vi | kX86Vu1);
}
uint32_t lowerWord(uint32_t pc)
{
    uint32_t w;
    std::memcpy(&w, svuCurVuState->microMem + pc, 4);
    return w;
}
uint32_t upperWord(uint32_t pc)
{
    uint32_t w;
    std::memcpy(&w, svuCurVuState->microMem + pc + 4, 4);
    return w;
}

void emitEndStubJump()
{
    emitJumpTo(kJumpAlways, SuperVUEndProgram);
}

// The unit stops: the running bit and the VIF's VEW bit clear.
void emitStopUnit()
{
    emitAND_m32_i32(addressOf(&vpuStat), svuCurVu == 0 ? ~0x1 : ~0x100);
    if (svuCurVuState->vifRegBlock != nullptr)
        emitAND_m32_i32(addressOf(&svuCurVuState->vifRegBlock->stat), ~0x4);
}

// Flag cells: 16 KB blocks of 4096 cells, chained as programs need more.
constexpr uint32_t kCellBlockBytes = 0x4000;
std::vector<uint8_t*> cellBlocks;
size_t cellBlockIndex = 0;
uint32_t cellOffset = 0;

// Where the D and T bits keep the XMM registers across intcRaise.
alignas(16) uint32_t svuIntcXmmSave[8][4];

void emitRaise(uint32_t fbrstBit, uint32_t statBit, int line)
{
    emitTEST_m32_i32(viAddr(kVuRegFbrst), int32_t(fbrstBit));
    uint32_t* skip = emitJump32(kCondE, 0);
    emitOR_m32_i32(addressOf(&vpuStat), int32_t(statBit));
    // The call clobbers what the caches hold in registers: keep them all.
    emitWrite8(0x60); // PUSHAD
    for (int i = 0; i < 8; ++i)
        emitMOVAPS_m128_xmm_legacy(&svuIntcXmmSave[i], i);
    emitPUSH_i32_legacy(line);
    emitCALL_rel32(reinterpret_cast<const void*>(&intcRaise));
    emitADD_r32_i32_legacy(4, 4);
    for (int i = 0; i < 8; ++i)
        emitMOVAPS_xmm_m128_legacy(i, &svuIntcXmmSave[i]);
    emitWrite8(0x61); // POPAD
    *skip = uint32_t(emitGetOutPtr() - reinterpret_cast<uint8_t*>(skip + 1));
}

SvuEmitOp upperOp(uint32_t code)
{
    return svuOpTable.slots[vuUpperSlot(code)];
}
SvuEmitOp lowerOp(uint32_t code)
{
    return svuOpTable.slots[vuLowerSlot(code)];
}

void callOp(SvuEmitOp op, uint32_t code, VuInfoWord info)
{
    // A pending XGKICK's address has no home to be spilled to: it stays in its register.
    if (svuKickDelay != 0 && svuKickReg >= 0)
        x86Cache[svuKickReg].needed = 1;
    svuCurVuState->instrWord = code;
    op(curVu(), info);
}

} // namespace

uint32_t* svuAllocFlagCell(uint32_t size)
{
    if (cellBlocks.empty() || cellOffset + size > kCellBlockBytes) {
        if (!cellBlocks.empty())
            ++cellBlockIndex;
        if (cellBlockIndex >= cellBlocks.size()) {
            auto* block = static_cast<uint8_t*>(::operator new(kCellBlockBytes, std::align_val_t(16)));
            std::memset(block, 0, kCellBlockBytes);
            cellBlocks.push_back(block);
            cellBlockIndex = cellBlocks.size() - 1;
        }
        cellOffset = 0;
    }
    auto* cell = reinterpret_cast<uint32_t*>(cellBlocks[cellBlockIndex] + cellOffset);
    std::memset(cell, 0, size);
    cellOffset += size;
    return cell;
}

void svuResetFlagCells()
{
    cellBlockIndex = 0;
    cellOffset = 0;
}

void svuClearFlagCells()
{
    if (!cellBlocks.empty())
        std::memset(cellBlocks[0], 0, 4096);
}

void svuFreeFlagCells()
{
    for (uint8_t* b : cellBlocks)
        ::operator delete(b, std::align_val_t(16));
    cellBlocks.clear();
    svuResetFlagCells();
}

void svuEmitVu0TimeCheck(int stackBytes)
{
    if (svuCurVu != 0)
        return;
    svuEmitRunLimitCheck(stackBytes);
}

namespace {

// The flag values a block leaves in the unit's registers: the visible ones (read) at a
// block end, since the successors make the writes still in flight visible at their own
// cycle; the last ones written (write) when the run ends there, as no successor follows.
bool emitFlagCopies(bool lastWritten)
{
    const uint32_t regs[3][2] = { { lastWritten ? svuClipWrite : svuClipRead, viAddr(kVuRegClip) },
        { lastWritten ? svuStatusWrite : svuStatusRead, viAddr(kVuRegStatus) },
        { lastWritten ? svuMacWrite : svuMacRead, viAddr(kVuRegMac) } };
    bool any = false;
    for (const auto& r : regs) {
        if (r[0] != r[1] && r[0] != 0) {
            emitMOV_r32_m32_legacy(0, r[0]);
            emitMOV_m32_r32_legacy(r[1], 0);
            any = true;
        }
    }
    return any;
}

bool flagsInFlight()
{
    return (svuClipWrite != svuClipRead && svuClipWrite != 0) || (svuStatusWrite != svuStatusRead && svuStatusWrite != 0)
        || (svuMacWrite != svuMacRead && svuMacWrite != 0);
}

bool findParent(uint32_t pc, SvuBlock*& block, SvuInst*& inst);
uint32_t* relayCell(SvuInst& relay);

// The relays of the block being emitted: flag writes of an earlier block in flight through
// it into a successor.
bool relaysInFlight()
{
    for (const SvuInst& inst : svuEmitBlock->insts)
        if ((inst.type & kSvuRelay) != 0)
            return true;
    return false;
}

// Where the run ends at the block's end, a write relayed through it is the last one written
// before the block's own: its cells go to the unit's registers when the run came its way.
void emitRelayedFlagCopies()
{
    const bool flags = (svuEmitBlock->flags & kSvuBlockNeedFlags) != 0;
    for (SvuInst& relay : svuEmitBlock->insts) {
        SvuBlock* pblock = nullptr;
        SvuInst* pinst = nullptr;
        if ((relay.type & kSvuRelay) == 0 || relay.parentPc < 0 || !findParent(uint32_t(relay.parentPc), pblock, pinst))
            continue;
        const uint32_t writes = pinst->regs[0].viWrite | pinst->regs[1].viWrite;
        std::vector<std::pair<uint32_t**, int>> cells;
        if ((writes & kVuUseClip) != 0 && (emuSettings.GameFixes & fixVuClip) == 0)
            cells.emplace_back(&pinst->clipCell, kVuRegClip);
        if (flags && (writes & kVuUseStatus) != 0)
            cells.emplace_back(&pinst->statusCell, kVuRegStatus);
        if (flags && (writes & kVuUseMac) != 0)
            cells.emplace_back(&pinst->macCell, kVuRegMac);
        if (cells.empty())
            continue;
        emitCMP_m32_i32(addressOf(relayCell(relay)), 0);
        uint8_t* miss = emitJump8(kCondE, 0);
        for (const auto& [cell, reg] : cells) {
            if (*cell == nullptr)
                *cell = svuAllocFlagCell(4);
            emitMOV_r32_m32_legacy(0, addressOf(*cell));
            emitMOV_m32_r32_legacy(viAddr(reg), 0);
        }
        patchJump8(miss);
    }
}

} // namespace

void svuEmitRunLimitCheck(int stackBytes)
{
    emitCMP_m32_i32(addressOf(&svuRunCycles), svuCurVu == 0 ? 512 : 0x1000000);
    // Inside a program (an emitting block) the flags still in flight are settled on the
    // way out: those relayed through the block first, then its own, written later.
    const bool relays = svuEmitBlock != nullptr && relaysInFlight();
    const bool settle = svuEmitBlock != nullptr && (flagsInFlight() || relays);
    if (stackBytes != 0 || settle) {
        // The copies of many relays can run past a short jump's reach.
        uint32_t* over = emitJump32(kCondB, 0);
        if (relays)
            emitRelayedFlagCopies();
        if (settle)
            emitFlagCopies(true);
        if (stackBytes != 0)
            emitADD_r32_i32_legacy(4, stackBytes);
        emitEndStubJump();
        patchJump32(over);
    } else {
        emitJumpTo(kCondAE, SuperVUEndProgram);
    }
}

void SuperVUFreeDirtyXmm(const uint32_t[2])
{
    for (int i = 0; i < 8; ++i) {
        XmmCacheSlot& s = xmmCache[i];
        if (!s.inUse || (s.mode & kModeWrite) == 0)
            continue;
        xmmFreeSlot(i);
    }
}

void SuperVUFlushQP(int p, bool wait)
{
    const uint32_t bit = p == 0 ? 0x1 : 0x2;
    const int32_t r = p == 0 ? svuQReadyCycle : svuPReadyCycle;
    const uint32_t pending = addressOf(p == 0 ? &svuQWritePending : &svuPWritePending);
    const int32_t c = int32_t(svuEmitInst->info.cycle);
    if ((svuQPDirty & bit) == 0)
        return;
    if (!wait && c < r)
        return;
    uint8_t* skips[2] = {};
    if (r == 0) {
        emitMOV_r32_m32_legacy(0, pending);
        emitOR_r32_r32_legacy(0, 0);
        skips[0] = emitJump8(kCondS, 0);
        if (c != 0)
            emitSUB_r32_i32_legacy(0, c);
        emitCMP_r32_m32_legacy(0, addressOf(&svuRunCycles));
        if (!wait) {
            skips[1] = emitJump8(kCondG, 0);
        } else {
            uint8_t* over = emitJump8(kCondLE, 0);
            emitMOV_m32_r32_legacy(addressOf(&svuRunCycles), 0);
            patchJump8(over);
        }
    } else if (wait && c < r) {
        emitADD_m32_i32(addressOf(&svuRunCycles), r);
    }
    emitMOV_r32_m32_legacy(0, SuperVUGetRegAddr(p == 0 ? kVuRegQ : kVuRegP, 0));
    emitMOV_m32_i32(pending, int32_t(0x80000000u));
    emitMOV_m32_r32_legacy(viAddr(p == 0 ? kVuRegQ : kVuRegP), 0);
    for (uint8_t* s : skips)
        if (s != nullptr)
            patchJump8(s);
    // A Q from an earlier block has landed by cycle 12, unless a wait for the divider or the
    // EFU timed at run time makes the block's cycles shorter than compiled.
    if (wait)
        svuQPDirty &= ~bit;
    else if (p == 0 && ((r == 0 && c >= 12 && svuRunTimeWaits.empty()) || (r > 0 && c >= r)))
        svuQPDirty &= ~bit;
}

namespace {
void markSettlingBlocks();

bool svuWaitsForUnit(const SvuInst& inst)
{
    return !inst.isPseudo() && (inst.regs[0].pipe == kVuPipeFdiv || inst.regs[0].pipe == kVuPipeEfu);
}

// The waits timed at run time: every one in a block whose cycles the way in moves; else
// those whose unit's last op lies before the block, or before a wait timed at run time
// (which moves the run's cycles against the compiled ones). The others are exact as
// compiled: the unit's op and the wait are the same number of cycles apart on every run.
void planUnitWaits(const SvuBlock& block)
{
    svuRunTimeWaits.clear();
    bool exact[2] = {}; // divider, EFU: the last op lies in the block, no run-time wait since
    for (const SvuInst& inst : block.insts) {
        if (!svuWaitsForUnit(inst))
            continue;
        const int unit = inst.regs[0].pipe == kVuPipeEfu ? 1 : 0;
        if (!block.edgeStalls.empty() || !exact[unit]) {
            svuRunTimeWaits.push_back(&inst);
            exact[0] = exact[1] = false;
        }
        // The EFU's waits stay at run time: on the compiled path a WAITP after a P written
        // in the block adds the P's whole ready cycle to the run's count.
        if (unit == 0 && (inst.regs[0].viWrite & kVuUseQ) != 0)
            exact[unit] = true;
    }
}

// Whether a wait timed at run time follows inst in the block being emitted: a result inst
// writes is then stamped.
bool runTimeWaitAfter(const SvuInst& inst)
{
    bool after = false;
    for (const SvuInst& i : svuEmitBlock->insts) {
        if (after && std::find(svuRunTimeWaits.begin(), svuRunTimeWaits.end(), &i) != svuRunTimeWaits.end())
            return true;
        after |= &i == &inst;
    }
    return false;
}

// A pair whose lower op waits for the divider (WAITQ, DIV, SQRT, RSQRT) or the EFU (WAITP,
// the EFU ops) until the unit's last result is done. The compiled cycles hold the wait that
// the unit's state at compile time gave; the state where the run comes in (the way in, the
// pass round a loop) may give another: the run's cycle count drops the compiled wait and
// waits by the stamp of the result in flight. The divider is free at its Q stamp, the EFU a
// cycle before its P stamp; a negative stamp has nothing in flight.
void emitUnitWait(const SvuInst& inst, uint32_t* outcome = nullptr)
{
    const bool efu = inst.regs[0].pipe == kVuPipeEfu;
    const int32_t c = int32_t(inst.info.cycle);
    const uint32_t runCycles = addressOf(&svuRunCycles);
    uint32_t held = inst.info.unitWait;
    for (const auto& [x, cycles] : svuCopyWaits)
        if (x == &inst)
            held = cycles;
    if (held != 0)
        emitSUB_m32_i32(runCycles, held);
    if (outcome != nullptr)
        emitMOV_m32_i32(addressOf(outcome), 0);
    emitMOV_r32_m32_legacy(0, addressOf(efu ? &svuPWritePending : &svuQWritePending));
    emitOR_r32_r32_legacy(0, 0);
    uint8_t* idle = emitJump8(kCondS, 0);
    if (c + (efu ? 1 : 0) != 0)
        emitSUB_r32_i32_legacy(0, c + (efu ? 1 : 0));
    // EAX: the cycles the pair waits.
    emitSUB_r32_m32_legacy(0, runCycles);
    uint8_t* done = emitJump8(kCondLE, 0);
    emitADD_m32_r32_legacy(runCycles, 0);
    if (outcome != nullptr)
        emitMOV_m32_r32_legacy(addressOf(outcome), 0);
    patchJump8(done);
    patchJump8(idle);
}
} // namespace

void SuperVUEmitProgram()
{
    markSettlingBlocks();
    svuResetFlagCells();
    xmmCacheReset();
    for (SvuBlock* b : svuBlocks)
        b->flags &= ~kSvuBlockVisited;
    SuperVUEmitBlock(svuBlocks.front());
    for (SvuBlock* b : svuBlocks) {
        size_t i = 0;
        for (SvuBlock* child : b->children) {
            if (i >= 4)
                break;
            const uint32_t j = b->childJumps[i];
            if (j == 0xffffffffu)
                continue;
            if (j == 0) {
                if ((child->flags & kSvuBlockHasEnd) != 0) {
                    svuCurVuState = svuCurVu == 0 ? &vu0State : vu1State;
                    emitStopUnit();
                    emitMOV_m32_i32(viAddr(kVuRegTpc), child->endPc);
                    emitEndStubJump();
                }
                continue;
            }
            if ((j & 0x80000000u) != 0) {
                auto* field = reinterpret_cast<uint32_t*>(uintptr_t(j & 0x7fffffffu));
                *field = uint32_t(child->x86Code - reinterpret_cast<uint8_t*>(field + 1));
            } else {
                *reinterpret_cast<uint32_t*>(uintptr_t(j)) = addressOf(child->x86Code);
            }
            ++i;
        }
    }
    svuCurProgram->entry = svuBlocks.front()->x86Code;
}

namespace {
// Whether the run came into the block by edge's way in: the jumps are taken where it did not
// (grand is null where the parent alone decides); both go past that way's code.
struct WayMiss {
    uint8_t* parent;
    uint8_t* grand;
};
WayMiss emitWayTest(const SvuEdgeStall& edge)
{
    emitCMP_m32_i32(addressOf(&svuLastBlockPc), int32_t(edge.parentPc));
    WayMiss miss { emitJump8(kCondNE, 0), nullptr };
    if (edge.grandPc != kSvuAnyWay) {
        emitCMP_m32_i32(addressOf(&svuPrevBlockPc), int32_t(edge.grandPc));
        miss.grand = emitJump8(kCondNE, 0);
    }
    return miss;
}
void patchWayMiss(const WayMiss& miss)
{
    patchJump8(miss.parent);
    if (miss.grand != nullptr)
        patchJump8(miss.grand);
}

// The block's pairs were compiled for the pipelines that one way in leaves; coming from a
// parent that leaves them otherwise, a pair stalls more or less: the run moves its cycle
// count by the difference where it first appears, so that later Q and P stamps and the
// block's end see the cycle the pair really issues at.
void emitEdgeStalls(const SvuBlock& block, size_t pair, bool unitWait)
{
    for (const SvuEdgeStall& edge : block.edgeStalls) {
        if (pair >= edge.shift.size())
            continue;
        // Before a wait for the divider or the EFU only the operand stalls count: the wait
        // itself goes by the run-time stamps.
        const int32_t to = unitWait && pair < edge.waitShift.size() ? edge.waitShift[pair] : edge.shift[pair];
        const int32_t step = to - (pair == 0 ? 0 : edge.shift[pair - 1]);
        if (step == 0)
            continue;
        const WayMiss miss = emitWayTest(edge);
        emitADD_m32_i32(addressOf(&svuRunCycles), step);
        patchWayMiss(miss);
    }
}
} // namespace

namespace {
// What the emission goes on with after the instruction being emitted: the rest of the
// sequence it is in, then the compiled order from tailFrom on (after a copy of a stretch).
struct EmitRest {
    const std::vector<SvuInst*>* seq = nullptr;
    size_t next = 0;
    const std::vector<SvuInst*>* tail = nullptr;
    size_t tailFrom = 0;
};
EmitRest svuEmitRest;
// The pair whose way-in correction the emission has made already (before its wait's code).
size_t svuEdgeStallsMade = SIZE_MAX;

void emitOneInst(SvuBlock& block, SvuInst& inst, size_t& pair, int& position)
{
    if (emitGetOutPtr() >= svuCodeBase + (kSvuCodeSize - kSvuCodeSlack))
        throw SvuAreaFull {};
    svuEmitInst = &inst;
    if (!inst.isPseudo()) {
        if (pair != svuEdgeStallsMade)
            emitEdgeStalls(block, pair, svuWaitsForUnit(inst));
        ++pair;
    }
    if (svuKickDelay != 0 && svuKickReg >= 0)
        x86Cache[svuKickReg].needed = 1;
    SuperVUEmitInst(inst, position++, block.vuxyz);
    if (svuKickDelay > 0) {
        if (--svuKickDelay == 0)
            svuEmitXgkick(curVu());
    }
}

// The stretch of a block where the order of its own flag writes among its pairs depends on
// the way in: [begin, end) of the compiled order, and each way's order of the same stretch.
struct WaySegment {
    size_t begin = 0;
    size_t end = 0;
    std::vector<std::pair<const SvuEdgeStall*, std::vector<SvuInst*>>> ways; // way in, order
};

bool isOwnFlagWrite(const SvuBlock& block, const SvuInst& inst)
{
    return (inst.type & kSvuFlagWrites) != 0 && (inst.type & (kSvuRelay | kSvuRelayed)) == 0
        && inst.parentPc >= int32_t(block.startPc) && inst.parentPc < int32_t(block.endPc);
}

bool findParent(uint32_t pc, SvuBlock*& block, SvuInst*& inst);
bool isParentOf(const SvuBlock* parent, const SvuBlock* block);
uint32_t* relayCell(SvuInst& relay);
using RelaySource = std::pair<const SvuBlock*, SvuInst*>;
std::vector<RelaySource> relaySources(const SvuBlock* b, int32_t pc, int32_t lands);
void emitEndFlagCopies(const SvuBlock& block);

bool isKick(uint32_t pc);

// A pair at pc that reads and writes no flag and starts no transfer.
bool flagBlind(const SvuInst& inst, uint32_t pc)
{
    const uint32_t flags = kVuUseStatus | kVuUseMac | kVuUseClip;
    return ((inst.regs[0].viRead | inst.regs[0].viWrite | inst.regs[1].viRead | inst.regs[1].viWrite) & flags) == 0
        && !isKick(pc);
}

// The block's own flag writes where they land coming from the parent of edge: four cycles
// after their pair issues on that way, before the first pair that issues from then on and
// before a write carried in from that parent that lands later (or among the pairs just before
// that which no flag concerns). Empty when a write would land past the block's last pair on
// that way only.
std::vector<SvuInst*> wayOrder(const SvuBlock& block, const std::vector<SvuInst*>& order, const SvuEdgeStall& edge)
{
    std::vector<int32_t> issue;
    std::vector<SvuInst*> out;
    std::vector<std::pair<SvuInst*, int32_t>> moved; // the write and its pair's index
    for (size_t j = 0; j < order.size(); ++j) {
        SvuInst* inst = order[j];
        if (!inst->isPseudo()) {
            const size_t n = issue.size();
            issue.push_back(int32_t(inst->info.cycle) + edge.issueShift[std::min(n, edge.issueShift.size() - 1)]);
            out.push_back(inst);
            continue;
        }
        const size_t k = size_t(inst->parentPc - int32_t(block.startPc)) / 8;
        // A write of the pair on an earlier pass round a loop is carried in.
        if (isOwnFlagWrite(block, *inst) && k < issue.size())
            moved.emplace_back(inst, int32_t(k));
        else
            out.push_back(inst);
    }
    // A write of one of the block's pairs from an earlier pass round a loop is carried in
    // like one from another parent: only the writes of this pass are moved.
    auto carriedLands = [&](const SvuInst& p, int32_t& lands) {
        if ((p.type & kSvuFlagWrites) == 0 || (p.type & (kSvuRelay | kSvuRelayed)) != 0 || p.parentPc < 0
            || std::any_of(moved.begin(), moved.end(), [&p](const auto& m) { return m.first == &p; }))
            return false;
        SvuBlock* pb = nullptr;
        SvuInst* pi = nullptr;
        if (!findParent(uint32_t(p.parentPc), pb, pi) || pb->startPc != edge.parentPc)
            return false;
        lands = int32_t(pi->info.cycle) + 4 - pb->cycles;
        return true;
    };
    for (const auto& [w, k] : moved) {
        const int32_t lands = issue[size_t(k)] + 4;
        size_t pos = 0;
        size_t pairs = 0;
        bool found = false;
        for (; pos < out.size(); ++pos) {
            if (out[pos]->isPseudo())
                continue;
            if (int32_t(pairs) > k && issue[pairs] >= lands) {
                found = true;
                break;
            }
            ++pairs;
        }
        if (!found) {
            // Past the last pair on this way: at the block's end where it has landed by the
            // end on this way, which the successors' first pairs see; past that, only where
            // the compiled order has it there too.
            size_t at = 0;
            while (at < order.size() && order[at] != w)
                ++at;
            for (size_t j = at + 1; j < order.size(); ++j)
                if (!order[j]->isPseudo() && lands > block.cycles + edge.issueShift.back())
                    return {};
            size_t lastPair = out.size();
            while (lastPair > 0 && out[lastPair - 1]->isPseudo())
                --lastPair;
            pos = lastPair;
            while (pos < out.size() && (out[pos]->type & kSvuEndMarker) == 0)
                ++pos;
        }
        int32_t later = 0;
        while (pos > 0 && out[pos - 1]->isPseudo() && carriedLands(*out[pos - 1], later) && later > lands)
            --pos;
        out.insert(out.begin() + std::ptrdiff_t(pos), w);
    }
    // A write carried in from the parent was placed by the block's own writes where they
    // land as compiled: it goes before the first pair that issues once it has landed on
    // this way, after the own writes there that land no later.
    std::vector<std::pair<SvuInst*, int32_t>> carried;
    for (size_t j = 0; j < out.size(); ++j) {
        int32_t lands = 0;
        if (out[j]->isPseudo() && carriedLands(*out[j], lands))
            carried.emplace_back(out[j], lands);
    }
    auto ownLands = [&](const SvuInst* p) {
        for (const auto& [w, k] : moved)
            if (w == p)
                return issue[size_t(k)] + 4;
        return INT32_MIN;
    };
    for (const auto& [c, lands] : carried) {
        out.erase(std::find(out.begin(), out.end(), c));
        size_t pos = 0;
        size_t pairs = 0;
        for (; pos < out.size(); ++pos) {
            if (out[pos]->isPseudo())
                continue;
            if (issue[pairs] >= lands)
                break;
            ++pairs;
        }
        if (pos == out.size())
            return {};
        while (pos > 0 && out[pos - 1]->isPseudo() && ownLands(out[pos - 1]) > lands)
            --pos;
        out.insert(out.begin() + std::ptrdiff_t(pos), c);
    }
    // The pairs just before an own write landing inside the block that neither read nor write
    // a flag cannot tell where among them it lands: it goes as near its compiled place as
    // they allow, so that a branch among them stays out of the stretch that differs.
    for (const auto& [w, k] : moved) {
        const size_t pos = size_t(std::find(out.begin(), out.end(), w) - out.begin());
        int32_t pairs = 0;
        for (size_t j = 0; j < pos; ++j)
            pairs += out[j]->isPseudo() ? 0 : 1;
        if (pairs == int32_t(issue.size()))
            continue; // past the last pair
        int32_t compiledPairs = 0;
        for (size_t j = 0; order[j] != w; ++j)
            compiledPairs += order[j]->isPseudo() ? 0 : 1;
        size_t to = pos;
        while (to > 0 && !out[to - 1]->isPseudo() && pairs > compiledPairs && pairs - 1 > k
            && flagBlind(*out[to - 1], block.startPc + 8 * uint32_t(pairs - 1))) {
            --to;
            --pairs;
        }
        out.erase(out.begin() + std::ptrdiff_t(pos));
        out.insert(out.begin() + std::ptrdiff_t(to), w);
    }
    return out;
}

// An XGKICK in the pair at pc (no I bit: the lower word is an instruction).
bool isKick(uint32_t pc)
{
    return (upperWord(pc) & 0x80000000u) == 0 && (lowerWord(pc) >> 25) == 0x40 && (lowerWord(pc) & 0x7ff) == 0x6fc;
}

// The stretch copied per way in of edges (the block's corrections, or its keyed ways where
// only its waits move the pairs).
WaySegment waySegment(const SvuBlock& block, const std::vector<SvuInst*>& order, const std::vector<SvuEdgeStall>& edges)
{
    WaySegment seg;
    bool moves = false; // a flag write whose place depends on the way in
    for (const SvuInst* inst : order)
        moves |= isOwnFlagWrite(block, *inst);
    // A write handed straight in from a parent whose correction is keyed by the way into it
    // stays in the compiled order: that way's copy places it.
    for (const SvuEdgeStall& edge : edges)
        for (const SvuInst* inst : order) {
            SvuBlock* pb = nullptr;
            SvuInst* pi = nullptr;
            moves |= edge.grandPc != kSvuAnyWay && (inst->type & kSvuFlagWrites) != 0
                && (inst->type & (kSvuRelay | kSvuRelayed)) == 0 && inst->parentPc >= 0 && !isOwnFlagWrite(block, *inst)
                && findParent(uint32_t(inst->parentPc), pb, pi) && pb->startPc == edge.parentPc;
        }
    if (!moves || (block.flags & kSvuBlockNeedFlags) == 0)
        return seg;
    seg.begin = order.size();
    for (const SvuEdgeStall& edge : edges) {
        std::vector<SvuInst*> way = wayOrder(block, order, edge);
        if (way.size() != order.size())
            continue;
        size_t a = 0;
        while (a < order.size() && way[a] == order[a])
            ++a;
        if (a == order.size())
            continue;
        size_t b = order.size();
        while (way[b - 1] == order[b - 1])
            --b;
        seg.begin = std::min(seg.begin, a);
        seg.end = std::max(seg.end, b);
        seg.ways.emplace_back(&edge, std::move(way));
    }
    // The stretch holds no branch, delay slot or end (those stay with the block's exit), and
    // no XGKICK, whose transfer the emission places by the count of records after it.
    uint32_t pc = block.startPc;
    for (size_t j = 0; j < seg.end; ++j) {
        const SvuInst& inst = *order[j];
        const bool kick = !inst.isPseudo() && isKick(pc);
        if (!inst.isPseudo())
            pc += 8;
        if (j < seg.begin)
            continue;
        if ((inst.type & (kSvuEndMarker | kSvuDelaySlot)) != 0 || (!inst.isPseudo() && inst.regs[0].pipe == kVuPipeBranch)
            || kick)
            seg.ways.clear();
    }
    for (auto& way : seg.ways)
        way.second = std::vector<SvuInst*>(way.second.begin() + std::ptrdiff_t(seg.begin),
            way.second.begin() + std::ptrdiff_t(seg.end));
    return seg;
}

struct EmitState {
    uint32_t statusRead, macRead, clipRead, statusWrite, macWrite, clipWrite, iSource, qpDirty;
    int32_t qReady, pReady, jumpReg, kickDelay, kickReg, childJump, leave;
    int lookups, qFromVi;
    uint32_t pc, branch;
    XmmCacheSlot xmm[8];
    X86CacheSlot x86[8];
    uint16_t xmmClock, x86Clock;
    uint32_t xmmNext, x86Next;
};

EmitState saveEmitState(const SvuBlock& block)
{
    EmitState s {};
    s.statusRead = svuStatusRead;
    s.macRead = svuMacRead;
    s.clipRead = svuClipRead;
    s.statusWrite = svuStatusWrite;
    s.macWrite = svuMacWrite;
    s.clipWrite = svuClipWrite;
    s.iSource = svuISource;
    s.qpDirty = svuQPDirty;
    s.qReady = svuQReadyCycle;
    s.pReady = svuPReadyCycle;
    s.jumpReg = svuJumpReg;
    s.kickDelay = svuKickDelay;
    s.kickReg = svuKickReg;
    s.childJump = svuChildJumpIndex;
    s.leave = block.flagsLeaveBlock;
    s.lookups = svuLookupPushCount;
    s.qFromVi = svuQFromVi;
    s.pc = recPc;
    s.branch = recBranchState;
    std::memcpy(s.xmm, xmmCache, sizeof s.xmm);
    std::memcpy(s.x86, x86Cache, sizeof s.x86);
    s.xmmClock = xmmCacheClock;
    s.x86Clock = x86CacheClock;
    s.xmmNext = xmmNextFree;
    s.x86Next = x86NextFree;
    return s;
}

void loadEmitState(SvuBlock& block, const EmitState& s)
{
    svuStatusRead = s.statusRead;
    svuMacRead = s.macRead;
    svuClipRead = s.clipRead;
    svuStatusWrite = s.statusWrite;
    svuMacWrite = s.macWrite;
    svuClipWrite = s.clipWrite;
    svuISource = s.iSource;
    svuQPDirty = s.qpDirty;
    svuQReadyCycle = s.qReady;
    svuPReadyCycle = s.pReady;
    svuJumpReg = s.jumpReg;
    svuKickDelay = s.kickDelay;
    svuKickReg = s.kickReg;
    svuChildJumpIndex = s.childJump;
    block.flagsLeaveBlock = s.leave;
    svuLookupPushCount = s.lookups;
    svuQFromVi = s.qFromVi;
    recPc = s.pc;
    recBranchState = s.branch;
    std::memcpy(xmmCache, s.xmm, sizeof s.xmm);
    std::memcpy(x86Cache, s.x86, sizeof s.x86);
    xmmCacheClock = s.xmmClock;
    x86CacheClock = s.x86Clock;
    xmmNextFree = s.xmmNext;
    x86NextFree = s.x86Next;
}

// Everything the two orders of a stretch must leave alike, the flags visible apart.
bool sameExit(const EmitState& a, const EmitState& b)
{
    return a.statusWrite == b.statusWrite && a.macWrite == b.macWrite && a.clipWrite == b.clipWrite
        && a.iSource == b.iSource && a.qpDirty == b.qpDirty && a.qReady == b.qReady && a.pReady == b.pReady
        && a.jumpReg == b.jumpReg && a.kickDelay == 0 && b.kickDelay == 0 && a.childJump == b.childJump
        && a.lookups == b.lookups && a.pc == b.pc && a.branch == b.branch;
}

void flushCaches()
{
    const uint32_t live[2] = {};
    SuperVUFreeDirtyXmm(live);
    xmmFreeAll();
    x86FreeAll();
}

// Ends one copy of a stretch: the caches go to memory, the flag reads it leaves are moved
// to the compiled copy's cells and the copy jumps to the end. False where the copy would
// leave the emission in another state than the compiled one.
bool closeCopy(SvuBlock& block, const EmitState& compiled, bool samePair, std::vector<uint32_t*>& toEnd)
{
    flushCaches();
    const EmitState way = saveEmitState(block);
    bool ok = sameExit(way, compiled) && samePair;
    const std::pair<uint32_t, uint32_t> reads[3]
        = { { way.statusRead, compiled.statusRead }, { way.macRead, compiled.macRead }, { way.clipRead, compiled.clipRead } };
    for (const auto& [from, to] : reads) {
        if (from == to)
            continue;
        if (from == 0 || to == 0) {
            ok = false;
            break;
        }
        emitMOV_r32_m32_legacy(0, from);
        emitMOV_m32_r32_legacy(to, 0);
    }
    toEnd.push_back(emitJump32(kJumpAlways, 0));
    return ok;
}

// The block's own flag writes land by the cycles of the way in: the stretch where their
// order among the pairs differs is emitted once per such way, chosen by the block the run
// came from, the compiled order for every other way. Each copy starts and ends with the
// registers in memory and leaves the visible flags where the compiled order reads them.
// False, with nothing emitted, when the copies would leave the emission otherwise.
bool emitWaySegment(SvuBlock& block, const std::vector<SvuInst*>& order, const WaySegment& seg, size_t& pair,
    int& position)
{
    if (svuKickDelay != 0)
        return false;
    uint8_t* const start = emitGetOutPtr();
    const EmitState before = saveEmitState(block);
    flushCaches();
    const EmitState entry = saveEmitState(block);
    const size_t pair0 = pair;
    const int position0 = position;
    std::vector<uint32_t*> toWay;
    for (const auto& way : seg.ways) {
        const WayMiss miss = emitWayTest(*way.first);
        toWay.push_back(emitJump32(kJumpAlways, 0));
        patchWayMiss(miss);
    }
    for (size_t j = seg.begin; j < seg.end; ++j) {
        svuEmitRest = { &order, j + 1 };
        emitOneInst(block, *order[j], pair, position);
    }
    flushCaches();
    const EmitState compiled = saveEmitState(block);
    const size_t pairEnd = pair;
    const int positionEnd = position;
    std::vector<uint32_t*> toEnd { emitJump32(kJumpAlways, 0) };
    bool ok = true;
    for (size_t w = 0; w < seg.ways.size() && ok; ++w) {
        patchJump32(toWay[w]);
        loadEmitState(block, entry);
        pair = pair0;
        position = position0;
        const std::vector<SvuInst*>& way = seg.ways[w].second;
        for (size_t k = 0; k < way.size(); ++k) {
            svuEmitRest = { &way, k + 1, &order, seg.end };
            emitOneInst(block, *way[k], pair, position);
        }
        ok = closeCopy(block, compiled, pair == pairEnd, toEnd);
    }
    if (!ok) {
        emitSetOutPtr(start);
        loadEmitState(block, before);
        pair = pair0;
        position = position0;
        return false;
    }
    for (uint32_t* j : toEnd)
        patchJump32(j);
    loadEmitState(block, compiled);
    pair = pairEnd;
    position = positionEnd;
    return true;
}

// The ways the wait of a block that svuFirstUnitWait picks, timed at run time, can come out:
// waits of 0 to kWaitClasses - 1 cycles, and kWaitClasses or more (the pipelines then hold
// nothing from before the wait). The flag writes in flight at the wait land among the pairs
// after it by its outcome, and those pairs may stall otherwise on the results in flight: the
// stretch where that differs is emitted once per outcome that differs from the compiled one,
// with the run's cycle corrections of that outcome, chosen by the wait's cycles. A block
// that keeps no flag cells needs the copies for its stalls alone.
constexpr uint32_t kWaitClasses = 8;

struct WaitOutcome {
    std::vector<uint32_t> waits; // the outcomes (kWaitClasses: that many or more) of this copy
    std::vector<SvuInst*> order;
    std::vector<int32_t> steps; // the cycle correction before each real pair of the stretch
    int32_t tailStep = 0; // the correction before the branch pair right after the stretch
    // The relays that hand on the writes in flight at the wait that land past the block's
    // end on these outcomes (later than compiled).
    std::vector<SvuInst*> handOn;
    std::vector<std::pair<const SvuInst*, uint32_t>> waitsHeld; // see svuCopyWaits
};

// The relay past that wait of the kind that hands on the write of the pair at pc
// to land at cycle lands of the successors (any cycle: lands < 0); null when there is none.
SvuInst* relayPastWait(const SvuBlock& block, int32_t pc, int32_t lands, uint8_t kind = kSvuRelayByOutcome)
{
    for (const SvuInst& inst : block.insts)
        if (svuRelaysPastWait(inst) && inst.info.unitWait == kind && inst.parentPc == pc
            && (lands < 0 || svuLandsAt(inst) == lands))
            return const_cast<SvuInst*>(&inst);
    return nullptr;
}

struct WaitSegment {
    const SvuInst* wait = nullptr;
    const SvuInst* guard = nullptr; // see svuGuardWait
    size_t begin = 0;
    size_t end = 0;
    size_t endPair = 0; // the first real pair past the stretch
    std::vector<WaitOutcome> outcomes;
};

// Whether the outcomes replayed from the compiled pipelines (issue, from the wait at pair J
// on) hold on the way in through the parent at parentPc too: a write that parent hands in
// lands only on that way, so it goes among the pairs by their issue cycles there. A way
// whose results in flight the compiled wait hides can stall otherwise on a shorter one.
bool outcomesHoldOnWay(
    const SvuBlock& block, size_t J, uint32_t parentPc, const std::vector<std::vector<int32_t>>& issue)
{
    const SvuEdgeStall way { parentPc, kSvuAnyWay, {}, {}, {} };
    for (uint32_t d = 0; d < issue.size(); ++d) {
        std::vector<int32_t> there;
        int32_t end = 0;
        if (!SuperVUReplayUnitWait(&block, J, d, there, end, nullptr, &way) || there.size() != issue[d].size()
            || !std::equal(there.begin() + std::ptrdiff_t(J), there.end(), issue[d].begin() + std::ptrdiff_t(J)))
            return false;
    }
    return true;
}

// A block whose way in moves its cycles gets the outcome copies once per such way, each
// replayed from the pipelines of that way, and once for every other way (way null): the
// copies of a way hold the cycle corrections beyond those its way-in correction makes, and
// the flag writes land by that way's issue cycles. minEndPair stretches the copies to end no
// earlier than that pair, so that every way's copies cover the same stretch.
WaitSegment waitSegment(const SvuBlock& block, const std::vector<SvuInst*>& order, const SvuEdgeStall* way = nullptr,
    size_t minEndPair = 0)
{
    WaitSegment none;
    if (svuRunTimeWaits.empty())
        return none;
    for (const SvuEdgeStall& edge : block.edgeStalls)
        if (edge.grandPc != kSvuAnyWay)
            return none;
    std::vector<size_t> realPos;
    std::vector<int32_t> compiled;
    for (size_t i = 0; i < order.size(); ++i)
        if (!order[i]->isPseudo()) {
            realPos.push_back(i);
            compiled.push_back(int32_t(order[i]->info.cycle));
        }
    const size_t n = realPos.size();
    // Keyed by the wait svuFirstUnitWait picks. One timed at run time before it waits only
    // for a result from before the program: the copies hold where it does not wait, as its
    // compiled wait must say (checked at run time).
    const SvuInst* const keyWait = svuFirstUnitWait(&block);
    size_t J = 0;
    while (J < n && order[realPos[J]] != keyWait)
        ++J;
    if (J == n || std::find(svuRunTimeWaits.begin(), svuRunTimeWaits.end(), keyWait) == svuRunTimeWaits.end())
        return none;
    const SvuInst* guard = nullptr;
    for (size_t k = 0; k < J; ++k) {
        const SvuInst* x = order[realPos[k]];
        if (std::find(svuRunTimeWaits.begin(), svuRunTimeWaits.end(), x) == svuRunTimeWaits.end())
            continue;
        if (guard != nullptr || x->info.unitWait != 0)
            return none;
        guard = x;
    }
    const SvuInst& waitInst = *order[realPos[J]];
    const size_t begin = J == 0 ? 0 : realPos[J - 1] + 1;

    // The issue cycles of every outcome; the compiled wait must give the compiled cycles,
    // and the last class must be the same however long the wait.
    const uint32_t w = waitInst.info.unitWait;
    std::vector<std::vector<int32_t>> issue(kWaitClasses + 1);
    std::vector<std::vector<uint32_t>> unitWaits(kWaitClasses + 1);
    std::vector<int32_t> ends(kWaitClasses + 1);
    for (uint32_t d = 0; d <= kWaitClasses; ++d)
        if (!SuperVUReplayUnitWait(&block, J, d, issue[d], ends[d], &unitWaits[d], way))
            return none;
    std::vector<int32_t> self, far;
    std::vector<uint32_t> selfWaits;
    int32_t selfEnd = 0, farEnd = 0;
    if (!SuperVUReplayUnitWait(&block, J, kWaitClasses + 9, far, farEnd, nullptr, way))
        return none;
    if (way == nullptr
        && (!SuperVUReplayUnitWait(&block, J, w, self, selfEnd, &selfWaits) || self != compiled || selfEnd != block.cycles))
        return none;
    // On another way in, the wait that way's compiled exit gives must give its issue cycles.
    if (way != nullptr) {
        const int32_t shiftedJ = compiled[J] + way->issueShift[J];
        std::vector<int32_t> idle;
        int32_t idleEnd = 0;
        if (!SuperVUReplayUnitWait(&block, J, 0, idle, idleEnd, nullptr, way) || shiftedJ < idle[J]
            || !SuperVUReplayUnitWait(&block, J, uint32_t(shiftedJ - idle[J]), self, selfEnd, nullptr, way)
            || selfEnd != block.cycles + way->issueShift[n])
            return none;
        for (size_t k = 0; k < n; ++k)
            if (self[k] != compiled[k] + way->issueShift[k])
                return none;
    }
    const std::vector<int32_t>& last = issue[kWaitClasses];
    for (size_t k = J; k < n; ++k)
        if (far[k] - far[J] != last[k] - last[J])
            return none;
    if (farEnd - far[J] != ends[kWaitClasses] - last[J])
        return none;
    const uint32_t compiledClass = std::min(w, kWaitClasses);

    // The flag writes from the stretch's start on, with where they land: the pair of the
    // block that writes them, or a fixed cycle (from the parent, or from this block's
    // previous pass round a loop).
    struct Landing {
        size_t pos;
        int producer; // real index, or -1
        int32_t fixed;
        // The block whose end hands the write in (this block round a loop): it lands only on
        // that way in. -1 for the block's own pairs' writes, which land on every way.
        int32_t way = -1;
        // A parent's write placed after the wait by the wait its own way in has: it goes by
        // its landing on every outcome, the compiled one too.
        bool byWay = false;
        // Handed in by a way these copies are not for: it never lands in them and keeps its
        // place (before pair placed).
        bool inert = false;
        size_t placed = 0;
    };
    // The parents whose way-in correction has copies of its own.
    auto hasOwnCopies = [&](int32_t parentPc) {
        return std::any_of(block.edgeStalls.begin(), block.edgeStalls.end(),
            [&](const SvuEdgeStall& e) { return int32_t(e.parentPc) == parentPc; });
    };
    // The real pairs before a write from before the block: on another way in, where that
    // way's order has it (by the way's issue cycles: the compiled order may hold it back
    // behind an own write that lands later on that way).
    std::vector<SvuInst*> placing = way != nullptr ? wayOrder(block, order, *way) : std::vector<SvuInst*> {};
    if (placing.size() != order.size())
        placing = order;
    auto pairsBefore = [&](const SvuInst* x) {
        size_t pairs = 0;
        for (size_t j = 0; j < placing.size() && placing[j] != x; ++j)
            pairs += placing[j]->isPseudo() ? 0 : 1;
        return pairs;
    };
    std::vector<Landing> flags;
    std::vector<size_t> pinned; // pseudo-instructions that cannot move
    for (size_t i = begin; i < order.size(); ++i) {
        SvuInst* x = order[i];
        if (!x->isPseudo())
            continue;
        const int32_t pc = x->parentPc;
        if ((x->type & kSvuFlagWrites) == 0 || (x->type & kSvuRelay) != 0 || pc < 0) {
            pinned.push_back(i);
            continue;
        }
        bool fromParent = pc < int32_t(block.startPc) || pc >= int32_t(block.endPc);
        if ((x->type & kSvuRelayed) != 0) {
            // Handed on by a parent's relay: it lands at the cycle it came in with, only on
            // the way through that parent.
            const std::vector<RelaySource> sources = relaySources(&block, pc, svuLandsAt(*x));
            const bool oneParent = !sources.empty()
                && std::all_of(sources.begin(), sources.end(),
                    [&](const RelaySource& r) { return r.first == sources[0].first; });
            if (!oneParent) {
                pinned.push_back(i);
                continue;
            }
            flags.push_back({ i, -1, svuLandsAt(*x), int32_t(sources[0].first->startPc) });
            fromParent = true;
        } else if (!fromParent) {
            const size_t k = size_t(pc - int32_t(block.startPc)) / 8;
            if (k >= n)
                return none;
            if (realPos[k] < i) {
                flags.push_back({ i, int(k), 0 });
                continue;
            }
            // From the previous pass: it lands at the cycle it came in with round the loop (a
            // loop head split off its block counts its cycles from another start).
            flags.push_back({ i, -1, svuLandsAt(*x), int32_t(block.startPc) });
        } else {
            SvuBlock* pb = nullptr;
            SvuInst* pi = nullptr;
            if (!findParent(uint32_t(pc), pb, pi) || !isParentOf(pb, &block))
                return none;
            flags.push_back({ i, -1, int32_t(pi->info.cycle) + 4 - pb->cycles, int32_t(pb->startPc) });
        }
        // A write from before the block lands between the pairs it was placed between: where
        // they issue a cycle apart that is its cycle (a split-off parent counts its cycles
        // from another start). A parent with a way-in correction placed its own writes by
        // that way's issue cycles.
        const size_t t = pairsBefore(x);
        Landing& f = flags.back();
        f.placed = t;
        f.inert = f.way >= 0 && (way != nullptr ? f.way != int32_t(way->parentPc) : hasOwnCopies(f.way));
        if (f.inert)
            continue;
        const bool placedByWay = way != nullptr && fromParent;
        auto placedAt = [&](size_t k) { return compiled[k] + (placedByWay ? way->issueShift[k] : 0); };
        const int32_t lo = t == 0 ? INT32_MIN : placedAt(t - 1);
        const int32_t hi = t == n ? INT32_MAX : placedAt(t);
        int32_t& fixed = f.fixed;
        // A parent's write that lands by its cycles as the pair before it issues was placed
        // after that pair by the issue cycles of its own way in. Where that pair is the wait
        // or one after it, the way's wait outcome placed it, and each outcome's copy lands it
        // by the cycle it lands at on that way; before the wait the stretch keeps the
        // compiled order.
        if (fromParent && t > 0 && fixed <= lo) {
            if (t - 1 < J || fixed != svuLandsAt(*x) || !outcomesHoldOnWay(block, J, uint32_t(f.way), issue))
                return none;
            flags.back().byWay = true;
            continue;
        }
        if (t > 0 && t < n && hi - lo == 1)
            fixed = hi;
        else if (fixed <= lo || fixed > hi)
            return none;
    }
    auto landing = [&](const Landing& f, uint32_t d) {
        return f.producer >= 0 ? issue[d][size_t(f.producer)] + 4 : f.fixed;
    };
    // The pair a flag write goes before: the first from the wait on that issues once it
    // has landed; n past the last.
    auto target = [&](const Landing& f, uint32_t d) {
        if (f.inert)
            return f.placed;
        const int32_t at = landing(f, d);
        size_t k = J;
        while (k < n && issue[d][k] < at)
            ++k;
        return k;
    };
    // Beyond the steps of the way's own correction after the wait (emitted at every pair).
    auto edgeAfter = [&](size_t k) { return way != nullptr ? way->shift[k] - way->shift[J] : 0; };
    auto correction = [&](uint32_t d, size_t k) {
        return (issue[d][k] - issue[d][J]) - (compiled[k] - compiled[J]) - edgeAfter(k);
    };
    // The stretch runs through the wait's pair where anything after the wait differs; where
    // only writes before it are handed on, it ends before it.
    size_t endPair = J;
    bool differs = false;
    // The relay that hands a write on past the block's end on an outcome, by flag and outcome.
    std::vector<std::vector<SvuInst*>> handed(flags.size(), std::vector<SvuInst*>(kWaitClasses + 1, nullptr));
    // Where a write lands on an outcome against pairs that neither read nor write flags, its
    // place among them is free: it keeps the compiled one (by flag and outcome).
    std::vector<std::vector<bool>> keepsPlace(flags.size(), std::vector<bool>(kWaitClasses + 1, false));
    auto flagFree = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            const SvuInstInfo& info = order[realPos[k]]->info;
            if (info.statusUse != 0 || info.macUse != 0 || info.clipUse != 0)
                return false;
        }
        return true;
    };
    std::vector<size_t> compiledTargets(flags.size(), 0);
    // The block's own writes before the wait that it carries out as compiled and that land
    // later in the successors on an outcome: the relays that hand them on, by outcome.
    std::vector<std::vector<SvuInst*>> carriedOn(kWaitClasses + 1);
    for (const SvuInst& relay : block.insts) {
        if (!svuRelaysPastWait(relay) || relay.info.unitWait != kSvuRelayByOutcome
            || std::any_of(flags.begin(), flags.end(), [&](const Landing& f) { return order[f.pos]->parentPc == relay.parentPc; }))
            continue;
        const SvuInst* compiledWay = relayPastWait(block, relay.parentPc, -1, kSvuRelayAsCompiled);
        if (compiledWay == nullptr)
            continue;
        // A parent's write relayed through the block: it lands by the block's end.
        if (relay.parentPc < int32_t(block.startPc) || relay.parentPc >= int32_t(block.endPc)) {
            for (uint32_t d = 0; d < compiledClass; ++d)
                if (svuLandsAt(*compiledWay) + block.cycles - ends[d] == svuLandsAt(relay)) {
                    carriedOn[d].push_back(const_cast<SvuInst*>(&relay));
                    differs = true;
                }
            continue;
        }
        const size_t k = size_t(relay.parentPc - int32_t(block.startPc)) / 8;
        if (k >= J)
            continue;
        for (uint32_t d = 0; d < compiledClass; ++d)
            if (issue[d][k] + 4 - ends[d] == svuLandsAt(relay)) {
                carriedOn[d].push_back(const_cast<SvuInst*>(&relay));
                differs = true;
            }
    }
    size_t stepEnd = J;
    for (uint32_t d = 0; d <= kWaitClasses; ++d) {
        for (size_t k = J + 1; k < n; ++k)
            if (correction(d, k) != correction(d, k - 1)) {
                stepEnd = std::max(stepEnd, k + 1);
                differs = true;
            }
        const int32_t endCorrection = (ends[d] - issue[d][J]) - (block.cycles - compiled[J]) - edgeAfter(n);
        if (endCorrection != correction(d, n - 1))
            return none;
    }
    for (size_t fi = 0; fi < flags.size(); ++fi) {
        size_t next = flags[fi].pos;
        while (next < order.size() && order[next]->isPseudo())
            ++next;
        compiledTargets[fi] = size_t(std::lower_bound(realPos.begin(), realPos.end(), next) - realPos.begin());
    }
    // A write that lands before pair t on an outcome, not before its compiled target, may keep
    // the compiled place where the pairs between touch no flag and no other write goes among
    // them, whose order against it would change.
    auto placeIsFree = [&](size_t fi, uint32_t d, size_t t) {
        const size_t c = compiledTargets[fi];
        const size_t lo = std::min(t, c);
        const size_t hi = std::max(t, c);
        if (!flagFree(lo, hi))
            return false;
        for (size_t k = lo; k < hi; ++k)
            if (!flagBlind(*order[realPos[k]], block.startPc + 8 * uint32_t(k)))
                return false;
        for (size_t gi = 0; gi < flags.size(); ++gi) {
            if (gi == fi || flags[gi].inert)
                continue;
            for (const size_t u : { target(flags[gi], d), compiledTargets[gi] })
                if (t > c ? (u > lo && u <= hi) : (u >= lo && u < hi))
                    return false;
        }
        return true;
    };
    // Where only a cycle step takes the stretch through a branch pair, the copies may end
    // before that pair and make its step last: the branch stays with the compiled code.
    const size_t branchPair = stepEnd > J + 1 && stepEnd > minEndPair
            && order[realPos[stepEnd - 1]]->regs[0].pipe == kVuPipeBranch
        ? stepEnd - 1
        : n;
    // A write of the block's own from before that pair that lands just after it on an
    // outcome goes before it where the pair reads no flag and no write placed after it lands
    // earlier: an op there builds its status and clip on the last one issued, not landed, and
    // its own writes land after. By flag and outcome.
    std::vector<std::vector<bool>> beforeBranch(flags.size(), std::vector<bool>(kWaitClasses + 1, false));
    auto landsBeforeBranch = [&](size_t fi, uint32_t d) {
        if (branchPair >= n || flags[fi].producer < 0 || target(flags[fi], d) != branchPair + 1
            || compiledTargets[fi] > branchPair)
            return false;
        const SvuInstInfo& info = order[realPos[branchPair]]->info;
        if (((info.statusUse | info.macUse | info.clipUse) & 0x2) != 0)
            return false;
        for (size_t gi = 0; gi < flags.size(); ++gi)
            if (!flags[gi].inert && compiledTargets[gi] > branchPair && target(flags[gi], d) <= branchPair + 1
                && landing(flags[gi], d) <= landing(flags[fi], d))
                return false;
        return true;
    };
    for (size_t fi = 0; fi < flags.size(); ++fi) {
        const Landing& f = flags[fi];
        const size_t compiledTarget = compiledTargets[fi];
        if (way == nullptr && target(f, compiledClass == w ? w : kWaitClasses) != compiledTarget && compiledClass == w
            && !f.byWay)
            return none;
        for (uint32_t d = 0; d <= kWaitClasses; ++d) {
            const size_t t = target(f, d);
            if (t == compiledTarget)
                continue;
            // Landing inside the block as compiled and past its end on a shorter wait: the
            // relay past the wait hands it on to the successors.
            if (compiledTarget < n && t >= n && d < compiledClass && (block.flags & kSvuBlockHasEnd) == 0
                && landing(f, d) > ends[d]) {
                if (SvuInst* relay = relayPastWait(block, order[f.pos]->parentPc, landing(f, d) - ends[d])) {
                    handed[fi][d] = relay;
                    differs = true;
                    continue;
                }
            }
            // Landing by the block's end, past the wait's pair only where that pair (and any
            // after it) touches no flag: the compiled place, where writes are handed on.
            if (compiledTarget < n && t >= n && landing(f, d) <= ends[d] && flagFree(compiledTarget, n)
                && relayPastWait(block, order[f.pos]->parentPc, landing(f, 0) - ends[0]) != nullptr) {
                keepsPlace[fi][d] = true;
                continue;
            }
            // Landing inside the block on both: among pairs that touch no flag its place is
            // free, and a branch after them stays out of the stretch.
            if (compiledTarget < n && t < n && placeIsFree(fi, d, t)) {
                keepsPlace[fi][d] = true;
                continue;
            }
            // A write that lands past the last pair on an outcome goes at the block's end,
            // which the successor's first pair sees: only where it has landed by then (and
            // not where the run ends there). One placed at the end as compiled that lands
            // before a pair on an outcome goes before that pair in its copy.
            if (t >= n && (landing(f, d) > ends[d] || (block.flags & kSvuBlockHasEnd) != 0))
                return none;
            beforeBranch[fi][d] = landsBeforeBranch(fi, d);
            const size_t at = beforeBranch[fi][d] ? branchPair : std::max(t, compiledTarget);
            endPair = std::max(endPair, std::min(at + 1, n));
            differs = true;
        }
    }
    if (!differs)
        return none;
    // (Writes that go before the branch pair go at the copies' end.)
    const bool tail = branchPair < n && endPair <= stepEnd;
    if (tail)
        --stepEnd;
    if (tail && endPair == stepEnd + 1)
        endPair = stepEnd;
    endPair = std::max({ endPair, stepEnd, minEndPair });
    if (endPair > n || endPair > J + kSvuWaitStretch)
        return none;
    size_t end = endPair == n ? order.size() : realPos[endPair];
    // The end marker emits nothing: it stays after the stretch, as do the relays past the
    // wait, which the copies set.
    while (end > begin && ((order[end - 1]->type & kSvuEndMarker) != 0 || svuRelaysPastWait(*order[end - 1])))
        --end;
    // The stretch holds no branch, delay slot (but the wait's own: the branch pair has set
    // the jump by then), end or XGKICK, and no pseudo-instruction that stays where it is. A
    // later wait for the divider or the EFU (a WAITQ, WAITP or unit op) waits on each outcome
    // as the replay from that outcome has it: a copy holds those cycles, and where the wait is
    // timed at run time it measures from them.
    for (size_t i : pinned)
        if (i < end)
            return none;
    uint32_t pc = block.startPc;
    for (size_t i = 0; i < end; ++i) {
        const SvuInst& x = *order[i];
        if (x.isPseudo())
            continue;
        const bool kick = isKick(pc);
        const size_t k = (pc - block.startPc) / 8;
        pc += 8;
        if (i < begin)
            continue;
        // The pair after an E bit runs as any other: only a branch's delay slot stays with
        // the block's exit.
        const bool endSlot
            = (x.type & kSvuDelaySlot) != 0 && &x != &waitInst && (upperWord(pc - 16) & 0x40000000u) != 0;
        // Another way's copies keep no later wait: its way-in correction there counts from
        // the compiled one.
        if (svuWaitsForUnit(x) && &x != &waitInst
            && (way != nullptr || k >= selfWaits.size() || selfWaits[k] != x.info.unitWait))
            return none;
        if (((x.type & kSvuDelaySlot) != 0 && !endSlot && &x != &waitInst) || x.regs[0].pipe == kVuPipeBranch || kick)
            return none;
    }

    // Each outcome's order of the stretch: the real pairs, each flag write before its
    // target pair, those of one target by landing, then by the compiled order.
    auto orderOf = [&](uint32_t d) {
        std::vector<std::tuple<size_t, int32_t, size_t, SvuInst*>> items; // target, landing, pos
        for (size_t k = J; k < endPair; ++k)
            items.emplace_back(k, INT32_MAX, realPos[k], order[realPos[k]]);
        for (size_t fi = 0; fi < flags.size(); ++fi)
            if (flags[fi].pos < end && handed[fi][d] == nullptr)
                items.emplace_back(keepsPlace[fi][d] ? compiledTargets[fi]
                        : tail && beforeBranch[fi][d] ? endPair
                                                      : target(flags[fi], d),
                    landing(flags[fi], d),
                    flags[fi].pos, order[flags[fi].pos]);
        std::sort(items.begin(), items.end());
        std::vector<SvuInst*> out;
        for (const auto& it : items)
            out.push_back(std::get<3>(it));
        return out;
    };
    const std::vector<SvuInst*> compiledOrder(order.begin() + std::ptrdiff_t(begin), order.begin() + std::ptrdiff_t(end));
    // Writes handed in by two different ways never both land: their order between them is
    // free. The compiled wait's order must match the compiled one on each way in.
    auto wayOf = [&](const SvuInst* x) {
        for (const Landing& f : flags)
            if (order[f.pos] == x)
                return f.way;
        return int32_t(-1);
    };
    auto sameOnEveryWay = [&](const std::vector<SvuInst*>& a, const std::vector<SvuInst*>& b) {
        if (a.size() != b.size())
            return false;
        std::vector<int32_t> ways;
        for (const SvuInst* x : a)
            ways.push_back(wayOf(x));
        for (const int32_t way : ways) {
            auto on = [&](const std::vector<SvuInst*>& v) {
                std::vector<const SvuInst*> out;
                for (const SvuInst* x : v)
                    if (const int32_t wx = wayOf(x); wx == -1 || wx == way)
                        out.push_back(x);
                return out;
            };
            if (on(a) != on(b))
                return false;
        }
        return true;
    };
    // Apart from writes placed by their way's wait, which may take a copy of their own.
    auto withoutByWay = [&](const std::vector<SvuInst*>& v) {
        std::vector<SvuInst*> out;
        for (SvuInst* x : v)
            if (std::none_of(flags.begin(), flags.end(), [&](const Landing& f) { return f.byWay && order[f.pos] == x; }))
                out.push_back(x);
        return out;
    };
    const std::vector<SvuInst*> compiledClassOrder = orderOf(compiledClass == w ? w : kWaitClasses);
    if ((way == nullptr && !sameOnEveryWay(withoutByWay(compiledClassOrder), withoutByWay(compiledOrder)))
        || compiledOrder.size() != end - begin)
        return none;
    const bool compiledCopy = way == nullptr && !sameOnEveryWay(compiledClassOrder, compiledOrder);
    for (const Landing& f : flags)
        if (f.pos >= end && target(f, 0) < endPair)
            return none;

    WaitSegment seg;
    seg.wait = &waitInst;
    seg.guard = guard;
    seg.begin = begin;
    seg.end = end;
    seg.endPair = endPair;
    for (uint32_t d = 0; d <= kWaitClasses; ++d) {
        WaitOutcome o;
        o.order = orderOf(d);
        if (tail)
            o.tailStep = correction(d, endPair) - correction(d, endPair - 1);
        for (size_t k = J; k < endPair; ++k) {
            o.steps.push_back(k == J ? 0 : correction(d, k) - correction(d, k - 1));
            const SvuInst* x = order[realPos[k]];
            if (k > J && std::find(svuRunTimeWaits.begin(), svuRunTimeWaits.end(), x) != svuRunTimeWaits.end())
                o.waitsHeld.emplace_back(x, unitWaits[d][k]);
        }
        for (size_t fi = 0; fi < flags.size(); ++fi)
            if (handed[fi][d] != nullptr)
                o.handOn.push_back(handed[fi][d]);
        o.handOn.insert(o.handOn.end(), carriedOn[d].begin(), carriedOn[d].end());
        if (way == nullptr && d == compiledClass && !compiledCopy)
            continue;
        bool plain = o.order == compiledOrder && o.handOn.empty() && o.tailStep == 0;
        for (int32_t st : o.steps)
            plain &= st == 0;
        for (const auto& [x, cycles] : o.waitsHeld)
            plain &= cycles == x->info.unitWait;
        if (plain)
            continue;
        bool merged = false;
        for (WaitOutcome& e : seg.outcomes)
            if (e.order == o.order && e.steps == o.steps && e.tailStep == o.tailStep && e.waitsHeld == o.waitsHeld
                && e.handOn == o.handOn) {
                e.waits.push_back(d);
                merged = true;
            }
        if (!merged) {
            o.waits.push_back(d);
            seg.outcomes.push_back(std::move(o));
        }
    }
    if (seg.outcomes.empty())
        return none;
    return seg;
}

// A copy that hands a write on past the block's end sets its relay's cell where the write
// is in flight (always for the block's own, on the way from its block for a parent's), and
// clears the relay as compiled of a write the block carries out.
void emitHandOn(const SvuBlock& block, SvuInst& relay)
{
    SvuBlock* pblock = nullptr;
    SvuInst* pinst = nullptr;
    uint8_t* miss = nullptr;
    if (findParent(uint32_t(relay.parentPc), pblock, pinst) && pblock != &block) {
        emitCMP_m32_i32(addressOf(&svuLastBlockPc), pblock->startPc);
        miss = emitJump8(kCondNE, 0);
    }
    emitMOV_m32_i32(addressOf(relayCell(relay)), 1);
    if (miss != nullptr)
        patchJump8(miss);
    if (SvuInst* compiledWay = relayPastWait(block, relay.parentPc, -1, kSvuRelayAsCompiled))
        emitMOV_m32_i32(addressOf(relayCell(*compiledWay)), 0);
}

// The successors read a handed-on write from its producer's cells, which the compiled
// order's landing may have left as the visible flags: those move to cells of their own, so
// that the copies, leaving other flags visible, do not overwrite the write.
void keepHandedCells(const WaitSegment& seg)
{
    for (const WaitOutcome& o : seg.outcomes)
        for (const SvuInst* relay : o.handOn) {
            SvuBlock* pblock = nullptr;
            SvuInst* pinst = nullptr;
            if (!findParent(uint32_t(relay->parentPc), pblock, pinst))
                continue;
            for (uint32_t* cell : { pinst->statusCell, pinst->macCell, pinst->clipCell })
                for (uint32_t* read : { &svuStatusRead, &svuMacRead, &svuClipRead })
                    if (cell != nullptr && *read == addressOf(cell)) {
                        uint32_t* own = svuAllocFlagCell(4);
                        emitMOV_r32_m32_legacy(0, *read);
                        emitMOV_m32_r32_legacy(addressOf(own), 0);
                        *read = addressOf(own);
                    }
        }
}

// One way in's copies of a wait's stretch: edge null for every way without a way-in
// correction of its own.
struct WayWaits {
    const SvuEdgeStall* edge = nullptr;
    WaitSegment seg;
};

// The outcome copies of that wait of the block, for each way in that has any, all over the
// same stretch; empty when no way has copies.
std::vector<WayWaits> wayWaitSegments(const SvuBlock& block, const std::vector<SvuInst*>& order)
{
    std::vector<WayWaits> ways;
    if (block.edgeStalls.empty()) {
        WaitSegment seg = waitSegment(block, order);
        if (seg.wait != nullptr)
            ways.push_back({ nullptr, std::move(seg) });
        return ways;
    }
    std::vector<const SvuEdgeStall*> edges { nullptr };
    for (const SvuEdgeStall& edge : block.edgeStalls)
        edges.push_back(&edge);
    size_t endPair = 0;
    for (const SvuEdgeStall* edge : edges) {
        WaitSegment seg = waitSegment(block, order, edge);
        if (seg.wait == nullptr)
            continue;
        endPair = std::max(endPair, seg.endPair);
        ways.push_back({ edge, std::move(seg) });
    }
    std::vector<WayWaits> out;
    for (const WayWaits& w : ways) {
        WaitSegment seg = waitSegment(block, order, w.edge, endPair);
        if (seg.wait != nullptr && seg.endPair == endPair)
            out.push_back({ w.edge, std::move(seg) });
    }
    return out;
}

// The wait's code, then the stretch once in the compiled order and once per way in and
// outcome that differs, chosen by the block the run came from and the wait's cycles. A way
// with a correction of its own and no copies takes the compiled order. False, with nothing
// emitted, when the copies would leave the emission otherwise.
bool emitWaitSegment(SvuBlock& block, const std::vector<SvuInst*>& order, const std::vector<WayWaits>& ways,
    size_t& pair, int& position)
{
    if (svuKickDelay != 0)
        return false;
    const WaitSegment& first = ways.front().seg;
    uint8_t* const start = emitGetOutPtr();
    const EmitState before = saveEmitState(block);
    // The way-in correction before the wait: the wait counts from the cycle it leaves.
    if (!block.edgeStalls.empty()) {
        emitEdgeStalls(block, pair, true);
        svuEdgeStallsMade = pair;
    }
    emitUnitWait(*first.wait, &svuWaitOutcome);
    svuWaitEmitted = first.wait;
    // A write handed on past the block's end lands in the successors only where the copy of
    // its outcome ran.
    std::vector<const SvuInst*> handed;
    for (const WayWaits& way : ways)
        for (const WaitOutcome& o : way.seg.outcomes)
            for (SvuInst* relay : o.handOn) {
                if (std::find(handed.begin(), handed.end(), relay) != handed.end())
                    continue;
                handed.push_back(relay);
                emitMOV_m32_i32(addressOf(relayCell(*relay)), 0);
                SvuInst* compiledWay = relayPastWait(block, relay->parentPc, -1, kSvuRelayAsCompiled);
                if (compiledWay != nullptr && std::find(handed.begin(), handed.end(), compiledWay) == handed.end()) {
                    handed.push_back(compiledWay);
                    emitMOV_m32_i32(addressOf(relayCell(*compiledWay)), 1);
                }
            }
    flushCaches();
    const EmitState entry = saveEmitState(block);
    const size_t pair0 = pair;
    const int position0 = position;
    std::vector<uint32_t*> toCopy;
    std::vector<std::pair<size_t, size_t>> copyOf; // way, outcome
    std::vector<uint32_t*> toCompiled;
    if (first.guard != nullptr) {
        emitCMP_m32_i32(addressOf(&svuGuardOutcome), 0);
        toCompiled.push_back(emitJump32(kCondNE, 0));
    }
    auto outcomeTests = [&](size_t w) {
        const WaitSegment& seg = ways[w].seg;
        for (size_t o = 0; o < seg.outcomes.size(); ++o)
            for (uint32_t d : seg.outcomes[o].waits) {
                emitCMP_m32_i32(addressOf(&svuWaitOutcome), int32_t(d));
                toCopy.push_back(emitJump32(d == kWaitClasses ? kCondGE : kCondE, 0));
                copyOf.emplace_back(w, o);
            }
    };
    auto wayOf = [&](const SvuEdgeStall* edge) {
        for (size_t w = 0; w < ways.size(); ++w)
            if (ways[w].edge == edge)
                return w;
        return ways.size();
    };
    for (const SvuEdgeStall& edge : block.edgeStalls) {
        emitCMP_m32_i32(addressOf(&svuLastBlockPc), int32_t(edge.parentPc));
        uint32_t* other = emitJump32(kCondNE, 0);
        if (const size_t w = wayOf(&edge); w < ways.size())
            outcomeTests(w);
        toCompiled.push_back(emitJump32(kJumpAlways, 0));
        patchJump32(other);
    }
    if (const size_t w = wayOf(nullptr); w < ways.size())
        outcomeTests(w);
    for (uint32_t* j : toCompiled)
        patchJump32(j);
    for (size_t j = first.begin; j < first.end; ++j) {
        svuEmitRest = { &order, j + 1 };
        emitOneInst(block, *order[j], pair, position);
    }
    flushCaches();
    for (const WayWaits& way : ways)
        keepHandedCells(way.seg);
    const EmitState compiled = saveEmitState(block);
    const size_t pairEnd = pair;
    const int positionEnd = position;
    std::vector<uint32_t*> toEnd { emitJump32(kJumpAlways, 0) };
    bool ok = true;
    for (size_t w = 0; w < ways.size() && ok; ++w) {
        const WaitSegment& seg = ways[w].seg;
        for (size_t o = 0; o < seg.outcomes.size() && ok; ++o) {
            for (size_t t = 0; t < toCopy.size(); ++t)
                if (copyOf[t] == std::make_pair(w, o))
                    patchJump32(toCopy[t]);
            loadEmitState(block, entry);
            pair = pair0;
            position = position0;
            for (SvuInst* relay : seg.outcomes[o].handOn)
                emitHandOn(block, *relay);
            size_t real = 0;
            svuCopyWaits = seg.outcomes[o].waitsHeld;
            const std::vector<SvuInst*>& copy = seg.outcomes[o].order;
            for (size_t k = 0; k < copy.size(); ++k) {
                SvuInst* inst = copy[k];
                if (!inst->isPseudo()) {
                    const int32_t step = seg.outcomes[o].steps[real++];
                    if (step != 0)
                        emitADD_m32_i32(addressOf(&svuRunCycles), step);
                }
                svuEmitRest = { &copy, k + 1, &order, seg.end };
                emitOneInst(block, *inst, pair, position);
            }
            svuCopyWaits.clear();
            if (seg.outcomes[o].tailStep != 0)
                emitADD_m32_i32(addressOf(&svuRunCycles), seg.outcomes[o].tailStep);
            ok = closeCopy(block, compiled, pair == pairEnd, toEnd);
        }
    }
    svuEdgeStallsMade = SIZE_MAX;
    if (!ok) {
        emitSetOutPtr(start);
        loadEmitState(block, before);
        svuWaitEmitted = nullptr;
        pair = pair0;
        position = position0;
        return false;
    }
    for (uint32_t* j : toEnd)
        patchJump32(j);
    loadEmitState(block, compiled);
    pair = pairEnd;
    position = positionEnd;
    svuWaitHanded = handed;
    return true;
}
} // namespace

namespace {
// Whether the outcome copies of a block's wait place the flag writes of every way of seg:
// each of those ways has copies of its own, and their stretch holds seg's. They then take
// seg's place: each way's copies land the writes by that way's cycles on every outcome, and
// make the cycle corrections of the outcome beyond the way's own.
bool waitsPlaceWays(const WaySegment& seg, const std::vector<WayWaits>& waits)
{
    if (waits.empty())
        return false;
    const WaitSegment& stretch = waits.front().seg;
    if (seg.begin < stretch.begin || seg.end > stretch.end)
        return false;
    return std::all_of(seg.ways.begin(), seg.ways.end(), [&](const auto& way) {
        return std::any_of(waits.begin(), waits.end(), [&](const WayWaits& w) { return w.edge == way.first; });
    });
}
} // namespace

void SuperVUEmitBlock(SvuBlock* block)
{
    if ((block->flags & kSvuBlockVisited) != 0)
        return;
    emitAlignOutPtr(16);
    block->x86Code = emitGetOutPtr();
    svuClipRead = viAddr(kVuRegClip);
    // The next CLIP shifts the last clip value written, which may still be in flight.
    svuClipWrite = addressOf(&svuClipLast);
    svuStatusRead = svuStatusWrite = viAddr(kVuRegStatus);
    svuMacRead = svuMacWrite = viAddr(kVuRegMac);
    svuISource = viAddr(kVuRegI);
    recPc = block->startPc;
    recBranchState = 0;
    // Every block starts from values in memory and leaves them there.
    xmmCacheReset();
    x86CacheReset();
    svuEmitBlock = block;
    svuQPDirty = 3;
    svuPReadyCycle = svuQReadyCycle = 0;
    svuKickReg = -1;
    svuKickDelay = 0;
    svuJumpReg = -1;
    svuChildJumpIndex = 0;
    svuLookupPushCount = 0;
    std::memset(block->childJumps, 0, sizeof block->childJumps);

    std::vector<SvuInst*> order;
    for (SvuInst& inst : block->insts)
        order.push_back(&inst);
    planUnitWaits(*block);
    WaySegment seg = waySegment(*block, order, block->edgeStalls);
    svuWaitEmitted = nullptr;
    svuWaitHanded.clear();
    svuHeldAtEnd.clear();
    svuEdgeStallsMade = SIZE_MAX;
    svuCopyWaits.clear();
    // Where the way in orders the flag writes otherwise too, the wait's copies place them
    // where each of those ways has copies of its own over a stretch that holds the writes.
    std::vector<WayWaits> waits = wayWaitSegments(*block, order);
    if (!seg.ways.empty() && !waitsPlaceWays(seg, waits))
        waits.clear();
    // The way copies stand by for a wait whose copies cannot be emitted after all.
    WaySegment wayCopies;
    if (!waits.empty())
        std::swap(seg, wayCopies);
    // Where the wait's outcome cannot pick the order, a way into a short parent that moves
    // the pairs by its waits alone picks it: the parent's own writes come in on every way
    // into it, and land among the pairs by the way's issue cycles.
    if (seg.ways.empty() && waits.empty())
        seg = waySegment(*block, order, block->keyedWaitWays);
    svuGuardWait = waits.empty() ? nullptr : waits.front().seg.guard;
    int position = 0;
    size_t pair = 0;
    bool waitTried = false;
    for (size_t i = 0; i < order.size();) {
        if (i == seg.begin && !seg.ways.empty() && emitWaySegment(*block, order, seg, pair, position)) {
            i = seg.end;
            continue;
        }
        // (A stretch that holds only the wait's code is empty: it is emitted once.)
        if (!waits.empty() && i == waits.front().seg.begin && svuWaitEmitted == nullptr && !waitTried) {
            waitTried = true;
            if (emitWaitSegment(*block, order, waits, pair, position)) {
                i = waits.front().seg.end;
                continue;
            }
            std::swap(seg, wayCopies);
            continue;
        }
        svuEmitRest = { &order, i + 1 };
        emitOneInst(*block, *order[i++], pair, position);
    }
    if (svuKickDelay != 0)
        svuEmitXgkick(curVu());

    emitEndFlagCopies(*block);
    if (svuClipWrite != addressOf(&svuClipLast)) {
        emitMOV_r32_m32_legacy(0, svuClipWrite);
        emitMOV_m32_r32_legacy(addressOf(&svuClipLast), 0);
    }
    if (svuISource != viAddr(kVuRegI)) {
        uint32_t value;
        std::memcpy(&value, reinterpret_cast<const void*>(uintptr_t(svuISource)), 4);
        emitMOV_m32_i32(viAddr(kVuRegI), int32_t(value));
    }
    emitEdgeStalls(*block, pair, false);
    emitADD_m32_i32(addressOf(&svuRunCycles), block->cycles);

    if ((block->flags & kSvuBlockHasEnd) != 0) {
        xmmFreeAll();
        x86FreeAll();
        // A jump in the ending block leaves nothing on the stack: it pushes only elsewhere.
        if (svuLookupPushCount != 0)
            emitADD_r32_i32_legacy(4, 8 * svuLookupPushCount);
        emitStopUnit();
        if (recBranchState == 0)
            emitMOV_m32_i32(viAddr(kVuRegTpc), block->endPc);
        emitEndStubJump();
    } else {
        const uint32_t live[2] = {};
        SuperVUFreeDirtyXmm(live);
        xmmFreeAll();
        x86FreeAll();
        if ((block->flags & kSvuBlockKeepsWayIn) != 0) {
            // Nothing is cached here: EAX goes through the stack.
            emitPUSH_r32_legacy(0);
            emitMOV_r32_m32_legacy(0, addressOf(&svuLastBlockPc));
            emitMOV_m32_r32_legacy(addressOf(&svuPrevBlockPc), 0);
            emitPOP_r32_legacy(0);
        }
        emitMOV_m32_i32(addressOf(&svuLastBlockPc), block->startPc);
        const bool oneLookup = svuLookupPushCount == 1;
        switch (recBranchState) {
        case 0:
        case 3:
            if (recBranchState == 3)
                svuEmitRunLimitCheck(0);
            if (recBranchState == 0 && block->children.empty()) {
                // A block the scan closed without a successor (its runaway limit): nothing
                // links here, so the run ends with the unit running at the next pair.
                emitMOV_m32_i32(viAddr(kVuRegTpc), block->endPc & (svuCurVu == 0 ? 0xfff : 0x3fff));
                emitEndStubJump();
                break;
            }
            block->childJumps[svuChildJumpIndex]
                = addressOf(emitJMP_rel32(0)) | 0x80000000u;
            break;
        case 1:
            svuEmitRunLimitCheck(0);
            emitJMP_m32(addressOf(&recJumpTarget));
            break;
        case 4:
        case 16:
            if (recBranchState == 4)
                block->childJumps[0] = 0xffffffffu;
            if (oneLookup) {
                svuEmitRunLimitCheck(8);
                emitCALL_rel32(reinterpret_cast<const void*>(&svuFindProgramGuarded));
                emitADD_r32_i32_legacy(4, 8);
                emitJMP_r32(0);
                break;
            }
            // A jump in a jump's delay slot: both pushed; leave at the stored TPC.
            emitADD_r32_i32_legacy(4, 8 * svuLookupPushCount);
            emitEndStubJump();
            break;
        case 19:
            emitADD_r32_i32_legacy(4, 8 * svuLookupPushCount);
            if (!block->children.empty()) {
                block->childJumps[0] = addressOf(emitJMP_rel32(0)) | 0x80000000u;
            } else {
                // JR with B or BAL in its delay slot has no child to link: stop at the stored TPC.
                emitEndStubJump();
            }
            break;
        default:
            conPrintErr("Bad branch %x\n", 0, recBranchState);
            if (svuLookupPushCount != 0)
                emitADD_r32_i32_legacy(4, 8 * svuLookupPushCount);
            emitEndStubJump();
            break;
        }
    }
    block->flags |= kSvuBlockVisited;
    block->x86CodeEnd = emitGetOutPtr();
    const std::vector<SvuBlock*> children = block->children;
    for (SvuBlock* child : children)
        SuperVUEmitBlock(child);
}

namespace {

// The block and instruction of svuBlocks at pc, for a pseudo-instruction's producer.
bool findParent(uint32_t pc, SvuBlock*& block, SvuInst*& inst)
{
    for (SvuBlock* b : svuBlocks) {
        if (pc < b->startPc || pc >= b->endPc)
            continue;
        uint32_t at = b->startPc;
        for (SvuInst& i : b->insts) {
            if (i.isPseudo())
                continue;
            if (at == pc) {
                block = b;
                inst = &i;
                return true;
            }
            at += 8;
        }
    }
    return false;
}

bool isParentOf(const SvuBlock* parent, const SvuBlock* block)
{
    for (const SvuBlock* p : block->parents)
        if (p == parent)
            return true;
    return false;
}

// The relays in the parents of block b that hand on the write of the pair at pc to land at
// cycle lands of b: each way in that a write is in flight on has its own.
using RelaySource = std::pair<const SvuBlock*, SvuInst*>;
std::vector<RelaySource> relaySources(const SvuBlock* b, int32_t pc, int32_t lands)
{
    std::vector<RelaySource> out;
    for (SvuBlock* parent : b->parents)
        for (SvuInst& i : parent->insts)
            if ((i.type & kSvuRelay) != 0 && i.parentPc == pc && svuLandsAt(i) == lands
                && !(svuRelaysPastWait(i) && i.info.unitWait == kSvuRelayAsCompiled))
                out.emplace_back(parent, &i);
    return out;
}

// The sources of a relay in block b: the write it hands on lands that much later in b.
std::vector<RelaySource> relaySources(const SvuBlock* b, const SvuInst& relay)
{
    return relaySources(b, relay.parentPc, svuRelayCameIn(*b, relay));
}

// Whether a write relayed into block b to land at cycle lands can come in at run time: some
// relay of a parent takes it, directly from the producer's block or through relays again.
bool relayReaches(const SvuBlock* b, int32_t pc, int32_t lands, int depth = 0)
{
    if (depth > 16)
        return false;
    SvuBlock* pblock = nullptr;
    SvuInst* pinst = nullptr;
    if (!findParent(uint32_t(pc), pblock, pinst))
        return false;
    for (const RelaySource& src : relaySources(b, pc, lands)) {
        if ((src.second->type & kSvuRelayed) != 0
                ? relayReaches(src.first, pc, svuRelayCameIn(*src.first, *src.second), depth + 1)
                : isParentOf(pblock, src.first) || (svuRelaysPastWait(*src.second) && src.first == pblock))
            return true;
    }
    return false;
}

// Blocks whose flag writes a successor makes visible without following one of its own
// edges back to them.
void markSettlingBlocks()
{
    for (SvuBlock* b : svuBlocks) {
        b->flags &= ~kSvuBlockSettleFlags;
    }
    for (SvuBlock* b : svuBlocks) {
        for (const SvuInst& inst : b->insts) {
            if ((inst.type & kSvuFlagWrites) == 0 || inst.parentPc < 0)
                continue;
            const uint32_t pc = uint32_t(inst.parentPc);
            if (pc >= b->startPc && pc < b->endPc)
                continue;
            SvuBlock* pblock = nullptr;
            SvuInst* pinst = nullptr;
            if (!findParent(pc, pblock, pinst))
                continue;
            const bool reaches
                = (inst.type & kSvuRelayed) != 0 ? relayReaches(b, inst.parentPc, svuLandsAt(inst)) : isParentOf(pblock, b);
            if (!reaches)
                pblock->flags |= kSvuBlockSettleFlags;
        }
    }
}

// The test of the relay as compiled that gates the landing, if any: the jump taken where the
// parent's copy of a wait outcome handed the write on instead; null without one.
uint8_t* emitCompiledWayGate(const uint32_t* gate)
{
    if (gate == nullptr)
        return nullptr;
    emitCMP_m32_i32(addressOf(gate), 0);
    return emitJump8(kCondE, 0);
}

void emitFlagFromParent(uint32_t*& cell, uint32_t& readVar, int reg, int32_t parentBlockPc, bool clear,
    const uint32_t* gate = nullptr)
{
    if (cell == nullptr)
        cell = svuAllocFlagCell(4);
    if (parentBlockPc >= 0) {
        if (readVar == 0)
            readVar = viAddr(reg);
        emitCMP_m32_i32(addressOf(&svuLastBlockPc), parentBlockPc);
        uint8_t* skip = emitJump8(kCondNE, 0);
        uint8_t* handed = emitCompiledWayGate(gate);
        emitMOV_r32_m32_legacy(0, addressOf(cell));
        if (clear)
            emitMOV_m32_i32(addressOf(cell), 0);
        emitMOV_m32_r32_legacy(readVar, 0);
        patchJump8(skip);
        if (handed != nullptr)
            patchJump8(handed);
    } else {
        uint32_t* n = svuAllocFlagCell(4);
        emitMOV_r32_m32_legacy(0, addressOf(cell));
        emitMOV_m32_r32_legacy(addressOf(n), 0);
        emitMOV_m32_i32(addressOf(cell), 0);
        readVar = addressOf(n);
    }
}

uint32_t* relayCell(SvuInst& relay)
{
    if (relay.statusCell == nullptr)
        relay.statusCell = svuAllocFlagCell(4);
    return relay.statusCell;
}

// Tests whether the run came in through one of the relays; the returned jump, taken when it
// did not, is patched after the code that follows.
uint8_t* emitRelayTest(const std::vector<RelaySource>& sources)
{
    std::vector<uint8_t*> hits;
    for (const RelaySource& src : sources) {
        emitCMP_m32_i32(addressOf(&svuLastBlockPc), src.first->startPc);
        uint8_t* other = emitJump8(kCondNE, 0);
        emitCMP_m32_i32(addressOf(relayCell(*src.second)), 0);
        // A write relayed through a wait's block as compiled, which a copy of the wait's
        // outcome hands on to land later instead.
        SvuInst* compiledWay = svuRelaysPastWait(*src.second)
            ? nullptr
            : relayPastWait(*src.first, src.second->parentPc, svuLandsAt(*src.second), kSvuRelayAsCompiled);
        uint8_t* handed = nullptr;
        if (compiledWay != nullptr) {
            handed = emitJump8(kCondE, 0);
            emitCMP_m32_i32(addressOf(relayCell(*compiledWay)), 0);
        }
        hits.push_back(emitJump8(kCondNE, 0));
        patchJump8(other);
        if (handed != nullptr)
            patchJump8(handed);
    }
    uint8_t* miss = emitJump8(kJumpAlways, 0);
    for (uint8_t* h : hits)
        patchJump8(h);
    return miss;
}

// A relay: its cell says whether the run came in the way the write is in flight on (from
// the producer's block, or through a parent's relay that took it).
void emitRelay(SvuInst& relay)
{
    // Past a wait: set by the copies of the outcomes, else as compiled.
    if (svuRelaysPastWait(relay)) {
        if (std::find(svuWaitHanded.begin(), svuWaitHanded.end(), &relay) == svuWaitHanded.end())
            emitMOV_m32_i32(addressOf(relayCell(relay)), relay.info.unitWait == kSvuRelayAsCompiled ? 1 : 0);
        // Keyed by the way in: set on that way, where the compiled landing is cleared.
        if (relay.info.unitWait == kSvuRelayByWay) {
            const SvuEdgeStall way { relay.regs[1].viWrite, relay.regs[1].viRead, {}, {}, {} };
            const WayMiss miss = emitWayTest(way);
            emitMOV_m32_i32(addressOf(relayCell(relay)), 1);
            if (SvuInst* compiledWay = relayPastWait(*svuEmitBlock, relay.parentPc, -1, kSvuRelayAsCompiled))
                emitMOV_m32_i32(addressOf(relayCell(*compiledWay)), 0);
            patchWayMiss(miss);
        }
        return;
    }
    uint32_t* cell = relayCell(relay);
    emitMOV_m32_i32(addressOf(cell), 0);
    if ((relay.type & kSvuRelayed) != 0) {
        const std::vector<RelaySource> sources = relaySources(svuEmitBlock, relay);
        if (sources.empty())
            return;
        uint8_t* miss = emitRelayTest(sources);
        emitMOV_m32_i32(addressOf(cell), 1);
        patchJump8(miss);
        return;
    }
    SvuBlock* pblock = nullptr;
    SvuInst* pinst = nullptr;
    if (!findParent(uint32_t(relay.parentPc), pblock, pinst) || !isParentOf(pblock, svuEmitBlock))
        return;
    emitCMP_m32_i32(addressOf(&svuLastBlockPc), pblock->startPc);
    uint8_t* skip = emitJump8(kCondNE, 0);
    emitMOV_m32_i32(addressOf(cell), 1);
    patchJump8(skip);
}

// A flag write that came in through a relay lands when the run came through one.
void emitRelayedFlag(uint32_t*& cell, uint32_t& readVar, int reg, const std::vector<RelaySource>& sources)
{
    if (sources.empty())
        return;
    if (cell == nullptr)
        cell = svuAllocFlagCell(4);
    if (readVar == 0)
        readVar = viAddr(reg);
    uint8_t* miss = emitRelayTest(sources);
    emitMOV_r32_m32_legacy(0, addressOf(cell));
    emitMOV_m32_r32_legacy(readVar, 0);
    patchJump8(miss);
}

// Notes the flag reads before an own write that a relay by way hands on past the block's end.
void holdAtEnd(const SvuInst& write)
{
    for (const SvuInst& relay : svuEmitBlock->insts) {
        if (!svuRelaysPastWait(relay) || relay.info.unitWait != kSvuRelayByWay || relay.parentPc != write.parentPc)
            continue;
        const HeldAtEnd h { &relay, (write.type & kSvuStatusWrite) != 0 ? svuStatusRead : 0,
            (write.type & kSvuMacWrite) != 0 ? svuMacRead : 0, false };
        auto it = std::find_if(svuHeldAtEnd.begin(), svuHeldAtEnd.end(), [&](const HeldAtEnd& x) { return x.relay == &relay; });
        if (it == svuHeldAtEnd.end())
            svuHeldAtEnd.push_back(h);
        else
            it->unsure |= it->statusRead != h.statusRead || it->macRead != h.macRead;
    }
}

// The flag values the block leaves at its end: on the way of a relay by way that hands on an
// own write landing inside the block, those from before that write.
void emitEndFlagCopies(const SvuBlock& block)
{
    const bool settle = (block.flags & kSvuBlockSettleFlags) != 0;
    std::vector<uint32_t*> done;
    for (const HeldAtEnd& h : settle ? std::vector<HeldAtEnd> {} : svuHeldAtEnd) {
        if (h.unsure)
            continue;
        const SvuEdgeStall way { h.relay->regs[1].viWrite, h.relay->regs[1].viRead, {}, {}, {} };
        const WayMiss miss = emitWayTest(way);
        const uint32_t status = svuStatusRead;
        const uint32_t mac = svuMacRead;
        if (h.statusRead != 0)
            svuStatusRead = h.statusRead;
        if (h.macRead != 0)
            svuMacRead = h.macRead;
        emitFlagCopies(false);
        svuStatusRead = status;
        svuMacRead = mac;
        done.push_back(emitJump32(kJumpAlways, 0));
        patchWayMiss(miss);
    }
    emitFlagCopies(settle);
    for (uint32_t* j : done)
        patchJump32(j);
}

void emitPseudo(SvuInst& inst)
{
    if ((inst.type & kSvuRelay) != 0) {
        emitRelay(inst);
        return;
    }
    SvuBlock* pblock = nullptr;
    SvuInst* pinst = nullptr;
    bool inside = false;
    if (inst.parentPc >= 0) {
        const uint32_t pc = uint32_t(inst.parentPc);
        if (pc >= svuEmitBlock->startPc && pc < recPc)
            inside = true;
        if (!findParent(pc, pblock, pinst))
            pinst = nullptr;
    }
    const bool hasParent = pinst != nullptr;
    int32_t parentBlockPc = -1;
    if (hasParent && !inside && isParentOf(pblock, svuEmitBlock))
        parentBlockPc = pblock->startPc;
    // An own write the parent carries out past its wait lands here as compiled only where
    // no copy of that wait's outcomes handed it on to land later.
    SvuInst* compiledWay = parentBlockPc >= 0 && (inst.type & kSvuRelayed) == 0
        ? relayPastWait(*pblock, inst.parentPc, svuLandsAt(inst), kSvuRelayAsCompiled)
        : nullptr;
    const uint32_t* gate = compiledWay != nullptr ? relayCell(*compiledWay) : nullptr;
    if (hasParent && !inside && (inst.type & kSvuRelayed) != 0) {
        const std::vector<RelaySource> sources = relaySources(svuEmitBlock, inst.parentPc, svuLandsAt(inst));
        if ((inst.type & kSvuClipWrite) != 0) {
            if ((emuSettings.GameFixes & fixVuClip) != 0)
                svuClipRead = viAddr(kVuRegClip);
            else
                emitRelayedFlag(pinst->clipCell, svuClipRead, kVuRegClip, sources);
        }
        if ((svuEmitBlock->flags & kSvuBlockNeedFlags) != 0) {
            if ((inst.type & kSvuStatusWrite) != 0)
                emitRelayedFlag(pinst->statusCell, svuStatusRead, kVuRegStatus, sources);
            if ((inst.type & kSvuMacWrite) != 0)
                emitRelayedFlag(pinst->macCell, svuMacRead, kVuRegMac, sources);
            svuEmitBlock->flagsLeaveBlock = 2;
        }
        return;
    }

    if ((inst.type & kSvuClipWrite) != 0) {
        if (hasParent && inside) {
            if (pinst->clipCell == nullptr)
                conPutLine("super ClipRead allocation error!");
            svuClipRead = addressOf(pinst->clipCell);
        } else if ((emuSettings.GameFixes & fixVuClip) != 0 || !hasParent) {
            svuClipRead = viAddr(kVuRegClip);
        } else if (parentBlockPc >= 0) {
            if (pinst->clipCell == nullptr)
                pinst->clipCell = svuAllocFlagCell(4);
            if (svuClipRead == 0)
                svuClipRead = viAddr(kVuRegClip);
            emitCMP_m32_i32(addressOf(&svuLastBlockPc), parentBlockPc);
            uint8_t* skip = emitJump8(kCondNE, 0);
            uint8_t* handed = emitCompiledWayGate(gate);
            emitMOV_r32_m32_legacy(0, addressOf(pinst->clipCell));
            emitMOV_m32_r32_legacy(svuClipRead, 0);
            patchJump8(skip);
            if (handed != nullptr)
                patchJump8(handed);
        }
    }
    int leave = 0;
    if (hasParent && inside && (svuEmitBlock->flags & kSvuBlockNeedFlags) != 0)
        holdAtEnd(inst);
    if ((svuEmitBlock->flags & kSvuBlockNeedFlags) != 0) {
        if ((inst.type & kSvuStatusWrite) != 0) {
            if (hasParent && inside) {
                if (pinst->statusCell == nullptr)
                    conPutLine("super StatusRead allocation error!");
                svuStatusRead = addressOf(pinst->statusCell);
            } else if (hasParent) {
                if (parentBlockPc >= 0)
                    emitFlagFromParent(pinst->statusCell, svuStatusRead, kVuRegStatus, parentBlockPc, true, gate);
                leave = 2;
            } else {
                svuStatusRead = viAddr(kVuRegStatus);
            }
        }
        if ((inst.type & kSvuMacWrite) != 0) {
            if (hasParent && inside) {
                svuMacRead = addressOf(pinst->macCell);
            } else if (hasParent) {
                if (parentBlockPc >= 0)
                    emitFlagFromParent(pinst->macCell, svuMacRead, kVuRegMac, parentBlockPc, true, gate);
                leave = 2;
            } else {
                svuMacRead = viAddr(kVuRegMac);
            }
        }
        svuEmitBlock->flagsLeaveBlock = leave;
    } else if (hasParent) {
        // A parent in a block that keeps no cells wrote the unit's registers themselves:
        // those hold the flag from now on and are not cleared.
        if (pinst->statusCell != nullptr && addressOf(pinst->statusCell) != viAddr(kVuRegStatus))
            emitMOV_m32_i32(addressOf(pinst->statusCell), 0);
        if (pinst->macCell != nullptr && addressOf(pinst->macCell) != viAddr(kVuRegMac))
            emitMOV_m32_i32(addressOf(pinst->macCell), 0);
    }
}

// True when the Q result of the instruction at it must be tracked at run time.
bool qNeededAtRunTime(SvuInstList::iterator it, SvuInstList& list, uint32_t pc)
{
    auto next = std::next(it);
    if (next == list.end())
        return true;
    for (; next != list.end(); ++next) {
        const SvuInst& n = *next;
        if (n.isPseudo()) {
            if ((n.type & kSvuQFlush) != 0 && n.parentPc == int32_t(pc))
                return false;
            continue;
        }
        if ((n.regs[0].viWrite & kVuUseQ) != 0)
            return false;
        if ((n.type & kSvuQRead) != 0)
            return true;
        // WAITQ
        if ((n.regs[0].pipe == kVuPipeFdiv) && (n.regs[0].viWrite & kVuUseQ) == 0
            && (n.regs[0].viRead & kVuUseQ) == 0)
            return false;
    }
    return true;
}

void emitPendingWrite(bool isQ, bool readsSelf, bool needed, int32_t ready)
{
    // Where the way in moves the block's cycles, or a wait for the divider or the EFU is
    // timed at run time, a result read inside the block is not settled by the compiled
    // cycles: it is stamped and its readers look at run time. So is the result of a wait
    // whose outcome picks the cycles of the pairs after it.
    const bool stamped
        = !svuEmitBlock->edgeStalls.empty() || runTimeWaitAfter(*svuEmitInst) || svuWaitEmitted == svuEmitInst;
    needed |= stamped;
    const uint32_t pending = addressOf(isQ ? &svuQWritePending : &svuPWritePending);
    const uint32_t bit = isQ ? 0x1 : 0x2;
    int32_t& readyCycle = isQ ? svuQReadyCycle : svuPReadyCycle;
    const int reg = isQ ? kVuRegQ : kVuRegP;
    const uint32_t source = isQ ? (svuQFromVi ? viAddr(kVuRegQ) : addressOf(&svuCurVuState->q))
                                : addressOf(&svuCurVuState->p);
    int t = -1;
    if (!readsSelf && readyCycle == 0)
        emitMOV_r32_m32_legacy(0, pending);
    if (needed) {
        t = x86AllocReg(-1, kX86Temp, 0, 0);
        if (t == 0) {
            // EAX holds the pending stamp; take another register.
            const int u = x86AllocReg(-1, kX86Temp, 0, 0);
            x86FreeSlot(t);
            t = u;
        }
        emitMOV_r32_m32_legacy(t, addressOf(&svuRunCycles));
    }
    if (!readsSelf) {
        if (readyCycle == 0) {
            emitOR_r32_r32_legacy(0, 0);
            uint8_t* skip = emitJump8(kCondS, 0);
            emitMOV_r32_m32_legacy(0, source);
            emitMOV_m32_r32_legacy(viAddr(reg), 0);
            patchJump8(skip);
        } else if ((svuQPDirty & bit) != 0) {
            emitMOV_r32_m32_legacy(0, source);
            emitMOV_m32_r32_legacy(viAddr(reg), 0);
            svuQPDirty &= ~bit;
        }
    }
    if (needed) {
        emitADD_r32_i32_legacy(t, ready);
        emitMOV_m32_r32_legacy(pending, t);
        svuQPDirty |= bit;
        x86FreeSlot(t);
    } else {
        svuQPDirty &= ~bit;
        emitMOV_m32_i32(pending, int32_t(0x80000001u));
        svuQFromVi = 1;
    }
    readyCycle = stamped ? 0 : ready;
}

// DIV, SQRT and RSQRT update the I and D bits (and their sticky bits) of the status last
// written. A status write carried in from a parent block that lands after the divide, in this
// block or, handed on by a relay, in a later one, would put the bits from before it back: each
// such write takes the divide's bits as well, as a write of this block still in flight does
// through the cell the divide updates.
void passDivideStatusOn(const SvuInst& divide, uint32_t statusAddr)
{
    if ((svuEmitBlock->flags & kSvuBlockNeedFlags) == 0)
        return;
    SvuInstList& list = svuEmitBlock->insts;
    auto it = list.begin();
    while (it != list.end() && &*it != &divide)
        ++it;
    uint32_t at = recPc;
    for (; it != list.end(); ++it) {
        const SvuInst& w = *it;
        if (!w.isPseudo()) {
            if (&w != &divide)
                at += 8;
            continue;
        }
        const bool relay = (w.type & kSvuRelay) != 0;
        if ((!relay && (w.type & kSvuStatusWrite) == 0) || w.parentPc < 0)
            continue;
        const uint32_t parentPc = uint32_t(w.parentPc);
        if (parentPc >= svuEmitBlock->startPc && parentPc < at)
            continue; // written after the divide, from the status it left
        SvuBlock* pblock = nullptr;
        SvuInst* pinst = nullptr;
        if (!findParent(parentPc, pblock, pinst))
            continue;
        if (relay && ((pinst->regs[0].viWrite | pinst->regs[1].viWrite) & kVuUseStatus) == 0)
            continue;
        if (pinst->statusCell == nullptr)
            pinst->statusCell = svuAllocFlagCell(4);
        emitMOV_r32_m32_legacy(0, statusAddr);
        emitAND_r32_i32_legacy(0, 0xc30);
        emitAND_m32_i32(addressOf(pinst->statusCell), ~0x30);
        emitOR_m32_r32_legacy(addressOf(pinst->statusCell), 0);
    }
}

// An upper op's status keeps bits 4-11 of the last status written before it. Before the
// block writes one of its own, that is the unit's register; a write carried in from a parent
// and still in flight has not landed there yet, and its cell may hold a divide's bits and
// sticky bits the register lacks. The op builds on the cell of the last such write that
// lands after it, when the run came the way that write is in flight on.
void buildOnStatusInFlight()
{
    if ((svuEmitBlock->flags & kSvuBlockNeedFlags) == 0 || svuStatusWrite != viAddr(kVuRegStatus))
        return;
    std::vector<const SvuInst*> after;
    const EmitRest& rest = svuEmitRest;
    if (rest.seq != nullptr)
        after.insert(after.end(), rest.seq->begin() + std::ptrdiff_t(rest.next), rest.seq->end());
    if (rest.tail != nullptr)
        after.insert(after.end(), rest.tail->begin() + std::ptrdiff_t(rest.tailFrom), rest.tail->end());
    uint32_t* prev = nullptr;
    uint32_t at = recPc; // the pc that emitPseudo sees at each later pseudo
    for (const SvuInst* later : after) {
        const SvuInst& w = *later;
        if (!w.isPseudo()) {
            at += 8;
            continue;
        }
        if ((w.type & kSvuRelay) != 0 || (w.type & kSvuStatusWrite) == 0 || w.parentPc < 0)
            continue;
        const uint32_t parentPc = uint32_t(w.parentPc);
        if (parentPc >= svuEmitBlock->startPc && parentPc < at)
            continue; // this block's own write
        SvuBlock* pblock = nullptr;
        SvuInst* pinst = nullptr;
        if (!findParent(parentPc, pblock, pinst))
            continue;
        const bool relayed = (w.type & kSvuRelayed) != 0;
        std::vector<RelaySource> sources;
        if (relayed)
            sources = relaySources(svuEmitBlock, w.parentPc, svuLandsAt(w));
        if (relayed ? sources.empty() : !isParentOf(pblock, svuEmitBlock))
            continue; // never lands here
        if (prev == nullptr) {
            prev = svuAllocFlagCell(4);
            emitMOV_r32_m32_legacy(0, viAddr(kVuRegStatus));
            emitMOV_m32_r32_legacy(addressOf(prev), 0);
        }
        uint8_t* miss = nullptr;
        if (relayed) {
            miss = emitRelayTest(sources);
        } else {
            emitCMP_m32_i32(addressOf(&svuLastBlockPc), pblock->startPc);
            miss = emitJump8(kCondNE, 0);
        }
        if (pinst->statusCell == nullptr)
            pinst->statusCell = svuAllocFlagCell(4);
        emitMOV_r32_m32_legacy(0, addressOf(pinst->statusCell));
        emitMOV_m32_r32_legacy(addressOf(prev), 0);
        patchJump8(miss);
    }
    if (prev != nullptr)
        svuStatusWrite = addressOf(prev);
}

bool isDivide(uint32_t lower)
{
    return (lower & 0xfe0007fcu) == 0x800003bcu && (lower & 3) != 3;
}

} // namespace

void SuperVUEmitInst(SvuInst& inst, int, uint32_t)
{
    const uint32_t pc = recPc;
    svuQFromVi = 0;
    if (&inst != svuWaitEmitted && std::find(svuRunTimeWaits.begin(), svuRunTimeWaits.end(), &inst) != svuRunTimeWaits.end())
        emitUnitWait(inst, &inst == svuGuardWait ? &svuGuardOutcome : nullptr);
    if (!inst.isPseudo()) {
        const uint32_t lower = lowerWord(pc);
        if ((inst.type & kSvuQRead) != 0)
            SuperVUFlushQP(0, lower == 0x800003bf || (inst.regs[0].viWrite & kVuUseQ) != 0);
        if ((inst.type & kSvuPRead) != 0)
            SuperVUFlushQP(1, lower == 0x800007bf || (inst.regs[0].viWrite & kVuUseP) != 0);
    }
    if (inst.isPseudo()) {
        emitPseudo(inst);
        return;
    }
    svuEmitBlock->flagsLeaveBlock = 0;
    recPc += 8;
    const uint32_t lower = lowerWord(pc);
    const uint32_t upper = upperWord(pc);
    const uint32_t writes = inst.regs[0].viWrite | inst.regs[1].viWrite;
    if ((writes & (kVuUseStatus | kVuUseMac)) != 0) {
        if ((svuEmitBlock->flags & kSvuBlockNeedFlags) != 0) {
            if (inst.macCell == nullptr)
                inst.macCell = svuAllocFlagCell(4);
            if (inst.statusCell == nullptr)
                inst.statusCell = svuAllocFlagCell(4);
        } else {
            inst.macCell = reinterpret_cast<uint32_t*>(uintptr_t(svuMacRead));
            inst.statusCell = reinterpret_cast<uint32_t*>(uintptr_t(svuStatusRead));
        }
    }
    if ((writes & kVuUseClip) != 0 && inst.clipCell == nullptr)
        inst.clipCell = svuAllocFlagCell(4);

    if ((upper & 0x20000000u) != 0 && svuCurVu == 0)
        emitOR_m8_i8(addressOf(&svuCurVuState->runFlags), 0x2);
    if ((upper & 0x10000000u) != 0)
        emitRaise(svuCurVu == 0 ? 0x4 : 0x400, svuCurVu == 0 ? 0x2 : 0x200, svuCurVu == 0 ? 6 : 7);
    if ((upper & 0x08000000u) != 0)
        emitRaise(svuCurVu == 0 ? 0x8 : 0x800, svuCurVu == 0 ? 0x4 : 0x400, svuCurVu == 0 ? 6 : 7);

    const bool upperStatus
        = vuUpperWritesFlags(upper) && (inst.regs[1].viWrite & kVuUseStatus) != 0 && inst.statusCell != nullptr;
    if ((upper & 0x80000000u) != 0) {
        if (upperStatus)
            buildOnStatusInFlight();
        svuCurVuState->instrWord = upper;
        VuInfoWord info = SuperVUSetupInstRegs(inst, 1);
        callOp(upperOp(upper), upper, info);
        xmmClearNeeded();
        x86ClearNeeded();
        svuISource = addressOf(svuCurVuState->microMem + pc);
    } else {
        if ((inst.regs[0].viWrite & kVuUseQ) != 0) {
            SvuInstList& list = svuEmitBlock->insts;
            auto it = list.begin();
            while (&*it != &inst)
                ++it;
            const bool needed = qNeededAtRunTime(it, list, pc);
            emitPendingWrite(true, (inst.regs[0].viRead & kVuUseQ) != 0 || (inst.type & kSvuQRead) != 0,
                needed, int32_t(inst.info.cycle + inst.pqCycles));
        }
        if ((inst.regs[0].viWrite & kVuUseP) != 0)
            emitPendingWrite(false, (inst.type & kSvuPRead) != 0, true,
                int32_t(inst.info.cycle + inst.pqCycles));
        if (lower == 0x800003bf)
            SuperVUFlushQP(0, true);
        if (lower == 0x800007bf)
            SuperVUFlushQP(1, true);

        const uint32_t both = inst.regs[1].viRead & inst.regs[0].viWrite & 0xfe37ffffu;
        if (both != 0)
            conPrintLine("*KOVRA*: Warning, VI write to the same reg %x in both lower/upper cycle %x", 0,
                both, uint32_t(svuEmitBlock->startPc));

        // The upper half is emitted first; a lower source that it overwrites is taken
        // from memory, which keeps the old value.
        const int w = inst.xmmWrite[1];
        const bool reload = w >= 0 && (inst.xmmRead0[0] == w || inst.xmmRead1[0] == w);
        if (reload) {
            const XmmCacheSlot& s = xmmCache[w];
            if (s.inUse && s.kind == kXmmVf && s.reg == inst.regs[1].vfWrite && (s.mode & kModeWrite) != 0)
                emitMOVAPS_m128_xmm_legacy(&svuCurVuState->vf[inst.regs[1].vfWrite], w);
        }
        if (upperStatus)
            buildOnStatusInFlight();
        svuCurVuState->instrWord = upper;
        VuInfoWord info = SuperVUSetupInstRegs(inst, 1);
        callOp(upperOp(upper), upper, info);
        xmmClearNeeded();
        x86ClearNeeded();
        // Only flags the upper half computes are there for the lower half to build on; a
        // status write of the lower half (FSSET) lands in the pair's cell after it runs.
        if (upperStatus)
            svuStatusWrite = addressOf(inst.statusCell);
        svuCurVuState->instrWord = lower;
        info = SuperVUSetupInstRegs(inst, 0);
        const int flush = inst.xmmFlush[0];
        if (reload && flush >= 0) {
            const int vf = inst.regs[1].vfWrite;
            emitMOVAPS_xmm_m128_legacy(flush, &svuCurVuState->vf[vf]);
            if (int((lower >> 11) & 31) == vf)
                info = (info & ~(0xfu << kVuInfoShiftS)) | uint32_t(flush) << kVuInfoShiftS;
            if (int((lower >> 16) & 31) == vf)
                info = (info & ~(0xfu << kVuInfoShiftT)) | uint32_t(flush) << kVuInfoShiftT;
        }
        // The copy of the source from before the upper write stays reserved while the lower
        // half runs: a spare temporary taken there must not be it.
        const bool holdFlush = reload && flush >= 0;
        if (holdFlush)
            xmmAllocTemp(1, flush);
        if (inst.regs[1].pipe == kVuPipeFmac)
            info |= kVuInfoUpperFmac;
        if ((inst.type & kSvuViCached) != 0 && inst.viCached >= 0) {
            const int r = x86AllocReg(-1, viKind(), inst.viCached, kModeRead);
            emitMOV_m32_r32_legacy(addressOf(&svuBranchViValue), r);
        }
        const uint32_t statusBefore = svuStatusWrite;
        callOp(lowerOp(lower), lower, info);
        if (holdFlush)
            xmmFreeSlot(flush);
        if (isDivide(lower))
            passDivideStatusOn(inst, statusBefore);
    }
    xmmClearNeeded();
    x86ClearNeeded();
    if ((writes & kVuUseClip) != 0 && inst.clipCell != nullptr)
        svuClipWrite = addressOf(inst.clipCell);
    if ((writes & kVuUseStatus) != 0 && inst.statusCell != nullptr)
        svuStatusWrite = addressOf(inst.statusCell);
    if ((writes & kVuUseMac) != 0 && inst.macCell != nullptr)
        svuMacWrite = addressOf(inst.macCell);
}
