/*
 * Emulates the IOP's six root counters and paces the SPU2 and USB plugin calls without stepping on
 * each cycle. A record holds the count at startCycle, and reads add the cycles elapsed since then
 * divided by the rate. iopCountersUpdate folds those cycles into the counts, tests targets and
 * overflows, then works out the delta to the next event, which iopCounterNextEvent also pulls
 * nearer after a register write. Counters clocked by hblank are counted and tested in the hblank
 * calls instead. Gate events freeze or restart a counter through the stopped bit in its mode.
 */
#include "iop/counters.h"

#include <cinttypes>
#include <cstring>

#include "foundation/console.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "iop/cdvd.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/registers.h"
#include "plugin_host/plugins.h"

IopCounter iopCounters[8];
uint32_t iopCounterNextStart;
int32_t iopCounterNextDelta;
uint8_t iopHblankGate;
uint8_t iopVblankGates;

namespace {

constexpr uint32_t kIrqMasks[6] = {0x10, 0x20, 0x40, 0x4000, 0x8000, 0x10000};
constexpr uint32_t kSpu2AsyncPeriod = 9216;
constexpr uint32_t kUsbAsyncPeriod = 0x9000;

inline uint32_t now() { return iopCpuState.cycle; }
inline bool counterTrace() { return (DevLogFlags & traceMask(kTraceIopCounters)) != 0; }
inline bool wide(int n) { return n >= 3; }
inline uint64_t limitOf(int n) { return wide(n) ? 0xffffffffull : 0xffffull; }

inline bool countsCycles(const IopCounter& c)
{
    return (c.mode & kIopCounterStopped) == 0 && c.rate != kIopCounterNoCycles;
}

// The unsigned difference stays right when the cycle counter wraps past zero. Needs a nonzero
// rate.
inline uint64_t countsSinceStart(const IopCounter& c) { return uint32_t(now() - c.startCycle) / c.rate; }

// IREG lives in the register image; a machine without IOP memory (the EE's own test
// machine runs the video timing alone) has no IOP to interrupt.
void raiseIreg(uint32_t bits)
{
    if (iopHwRegs != nullptr) {
        iopHwSetWord(kIopIreg, iopHwWord(kIopIreg) | bits);
        iopTestAtNextBranch();
    }
}

// Cycles per count as a mode word selects them; a write of the mode and the init set the
// same values.
uint32_t rateOfMode(int n, uint32_t mode)
{
    switch (n) {
    case 0: return (mode & kIopCounterClock) != 0 ? 2 : 1;
    case 1:
    case 3: return (mode & kIopCounterClock) != 0 ? kIopCounterNoCycles : 1;
    case 2: return (mode & kIopCounterDiv8) != 0 ? 8 : 1;
    default: {
        // Bits 13-14 pick the divider of counters 4 and 5: mode 0x4000 gives index 2, so one count
        // per 16 cycles.
        constexpr uint32_t kDividers[4] = {1, 8, 16, 256};
        return kDividers[(mode >> 13) & 3];
    }
    }
}

// A spent target has bit 36 set, which puts it above the counts reached here, so the first
// comparison also filters out targets that have already fired.
void targetTest(int n)
{
    IopCounter& c = iopCounters[n];
    if (c.count < c.target)
        return;
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] target 0x%" PRIx64 " >= 0x%" PRIx64 " (mode: %x)", n, c.count, c.target,
                         c.mode);
    if (c.mode & kIopCounterIrqOnTarget) {
        if (c.mode & kIopCounterToggle)
            c.mode &= ~kIopCounterNoIrqFlag;
        c.mode |= kIopCounterTargetFlag;
        raiseIreg(c.irqMask);
    }
    if (c.mode & kIopCounterResetOnTarget) {
        // Subtracting instead of clearing keeps the counts that ran past the target: count 105
        // with target 100 goes on from 5.
        c.count -= c.target;
        if ((c.mode & kIopCounterRepeat) == 0) {
            conPrintLine("Counter %x repeat intr not set on zero ret, ignoring target", 0, n);
            c.target |= kIopCounterSpent;
        }
    } else {
        // The counter runs on past the target, so without this mark the next update would fire it
        // again. The wrap in overflowTest clears the mark.
        c.target |= kIopCounterSpent;
    }
}

void overflowTest(int n)
{
    IopCounter& c = iopCounters[n];
    const uint64_t limit = limitOf(n);
    if (c.count <= limit)
        return;
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] overflow 0x%" PRIx64 " >= 0x%" PRIx64 " (mode: %x)", n, c.count, limit,
                         c.mode);
    if (c.mode & kIopCounterIrqOnOverflow) {
        raiseIreg(c.irqMask);
        c.mode |= kIopCounterOverflowFlag;
        if (c.mode & kIopCounterToggle)
            c.mode &= ~kIopCounterNoIrqFlag;
    }
    c.count &= limit;
    // Bit 36 lies outside both limits, so this also re-arms a spent target for the next pass.
    c.target &= limit;
}

