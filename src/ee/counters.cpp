/*
 * Keeps the four EE counters and the video phases in step with the cycle count without ticking
 * them. A counter stores a count and the cycle from which it runs on, and its present value is
 * worked out from the two when needed. eeHsyncUpdate and eeCountersUpdate each move their video
 * phase by at most one edge per call, and an edge drives the gates, the interrupts and the IOP's
 * counters; the end of a vertical blank also runs the frame limiter. scheduleAll and
 * scheduleCounter then find the next due cycle among the field edge, targets and overflows.
 */
#include "ee/counters.h"

#include "ee/events.h"
#include "ee/intc.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/state_archive.h"
#include "foundation/timing.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"
#include "iop/counters.h"
#include "iop/events.h"
#include "microvu/microvu.h"
#include "settings/settings.h"

EeCounter eeCounters[4];
EeSyncState eeHsyncState;
EeSyncState eeVsyncState;
VsyncTiming vsyncTiming;
int32_t eeCounterNextDelta;
uint32_t eeCounterNextStart;
uint32_t eeCounterGateMask;
uint32_t eeFrameCount;
uint64_t vsyncTicksPerField;
uint64_t vsyncTickBase;
uint64_t (*vsyncHostTicks)() = hostTicks;

namespace {

// These values are saved with the sync records, so changing them would make older saved states
// load wrongly.
constexpr uint32_t kVsyncRender = 0;
constexpr uint32_t kVsyncBlank = 3;
constexpr uint32_t kHsyncRender = 0;
constexpr uint32_t kHsyncBlank = 1;

constexpr uint32_t kPalRate = 2500;
constexpr uint32_t kNtscRate = 2997;
constexpr uint32_t kPalLines = 625;
constexpr uint32_t kNtscLines = 525;

// The EE clock in Hz x 10^6: divided by the rate in hundredths it gives a frame of two
// fields in units of 1/10000 cycle.
constexpr uint64_t kClockScaled = 294912000000000ull;

inline bool traceOn() { return (DevLogFlags & traceMask(kTraceEeCounters)) != 0; }
inline uint32_t cycle() { return cpuRegs.cycle; }

inline uint32_t clockSource(const EeCounter& c) { return c.mode & kCounterClockMask; }
// Counters on clock source 3 are left out, as eeHsyncUpdate steps them and no cycle arithmetic
// applies to them.
inline bool countsByCycles(const EeCounter& c)
{
    return (c.mode & kCounterEnable) != 0 && clockSource(c) != 3;
}
inline bool vblankGated(const EeCounter& c) { return (c.mode & kCounterGateVblank) != 0; }
inline uint32_t gateMode(const EeCounter& c) { return (c.mode >> 4) & 3; }
inline const char* gateSourceName(bool vblank) { return vblank ? "vblank" : "hblank"; }

// Source 3 takes its rate from vsyncTiming, so the timing has to be built before this is called
// for such a mode.
uint32_t rateOf(uint32_t mode)
{
    switch (mode & kCounterClockMask) {
    case 0: return 2;
    case 1: return 32;
    case 2: return 512;
    default: return vsyncTiming.hRender + vsyncTiming.hBlank;
    }
}

// The stored count of a halted or scanline-clocked counter is already current. For the others the
// counts since startCycle are added to the result only, and nothing is stored.
uint32_t valueOf(const EeCounter& c)
{
    if (!countsByCycles(c))
        return c.count;
    return c.count + (cycle() - c.startCycle) / c.rate;
}

// Folds the whole counts since startCycle into count, keeping the fraction of a count.
void catchUp(EeCounter& c)
{
    // At rate 32 with 100 cycles elapsed, 3 counts are added and startCycle is set 4 cycles back,
    // so the next count comes after 28 more.
    const uint32_t d = cycle() - c.startCycle;
    c.count += d / c.rate;
    c.startCycle = cycle() - d % c.rate;
}

// The passed bit lifts the target far above the 16-bit range, so comparisons with the count fail
// until it is cleared here.
inline void rearmTarget(EeCounter& c) { c.target &= 0xffff; }

void targetAndOverflow(int n)
{
    EeCounter& c = eeCounters[n];
    // The target goes first because an overflow re-arms it. With count 0x10005 and target 0x8000,
    // the target fires, then the count wraps to 5 and the target is ready for the next round.
    if (c.count >= c.target) {
        if (c.mode & kCounterTargetIrq) {
            if (traceOn())
                traceEeCounters("EE Counter[%d] TARGET reached - mode=%x, count=%x, target=%x", n, c.mode, c.count,
                                c.target);
            c.mode |= kCounterTargetFlag;
            intcRaise(int(c.interrupt));
            // Returning to zero happens only with the target interrupt enabled. Subtracting keeps
            // the counts past the target: 0x105 with target 0x100 leaves 5, and the target stays
            // armed.
            if (c.mode & kCounterZeroReturn)
                c.count -= c.target;
            else
                c.target |= kCounterTargetPassed;
        } else {
            c.target |= kCounterTargetPassed;
        }
    }
    if (c.count > 0xffff) {
        if (c.mode & kCounterOverflowIrq) {
            if (traceOn())
                traceEeCounters("EE Counter[%d] OVERFLOW - mode=%x, count=%x", n, c.mode, c.count);
            c.mode |= kCounterOverflowFlag;
            intcRaise(int(c.interrupt));
        }
        // One wrap is taken per call; if more is left over, scheduleCounter asks for another event
        // at once.
        c.count -= 0x10000;
        rearmTarget(c);
    }
}

// Pulls the next counter event in to this counter's overflow and target, measured from
// eeCounterNextStart.
void scheduleCounter(const EeCounter& c)
{
    if (!countsByCycles(c))
        return;
    if (c.count > 0x10000 || c.count > c.target) {
        // An event is already overdue: handle it at once.
        eeCounterNextDelta = int32_t(cycle() - eeCounterNextStart) + 4;
        eeSetNextCheck(cycle(), 4);
        return;
    }
    // Only ever shortens the wait; scheduleAll is what sets it back to the next field edge.
    auto pullIn = [](int32_t d) {
        if (d < eeCounterNextDelta) {
            eeCounterNextDelta = d;
            eeSetNextCheck(eeCounterNextStart, d);
        }
    };
    // At count 0xff00 and rate 2 the overflow lies 0x100 * 2 = 512 cycles after startCycle.
    pullIn(int32_t(c.startCycle + (0x10000 - c.count) * c.rate - eeCounterNextStart));
    if ((c.target & kCounterTargetPassed) == 0)
        pullIn(int32_t(c.startCycle + (c.target - c.count) * c.rate - eeCounterNextStart));
}

void scheduleAll()
{
    // Set before the loop, since scheduleCounter measures from it. The next field edge is the
    // longest wait allowed.
    eeCounterNextStart = cycle();
    eeCounterNextDelta = int32_t(eeVsyncState.startCycle + eeVsyncState.period - cycle());
    for (const EeCounter& c : eeCounters)
        scheduleCounter(c);
    // An edge already past gives a negative wait; zero makes the update due at once.
    if (eeCounterNextDelta < 0)
        eeCounterNextDelta = 0;
}

// A gate-enabled counter waits for its start gate, unless it would be gated by the very
// hblank that clocks it.
void setUpGate(int n)
{
    EeCounter& c = eeCounters[n];
    const uint32_t bit = 1u << n;
    if ((c.mode & kCounterGateEnable) == 0) {
        eeCounterGateMask &= ~bit;
        return;
    }
    if (vblankGated(c) || clockSource(c) != 3) {
        if (traceOn())
            traceEeCounters("EE Counter[%d] Using Gate!  Source=%s, Mode=%d.", n, gateSourceName(vblankGated(c)),
                            int(gateMode(c)));
        c.count = 0;
        c.startCycle = cycle();
        eeCounterGateMask |= bit;
        // The mode just written may have the enable bit set; it is taken away so that the counter
        // stands still until a gate edge sets it again.
        c.mode &= ~kCounterEnable;
    } else {
        if (traceOn())
            traceEeCounters("EE Counter[%d] GATE DISABLED because of hblank source.", n);
        eeCounterGateMask &= ~bit;
    }
}

// Restarts a counter from zero at the gate's edge.
void restartAt(EeCounter& c, uint32_t edge)
{
    c.mode |= kCounterEnable;
    c.count = 0;
    rearmTarget(c);
    // Starting from the edge and not from now keeps the cycles that passed before the edge was
    // noticed.
    c.startCycle = edge;
}

// The start or end edge of the gate of every counter gated by this source. edge is the
// cycle at which the blank began or ended.
void gateEdges(bool vblank, bool starting, uint32_t edge)
{
    if (eeCounterGateMask == 0)
        return;
    const char* const kind = starting ? "StartGate" : "EndGate";
    for (int n = 0; n < 4; ++n) {
        EeCounter& c = eeCounters[n];
        if ((eeCounterGateMask & (1u << n)) == 0 || vblankGated(c) != vblank)
            continue;
        const uint32_t gm = gateMode(c);
        if (gm == 0) {
            // Counts while the gate is open, holding its value while it is shut.
            if (starting) {
                c.mode |= kCounterEnable;
            } else {
                // Read while the enable bit is still set: once it is clear, the result would be
                // the stored count without the cycles since startCycle.
                c.count = eeCounterReadCount(n);
                c.mode &= ~kCounterEnable;
            }
            c.startCycle = edge;
            if (traceOn())
                traceEeCounters("EE Counter[%d] %s %s Type0, count = %x", n, gateSourceName(vblank), kind, c.count);
        } else if (gm != (starting ? 2u : 1u)) {
            // Type 1 restarts at the start edge, type 2 at the end edge and type 3 at both. At the
            // edge that is not theirs, types 1 and 2 simply count on.
            restartAt(c, edge);
            if (traceOn())
                traceEeCounters("EE Counter[%d] %s %s Type%d, count = %x", n, gateSourceName(vblank), kind, int(gm),
                                0u);
        }
    }
}

inline void startGates(bool vblank, uint32_t edge) { gateEdges(vblank, true, edge); }
inline void endGates(bool vblank, uint32_t edge) { gateEdges(vblank, false, edge); }

// Sets CSR's signal bit and raises the GS interrupt unless IMR masks it, for a blank whose
// signal is enabled at all.
void gsBlankSignal(uint32_t csrBit, uint32_t imrBit)
{
    if ((gsCsrWritten & csrBit) == 0)
        return;
    // IMR holds back only the interrupt; the CSR bit is set either way.
    if ((gsRegCopy32(kGsImr) & imrBit) == 0)
        gsRaiseIrq();
    gsRegCopy32(kGsCsr) |= csrBit;
}

void frameLimit()
{
    if ((emuSettings.Options & optFrameLimitMask) == 0 || emuSettings.CustomFps >= 999)
        return;
    const uint64_t due = vsyncTickBase + vsyncTicksPerField;
    uint64_t now = vsyncHostTicks();
    // Signed, because now lies before due when the emulation is ahead, and an unsigned difference
    // would look like a huge delay.
    const int64_t late = int64_t(now - due);
    if (late > int64_t(8 * vsyncTicksPerField)) {
        // Too far behind to catch up: start a new time base instead of racing.
        vsyncTickBase = now - vsyncTicksPerField;
        // Passes on the time given up. With 100 ticks per field, due at 1100 and now at 2000, the
        // base becomes 1900 and 800 ticks are dropped.
        gsAddLimiterTicks(int32_t(uint32_t(vsyncTickBase - due)));
        return;
    }
    // The base moves to the due time, not to now, so a small delay is made up later. With 100
    // ticks per field, due at 1100 and now at 1250, there is no wait and the next field is due at
    // 1200.
    vsyncTickBase = due;
    while (now < due) {
        hostYield();
        now = vsyncHostTicks();
    }
}

void vblankEnd(uint32_t edge)
{
    if (traceOn())
        traceEeCounters("/////////  EE COUNTER VSYNC END  \\\\\\\\\\\\\\\\\\\\  (frame: %d)", eeFrameCount);
    ++eeFrameCount;
    gsVsyncEvent(1);
    intcRaise(3);
    iopCounterVblankEnd();
    endGates(true, edge);
    frameLimit();
    // Taking the edge as the start keeps a late event check from lengthening the field; the
    // scanline phases do the same.
    eeVsyncState.startCycle = edge;
    eeVsyncState.period = vsyncTiming.render;
    eeVsyncState.phase = kVsyncRender;
}

void vblankStart(uint32_t edge)
{
    if (traceOn())
        traceEeCounters("/////////  EE COUNTER VSYNC START  \\\\\\\\\\\\\\\\\\\\  (frame: %d)", eeFrameCount);
    eeVsyncHooks.frame(eeFrameCount);
    gsBlankSignal(kGsCsrVsint, kGsImrVsmsk);
    intcRaise(2);
    iopCounterVblankStart();
    startGates(true, edge);
    if (emuSettings.Patching != 0)
        eeVsyncHooks.applyPatches(1);
    eeVsyncState.startCycle = edge;
    // Whole-cycle scanlines do not add up to exactly one field, so the line phase is shifted once
    // per field to stop it from drifting.
    eeHsyncState.startCycle += uint32_t(vsyncTiming.hsyncError);
    eeVsyncState.period = vsyncTiming.blank;
    eeVsyncState.phase = kVsyncBlank;
    if (emuSettings.Options & optVu0MicroVU)
        microVUVsyncAge(0);
    if (emuSettings.Options & optVu1MicroVU)
        microVUVsyncAge(1);
}

} // namespace

