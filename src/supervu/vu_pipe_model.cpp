/*
 * Tracks VU results in flight during block analysis and moves vuAnalysisCycle forward when an
 * instruction needs a result or a unit that is not ready. Each entry holds a start cycle and a
 * latency, and its age is always the distance from that start to the shared counter. For one
 * instruction the stall functions must run before the add functions, since an add stamps the entry
 * with the current cycle. The upper and lower entry points pick the pipeline from usage.pipe and
 * pass the usage masks down to the per-register functions.
 */
#include "supervu/vu_pipe_model.h"

#include "foundation/console.h"

uint32_t vuAnalysisCycle = 0;

namespace {

// Strict retirement frees an FMAC entry at an age of 4, the first age above 3, which is also where
// a reader stops waiting.
constexpr uint32_t kFmacLatency = 3;
// A reader waits until one cycle after the FMAC latency, whatever the entry records.
constexpr uint32_t kFmacStallWindow = 4;

// Unsigned, so that the test holds across a wrap of the counter.
uint32_t elapsedSince(uint32_t startCycle)
{
    return vuAnalysisCycle - startCycle;
}

// At an age equal to the latency the two modes differ: an entry of latency 3 and age 3 is freed
// when not strict and kept when strict.
bool retires(uint32_t startCycle, uint32_t latency, bool strict)
{
    uint32_t elapsed = elapsedSince(startCycle);
    return strict ? elapsed > latency : elapsed >= latency;
}

// Only busy is cleared, so target and the other fields go stale; every search has to test busy
// before it trusts them.
template <typename Entry> void retireEntry(Entry& e, bool strict)
{
    if (e.busy && retires(e.startCycle, e.latency, strict))
        e.busy = 0;
}

} // namespace

void vuPipeRetireFmac(VuUnitState& vu, bool strict)
{
    for (VuFmacPipe& e : vu.fmac)
        retireEntry(e, strict);
}

void vuPipeRetireFdiv(VuUnitState& vu, bool strict)
{
    retireEntry(vu.fdiv, strict);
}

void vuPipeRetireEfu(VuUnitState& vu, bool strict)
{
    retireEntry(vu.efu, strict);
}

void vuPipeRetireIalu(VuUnitState& vu, bool strict)
{
    for (VuIaluPipe& e : vu.ialu)
        retireEntry(e, strict);
}

void vuPipeRetireAll(VuUnitState& vu, bool strict)
{
    vuPipeRetireFmac(vu, strict);
    vuPipeRetireFdiv(vu, strict);
    vuPipeRetireEfu(vu, strict);
    vuPipeRetireIalu(vu, strict);
}

// Stalls on the first busy entry that writes the register in an overlapping lane; a write of other
// lanes causes no wait. A result started at cycle 10 and read at 11 has age 1, so the stall is 3
// and the counter becomes 14.
void vuPipeStallFmacReg(VuUnitState& vu, int vfReg, int mask)
{
    for (VuFmacPipe& e : vu.fmac) {
        if (!e.busy || e.target != vfReg || (e.compMask & mask) == 0)
            continue;
        uint32_t elapsed = elapsedSince(e.startCycle);
        uint32_t stall = elapsed < kFmacStallWindow ? kFmacStallWindow - elapsed : 0;
        e.busy = 0;
        vuAnalysisCycle += stall;
        // The jump may have carried entries of other pipelines past their latency, so all four are
        // retired against the new cycle.
        vuPipeRetireAll(vu, true);
        return;
    }
}

// The window follows the latency of the entry: with latency 1, a result started at 20 and read at
// 21 stalls one cycle, to 22.
void vuPipeStallIaluReg(VuUnitState& vu, int viReg)
{
    for (VuIaluPipe& e : vu.ialu) {
        if (!e.busy || e.target != viReg)
            continue;
        uint32_t elapsed = elapsedSince(e.startCycle);
        uint32_t window = e.latency + 1;
        uint32_t stall = elapsed < window ? window - elapsed : 0;
        e.busy = 0;
        vuAnalysisCycle += stall;
        vuPipeRetireAll(vu, true);
        return;
    }
}