void advance(int n)
{
    IopCounter& c = iopCounters[n];
    const int32_t elapsed = int32_t(now() - c.startCycle);
    if (elapsed <= 0)
        return;
    c.count += uint32_t(elapsed) / c.rate;
    // The cycles short of a whole count are carried over. With rate 8 and 21 cycles elapsed, 2
    // counts are added and startCycle lies 5 cycles back.
    c.startCycle = c.rate == 1 ? now() : now() - uint32_t(elapsed) % c.rate;
}

// One of the two events of a counter: offset counts from now, measured from the start of
// the counter event.
void considerEvent(const IopCounter& c, uint64_t counts)
{
    // Turns counts from startCycle into cycles from iopCounterNextStart. At rate 8, 10 counts with
    // startCycle 5 cycles back and the counter event 20 cycles back give 80 - 5 + 20 = 95.
    const uint64_t d = counts * c.rate - uint32_t(now() - c.startCycle) + uint32_t(now() - iopCounterNextStart);
    if (d < uint64_t(int64_t(iopCounterNextDelta))) {
        iopCounterNextDelta = int32_t(d);
        iopNextEventFrom(iopCounterNextStart, iopCounterNextDelta);
    }
}

// Plugin timer record 6 or 7: the delta until its next call.
int32_t asyncTimer(IopCounter& c, SPU2asyncFn async)
{
    // Before the period is up this just reports the remainder: 1000 of 9216 cycles gone gives
    // 8216. Once due, the plugin receives the full elapsed time, so a late call still accounts for
    // its extra cycles.
    const int32_t elapsed = int32_t(now() - c.startCycle);
    if (elapsed < c.asyncPeriod)
        return c.asyncPeriod - elapsed;
    const int32_t before = c.asyncPeriod;
    async(uint32_t(elapsed));
    c.startCycle = now();
    c.asyncPeriod = int32_t(c.rate);
    return before;
}

void freeze(int n)
{
    IopCounter& c = iopCounters[n];
    // The count must be taken before the stopped bit is set, because afterwards iopCounterCurrent
    // leaves out the cycles since startCycle.
    c.count = wide(n) ? readCount32(n) : readCount16(n);
    c.mode |= kIopCounterStopped;
}

void restart(int n)
{
    IopCounter& c = iopCounters[n];
    c.count = 0;
    // Moving startCycle keeps the cycles spent stopped out of the new count. The stopped bit must
    // be clear before iopCounterNextEvent, which ignores stopped counters.
    c.startCycle = now();
    c.mode &= ~kIopCounterStopped;
    iopCounterNextEvent(n);
}

void iopCounterGateStart(int n)
{
    const uint32_t mode = iopCounters[n].mode;
    if ((mode & kIopCounterGate) == 0)
        return;
    // Bits 1-2 hold the gate mode. Mode 0 stops counting here until the gate ends, mode 2 counts
    // from zero while the gate lasts, and modes 1 and 3 act at the gate end.
    switch ((mode >> 1) & 3) {
    case 0: freeze(n); break;
    case 2: restart(n); break;
    default: break;
    }
}

void iopCounterGateEnd(int n)
{
    const uint32_t mode = iopCounters[n].mode;
    if ((mode & kIopCounterGate) == 0)
        return;
    switch ((mode >> 1) & 3) {
    case 2: freeze(n); break;
    // Mode 3 waits for one gate end and then runs freely: later gate ends find the stopped bit
    // clear and merely reschedule.
    case 3:
        if (mode & kIopCounterStopped)
            restart(n);
        else
            iopCounterNextEvent(n);
        break;
    default: restart(n); break;
    }
}

// An hblank-clocked counter (1 or 3) counts one line unless its gate holds it.
void countHblank(int n)
{
    IopCounter& c = iopCounters[n];
    // Counts with the hblank clock on and the gate off, or with both on and the counter not
    // stopped: mode 0x100 counts, 0x101 counts, 0x10000101 does not.
    if ((c.mode & 0x101) != 0x100 && (c.mode & 0x10000101) != 0x101)
        return;
    c.count += 1;
    // iopCountersUpdate passes over counters with the hblank clock, so the tests have to run here.
    targetTest(n);
    overflowTest(n);
}

// What every mode write ends with: the count restarts from now and the target is armed.
void restartAfterMode(int n, uint64_t targetMask)
{
    IopCounter& c = iopCounters[n];
    c.count = 0;
    c.startCycle = now();
    c.target &= targetMask;
    iopCounterNextEvent(n);
}

void setGateBit(uint8_t& gates, uint8_t bit, bool on) { gates = on ? uint8_t(gates | bit) : uint8_t(gates & ~bit); }

