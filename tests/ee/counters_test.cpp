// The EE timers and the video timing, driven by the event check as the interpreter drives
// it: field and scanline edges at PAL and NTSC rates, target and overflow, the mode flags,
// the gates, the GS signals at the blanks, the frame limiter on an injected host clock, and
// the savestate member.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ee/counters.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "ee_machine.h"
#include "foundation/safearray.h"
#include "foundation/state_archive.h"
#include "foundation/timing.h"
#include "foundation/trace.h"
#include "gs/frame_skip.h"
#include "gs/gs_link.h"
#include "iop/events.h"
#include "iop/registers.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "system/patch.h"

namespace {

constexpr uint32_t kPalVblankStart = 2949120;
constexpr uint32_t kPalField = 5898240;
constexpr uint32_t kScanline = 18874;

// The injected host clock: each read returns the current value and then moves it on.
uint64_t fakeNow;
uint64_t fakeStep;
int fakeReads;
uint64_t fakeTicks()
{
    ++fakeReads;
    const uint64_t now = fakeNow;
    fakeNow += fakeStep;
    return now;
}

class CountersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        eeTestReset();
        savedSettings_ = emuSettings;
        emuSettings.Options = 0;
        emuSettings.CustomFps = 0;
        emuSettings.Patching = 0;
        emuSettings.videoModeFlags = 1;
        std::memset(memHw, 0, kMemHwSize);
        std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
        gsCsrWritten = 0;
        start(0x1000);
    }
    void TearDown() override
    {
        emuSettings = savedSettings_;
        DevLogFlags = 0;
        vsyncHostTicks = hostTicks;
        patchClear();
    }

    // Resets the counters and the timing at the given cycle.
    void start(uint32_t cycle)
    {
        cpuRegs.cycle = cycle;
        eeNextCheckCycle = cycle;
        eeIopSyncCycle = cycle;
        eeIopCycleDebt = 0;
        eeInEventCheck = 0;
        iopEeCycleBudget = -1;
        iopCpuState.cycle = 0;
        iopNextEventCycle = 0x100000;
        eeCountersInit();
        base_ = cycle;
    }

    // One event check at each cycle the scheduler asked for, as branches reach them, and a
    // last one at `to`. Stops early, right after the check, once done() holds.
    template <typename Done>
    bool runUntil(uint32_t to, Done done)
    {
        while (int32_t(to - cpuRegs.cycle) > 0) {
            int32_t step = int32_t(eeNextCheckCycle - cpuRegs.cycle);
            if (step <= 0)
                step = 1;
            if (step > int32_t(to - cpuRegs.cycle))
                step = int32_t(to - cpuRegs.cycle);
            cpuRegs.cycle += uint32_t(step);
            eeEventCheck();
            if (done())
                return true;
        }
        return false;
    }
    void runTo(uint32_t to)
    {
        runUntil(to, [] { return false; });
    }
    // Cycles from the start at which an INTC bit is first seen raised, or 0 when it was not
    // by `limit` cycles from the start.
    uint32_t firstIntc(int bit, uint32_t limit)
    {
        if (!runUntil(base_ + limit, [&] { return (stat() & (1u << bit)) != 0; }))
            return 0;
        return cpuRegs.cycle - base_;
    }
    uint32_t at(uint32_t offset) const { return base_ + offset; }

    static uint32_t stat() { return hwImageRead32(kHwIntcStat); }
    static void clearStat() { hwImageWrite<uint32_t>(kHwIntcStat, 0); }

    uint32_t base_ = 0;

private:
    EmuSettings savedSettings_;
};

TEST_F(CountersTest, TimingRecordsMatchTheirRows)
{
    struct Row {
        uint32_t rate, lines, render, blank, hRender, hBlank;
        int32_t hsyncError;
    };
    const Row rows[] = {
        {2500, 625, 2949120, 2949120, 9437, 9437, 115},
        {2997, 525, 2460060, 2460060, 9372, 9371, 83},
    };
    for (const Row& r : rows) {
        VsyncTiming t{};
        vsyncTimingBuild(t, r.rate, r.lines);
        EXPECT_EQ(t.rate, r.rate);
        EXPECT_EQ(t.render, r.render);
        EXPECT_EQ(t.blank, r.blank);
        EXPECT_EQ(t.hRender, r.hRender);
        EXPECT_EQ(t.hBlank, r.hBlank);
        EXPECT_EQ(t.linesPerFrame, r.lines);
        EXPECT_EQ(t.hsyncError, r.hsyncError);
    }
}

