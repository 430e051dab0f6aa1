// The interpreter's pipeline model. Instructions execute at once; this makes their flags,
// Q and P visible only after a latency and stalls a reader whose operand is still in
// flight, by advancing the unit's cycle counter.
//
// One step: test upper stalls, test lower stalls, execute the pair, add upper, add lower
// (not for an I-bit pair), test pipes; the caller then adds 1 to cycle.
#pragma once

#include "foundation/trace.h"
#include "vu/regusage.h"
#include "vu/vumicro.h"

inline constexpr uint32_t kVuFmacLatency = 3;

inline void vuTestUpperStalls(VuUnitState& unit, const VuRegUsage& record);
inline void vuTestLowerStalls(VuUnitState& unit, const VuRegUsage& record);
inline void vuAddUpperStalls(VuUnitState& unit, const VuRegUsage& record);
inline void vuAddLowerStalls(VuUnitState& unit, const VuRegUsage& record);
// Retires the due entries.
inline void vuTestPipes(VuUnitState& unit);
// Advances cycle until nothing is pending, always by at least one.
inline void vuFlushAllPipes(VuUnitState& unit);

// Building blocks. reg is a VF number, 0 for none or -18 for a clip-flag-only entry.
inline void vuFmacTestStall(VuUnitState& unit, int reg, int mask);
inline void vuFmacAdd(VuUnitState& unit, int reg, int mask);
inline void vuFdivAdd(VuUnitState& unit, int cycles);
inline void vuEfuAdd(VuUnitState& unit, int cycles);
inline void vuFdivTestStall(VuUnitState& unit);
inline void vuEfuTestStall(VuUnitState& unit);
inline void vuFmacFlush(VuUnitState& unit);
inline void vuFdivFlush(VuUnitState& unit);
inline void vuEfuFlush(VuUnitState& unit);

// The definitions, inline: the stepper runs them for every pair.


inline bool vuPipeTraceOn() { return (DevLogFlags & traceMask(kTraceVuMicro)) != 0; }

// Unsigned, so that the test holds across a wrap of the cycle counter.
inline bool vuPipeDue(const VuUnitState& u, uint32_t startCycle, uint32_t latency)
{
    return u.cycle - startCycle >= latency;
}

inline void vuPipeRetireFmac(VuUnitState& u, VuFmacPipe& e)
{
    e.busy = 0;
    u.vi[kVuRegMac].u = e.macFlag;
    u.vi[kVuRegStatus].u = e.statusFlag;
    u.vi[kVuRegClip].u = e.clipFlag;
}

inline void vuPipeRetireFdiv(VuUnitState& u)
{
    u.fdiv.busy = 0;
    u.vi[kVuRegQ].u = u.fdiv.result.u;
    u.vi[kVuRegStatus].u = u.fdiv.statusFlag;
}

inline void vuPipeRetireEfu(VuUnitState& u)
{
    u.efu.busy = 0;
    u.vi[kVuRegP].u = u.efu.result.u;
}

// One pass tells whether either operand is still in flight; most reads wait for nothing.
inline bool vuPipeFmacPending(const VuUnitState& u, const VuRegUsage& r)
{
    const int mask0 = r.vfRead0 != 0 ? r.vfRead0Mask : 0;
    const int mask1 = r.vfRead1 != 0 ? r.vfRead1Mask : 0;
    for (const VuFmacPipe& e : u.fmac) {
        if (e.busy && ((e.target == r.vfRead0 && (e.compMask & mask0) != 0) ||
                       (e.target == r.vfRead1 && (e.compMask & mask1) != 0)))
            return true;
    }
    return false;
}

inline void vuPipeTestFmacStalls(VuUnitState& u, const VuRegUsage& r)
{
    if ((r.vfRead0 | r.vfRead1) == 0 || !vuPipeFmacPending(u, r))
        return;
    if (r.vfRead0 != 0)
        vuFmacTestStall(u, r.vfRead0, r.vfRead0Mask);
    if (r.vfRead1 != 0)
        vuFmacTestStall(u, r.vfRead1, r.vfRead1Mask);
}

// Every FMAC-pipe instruction adds an entry; one with mask 0 never stalls, it only carries flags.
__attribute__((always_inline)) inline void vuPipeAddFmacStalls(VuUnitState& u, const VuRegUsage& r)
{
    if (r.vfWrite != 0)
        vuFmacAdd(u, r.vfWrite, r.vfWriteMask);
    else if ((r.viWrite & kVuUseClip) != 0)
        vuFmacAdd(u, -kVuRegClip, 0);
    else
        vuFmacAdd(u, 0, 0);
}

inline bool vuPipeAnyBusy(const VuUnitState& u)
{
    for (const VuFmacPipe& e : u.fmac) {
        if (e.busy)
            return true;
    }
    return u.fdiv.busy || u.efu.busy;
}