// Rebuilds the gate bytes from the modes, since a savestate does not contain them.
void iopCountersRecomputeGates()
{
    setGateBit(iopHblankGate, 1, (iopCounters[0].mode & kIopCounterGate) != 0);
    setGateBit(iopVblankGates, 2, (iopCounters[1].mode & kIopCounterGate) != 0);
    setGateBit(iopVblankGates, 8, (iopCounters[3].mode & kIopCounterGate) != 0);
}

void writeCount(int n, uint64_t value, uint64_t targetMask)
{
    IopCounter& c = iopCounters[n];
    // Keeps the prescaler's phase: at rate 8 and 21 cycles elapsed, startCycle moves to 5 cycles
    // back, so the next count comes in 3.
    if (c.rate != kIopCounterNoCycles)
        c.startCycle = now() - (now() - c.startCycle) % c.rate;
    c.count = value;
    c.target &= targetMask;
    iopCounterNextEvent(n);
}

void writeTarget(int n, uint64_t value)
{
    IopCounter& c = iopCounters[n];
    c.target = value;
    // A target at or below the present count waits for the wrap. At count 500 a target of 300 is
    // marked spent, overflowTest clears the mark, and it fires at 300 in the next pass.
    if (c.target <= iopCounterCurrent(n))
        c.target |= kIopCounterSpent;
    iopCounterNextEvent(n);
}

} // namespace

uint64_t iopCounterCurrent(int n)
{
    const IopCounter& c = iopCounters[n];
    return countsCycles(c) ? c.count + countsSinceStart(c) : c.count;
}

uint16_t readCount16(int n)
{
    const IopCounter& c = iopCounters[n];
    if (counterTrace()) {
        traceIopCounters("IOP Counter[%d] readCount16 = %lx", n, (unsigned long)(c.count & 0xffff));
        if (countsCycles(c))
            traceIopCounters("              (delta = %lx)", (unsigned long)countsSinceStart(c));
    }
    // Between updates the sum can exceed 16 bits; the cast wraps it as overflowTest would, so
    // 0x10003 reads as 3.
    return uint16_t(iopCounterCurrent(n));
}

uint32_t readCount32(int n)
{
    const IopCounter& c = iopCounters[n];
    if (counterTrace()) {
        traceIopCounters("IOP Counter[%d] readCount32 = %lx", n, (unsigned long)uint32_t(c.count));
        if (countsCycles(c))
            traceIopCounters("               (delta = %lx)", (unsigned long)countsSinceStart(c));
    }
    return uint32_t(iopCounterCurrent(n));
}

void writeCount16(int n, uint32_t value)
{
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] writeCount16 = %x", n, value);
    writeCount(n, value & 0xffff, 0xffff);
}

void writeCount32(int n, uint32_t value)
{
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] writeCount32 = %x", n, value);
    writeCount(n, value, 0xffffffff);
}

void writeTarget16(int n, uint32_t value)
{
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] writeTarget16 = %lx", n, (unsigned long)value);
    writeTarget(n, value & 0xffff);
}

void writeTarget32(int n, uint32_t value)
{
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] writeTarget32 = %lx", n, (unsigned long)value);
    writeTarget(n, value);
}

void writeMode16(int n, uint32_t value)
{
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] writeMode = 0x%04X", n, value);
    IopCounter& c = iopCounters[n];
    c.mode = value | kIopCounterNoIrqFlag;
    c.rate = rateOfMode(n, c.mode);
    if (n == 2) {
        // Counter 2 gets no gate events, so the stop set for gate modes 0 and 3 lasts until the
        // next mode write.
        if ((c.mode & 7) == 7 || (c.mode & 7) == 1)
            c.mode |= kIopCounterStopped;
    } else {
        const bool gate = (c.mode & kIopCounterGate) != 0;
        if (gate) {
            c.mode |= kIopCounterStopped;
            if (counterTrace())
                traceIopCounters("IOP Counter[%d] Gate Check set, value = 0x%04X", n, value);
        }
        if (n == 0)
            setGateBit(iopHblankGate, 1, gate);
        else
            setGateBit(iopVblankGates, 2, gate);
    }
    restartAfterMode(n, 0xffff);
}

void writeMode32(int n, uint32_t value)
{
    if (counterTrace())
        traceIopCounters("IOP Counter[%d] writeMode = 0x%04x", n, value);
    IopCounter& c = iopCounters[n];
    c.mode = value | kIopCounterNoIrqFlag;
    c.rate = rateOfMode(n, c.mode);
    if (n == 3) {
        const bool gate = (c.mode & kIopCounterGate) != 0;
        if (gate) {
            if (counterTrace())
                traceIopCounters("IOP Counter[3] Gate Check set, value = %x", value);
            c.mode |= kIopCounterStopped;
        }
        setGateBit(iopVblankGates, 8, gate);
    } else if ((c.mode & 7) == 7 || (c.mode & 7) == 1) {
        conPrintLine("Gate set on IOP Counter %d, disabling", 0, n);
        c.mode |= kIopCounterStopped;
    }
    restartAfterMode(n, 0xffffffff);
}