// A ninth result in flight has no entry: it is reported and dropped.
void vuPipeAddFmac(VuUnitState& vu, int reg, int xyzw)
{
    for (VuFmacPipe& e : vu.fmac) {
        if (e.busy == 1)
            continue;
        e.busy = 1;
        e.startCycle = vuAnalysisCycle;
        e.latency = kFmacLatency;
        e.compMask = xyzw;
        e.target = reg;
        return;
    }
    conPrintErr("*KOVRA*: error , out of fmacs", 0);
}

void vuPipeAddIalu(VuUnitState& vu, int viReg, uint32_t latency)
{
    for (VuIaluPipe& e : vu.ialu) {
        if (e.busy == 1)
            continue;
        e.busy = 1;
        e.startCycle = vuAnalysisCycle;
        e.latency = latency;
        e.target = viReg;
        return;
    }
    conPrintErr("*KOVRA*: error , out of ialus", 0);
}

// There is a single divider entry, so a new operation overwrites it; vuPipeStallFdivOp has to wait
// out the previous one first.
void vuPipeAddFdiv(VuUnitState& vu, uint32_t latency)
{
    vu.fdiv.busy = 1;
    vu.fdiv.startCycle = vuAnalysisCycle;
    vu.fdiv.latency = latency;
}

void vuPipeAddEfu(VuUnitState& vu, uint32_t latency)
{
    vu.efu.busy = 1;
    vu.efu.startCycle = vuAnalysisCycle;
    vu.efu.latency = latency;
}

// Assigned, not added: a unit still busy at this point always ends in the future.
void vuPipeWaitFdiv(VuUnitState& vu)
{
    if (!vu.fdiv.busy)
        return;
    vuAnalysisCycle = vu.fdiv.startCycle + vu.fdiv.latency + 1;
    vu.fdiv.busy = 0;
}

// The cycle is assigned here too, without the extra cycle of the divider. At an age equal to the
// latency the counter stays put; an older entry must already have been retired, or the counter
// would move back.
void vuPipeWaitEfu(VuUnitState& vu)
{
    if (!vu.efu.busy)
        return;
    vuAnalysisCycle = vu.efu.startCycle + vu.efu.latency;
    vu.efu.busy = 0;
}

void vuPipeStallFmacReads(VuUnitState& vu, const VuRegUsage& usage, bool noVi)
{
    // One register read through both operands is searched once with the union of the lanes, so
    // masks 8 and 1 become 9. Register 0 means no wait is needed.
    if (usage.vfRead0 != 0 && usage.vfRead0 == usage.vfRead1) {
        vuPipeStallFmacReg(vu, usage.vfRead0, usage.vfRead0Mask | usage.vfRead1Mask);
    } else {
        if (usage.vfRead0 != 0)
            vuPipeStallFmacReg(vu, usage.vfRead0, usage.vfRead0Mask);
        if (usage.vfRead1 != 0)
            vuPipeStallFmacReg(vu, usage.vfRead1, usage.vfRead1Mask);
    }
    if (!noVi && usage.viRead != 0)
        vuPipeStallIaluReads(vu, usage);
}

// Only the lowest and the highest VI source are tested; VI0 never is.
void vuPipeStallIaluReads(VuUnitState& vu, const VuRegUsage& usage)
{
    int first = 0;
    int second = 0;
    for (int i = 1; i < 16; ++i) {
        if ((usage.viRead & (1u << i)) == 0)
            continue;
        // Each later bit overwrites second, so a mask of 0x2A ends with 1 and 5, and a single
        // source leaves second at 0.
        if (first == 0)
            first = i;
        else
            second = i;
    }
    if (first != 0)
        vuPipeStallIaluReg(vu, first);
    if (second != 0)
        vuPipeStallIaluReg(vu, second);
}