void vsyncTimingBuild(VsyncTiming& record, uint32_t rate, uint32_t lines)
{
    // For PAL this is 11796480 cycles per frame, so each of the two fields has 2949120 cycles of
    // render and as many of blank.
    const uint64_t frame = kClockScaled / rate;
    const uint64_t half = frame / 2;
    const uint64_t blank = half / 2;
    const uint64_t render = half - blank;
    const uint64_t scanline = frame / lines;
    const uint64_t hBlank = scanline / 2;
    const uint64_t hRender = scanline - hBlank;

    record.rate = rate;
    record.linesPerFrame = lines;
    record.render = uint32_t(render / 10000);
    record.blank = uint32_t(blank / 10000);
    record.hRender = uint32_t(hRender / 10000);
    record.hBlank = uint32_t(hBlank / 10000);
    if (render % 10000 >= 5000)
        ++record.render;
    else if (blank % 10000 >= 5000)
        ++record.blank;
    // At most one of the two is rounded up, or the line would grow too long. For NTSC both halves
    // end in .657: 9372 and 9371 make 18743, close to the true 18743.3, where rounding both would
    // give 18744.
    if (hRender % 10000 >= 5000)
        ++record.hRender;
    else if (hBlank % 10000 >= 5000)
        ++record.hBlank;
    // For PAL this is 5898240 - 18874 * 625 / 2 = 115 cycles per field.
    record.hsyncError = int32_t(record.render + record.blank - ((record.hRender + record.hBlank) * lines) / 2);
}

