// superVU's block graph: the micro code reachable from a program's start cut into blocks, each
// pair analysed once by the compile-time pipeline model, delayed flag and Q results placed as
// pseudo-instructions at the cycle where the VU makes them visible, and the blocks linked by
// their branch targets. The analysis passes, the emission and the dump work on these records.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "recompiler/simd_cache.h"
#include "supervu/vu_info.h"
#include "vu/regusage.h"

// SvuInst::type bits.
inline constexpr uint16_t kSvuQRead = 0x0001;
inline constexpr uint16_t kSvuPRead = 0x0002;
inline constexpr uint16_t kSvuDelaySlot = 0x0004;
inline constexpr uint16_t kSvuClipWrite = 0x0040;
inline constexpr uint16_t kSvuStatusWrite = 0x0080;
inline constexpr uint16_t kSvuMacWrite = 0x0100;
inline constexpr uint16_t kSvuQFlush = 0x0200;
inline constexpr uint16_t kSvuViCached = 0x0400;
// Pseudo-instruction at the end of a block that a flag write from before its parent passes
// through: it notes at run time whether the run came in the way the write is in flight on.
inline constexpr uint16_t kSvuRelay = 0x0800;
// On a flag write or a relay: the write came in through a relay of the parent block.
inline constexpr uint16_t kSvuRelayed = 0x1000;
inline constexpr uint16_t kSvuEndMarker = 0x8000;
inline constexpr uint16_t kSvuFlagWrites = kSvuClipWrite | kSvuStatusWrite | kSvuMacWrite;
inline constexpr uint16_t kSvuPseudo = kSvuFlagWrites | kSvuQFlush | kSvuRelay | kSvuEndMarker;
// SvuWriteback::viRead[0] bit (its flag reads use bits 16-18): handed on by a relay.
inline constexpr uint32_t kSvuWbRelayed = 0x80000000u;

// SvuEdgeStall::grandPc of a correction that holds however the run reached the parent.
inline constexpr uint32_t kSvuAnyWay = 0xffffffffu;

// SvuBlock::flags bits.
inline constexpr uint16_t kSvuBlockEndsProgram = 0x0001;
inline constexpr uint16_t kSvuBlockEntry = 0x0002;
inline constexpr uint16_t kSvuBlockHasEnd = 0x0004;
inline constexpr uint16_t kSvuBlockNeedFlags = 0x0008;
inline constexpr uint16_t kSvuBlockVisited = 0x0040;
inline constexpr uint16_t kSvuBlockEndRole = 0x0100;
// Emission: a successor further on makes a flag write of this block visible, which cannot
// tell that the run came from here: the block leaves its last flag values at its end.
inline constexpr uint16_t kSvuBlockSettleFlags = 0x0200;
// Scan: the block's successors are still being scanned, its children not all known yet.
inline constexpr uint16_t kSvuBlockScanning = 0x0400;
// Emission: a successor's corrections depend on the way into this block: it keeps the block
// the run came from in svuPrevBlockPc before it notes itself.
inline constexpr uint16_t kSvuBlockKeepsWayIn = 0x0800;

// One instruction pair, or a pseudo-instruction that carries no micro code.
struct SvuInst {
    int32_t parentPc = -1; // producer of a delayed write; -1 otherwise
    SvuInstInfo info {};
    VuRegUsage regs[2] {}; // [0] lower half, [1] upper half
    // Liveness masks: [0] VI space, [1] VF space.
    uint32_t liveVars[2] {};
    uint32_t genVars[2] {};
    uint32_t usedVars[2] {};
    uint32_t passVars[2] {};
    uint16_t pqCycles = 0; // cycles until this pair's Q or P result is ready
    uint16_t type = 0;
    uint32_t* clipCell = nullptr;
    uint32_t* macCell = nullptr;
    uint32_t* statusCell = nullptr;
    // Per half: bits 0-3 the first temporary XMM register, 8-15 the second, 16-23 the
    // third; bit 31 set when there is no first temporary.
    uint32_t xmmTemps[2] {};
    // Per half: the XMM register of the destination, the sources, ACC, and a copy of a
    // lower source that the upper half overwrites; negative for none.
    int8_t xmmWrite[2] {};
    int8_t xmmRead0[2] {};
    int8_t xmmRead1[2] {};
    int8_t xmmAcc[2] {};
    int8_t xmmFlush[2] {};
    // The VI register whose value from before a write the following branch compares.
    int8_t viCached = -1;
    SvuInst* prevInst = nullptr; // the pair appended before this one by the same scan