uint32_t vuPipeStallFdivOp(VuUnitState& vu, const VuRegUsage& usage)
{
    vuPipeStallFmacReads(vu, usage, true);
    if (usage.viRead != 0)
        vuPipeStallIaluReads(vu, usage);
    // Taken after the operand stalls, so these stay out of the result. If they end at cycle 14 and
    // a divide of latency 7 began at 10, the wait runs to 18 and 4 is returned.
    const uint32_t before = vuAnalysisCycle;
    vuPipeWaitFdiv(vu);
    return vuAnalysisCycle - before;
}

uint32_t vuPipeStallEfuOp(VuUnitState& vu, const VuRegUsage& usage)
{
    vuPipeStallFmacReads(vu, usage, true);
    if (usage.viRead != 0)
        vuPipeStallIaluReads(vu, usage);
    const uint32_t before = vuAnalysisCycle;
    vuPipeWaitEfu(vu);
    return vuAnalysisCycle - before;
}

// Every FMAC op occupies an entry, also when it writes no VF register.
void vuPipeAddFmacWrite(VuUnitState& vu, const VuRegUsage& usage)
{
    if (usage.vfWrite != 0)
        vuPipeAddFmac(vu, usage.vfWrite, usage.vfWriteMask);
    else if ((usage.viWrite & kVuUseClip) != 0)
        vuPipeAddFmac(vu, -kVuRegClip, 0);
    else
        vuPipeAddFmac(vu, 0, 0);
}

// Records one register, the highest of VI1 to VI15 in the mask; bit 0 and the bits above 15 are
// ignored. With zero cycles nothing is recorded, so later readers do not wait.
void vuPipeAddIaluWrite(VuUnitState& vu, const VuRegUsage& usage)
{
    if (usage.viWrite == 0 || usage.cycles == 0)
        return;
    for (int i = 15; i > 0; --i) {
        if ((usage.viWrite & (1u << i)) != 0) {
            vuPipeAddIalu(vu, i, uint32_t(usage.cycles));
            return;
        }
    }
}

// An operation of this pipe that does not write Q starts nothing, though it has still waited for
// the unit in the stall step.
void vuPipeAddFdivWrite(VuUnitState& vu, const VuRegUsage& usage)
{
    if ((usage.viWrite & kVuUseQ) != 0)
        vuPipeAddFdiv(vu, uint32_t(usage.cycles));
}

void vuPipeAddEfuWrite(VuUnitState& vu, const VuRegUsage& usage)
{
    if ((usage.viWrite & kVuUseP) != 0)
        vuPipeAddEfu(vu, uint32_t(usage.cycles));
}

void vuPipeStallUpper(VuUnitState& vu, const VuRegUsage& usage)
{
    if (usage.pipe == kVuPipeFmac)
        vuPipeStallFmacReads(vu, usage, true);
}

uint32_t vuPipeStallLower(VuUnitState& vu, const VuRegUsage& usage)
{
    switch (usage.pipe) {
    case kVuPipeFmac:
        // Unlike the upper half, a lower FMAC operation also waits for the VI registers it reads.
        vuPipeStallFmacReads(vu, usage, false);
        break;
    case kVuPipeFdiv:
        return vuPipeStallFdivOp(vu, usage);
    case kVuPipeEfu:
        return vuPipeStallEfuOp(vu, usage);
    case kVuPipeIalu:
    case kVuPipeBranch:
        vuPipeStallIaluReads(vu, usage);
        break;
    default:
        break;
    }
    return 0;
}

void vuPipeAddUpper(VuUnitState& vu, const VuRegUsage& usage)
{
    if (usage.pipe == kVuPipeFmac)
        vuPipeAddFmacWrite(vu, usage);
}

void vuPipeAddLower(VuUnitState& vu, const VuRegUsage& usage)
{
    switch (usage.pipe) {
    case kVuPipeFmac:
        vuPipeAddFmacWrite(vu, usage);
        break;
    case kVuPipeFdiv:
        vuPipeAddFdivWrite(vu, usage);
        break;
    case kVuPipeEfu:
        vuPipeAddEfuWrite(vu, usage);
        break;
    case kVuPipeIalu:
        vuPipeAddIaluWrite(vu, usage);
        break;
    // Branches end here: they wait for their VI sources but leave no result in flight.
    default:
        break;
    }
}
