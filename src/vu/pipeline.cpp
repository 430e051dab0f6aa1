/*
 * Models when results become visible, counted in the unit's own cycles. Before a pair runs, the
 * stall tests move the cycle forward past results it has to wait for. After it has run, the add
 * functions record what it produced, and vuTestPipes publishes whatever is due into the VI
 * registers. The add functions copy the unit's current flags, Q or P, so they must come after
 * execution. VF values are not held back: for them the pipes only account for time.
 */
#include "vu/pipeline.h"

#include "foundation/trace.h"

namespace {

inline bool traceOn() { return (DevLogFlags & traceMask(kTraceVuMicro)) != 0; }

// Unsigned, so that the test holds across a wrap of the cycle counter.
inline bool due(const VuUnitState& u, uint32_t startCycle, uint32_t latency)
{
    // Issued at 0xfffffffe and tested at 2, the difference is 4, so a latency of 4 has run.
    return u.cycle - startCycle >= latency;
}

// All three flag registers are replaced by the values from issue, even if the instruction changed
// only one of them.
void retireFmac(VuUnitState& u, VuFmacPipe& e)
{
    e.busy = 0;
    u.vi[kVuRegMac].u = e.macFlag;
    u.vi[kVuRegStatus].u = e.statusFlag;
    u.vi[kVuRegClip].u = e.clipFlag;
}

void retireFdiv(VuUnitState& u)
{
    u.fdiv.busy = 0;
    u.vi[kVuRegQ].u = u.fdiv.result.u;
    u.vi[kVuRegStatus].u = u.fdiv.statusFlag;
}

void retireEfu(VuUnitState& u)
{
    u.efu.busy = 0;
    u.vi[kVuRegP].u = u.efu.result.u;
}

void testFmacStalls(VuUnitState& u, const VuRegUsage& r)
{
    // Register 0 means no read. A stall on the first operand also flushes the pipes, so the second
    // does not wait again for an entry that has come due meanwhile.
    if (r.vfRead0 != 0)
        vuFmacTestStall(u, r.vfRead0, r.vfRead0Mask);
    if (r.vfRead1 != 0)
        vuFmacTestStall(u, r.vfRead1, r.vfRead1Mask);
}

// Every FMAC-pipe instruction adds an entry; one with mask 0 never stalls, it only carries flags.
void addFmacStalls(VuUnitState& u, const VuRegUsage& r)
{
    if (r.vfWrite != 0)
        vuFmacAdd(u, r.vfWrite, r.vfWriteMask);
    else if ((r.viWrite & kVuUseClip) != 0)
        vuFmacAdd(u, -kVuRegClip, 0);
    else
        vuFmacAdd(u, 0, 0);
}

bool anyBusy(const VuUnitState& u)
{
    for (const VuFmacPipe& e : u.fmac) {
        if (e.busy)
            return true;
    }
    return u.fdiv.busy || u.efu.busy;
}

} // namespace

void vuTestUpperStalls(VuUnitState& unit, const VuRegUsage& record)
{
    if (record.pipe == kVuPipeFmac)
        testFmacStalls(unit, record);
}

void vuTestLowerStalls(VuUnitState& unit, const VuRegUsage& record)
{
    // The divider and the EFU hold one operation each, so a new one must first wait out the old
    // one, or its add would overwrite a result not yet published.
    switch (record.pipe) {
    case kVuPipeFmac:
        testFmacStalls(unit, record);
        break;
    case kVuPipeFdiv:
        vuFdivTestStall(unit);
        break;
    case kVuPipeEfu:
        vuEfuTestStall(unit);
        break;
    default:
        break;
    }
}

void vuAddUpperStalls(VuUnitState& unit, const VuRegUsage& record)
{
    if (record.pipe == kVuPipeFmac)
        addFmacStalls(unit, record);
}

// WAITQ and WAITP write neither Q nor P: they only wait.
void vuAddLowerStalls(VuUnitState& unit, const VuRegUsage& record)
{
    switch (record.pipe) {
    case kVuPipeFmac:
        addFmacStalls(unit, record);
        break;
    case kVuPipeFdiv:
        if ((record.viWrite & kVuUseQ) != 0)
            vuFdivAdd(unit, record.cycles);
        break;
    case kVuPipeEfu:
        if ((record.viWrite & kVuUseP) != 0)
            vuEfuAdd(unit, record.cycles);
        break;
    default:
        break;
    }
}