// Each field: vblank start (INTC 2) after the render phase, vblank end (INTC 3) after the
// blank, with the check landing on the edge itself; also across the wrap of the cycle.
TEST_F(CountersTest, FieldEdgesAtPalAndNtscRates)
{
    struct Case {
        uint32_t pal, startCycle, render, blank;
    };
    const Case cases[] = {
        {1, 0, 2949120, 2949120},
        {0, 0, 2460060, 2460060},
        {1, 0xffe00000, 2949120, 2949120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pal " << c.pal << " start " << std::hex << c.startCycle);
        emuSettings.videoModeFlags = c.pal;
        std::memset(memHw, 0, kMemHwSize);
        start(c.startCycle);
        EXPECT_EQ(firstIntc(2, 2 * c.render), c.render);
        EXPECT_EQ(stat() & 8, 0u);
        EXPECT_EQ(eeVsyncState.phase, 3u);
        EXPECT_EQ(firstIntc(3, 2 * c.render + c.blank), c.render + c.blank);
        EXPECT_EQ(eeVsyncState.phase, 0u);
        clearStat();
        EXPECT_EQ(firstIntc(2, 4 * c.render), 2 * c.render + c.blank);
    }
}

TEST_F(CountersTest, VsyncEndReportsItselfToTheCheck)
{
    runTo(at(kPalField - 1));
    const uint32_t frames = eeFrameCount;
    EXPECT_EQ(eeEventCheck(), 0);
    cpuRegs.cycle = at(kPalField);
    EXPECT_EQ(eeEventCheck(), 1);
    EXPECT_EQ(eeFrameCount, frames + 1);
}

// A scanline-clocked counter counts once per scanline, at the end of each horizontal blank;
// every vsync start pulls the scanline edges by hsyncError.
TEST_F(CountersTest, ScanlineClockCountsHblankEnds)
{
    eeCounterWriteMode(2, 0x83);
    runTo(at(kScanline - 1));
    EXPECT_EQ(eeCounterReadCount(2), 0u);
    EXPECT_EQ(eeHsyncState.phase, 1u);
    runTo(at(kScanline));
    EXPECT_EQ(eeCounterReadCount(2), 1u);
    runTo(at(100 * kScanline));
    EXPECT_EQ(eeCounterReadCount(2), 100u);

    // 156 whole scanlines and a part before the vblank start; after it the edges lie 115
    // cycles later than a plain multiple of the scanline.
    runTo(at(kPalVblankStart + 1));
    const uint32_t lines = eeCounterReadCount(2);
    EXPECT_EQ(lines, kPalVblankStart / kScanline);
    runTo(at((lines + 1) * kScanline + 115 - 1));
    EXPECT_EQ(eeCounterReadCount(2), lines);
    runTo(at((lines + 1) * kScanline + 115));
    EXPECT_EQ(eeCounterReadCount(2), lines + 1);
}

TEST_F(CountersTest, OverflowAtTheSixteenBitWrap)
{
    const uint32_t t0 = cpuRegs.cycle;
    eeCounterWriteMode(0, 0x280);
    runTo(t0 + 131070);
    EXPECT_EQ(eeCounterReadCount(0), 0xffffu);
    runTo(t0 + 131071);
    EXPECT_EQ(stat() & 0x200, 0u);
    runTo(t0 + 131072);
    EXPECT_EQ(stat() & 0x200, 0x200u);
    EXPECT_EQ(eeCounters[0].mode & 0x800, 0x800u);
    EXPECT_EQ(eeCounterReadCount(0), 0u);

    // Without bit 9 the counter wraps silently; counter 3 raises bit 12.
    clearStat();
    eeCounterWriteMode(3, 0x81); // bus clock / 16
    const uint32_t t3 = cpuRegs.cycle;
    runTo(t3 + 0x10000 * 32);
    EXPECT_EQ(eeCounterReadCount(3), 0u);
    EXPECT_EQ(stat() & 0x1000, 0u);
    eeCounterWriteMode(3, 0x281);
    runTo(t3 + 2 * 0x10000 * 32);
    EXPECT_EQ(stat() & 0x1000, 0x1000u);
}

TEST_F(CountersTest, TargetFiresOnceUntilTheOverflowReArmsIt)
{
    const uint32_t t0 = cpuRegs.cycle;
    eeCounterWriteTarget(1, 0x100);
    eeCounterWriteMode(1, 0x180); // target interrupt, bus clock
    runTo(t0 + 0x100 * 2 - 1);
    EXPECT_EQ(stat() & 0x400, 0u);
    runTo(t0 + 0x100 * 2);
    EXPECT_EQ(stat() & 0x400, 0x400u);
    EXPECT_EQ(eeCounters[1].mode & 0x400, 0x400u);
    EXPECT_EQ(eeCounters[1].target, 0x10000100u);

    // A target below the count is passed at once: nothing until the overflow re-arms it.
    clearStat();
    runTo(t0 + 0x300 * 2);
    eeCounterWriteTarget(1, 0x80);
    EXPECT_EQ(eeCounters[1].target, 0x10000080u);
    runTo(t0 + 0x10000 * 2 + 0x80 * 2 - 1);
    EXPECT_EQ(stat() & 0x400, 0u);
    EXPECT_EQ(eeCounters[1].target, 0x80u);
    runTo(t0 + 0x10000 * 2 + 0x80 * 2);
    EXPECT_EQ(stat() & 0x400, 0x400u);
}

TEST_F(CountersTest, ZeroReturnSubtractsTheTarget)
{
    const uint32_t t0 = cpuRegs.cycle;
    eeCounterWriteTarget(0, 1000);
    eeCounterWriteMode(0, 0x1c0); // zero return, target interrupt
    runTo(t0 + 2000);
    EXPECT_EQ(stat() & 0x200, 0x200u);
    EXPECT_EQ(eeCounterReadCount(0), 0u);
    clearStat();
    runTo(t0 + 3998);
    EXPECT_EQ(eeCounterReadCount(0), 999u);
    EXPECT_EQ(stat() & 0x200, 0u);
    runTo(t0 + 4000);
    EXPECT_EQ(stat() & 0x200, 0x200u);
}

TEST_F(CountersTest, ModeWriteClearsOnlyTheFlagsWrittenAsOne)
{
    struct Case {
        uint32_t before, value, after;
    };
    const Case cases[] = {
        {0xc80, 0x400, 0x800}, {0xc80, 0x800, 0x400}, {0xc80, 0xc80, 0x080},
        {0xc80, 0x080, 0xc80}, {0x400, 0x3ff & ~0x4u, 0x7fb},
    };
    for (const Case& c : cases) {
        eeCounters[2] = {};
        eeCounters[2].mode = c.before;
        eeCounters[2].rate = 2;
        eeCounters[2].startCycle = cpuRegs.cycle;
        eeCounterWriteMode(2, c.value);
        EXPECT_EQ(eeCounters[2].mode, c.after) << std::hex << c.before << " " << c.value;
    }
}

TEST_F(CountersTest, WritesKeepTheFractionOfACount)
{
    eeCounterWriteMode(0, 0x82); // 512 cycles per count
    cpuRegs.cycle += 512 * 3 + 100;
    EXPECT_EQ(eeCounterReadCount(0), 3u);
    eeCounterWriteCount(0, 0x12345);
    EXPECT_EQ(eeCounterReadCount(0), 0x2345u);
    cpuRegs.cycle += 412;
    EXPECT_EQ(eeCounterReadCount(0), 0x2346u);
    // A target at or below the count, or a count above the target, marks it passed.
    eeCounterWriteTarget(0, 0x2000);
    EXPECT_EQ(eeCounters[0].target, 0x10002000u);
    eeCounterWriteCount(0, 0x3000);
    EXPECT_EQ(eeCounters[0].target, 0x10002000u);
    eeCounterWriteCount(0, 0x1000);
    EXPECT_EQ(eeCounters[0].target, 0x2000u);
}

// Clock sources 0-2 count every 2, 32 and 512 EE cycles: the bus clock, /16 and /256.
TEST_F(CountersTest, ClockSourcesCountAtTheirRates)
{
    for (uint32_t source : {0u, 1u, 2u}) {
        const uint32_t rate = 2u << (4 * source);
        start(0x1000);
        eeCounterWriteMode(0, 0x80 | source);
        cpuRegs.cycle += rate * 5 + rate - 1;
        EXPECT_EQ(eeCounterReadCount(0), 5u) << source;
        cpuRegs.cycle += 1;
        EXPECT_EQ(eeCounterReadCount(0), 6u) << source;
    }
}

// A count written equal to the target has not passed it, so the target fires at once; one
// written above it has, and waits for the overflow.
TEST_F(CountersTest, CountWrittenAtTheTargetFiresItAtOnce)
{
    for (uint32_t count : {0x100u, 0x101u}) {
        start(0x1000);
        clearStat();
        eeCounterWriteMode(1, 0x180);  // target interrupt, bus clock
        eeCounterWriteTarget(1, 0x100);
        eeCounterWriteCount(1, count);
        runTo(cpuRegs.cycle + 8);
        EXPECT_EQ((stat() & 0x400) != 0, count == 0x100) << std::hex << count;
    }
}

// Vblank gates by gate mode, on a bus-clock counter so that any time counted wrongly shows.
TEST_F(CountersTest, VblankGatesByMode)
{
    // Counts 10 units into the blank, at its end, and 7 units after it.
    struct Case {
        uint32_t mode, inBlank, atEnd, after;
    };
    constexpr uint32_t kBlankUnits = kPalVblankStart / 512;
    const Case cases[] = {
        {0x8c, 10, kBlankUnits, kBlankUnits},    // 0: counts while the blank lasts
        {0x9c, 10, kBlankUnits, kBlankUnits + 7}, // 1: from zero at the blank's start, on and on
        {0xac, 0, 0, 7},                         // 2: from zero at the blank's end
        {0xbc, 10, 0, 7},                        // 3: from zero at both edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode);
        std::memset(memHw, 0, kMemHwSize);
        start(0x1000);
        eeCounterWriteMode(1, c.mode | 0x2); // bus clock / 256
        EXPECT_EQ(eeCounterGateMask, 2u);
        EXPECT_EQ(eeCounters[1].mode & 0x80, 0u);
        runTo(at(kPalVblankStart - 1));
        EXPECT_EQ(eeCounterReadCount(1), 0u);
        runTo(at(kPalVblankStart + 512 * 10));
        EXPECT_EQ(eeCounterReadCount(1), c.inBlank);
        runTo(at(kPalField));
        EXPECT_EQ(eeCounterReadCount(1), c.atEnd);
        runTo(at(kPalField + 512 * 7));
        EXPECT_EQ(eeCounterReadCount(1), c.after);
    }
}

// A reset leaves no gate behind that would start a stopped counter at the next blank.
TEST_F(CountersTest, ResetDropsTheGates)
{
    eeCounterWriteMode(1, 0x8c);
    eeCounterWriteMode(0, 0x84);
    EXPECT_EQ(eeCounterGateMask, 3u);
    start(0x1000);
    EXPECT_EQ(eeCounterGateMask, 0u);
    runTo(at(kPalField + kScanline));
    EXPECT_EQ(eeCounters[0].mode, 0u);
    EXPECT_EQ(eeCounters[1].mode, 0u);
}

TEST_F(CountersTest, HblankGateCountsOnlyInTheRenderPhase)
{
    // Gate mode 0 on the hblank: counting runs from each blank's end to the next blank's start.
    eeCounterWriteMode(0, 0x84);
    EXPECT_EQ(eeCounterGateMask, 1u);
    runTo(at(kScanline * 10));
    EXPECT_EQ(eeCounterReadCount(0), 9u * (9437 / 2));
    runTo(at(kScanline * 10 + 9437));
    EXPECT_EQ(eeCounterReadCount(0), 10u * (9437 / 2));
}

TEST_F(CountersTest, HblankGateOnTheScanlineClockIsDisabled)
{
    LogCapture log;
    DevLogFlags = traceMask(kTraceEeCounters);
    eeCounterWriteMode(3, 0x84);
    EXPECT_EQ(eeCounterGateMask, 8u);
    eeCounterWriteMode(3, 0x87);
    EXPECT_EQ(eeCounterGateMask, 0u);
    EXPECT_EQ(eeCounters[3].mode & 0x80, 0x80u);
    const std::string text = log.text();
    EXPECT_NE(text.find("EE Counter[3] Using Gate!  Source=hblank, Mode=0."), std::string::npos) << text;
    EXPECT_NE(text.find("EE Counter[3] GATE DISABLED because of hblank source."), std::string::npos) << text;
    runTo(at(3 * kScanline));
    EXPECT_EQ(eeCounterReadCount(3), 3u);
}

TEST_F(CountersTest, VsyncTraceLines)
{
    LogCapture log;
    DevLogFlags = traceMask(kTraceEeCounters);
    eeFrameCount = 7;
    runTo(at(kPalField));
    const std::string text = log.text();
    const std::string slashes(9, '/'), backslashes(10, '\\');
    EXPECT_NE(text.find(slashes + "  EE COUNTER VSYNC START  " + backslashes + "  (frame: 7)"), std::string::npos);
    EXPECT_NE(text.find(slashes + "  EE COUNTER VSYNC END  " + backslashes + "  (frame: 7)"), std::string::npos);
    EXPECT_EQ(eeFrameCount, 8u);
}

TEST_F(CountersTest, RegisterAndEventTraceLines)
{
    LogCapture log;
    DevLogFlags = traceMask(kTraceEeCounters);
    const uint32_t t0 = cpuRegs.cycle;
    eeCounterWriteTarget(0, 0x10);
    eeCounterWriteMode(0, 0x380);
    eeCounterWriteCount(0, 5);
    eeCounterWriteHold(0, 0x77);
    eeCounterReadCount(0);
    eeCounterWriteMode(1, 0x8e);
    eeCounterWriteMode(2, 0xbe);
    runTo(t0 + (0x10000 - 5) * 2);
    runTo(at(kPalField));
    const std::string text = log.text();
    for (const char* line : {
             "EE Counter[0] writeTarget = 10\n",
             "EE Counter[0] writeMode = 380   passed value=380\n",
             "EE Counter[0] writeCount = 5,   oldcount=0, target=10\n",
             "EE Counter[0] Hold Write = 77\n",
             "EE Counter[0] readCount32 = 5\n",
             "EE Counter[0] TARGET reached - mode=380, count=10, target=10\n",
             "EE Counter[0] OVERFLOW - mode=780, count=10000\n",
             "EE Counter[1] Using Gate!  Source=vblank, Mode=0.\n",
             "EE Counter[1] vblank StartGate Type0, count = 0\n",
             "EE Counter[1] readCount32 = 1680\n",
             "EE Counter[1] vblank EndGate Type0, count = 1680\n",
             "EE Counter[2] Using Gate!  Source=vblank, Mode=3.\n",
             "EE Counter[2] vblank StartGate Type3, count = 0\n",
             "EE Counter[2] vblank EndGate Type3, count = 0\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("StartGate Type2"), std::string::npos);
}

// HSINT and VSINT reach the GS copy only when signalled at all; IMR masks just the interrupt.
TEST_F(CountersTest, BlankSignalsOfTheGs)
{
    struct Case {
        uint32_t enabled, imr;
        bool irq, csr;
    };
    const Case cases[] = {
        {0x8, 0, true, true},
        {0x8, 0x800, false, true},
        {0x0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.enabled << " " << c.imr);
        std::memset(memHw, 0, kMemHwSize);
        std::memset(gsRegisterCopy, 0, sizeof gsRegisterCopy);
        gsCsrWritten = c.enabled;
        gsRegCopy32(kGsImr) = c.imr;
        runTo(at(kPalVblankStart));
        EXPECT_EQ((stat() & 1) != 0, c.irq);
        EXPECT_EQ((gsRegCopy32(kGsCsr) & 8) != 0, c.csr);
        runTo(at(kPalField));
        EXPECT_EQ(gsRegCopy32(kGsCsr) & 0x2000, 0x2000u); // the field bit toggles at the end

        // The same for HSINT at the next hblank start, with IMR bit 10.
        std::memset(memHw, 0, kMemHwSize);
        gsRegCopy32(kGsCsr) = 0;
        gsCsrWritten = c.enabled >> 1;
        gsRegCopy32(kGsImr) = c.imr >> 1;
        runTo(eeHsyncState.startCycle + eeHsyncState.period + (eeHsyncState.phase == 1 ? 9437 : 0));
        EXPECT_EQ((stat() & 1) != 0, c.irq);
        EXPECT_EQ((gsRegCopy32(kGsCsr) & 4) != 0, c.csr);
        start(0x1000);
    }
}

TEST_F(CountersTest, PatchesApplyAtEachVblankStartWhenSwitchedOn)
{
    patchClear();
    ASSERT_EQ(patchAddEntry(1, kPatchCpuEe, 0x00100000, kPatchWord, 0x1234), 0);
    patchTable[0].enabled = 1;
    runTo(at(kPalVblankStart));
    EXPECT_EQ(vtlbRead32(0x00100000), 0u);

    start(0x1000);
    emuSettings.Patching = 1;
    runTo(at(kPalVblankStart - 1));
    EXPECT_EQ(vtlbRead32(0x00100000), 0u);
    runTo(at(kPalVblankStart));
    EXPECT_EQ(vtlbRead32(0x00100000), 0x1234u);
    vtlbWrite32(0x00100000, 0);
    runTo(at(kPalField)); // not at the blank's end
    EXPECT_EQ(vtlbRead32(0x00100000), 0u);
}

TEST_F(CountersTest, RateLines)
{
    struct Case {
        uint32_t pal;
        int32_t fps;
        uint32_t rate;
        uint64_t ticks;
        uint64_t skipPeriod; // the GS side's frame-skip period: the skip threshold, or locked to ticks
        const char* line;
    };
    const uint64_t hz = hostTickRate();
    const Case cases[] = {
        {1, 0, 2500, hz * 50 / 2500, hz * 50 / 2363, "Framelimiter rate updated (UpdateVSyncRate): 50.0 fps"},
        {0, 0, 2997, hz * 50 / 2997, hz * 50 / 2833, "Framelimiter rate updated (UpdateVSyncRate): 59.94 fps"},
        {1, 30, 2500, hz / 30, hz / 30, "Framelimiter rate updated (UpdateVSyncRate): 30.0 fps"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        emuSettings.videoModeFlags = c.pal;
        emuSettings.CustomFps = c.fps;
        vsyncTicksPerField = 0;
        frameSkipLocked = false;
        UpdateVSyncRate();
        EXPECT_EQ(vsyncTiming.rate, c.rate);
        EXPECT_EQ(vsyncTicksPerField, c.ticks);
        EXPECT_EQ(frameSkipTicksPerFrame, c.skipPeriod);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        // Unchanged: no new line.
        LogCapture again;
        UpdateVSyncRate();
        EXPECT_EQ(again.text().find("Framelimiter"), std::string::npos);
    }
}

// The limiter at a vblank end, on an injected host clock of 1000 ticks per field.
TEST_F(CountersTest, FrameLimiterWaitsOrRebases)
{
    struct Case {
        uint32_t options;
        int32_t fps;
        int64_t late; // host ticks past the field's due time at the vblank end
        bool active, rebases;
    };
    const Case cases[] = {
        {0x400, 0, -600, true, false},  // early: yields until due
        {0x800, 0, 0, true, false},     // on time
        {0x400, 0, 8000, true, false},  // 8 fields late: still no new base
        {0x400, 0, 9000, true, true},   // 9 fields late: new base, the difference to the GS side
        {0x000, 0, -600, false, false}, // limiter off
        {0x400, 999, -600, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.options << std::dec << " " << c.fps << " " << c.late);
        emuSettings.Options = c.options;
        emuSettings.CustomFps = c.fps;
        vsyncHostTicks = fakeTicks;
        fakeNow = 1000000;
        fakeStep = 0;
        start(0x1000);
        runTo(at(kPalField - 1));
        vsyncTicksPerField = 1000;
        vsyncTickBase = 500000;
        const uint64_t due = 501000;
        fakeNow = uint64_t(int64_t(due) + c.late);
        fakeStep = 100;
        fakeReads = 0;
        // The GS side's skipper follows the limiter's moves while it is locked to the vsync period.
        // Its own step in skip mode finds every frame on time and leaves the base alone.
        frameSkipLocked = true;
        frameSkipBase = 0;
        frameSkipTicksPerFrame = 0;
        frameSkipCycleLeft = 0;
        frameSkipClock = [] { return uint64_t(0); };
        runTo(at(kPalField));
        if (!c.active) {
            EXPECT_EQ(fakeReads, 0);
            EXPECT_EQ(vsyncTickBase, 500000u);
        } else if (c.rebases) {
            EXPECT_EQ(vsyncTickBase, due + uint64_t(c.late) - 1000);
            EXPECT_EQ(int64_t(frameSkipBase), c.late - 1000);
            EXPECT_EQ(fakeReads, 1);
        } else {
            EXPECT_EQ(vsyncTickBase, due);
            EXPECT_EQ(frameSkipBase, 0u);
            EXPECT_GE(fakeNow - fakeStep, due); // the last read was due or later
            EXPECT_EQ(fakeReads, c.late < 0 ? int(-c.late / 100) + 1 : 1);
        }
    }
    frameSkipClock = hostTicks;
    frameSkipLocked = false;
}

TEST_F(CountersTest, StateLoadKeepsTheNextVblankAndCounters)
{
    eeCounterWriteMode(0, 0x281);
    eeCounterWriteMode(2, 0x83);
    runTo(at(1000000));
    SafeArray<uint8_t> memory("counters state");
    const uint32_t saved = cpuRegs.cycle;
    {
        StateArchiveMemWriter writer(memory);
        eeCountersFreeze(writer);
        EXPECT_EQ(writer.position, 148);
    }
    const EeCounter counterAtSave = eeCounters[0];
    const uint32_t first = firstIntc(2, 2 * kPalField);
    const uint32_t count0 = eeCounters[0].count, count2 = eeCounters[2].count;
    ASSERT_NE(first, 0u);

    // Disturb everything the member holds, then load at the saved cycle.
    start(0x777777);
    eeCounters[0] = {};
    emuSettings.videoModeFlags = 0;
    cpuRegs.cycle = saved;
    eeNextCheckCycle = saved;
    eeIopSyncCycle = saved;
    iopEventRaised = 0;
    std::memset(memHw, 0, kMemHwSize);
    {
        StateArchiveMemReader reader(memory);
        eeCountersFreeze(reader);
    }
    EXPECT_EQ(iopEventRaised, 1);
    EXPECT_EQ(emuSettings.videoModeFlags, 1u);
    EXPECT_EQ(vsyncTiming.rate, 2500u);
    EXPECT_EQ(std::memcmp(&eeCounters[0], &counterAtSave, sizeof counterAtSave), 0);
    base_ = 0x1000;
    EXPECT_EQ(firstIntc(2, 2 * kPalField), first);
    EXPECT_EQ(eeCounters[0].count, count0);
    EXPECT_EQ(eeCounters[2].count, count2);
}

// A damaged record: rate 0 would divide by zero and interrupt 40 would raise a bit outside
// INTC_STAT. Both come from the mode and the index after a load.
TEST_F(CountersTest, DamagedCounterRecordLoadsSafely)
{
    eeCounterWriteMode(0, 0x280);
    eeCounterWriteMode(1, 0x283);
    eeCounters[0].rate = 0;
    eeCounters[0].interrupt = 40;
    eeCounters[1].rate = 0;
    eeCounters[1].interrupt = 0xffffffff;
    SafeArray<uint8_t> memory("damaged state");
    {
        StateArchiveMemWriter writer(memory);
        eeCountersFreeze(writer);
    }
    eeCountersInit();
    {
        StateArchiveMemReader reader(memory);
        eeCountersFreeze(reader);
    }
    EXPECT_EQ(eeCounters[0].rate, 2u);
    EXPECT_EQ(eeCounters[0].interrupt, 9u);
    EXPECT_EQ(eeCounters[1].rate, kScanline);
    EXPECT_EQ(eeCounters[1].interrupt, 10u);
    const uint32_t t0 = cpuRegs.cycle;
    runTo(t0 + 131072);
    EXPECT_EQ(stat(), 0x200u);
}

// A gated counter waits for its gate again after a load.
TEST_F(CountersTest, StateLoadRestartsGates)
{
    eeCounterWriteMode(1, 0xac);
    runTo(at(kPalField + 5000));
    EXPECT_NE(eeCounterReadCount(1), 0u);
    SafeArray<uint8_t> memory("gated state");
    {
        StateArchiveMemWriter writer(memory);
        eeCountersFreeze(writer);
    }
    eeCounterGateMask = 0;
    {
        StateArchiveMemReader reader(memory);
        eeCountersFreeze(reader);
    }
    EXPECT_EQ(eeCounterGateMask, 2u);
    EXPECT_EQ(eeCounters[1].mode & 0x80, 0u);
    EXPECT_EQ(eeCounterReadCount(1), 0u);
}

} // namespace