    bool isPseudo() const { return (type & kSvuPseudo) != 0; }
};
static_assert(sizeof(SvuInst) == 132);

// A flag write's pseudo-instruction keeps the cycle at which it lands, relative to its
// block's start on the way it came in, and a relay the cycle at which the write it hands on
// lands in the successors, in regs[0].cycles (a pipeline latency on real pairs).
inline int32_t svuLandsAt(const SvuInst& pseudo)
{
    return pseudo.regs[0].cycles;
}

// A delayed flag or Q write on its way to the cycle where it becomes visible.
struct SvuWriteback {
    int32_t parentPc;
    int32_t cycle; // relative to the block being scanned
    uint32_t viWrite[2];
    uint32_t viRead[2];
};
static_assert(sizeof(SvuWriteback) == 24);

// The pipeline entries of the unit and the writebacks in flight where a block is entered.
struct SvuPipeSnapshot {
    VuFmacPipe fmac[8] {};
    VuFdivPipe fdiv {};
    VuEfuPipe efu {};
    VuIaluPipe ialu[8] {};
    std::vector<SvuWriteback> writebacks;
};

using SvuInstList = std::list<SvuInst>;

// The cycles by which the pairs of a block issue later (negative: earlier) when it is
// entered from one parent than the block was compiled for: shift[i] for the i-th real pair,
// the last element for the block's end.
struct SvuEdgeStall {
    uint32_t parentPc;
    // The block the run came from before the parent, where a short parent hands on the
    // pipelines of its own ways in; kSvuAnyWay when the parent alone decides.
    uint32_t grandPc;
    // Per pair, then the end: the run's cycle correction on this way in (divider and EFU
    // waits excluded, they go by run-time stamps), and where the pairs really issue
    // against the compiled cycles (those waits included), which the flag writes carried
    // in from the parent, and the block's own in its copy for this way, are placed by.
    std::vector<int32_t> shift;
    std::vector<int32_t> issueShift;
    // Per pair: the correction before the pair's wait for the divider or the EFU (its
    // operand stalls only), which the wait itself completes at run time.
    std::vector<int32_t> waitShift;
};

struct SvuBlock {
    uint16_t flags = 0;
    uint16_t id = 0;
    uint16_t startPc = 0;
    uint16_t endPc = 0; // first pair after the block, delay slot included
    uint8_t* x86Code = nullptr;
    uint8_t* x86CodeEnd = nullptr;
    int32_t cycles = 0;
    SvuInstList insts;
    std::vector<SvuBlock*> parents;
    std::vector<SvuBlock*> children;
    uint32_t childJumps[4] {};
    uint32_t vuxyz = 0;
    uint32_t vuxy = 0;
    XmmCacheSlot xmmAtStart[8] {};
    XmmCacheSlot xmmAtEnd[8] {};
    int32_t x86StartState = -1;
    int32_t x86EndState = -1;
    int32_t x86OwnState = -1;
    int32_t flagsLeaveBlock = 0;
    // The pipelines where the block was entered by the scan that compiled its pairs.
    SvuPipeSnapshot entryPipes;
    // The parents whose pipelines make the block's pairs stall differently.
    std::vector<SvuEdgeStall> edgeStalls;
    // Ways in keyed by the way into a short parent on which only the block's waits for the
    // divider or the EFU move its pairs: the run's cycles need no correction, but the flag
    // writes land among the pairs by that way's issue cycles.
    std::vector<SvuEdgeStall> keyedWaitWays;
};

// The cycle of block at which the write a relay of block hands on came in: the relay lands it
// in the successors svuLandsAt later than the block's end on the way it came in, and keeps in
// regs[1].cycles how much that end differs from the block's compiled cycles.
inline int32_t svuRelayCameIn(const SvuBlock& block, const SvuInst& relay)
{
    return svuLandsAt(relay) + block.cycles + relay.regs[1].cycles;
}

// The unit being compiled.
extern VuUnitState* svuCurVuState;