__attribute__((always_inline)) inline void vuTestUpperStalls(VuUnitState& unit, const VuRegUsage& record)
{
    if (record.pipe == kVuPipeFmac)
        vuPipeTestFmacStalls(unit, record);
}

__attribute__((always_inline)) inline void vuTestLowerStalls(VuUnitState& unit, const VuRegUsage& record)
{
    switch (record.pipe) {
    case kVuPipeFmac:
        vuPipeTestFmacStalls(unit, record);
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

__attribute__((always_inline)) inline void vuAddUpperStalls(VuUnitState& unit, const VuRegUsage& record)
{
    if (record.pipe == kVuPipeFmac)
        vuPipeAddFmacStalls(unit, record);
}

// WAITQ and WAITP write neither Q nor P: they only wait.
__attribute__((always_inline)) inline void vuAddLowerStalls(VuUnitState& unit, const VuRegUsage& record)
{
    switch (record.pipe) {
    case kVuPipeFmac:
        vuPipeAddFmacStalls(unit, record);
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

inline void vuFmacTestStall(VuUnitState& unit, int reg, int mask)
{
    for (int i = 0; i < 8; ++i) {
        VuFmacPipe& e = unit.fmac[i];
        if (!e.busy || e.target != reg || (e.compMask & mask) == 0)
            continue;
        // The entry retires at the end of the step in which it is due: one cycle more than
        // the latency still to run.
        uint32_t stall = e.latency - (unit.cycle - e.startCycle) + 1;
        vuPipeRetireFmac(unit, e);
        if (vuPipeTraceOn())
            traceVuMicro("FMAC[%d] stall %d", i, int(stall));
        unit.cycle += stall;
        vuTestPipes(unit);
        return;
    }
}

__attribute__((always_inline)) inline void vuFmacAdd(VuUnitState& unit, int reg, int mask)
{
    for (int i = 0; i < 8; ++i) {
        VuFmacPipe& e = unit.fmac[i];
        if (e.busy)
            continue;
        if (vuPipeTraceOn())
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

inline void vuFdivAdd(VuUnitState& unit, int cycles)
{
    if (vuPipeTraceOn())
        traceVuMicro("adding FDIV pipe");
    unit.fdiv.result.u = unit.q.u;
    unit.fdiv.startCycle = unit.cycle;
    unit.fdiv.busy = 1;
    unit.fdiv.latency = uint32_t(cycles);
    unit.fdiv.statusFlag = unit.statusFlag;
}

inline void vuEfuAdd(VuUnitState& unit, int cycles)
{
    unit.efu.result.u = unit.p.u;
    unit.efu.busy = 1;
    unit.efu.startCycle = unit.cycle;
    unit.efu.latency = uint32_t(cycles);
}

// Unlike an FMAC stall, the divider's wait ends exactly when its latency has run.
inline void vuFdivTestStall(VuUnitState& unit)
{
    if (!unit.fdiv.busy)
        return;
    uint32_t stall = unit.fdiv.startCycle + unit.fdiv.latency - unit.cycle;
    if (vuPipeTraceOn())
        traceVuMicro("waiting FDIV pipe %d", int(stall));
    unit.cycle += stall;
    vuPipeRetireFdiv(unit);
}

inline void vuEfuTestStall(VuUnitState& unit)
{
    if (!unit.efu.busy)
        return;
    unit.cycle = unit.efu.startCycle + unit.efu.latency;
    vuPipeRetireEfu(unit);
}

__attribute__((always_inline)) inline void vuTestPipes(VuUnitState& unit)
{
    vuFmacFlush(unit);
    vuFdivFlush(unit);
    vuEfuFlush(unit);
}

// In slot order, so that of entries retiring together the highest slot's flags stay.
__attribute__((always_inline)) inline void vuFmacFlush(VuUnitState& unit)
{
    for (int i = 0; i < 8; ++i) {
        VuFmacPipe& e = unit.fmac[i];
        if (!e.busy || !vuPipeDue(unit, e.startCycle, e.latency))
            continue;
        if (vuPipeTraceOn())
            traceVuMicro("flushing FMAC pipe[%d] (macflag=%x)", i, unsigned(e.macFlag));
        vuPipeRetireFmac(unit, e);
    }
}

inline void vuFdivFlush(VuUnitState& unit)
{
    if (!unit.fdiv.busy || !vuPipeDue(unit, unit.fdiv.startCycle, unit.fdiv.latency))
        return;
    if (vuPipeTraceOn())
        traceVuMicro("flushing FDIV pipe");
    vuPipeRetireFdiv(unit);
}

inline void vuEfuFlush(VuUnitState& unit)
{
    if (unit.efu.busy && vuPipeDue(unit, unit.efu.startCycle, unit.efu.latency))
        vuPipeRetireEfu(unit);
}

inline void vuFlushAllPipes(VuUnitState& unit)
{
    bool pending;
    do {
        pending = vuPipeAnyBusy(unit);
        vuTestPipes(unit);
        unit.cycle += 1;
    } while (pending);
}