void UpdateVSyncRate()
{
    const bool pal = (emuSettings.videoModeFlags & 1) != 0;
    // The record starts with rate 0, so the first call builds it; later calls do so only when the
    // video mode has changed.
    if (pal && vsyncTiming.rate != kPalRate)
        vsyncTimingBuild(vsyncTiming, kPalRate, kPalLines);
    else if (!pal && vsyncTiming.rate != kNtscRate)
        vsyncTimingBuild(vsyncTiming, kNtscRate, kNtscLines);

    eeHsyncState.period = vsyncTiming.hRender;
    eeVsyncState.period = vsyncTiming.render;

    const int32_t fps = emuSettings.CustomFps;
    // A custom rate counts fields per second. Otherwise the rate is in hundredths of a frame and a
    // frame has two fields, hence the 50: PAL's 2500 gives a fiftieth of a second.
    const uint64_t ticks = fps > 0 ? hostTickRate() / uint64_t(fps) : hostTickRate() * 50 / vsyncTiming.rate;
    if (ticks != vsyncTicksPerField) {
        vsyncTicksPerField = ticks;
        gsSetVsyncRate(vsyncTiming.rate, uint32_t(ticks));
        if (fps > 0)
            conPrintInfo("Framelimiter rate updated (UpdateVSyncRate): %d.%d fps", 0, fps, 0);
        else
            conPrintInfo("Framelimiter rate updated (UpdateVSyncRate): %d.%d fps", 0, int(vsyncTiming.rate / 50),
                         int(vsyncTiming.rate * 2 % 100));
    }
    // A fresh base keeps host time from before this call from counting as delay.
    vsyncTickReset();
    scheduleAll();
}