// Q latencies for pqInst 0-1, then P latencies for pqInst 0-6; pqCycles is the value + 1.
extern const uint16_t svuPqLatency[9];

SvuBlock* SuperVUBlockInit();
void SuperVUBlockDestroy(SvuBlock* block);

// The block starting at startPc (masked to the unit's micro memory), built, found or split
// off an existing one. parent is the block whose branch leads here (null at the program start).
SvuBlock* SuperVUScanBlock(SvuBlock* parent, uint32_t startPc, const SvuPipeSnapshot& snapshot);
// For every parent edge, the stalls by which the block's pairs issue otherwise than compiled;
// run once the parents are known.
void SuperVUComputeEdgeStalls();
// The issue cycle of every pair of block and the cycle after its last (the end), in the
// block's compiled cycles, replayed from the pipelines it was compiled for but with the
// pair at index pair waiting wait cycles for its divider or EFU. False when the replay
// cannot follow the block's compiled cycles. waits, if given, gets the cycles each pair
// waited there for its divider or EFU. With way, from the pipelines the parent of that
// correction leaves instead, the wait counted from the cycle the pair's operands are ready
// on that way.
bool SuperVUReplayUnitWait(const SvuBlock* block, size_t pair, uint32_t wait, std::vector<int32_t>& issue, int32_t& end,
    std::vector<uint32_t>* waits = nullptr, const SvuEdgeStall* way = nullptr);
// Whether the pair inst of block, which waits for the divider or the EFU, may wait for an op
// of the program: one of its unit issues before it in the block, or in a block the run may
// pass through on its way in. Else it waits only for a result from before the program (one
// entered by a jump from another), and comes out as compiled on every other run.
bool svuUnitWaitInProgram(const SvuBlock* block, const SvuInst& inst);
// The wait for the divider or the EFU whose outcome picks the cycles of a block's pairs after
// it: its first, or where that one waits only for a result from before the program (or for
// one its unit has done on every way in), the next where it waits for the other unit's op
// from before the block; null for none.
const SvuInst* svuFirstUnitWait(const SvuBlock* block);
// Pairs after that wait of a block among which the flag writes in flight at it may land by
// its outcome at run time (the emission orders them so).
inline constexpr size_t kSvuWaitStretch = 12;
// Those flag writes, from just before that wait's pair on: empty where the emission keeps
// the compiled order (the way in moves the block's cycles, or it keeps no flag cells).
std::vector<const SvuInst*> svuFlagsMovedByWait(const SvuBlock* block);
// A relay at a block's end for a flag write in flight at the block's wait for the divider
// or the EFU that svuFirstUnitWait picks, which lands later where the wait comes out shorter
// at run time: the copy of that outcome sets the relay's cell. One as compiled (kSvuRelayAsCompiled) gates
// the successors' landing of an own write the block carries out, which those copies clear.
// The kind is kept in info.unitWait, which a pseudo-instruction has no other use for.
inline constexpr uint8_t kSvuRelayByOutcome = 1;
inline constexpr uint8_t kSvuRelayAsCompiled = 2;
// A relay at the end of a block with way-in corrections for an own write that lands later in
// the successors on one way in than compiled (carried out, or landing inside the block as
// compiled): set where the run came in that way (the way's parent in regs[1].viWrite, its
// grand in regs[1].viRead), where it also clears the relay as compiled of a carried write and
// the block leaves the flags from before one landing inside.
inline constexpr uint8_t kSvuRelayByWay = 3;
inline bool svuRelaysPastWait(const SvuInst& relay)
{
    return (relay.type & kSvuRelay) != 0 && relay.info.unitWait != 0;
}
// Places the writebacks of in into an existing block at their cycles, entered with the
// pipelines of in; those that land past its end on that way go on to its successors.
void SuperVUMergeWritebacks(SvuBlock* block, const SvuPipeSnapshot& in);
// The real instruction at pc, counting 8 bytes per real instruction from startPc; the first
// instruction when pc is not in the block.
SvuInstList::iterator svuFindInstAtPc(SvuBlock* block, uint32_t pc);
// The real instruction at pc of this block, else those of every other block that covers pc.
void svuCollectInstsAtPc(SvuBlock* block, uint32_t pc, std::vector<SvuInst*>& out);