void iopCounterNextEvent(int n)
{
    const IopCounter& c = iopCounters[n];
    if (!countsCycles(c))
        return;
    const uint64_t limit = limitOf(n) + 1;
    // A count already past its target or limit is overdue, so the event is set 4 cycles after the
    // start of the last update.
    if (c.count > limit || c.count > c.target) {
        iopCounterNextDelta = 4;
        iopNextEventFrom(iopCounterNextStart, 4);
        return;
    }
    considerEvent(c, limit - c.count);
    if ((c.target & kIopCounterSpent) == 0)
        considerEvent(c, c.target - c.count);
}

void iopCountersUpdate()
{
    iopNextEventCycle = now() + 32;
    iopCounterNextDelta = 0x7fffffff;
    // considerEvent measures from this cycle and lowers the delta from the maximum set above, so
    // both must be in place before the counters are scheduled.
    iopCounterNextStart = now();

    for (int n = 0; n < 6; ++n)
        if (countsCycles(iopCounters[n]))
            advance(n);
    for (int n = 0; n < 6; ++n)
        if (countsCycles(iopCounters[n])) {
            // The target goes first, while the count is still unwrapped: with target 0xfff0 and
            // count 0x10005, wrapping first would leave 5 and miss the target.
            targetTest(n);
            overflowTest(n);
        }

    if (SPU2async != nullptr)
        iopCounterNextDelta = asyncTimer(iopCounters[6], SPU2async);
    if (USBasync != nullptr) {
        const int32_t delta = asyncTimer(iopCounters[7], USBasync);
        if (delta < iopCounterNextDelta)
            iopCounterNextDelta = delta;
    }

    for (int n = 0; n < 6; ++n)
        iopCounterNextEvent(n);
}

void iopCounterHblankStart(uint32_t)
{
    countHblank(1);
    countHblank(3);
    iopCounterGateStart(0);
}

void iopCounterHblankEnd(uint32_t) { iopCounterGateEnd(0); }

void iopCounterVblankStart()
{
    cdvdRtcTick();
    raiseIreg(0x1);
    if (iopVblankGates & 2)
        iopCounterGateStart(1);
    if (iopVblankGates & 8)
        iopCounterGateStart(3);
}

void iopCounterVblankEnd()
{
    raiseIreg(0x800);
    if (iopVblankGates & 2)
        iopCounterGateEnd(1);
    if (iopVblankGates & 8)
        iopCounterGateEnd(3);
}

void iopCountersInit()
{
    std::memset(iopCounters, 0, sizeof iopCounters);
    for (int n = 0; n < 6; ++n) {
        iopCounters[n].mode = kIopCounterNoIrqFlag;
        iopCounters[n].rate = 1;
        // With the target spent, a fresh counter has just its overflow to wait for until a
        // register write arms the target.
        iopCounters[n].target = kIopCounterSpent;
        iopCounters[n].irqMask = kIrqMasks[n];
    }
    if (SPU2async != nullptr) {
        iopCounters[6].rate = kSpu2AsyncPeriod;
        iopCounters[6].asyncPeriod = int32_t(kSpu2AsyncPeriod);
        iopCounters[6].mode = 8;
    }
    if (USBasync != nullptr) {
        iopCounters[7].rate = kUsbAsyncPeriod;
        iopCounters[7].asyncPeriod = int32_t(kUsbAsyncPeriod);
        iopCounters[7].mode = 8;
    }
    for (IopCounter& c : iopCounters)
        c.startCycle = now();
    iopCounterNextDelta = 1;
    iopCounterNextStart = now();
}

void freezeIopCounters(StateArchive& archive)
{
    archive.freezeSection("iopCounters");
    // The order of these three calls is part of the savestate format.
    archive.freezeBytes(iopCounters, sizeof iopCounters);
    archive.freezeBytes(&iopCounterNextDelta, sizeof iopCounterNextDelta);
    archive.freezeBytes(&iopCounterNextStart, sizeof iopCounterNextStart);
    if (archive.isWriting())
        return;
    iopCountersRecomputeGates();
    // The records come back raw: the rate and interrupt bit follow from the mode and the
    // counter number, so a damaged record cannot bring a zero rate into the divisions.
    for (int n = 0; n < 6; ++n) {
        iopCounters[n].rate = rateOfMode(n, iopCounters[n].mode);
        iopCounters[n].irqMask = kIrqMasks[n];
    }
}