void vsyncTickReset() { vsyncTickBase = vsyncHostTicks(); }

void eeCountersInit()
{
    for (int n = 0; n < 4; ++n) {
        eeCounters[n] = {};
        eeCounters[n].target = 0xffff;
        eeCounters[n].rate = 2;
        eeCounters[n].interrupt = uint32_t(9 + n);
    }
    eeCounterGateMask = 0;
    // The zero periods last only until UpdateVSyncRate fills them in.
    eeHsyncState = {kHsyncRender, cycle(), 0};
    eeVsyncState = {kVsyncRender, cycle(), 0};
    UpdateVSyncRate();
    for (EeCounter& c : eeCounters) {
        c.count = 0;
        c.startCycle = cycle();
    }
    scheduleAll();
}

void eeHsyncUpdate()
{
    if (!eeCycleElapsed(eeHsyncState.startCycle, int32_t(eeHsyncState.period)))
        return;
    if (eeHsyncState.phase == kHsyncBlank) {
        const uint32_t edge = eeHsyncState.startCycle + vsyncTiming.hBlank;
        for (int n = 0; n < 4; ++n) {
            EeCounter& c = eeCounters[n];
            // Scanline-clocked counters advance here, by one each time the blank phase runs out.
            if ((c.mode & kCounterEnable) != 0 && clockSource(c) == 3) {
                ++c.count;
                targetAndOverflow(n);
            }
        }
        startGates(false, edge);
        iopCounterHblankStart(0);
        eeHsyncState.startCycle = edge;
        eeHsyncState.phase = kHsyncRender;
        eeHsyncState.period = vsyncTiming.hRender;
    } else {
        const uint32_t edge = eeHsyncState.startCycle + vsyncTiming.hRender;
        gsBlankSignal(kGsCsrHsint, kGsImrHsmsk);
        endGates(false, edge);
        if (iopHblankGate != 0)
            iopCounterHblankEnd(0);
        eeHsyncState.startCycle = edge;
        eeHsyncState.phase = kHsyncBlank;
        eeHsyncState.period = vsyncTiming.hBlank;
    }
}