void vuFmacTestStall(VuUnitState& unit, int reg, int mask)
{
    for (int i = 0; i < 8; ++i) {
        VuFmacPipe& e = unit.fmac[i];
        // Only shared components stall: a pending mask of 0xc does not hold up a read with mask
        // 0x3.
        if (!e.busy || e.target != reg || (e.compMask & mask) == 0)
            continue;
        // The entry retires at the end of the step in which it is due: one cycle more than
        // the latency still to run.
        uint32_t stall = e.latency - (unit.cycle - e.startCycle) + 1;
        // With latency 4, issue at 10 and a test at 11, the stall is 4 - 1 + 1 = 4, which moves
        // the cycle to 15. This entry is retired first, and the flush below then handles others
        // that came due during the wait.
        retireFmac(unit, e);
        if (traceOn())
            traceVuMicro("FMAC[%d] stall %d", i, int(stall));
        unit.cycle += stall;
        vuTestPipes(unit);
        return;
    }
}

void vuFmacAdd(VuUnitState& unit, int reg, int mask)
{
    for (int i = 0; i < 8; ++i) {
        VuFmacPipe& e = unit.fmac[i];
        if (e.busy)
            continue;
        if (traceOn())
            traceVuMicro("adding FMAC pipe[%d]; xyzw=%x", i, unsigned(mask));
        e.busy = 1;
        e.target = reg;
        e.compMask = mask;
        e.startCycle = unit.cycle;
        e.latency = kVuFmacLatency;
        e.macFlag = unit.macFlag;
        e.statusFlag = unit.statusFlag;
        e.clipFlag = unit.clipFlag;
        return;
    }
}

void vuFdivAdd(VuUnitState& unit, int cycles)
{
    if (traceOn())
        traceVuMicro("adding FDIV pipe");
    // unit.q already holds the new quotient, while the VI copy of Q keeps the old one until the
    // divider retires.
    unit.fdiv.result.u = unit.q.u;
    unit.fdiv.startCycle = unit.cycle;
    unit.fdiv.busy = 1;
    unit.fdiv.latency = uint32_t(cycles);
    unit.fdiv.statusFlag = unit.statusFlag;
}

void vuEfuAdd(VuUnitState& unit, int cycles)
{
    unit.efu.result.u = unit.p.u;
    unit.efu.busy = 1;
    unit.efu.startCycle = unit.cycle;
    unit.efu.latency = uint32_t(cycles);
}

// Unlike an FMAC stall, the divider's wait ends exactly when its latency has run.
void vuFdivTestStall(VuUnitState& unit)
{
    if (!unit.fdiv.busy)
        return;
    // Issued at 100 with latency 7 and tested at 103, this gives 107 - 103 = 4.
    uint32_t stall = unit.fdiv.startCycle + unit.fdiv.latency - unit.cycle;
    if (traceOn())
        traceVuMicro("waiting FDIV pipe %d", int(stall));
    unit.cycle += stall;
    retireFdiv(unit);
}

void vuEfuTestStall(VuUnitState& unit)
{
    if (!unit.efu.busy)
        return;
    unit.cycle = unit.efu.startCycle + unit.efu.latency;
    retireEfu(unit);
}

void vuTestPipes(VuUnitState& unit)
{
    // The divider follows the FMAC entries, so when both are due, Status ends up with the
    // divider's copy.
    vuFmacFlush(unit);
    vuFdivFlush(unit);
    vuEfuFlush(unit);
}

// In slot order, so that of entries retiring together the highest slot's flags stay.
void vuFmacFlush(VuUnitState& unit)
{
    for (int i = 0; i < 8; ++i) {
        VuFmacPipe& e = unit.fmac[i];
        if (!e.busy || !due(unit, e.startCycle, e.latency))
            continue;
        if (traceOn())
            traceVuMicro("flushing FMAC pipe[%d] (macflag=%x)", i, unsigned(e.macFlag));
        retireFmac(unit, e);
    }
}

void vuFdivFlush(VuUnitState& unit)
{
    if (!unit.fdiv.busy || !due(unit, unit.fdiv.startCycle, unit.fdiv.latency))
        return;
    if (traceOn())
        traceVuMicro("flushing FDIV pipe");
    retireFdiv(unit);
}

void vuEfuFlush(VuUnitState& unit)
{
    if (unit.efu.busy && due(unit, unit.efu.startCycle, unit.efu.latency))
        retireEfu(unit);
}

void vuFlushAllPipes(VuUnitState& unit)
{
    bool pending;
    do {
        // Sampled before the test, so one more pass follows the one that retires the last entry.
        // Entered at 48 with a result due at 50, the loop leaves the cycle at 52; with nothing
        // pending it still adds one.
        pending = anyBusy(unit);
        vuTestPipes(unit);
        unit.cycle += 1;
    } while (pending);
}