uint8_t eeCountersUpdate()
{
    uint8_t result = 0;
    // The field edge comes before the counters: a gate it opens starts its counter at the edge,
    // and the loop below then adds the cycles since.
    if (eeCycleElapsed(eeVsyncState.startCycle, int32_t(eeVsyncState.period))) {
        if (eeVsyncState.phase == kVsyncBlank) {
            vblankEnd(eeVsyncState.startCycle + vsyncTiming.blank);
            result = 1;
        } else {
            vblankStart(eeVsyncState.startCycle + vsyncTiming.render);
        }
    }
    for (int n = 0; n < 4; ++n) {
        EeCounter& c = eeCounters[n];
        if ((c.mode & kCounterEnable) == 0)
            continue;
        // startCycle is kept moving so that a later switch to a cycle clock does not add all the
        // time spent counting scanlines.
        if (clockSource(c) == 3) {
            c.startCycle = cycle();
            continue;
        }
        // A start that lies ahead of now counts as no time; unsigned, it would add an enormous
        // count.
        int32_t d = int32_t(cycle() - c.startCycle);
        if (d < 0)
            d = 0;
        c.count += uint32_t(d) / c.rate;
        c.startCycle = cycle() - uint32_t(d) % c.rate;
        targetAndOverflow(n);
    }
    scheduleAll();
    return result;
}

uint32_t eeCounterReadCount(int n)
{
    const uint32_t value = valueOf(eeCounters[n]);
    if (traceOn())
        traceEeCounters("EE Counter[%d] readCount32 = %x", n, value);
    return value;
}

void eeCounterWriteMode(int n, uint32_t value)
{
    EeCounter& c = eeCounters[n];
    // The cycles so far ran at the old rate, so they are folded in before the mode and rate
    // change.
    if (countsByCycles(c) && cycle() != c.startCycle)
        catchUp(c);
    // Time spent halted must not be counted once the new mode enables the counter.
    if ((c.mode & kCounterEnable) == 0)
        c.startCycle = cycle();
    // Writing 1 to a flag clears it and writing 0 keeps it. With mode 0xc80 and value 0x480 the
    // target flag goes and the overflow flag stays, giving 0x880.
    c.mode = (c.mode & ~value & (kCounterTargetFlag | kCounterOverflowFlag)) | (value & 0x3ff);
    if (traceOn())
        traceEeCounters("EE Counter[%d] writeMode = %x   passed value=%x", n, c.mode, value);
    c.rate = rateOf(c.mode);
    setUpGate(n);
    scheduleCounter(c);
}

void eeCounterWriteCount(int n, uint32_t value)
{
    EeCounter& c = eeCounters[n];
    if (traceOn())
        traceEeCounters("EE Counter[%d] writeCount = %x,   oldcount=%x, target=%x", n, value, c.count, c.target);
    rearmTarget(c);
    c.count = value & 0xffff;
    // A count above the target has to wrap before the target can fire; an equal one stays armed
    // and fires at the next update.
    if (c.count > c.target)
        c.target |= kCounterTargetPassed;
    if ((c.mode & kCounterEnable) == 0) {
        c.startCycle = cycle();
    } else if (clockSource(c) != 3) {
        const int32_t d = int32_t(cycle() - c.startCycle);
        // The old count is replaced, but the part of a count already elapsed is kept, so the
        // clock's phase does not shift.
        if (d > 0)
            c.startCycle = cycle() - uint32_t(d) % c.rate;
    }
    scheduleCounter(c);
}

void eeCounterWriteTarget(int n, uint32_t value)
{
    EeCounter& c = eeCounters[n];
    if (traceOn())
        traceEeCounters("EE Counter[%d] writeTarget = %x", n, value);
    c.target = value & 0xffff;
    if (countsByCycles(c) && cycle() != c.startCycle)
        catchUp(c);
    // A target already reached must not fire at once. At count 0x200 a new target of 0x100 is
    // marked as passed and waits for the next overflow.
    if (valueOf(c) >= c.target)
        c.target |= kCounterTargetPassed;
    scheduleCounter(c);
}

void eeCounterWriteHold(int n, uint32_t value)
{
    if (traceOn())
        traceEeCounters("EE Counter[%d] Hold Write = %x", n, value);
    eeCounters[n].hold = value;
}

void eeCountersFreeze(StateArchive& archive)
{
    // Saving and loading run through the same calls, so their order and sizes are the layout of
    // the saved data.
    archive.freezeBytes(eeCounters, sizeof eeCounters);
    archive.freezeBytes(&eeHsyncState, sizeof eeHsyncState);
    archive.freezeBytes(&eeVsyncState, sizeof eeVsyncState);
    archive.freezeBytes(&eeCounterNextDelta, sizeof eeCounterNextDelta);
    archive.freezeBytes(&eeCounterNextStart, sizeof eeCounterNextStart);
    archive.freezeBytes(&emuSettings.videoModeFlags, sizeof emuSettings.videoModeFlags);
    if (archive.isWriting())
        return;

    // The video mode has just been loaded, and the scanline rate used below depends on the timing
    // built from it.
    UpdateVSyncRate();
    for (int n = 0; n < 4; ++n) {
        // Rate and interrupt bit follow from the mode and the index; a damaged file must
        // not divide by zero or raise a line outside INTC_STAT.
        eeCounters[n].rate = rateOf(eeCounters[n].mode);
        eeCounters[n].interrupt = uint32_t(9 + n);
        // The gate mask is not saved; this rebuilds it from the modes.
        setUpGate(n);
    }
    scheduleAll();
    iopEventRaised = 1;
}
