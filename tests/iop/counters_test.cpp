// IOP root counters: interrupts at target and overflow at their exact cycle through the
// event test, the dividers, the stopping gate modes, hblank counting and the blank gates,
// the plugin timers, the trace text and the savestate round trip.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/counters.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "iop/counters.h"
#include "iop/hw.h"
#include "iop_machine.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "support/idle_iop.h"
#include "support/log_capture.h"

namespace {

std::vector<uint32_t> spu2Calls, usbCalls;
void PS2E_CALL spu2Async(uint32_t cycles) { spu2Calls.push_back(cycles); }
void PS2E_CALL usbAsync(uint32_t cycles) { usbCalls.push_back(cycles); }

class IopCounters : public IopMachine {
protected:
    void SetUp() override
    {
        savedSpu2_ = SPU2async;
        savedUsb_ = USBasync;
        SPU2async = nullptr;
        USBasync = nullptr;
        IopMachine::SetUp();
        spu2Calls.clear();
        usbCalls.clear();
        iopCpuState.cycle = 1000;
        resetCounters();
    }
    void TearDown() override
    {
        SPU2async = savedSpu2_;
        USBasync = savedUsb_;
        IopMachine::TearDown();
    }

    static uint32_t now() { return iopCpuState.cycle; }
    // As the IOP reset does it: the event test comes at once.
    static void resetCounters()
    {
        iopCountersInit();
        iopNextEventCycle = now();
    }
    static uint32_t ireg() { return hwWord(kIopIreg); }

    // Runs the IOP clock cycle by cycle, with the event test wherever the interpreter would
    // take it: once the next event cycle is reached.
    static void runFor(uint32_t cycles)
    {
        for (uint32_t i = 0; i < cycles; ++i) {
            ++iopCpuState.cycle;
            if (int32_t(iopCpuState.cycle - iopNextEventCycle) >= 0)
                iopTestEvents();
        }
    }
    // Runs until an IREG bit comes; the cycle it came at, or 0 if not within the limit.
    static uint32_t runUntilIreg(uint32_t bits, uint32_t limit)
    {
        for (uint32_t i = 0; i < limit; ++i) {
            runFor(1);
            if (ireg() & bits)
                return now();
        }
        return 0;
    }

private:
    SPU2asyncFn savedSpu2_ = nullptr;
    USBasyncFn savedUsb_ = nullptr;
};

TEST_F(IopCounters, TargetInterruptComesAtTheFirstTestAfterTargetCycles)
{
    // Targets written at different moments after the last update: the event is measured
    // from the update, so each fires exactly target cycles after its mode write.
    for (uint32_t late : {0u, 7u, 31u}) {
        for (uint32_t target : {1u, 50u, 0x1234u}) {
            resetCounters();
            iopCountersUpdate();
            runFor(late);
            setHwWord(kIopIreg, 0);
            iopBusWrite16(0x1f801108, target);
            iopBusWrite16(0x1f801104, 0x10);
            const uint32_t start = now();
            EXPECT_EQ(runUntilIreg(0x10, 0x2000), start + target) << late << " " << target;
            EXPECT_EQ(iopCounters[0].mode & kIopCounterTargetFlag, kIopCounterTargetFlag);
        }
    }
    // Counter 2 divided by 8 and counter 3 at full rate, at the same time.
    resetCounters();
    setHwWord(kIopIreg, 0);
    iopBusWrite16(0x1f801128, 10);
    iopBusWrite16(0x1f801124, 0x210);
    iopBusWrite32(0x1f801488, 100);
    iopBusWrite32(0x1f801484, 0x10);
    const uint32_t start = now();
    EXPECT_EQ(runUntilIreg(0x40, 200), start + 80);
    EXPECT_EQ(ireg(), 0x40u);
    EXPECT_EQ(runUntilIreg(0x4000, 200), start + 100);
}

TEST_F(IopCounters, OverflowFromFfF0FiresAfterSixteenCyclesAndWraps)
{
    IopCounter& c = iopCounters[0];
    iopBusWrite16(0x1f801104, 0x20);
    iopBusWrite16(0x1f801100, 0xfff0);
    c.target = kIopCounterSpent;
    iopCountersUpdate();
    const uint32_t start = now();
    runFor(15);
    EXPECT_EQ(ireg(), 0u);
    runFor(1);
    EXPECT_EQ(now(), start + 16);
    EXPECT_EQ(ireg(), 0x10u);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.target, 0u) << "the overflow re-arms the target";
    EXPECT_EQ(c.mode & kIopCounterOverflowFlag, kIopCounterOverflowFlag);

    // The 32-bit counters wrap at 2^32, without an interrupt unless asked.
    iopBusWrite32(0x1f801494, 0);
    iopBusWrite32(0x1f801490, 0xfffffffe);
    iopCounters[4].target = kIopCounterSpent;
    setHwWord(kIopIreg, 0);
    runFor(64);
    EXPECT_EQ(ireg() & 0x8000, 0u);
    EXPECT_LT(iopCounters[4].count, 64u);
    EXPECT_EQ(iopBusRead32(0x1f801490), 62u);
}

TEST_F(IopCounters, ATargetNotAboveTheCountIsSpentAtOnce)
{
    iopBusWrite16(0x1f801104, 0x10);
    runFor(100);
    iopBusWrite16(0x1f801108, iopBusRead16(0x1f801100));
    EXPECT_NE(iopCounters[0].target & kIopCounterSpent, 0u);
    setHwWord(kIopIreg, 0); // the mode write armed the target 0, which has fired
    runFor(0x8000);
    EXPECT_EQ(ireg(), 0u);
    // A later target fires; a count write re-arms a spent one.
    iopBusWrite16(0x1f801108, iopBusRead16(0x1f801100) + 5);
    const uint32_t start = now();
    EXPECT_EQ(runUntilIreg(0x10, 10), start + 5);
    EXPECT_NE(iopCounters[0].target & kIopCounterSpent, 0u);
    iopBusWrite16(0x1f801100, 0);
    EXPECT_EQ(iopCounters[0].target & kIopCounterSpent, 0u);
}

TEST_F(IopCounters, ResetOnTargetWithoutRepeatPrintsItsLineAndFiresOnce)
{
    struct Case {
        uint32_t mode;
        int interrupts;
        bool line;
    } const cases[] = {{0x18, 1, true}, {0x58, 4, false}, {0x10, 1, false}};
    for (const Case& k : cases) {
        resetCounters();
        LogCapture log;
        iopBusWrite16(0x1f801108, 50);
        iopBusWrite16(0x1f801104, k.mode);
        int interrupts = 0;
        for (int i = 0; i < 200; ++i) {
            setHwWord(kIopIreg, 0);
            runFor(1);
            interrupts += (ireg() & 0x10) != 0;
        }
        EXPECT_EQ(interrupts, k.interrupts) << std::hex << k.mode;
        const std::string out = log.text();
        EXPECT_EQ(out.find("Counter 0 repeat intr not set on zero ret, ignoring target\n") != std::string::npos, k.line)
            << out;
    }
}

// An update that comes late finds the count past its target or its limit: a reset on target
// subtracts the target and keeps the rest, an overflow comes only above 0xFFFF and keeps
// what lies beyond the wrap.
TEST_F(IopCounters, LateUpdatesKeepWhatLiesPastTheTargetAndTheLimit)
{
    struct Case {
        const char* name;
        uint32_t mode, target, count, cycles;
        uint64_t after;
        bool overflow;
    };
    const Case cases[] = {
        {"reset on target subtracts the target", 0x58, 50, 0, 60, 10, false},
        {"reset on target at the target", 0x58, 50, 0, 50, 0, false},
        {"at 0xffff no overflow yet", 0x20, 0, 0xfff0, 15, 0xffff, false},
        {"0x10000 overflows to 0", 0x20, 0, 0xfff0, 16, 0, true},
        {"the counts past the wrap stay", 0x20, 0, 0xfff0, 0x20, 0x10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCounters();
        IopCounter& k = iopCounters[0];
        iopBusWrite16(0x1f801104, c.mode);
        iopBusWrite16(0x1f801108, c.target);
        iopBusWrite16(0x1f801100, c.count);
        if ((c.mode & kIopCounterResetOnTarget) == 0)
            k.target = kIopCounterSpent;
        iopCpuState.cycle += c.cycles;
        LogCapture log;
        iopCountersUpdate();
        EXPECT_EQ(k.count, c.after);
        EXPECT_EQ((k.mode & kIopCounterOverflowFlag) != 0, c.overflow);
    }
}

TEST_F(IopCounters, DividersOfCountersFourAndFiveAndTheirStoppingGateModes)
{
    iopBusWrite32(0x1f801494, 0x6000);
    EXPECT_EQ(iopCounters[4].rate, 256u);
    runFor(255);
    EXPECT_EQ(iopBusRead32(0x1f801490), 0u);
    runFor(1);
    EXPECT_EQ(iopBusRead32(0x1f801490), 1u);
    runFor(256 * 10 + 100);
    EXPECT_EQ(iopBusRead32(0x1f801490), 11u);
    // A count write keeps the fraction of a count already run.
    iopBusWrite32(0x1f801490, 0);
    runFor(156);
    EXPECT_EQ(iopBusRead32(0x1f801490), 1u);

    for (uint32_t mode : {7u, 1u}) {
        LogCapture log;
        iopBusWrite32(0x1f8014a4, mode);
        runFor(1000);
        EXPECT_EQ(iopBusRead32(0x1f8014a0), 0u) << mode;
        EXPECT_NE(iopCounters[5].mode & kIopCounterStopped, 0u);
        EXPECT_NE(log.text().find("Gate set on IOP Counter 5, disabling\n"), std::string::npos) << log.text();
    }
    iopBusWrite32(0x1f8014a4, 3);
    runFor(10);
    EXPECT_EQ(iopBusRead32(0x1f8014a0), 10u) << "gate mode 1 is not a stopping one";
    // Counter 2 stops the same way, without a line.
    LogCapture log;
    iopBusWrite16(0x1f801124, 7);
    runFor(10);
    EXPECT_EQ(iopBusRead16(0x1f801120), 0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(IopCounters, HblankClockedCountersCountLinesAndReadTheirStoredCount)
{
    iopBusWrite16(0x1f801114, 0x100);
    iopBusWrite32(0x1f801484, 0x100);
    EXPECT_EQ(iopCounters[1].rate, kIopCounterNoCycles);
    // One PAL field of scanlines, with the IOP clock running between them.
    constexpr int kPalFieldLines = 313;
    for (int line = 0; line < kPalFieldLines; ++line) {
        runFor(2350 / 8);
        iopCounterHblankStart(0);
    }
    EXPECT_EQ(iopBusRead16(0x1f801110), kPalFieldLines);
    EXPECT_EQ(iopBusRead32(0x1f801480), uint32_t(kPalFieldLines));
    runFor(5000);
    EXPECT_EQ(iopBusRead32(0x1f801480), uint32_t(kPalFieldLines)) << "no cycle part";

    // The hblank target and overflow tests run at the line.
    iopBusWrite16(0x1f801118, 3);
    iopBusWrite16(0x1f801114, 0x130);
    setHwWord(kIopIreg, 0);
    iopCounterHblankStart(0);
    iopCounterHblankStart(0);
    EXPECT_EQ(ireg(), 0u);
    iopCounterHblankStart(0);
    EXPECT_EQ(ireg(), 0x20u);
    iopCounters[1].count = 0xffff;
    setHwWord(kIopIreg, 0);
    iopCounterHblankStart(0);
    EXPECT_EQ(ireg(), 0x20u);
    EXPECT_EQ(iopCounters[1].count, 0u);
    // Counter 0's clock bit halves its rate and does not count lines.
    iopBusWrite16(0x1f801104, 0x100);
    iopCounterHblankStart(0);
    runFor(10);
    EXPECT_EQ(iopBusRead16(0x1f801100), 5);
}

TEST_F(IopCounters, VblankGatesReleaseTheirCountersAndTheBlanksRaiseTheirBits)
{
    iopBusWrite16(0x1f801114, 0x101);
    EXPECT_EQ(iopVblankGates, 2);
    EXPECT_NE(iopCounters[1].mode & kIopCounterStopped, 0u);
    iopCounterHblankStart(0);
    EXPECT_EQ(iopCounters[1].count, 0u) << "held until its blank";
    iopCounterVblankStart();
    EXPECT_EQ(ireg(), 0x1u);
    iopCounterHblankStart(0);
    EXPECT_EQ(iopCounters[1].count, 0u) << "gate mode 0 freezes at the blank start";
    iopCounterVblankEnd();
    EXPECT_EQ(ireg(), 0x801u);
    EXPECT_EQ(iopCounters[1].mode & kIopCounterStopped, 0u);
    iopCounterHblankStart(0);
    iopCounterHblankStart(0);
    EXPECT_EQ(iopCounters[1].count, 2u);
    iopBusWrite16(0x1f801114, 0x100);
    EXPECT_EQ(iopVblankGates, 0);

    // Counter 3 on cycles: each gate mode at the start and the end of the blank.
    struct Case {
        uint32_t mode;
        bool stoppedAfterStart, stoppedAfterEnd;
        uint32_t countAtEnd; // 100 cycles before the start, 50 in the blank, 30 after
    } const cases[] = {
        {0x1, true, false, 30},  // freeze, restart
        {0x3, true, false, 30},  // nothing (still held from the mode write), restart
        {0x5, false, true, 50},  // restart, freeze
        {0x7, true, false, 30},  // nothing, restart because it is stopped
    };
    for (const Case& c : cases) {
        iopBusWrite32(0x1f801484, c.mode);
        EXPECT_EQ(iopVblankGates, 8);
        runFor(100);
        iopCounterVblankStart();
        EXPECT_EQ((iopCounters[3].mode & kIopCounterStopped) != 0, c.stoppedAfterStart) << c.mode;
        runFor(50);
        iopCounterVblankEnd();
        EXPECT_EQ((iopCounters[3].mode & kIopCounterStopped) != 0, c.stoppedAfterEnd) << c.mode;
        runFor(30);
        EXPECT_EQ(iopBusRead32(0x1f801480), c.countAtEnd) << c.mode;
    }
    // Gate mode 3 with the counter running only recomputes the event.
    iopCounters[3].mode &= ~kIopCounterStopped;
    iopCounterVblankEnd();
    runFor(5);
    EXPECT_EQ(iopBusRead32(0x1f801480), 35u);

    // Counter 0's hblank gate, which the EE video timing tests before the end hook.
    iopBusWrite16(0x1f801104, 0x5);
    EXPECT_EQ(iopHblankGate, 1);
    runFor(20);
    iopCounterHblankStart(0);
    runFor(40);
    iopCounterHblankEnd(0);
    runFor(10);
    EXPECT_EQ(iopBusRead16(0x1f801100), 40);
    iopBusWrite16(0x1f801104, 0);
    EXPECT_EQ(iopHblankGate, 0);
}

TEST_F(IopCounters, PluginTimersRunOnlyWhenTheirExportsAreBound)
{
    iopCountersUpdate();
    EXPECT_EQ(iopCounterNextDelta, 0x10000) << "only the 16-bit counters' wrap";
    for (int n : {6, 7}) {
        IopCounter expected{};
        expected.startCycle = iopCounters[n].startCycle;
        EXPECT_EQ(std::memcmp(&iopCounters[n], &expected, sizeof expected), 0) << n;
    }

    SPU2async = spu2Async;
    USBasync = usbAsync;
    resetCounters();
    EXPECT_EQ(iopCounters[6].asyncPeriod, 9216);
    EXPECT_EQ(iopCounters[7].rate, 0x9000u);
    EXPECT_EQ(iopCounters[7].mode, 8u);
    runFor(100);
    iopCountersUpdate();
    EXPECT_EQ(iopCounterNextDelta, 9116);
    runFor(9200);
    EXPECT_EQ(spu2Calls, std::vector<uint32_t>{9216});
    runFor(0x9000 - 9300 + 40);
    EXPECT_EQ(usbCalls, std::vector<uint32_t>{0x9000});
    runFor(9216 * 3);
    EXPECT_EQ(spu2Calls, std::vector<uint32_t>(7, 9216));
    EXPECT_EQ(usbCalls.size(), 1u);
}

TEST_F(IopCounters, TraceLinesShowSixtyFourBitValuesTheSameOnEveryHost)
{
    DevLogFlags = traceMask(kTraceIopCounters);
    LogCapture log;
    iopBusWrite32(0x1f801484, 0x20);
    iopBusWrite32(0x1f801480, 0xfffffff0);
    iopCounters[3].count = 0x100000005;
    iopCounters[3].target = kIopCounterSpent;
    iopCountersUpdate();
    iopCounters[0].count = 0x32;
    iopCounters[0].target = 0x32;
    iopCounters[0].mode = 0x418;
    iopCountersUpdate();
    iopBusRead16(0x1f801100);
    const std::string out = log.text();
    for (const char* line : {
             "IOP Counter[3] writeMode = 0x0020\n",
             "IOP Counter[3] writeCount32 = fffffff0\n",
             "IOP Counter[3] overflow 0x100000005 >= 0xffffffff (mode: 420)\n",
             "IOP Counter[0] target 0x32 >= 0x32 (mode: 418)\n",
             "IOP Counter[0] readCount16 = 0\n",
             "              (delta = 0)\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(IopCounters, SavedCountersResumeAtTheSameCyclesAndAZeroRateLoadsSafely)
{
    iopBusWrite16(0x1f801108, 3000);
    iopBusWrite16(0x1f801104, 0x10);
    iopBusWrite32(0x1f801494, 0x4020);
    iopBusWrite32(0x1f801490, 0xffffff00);
    iopBusWrite16(0x1f801114, 0x101);
    runFor(1234);
    const uint32_t savedCycle = now();

    SafeArray<uint8_t> memory("counters");
    {
        StateArchiveMemWriter writer(memory);
        freezeIopCounters(writer);
    }
    const uint32_t first = runUntilIreg(0x10, 5000);
    const uint32_t second = runUntilIreg(0x8000, 5000);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);

    // Everything changed, then the state comes back.
    resetCounters();
    iopHblankGate = 1;
    iopVblankGates = 0;
    setHwWord(kIopIreg, 0);
    iopCpuState.cycle = savedCycle;
    iopNextEventCycle = savedCycle;
    {
        StateArchiveMemReader reader(memory);
        freezeIopCounters(reader);
    }
    EXPECT_EQ(iopHblankGate, 0);
    EXPECT_EQ(iopVblankGates, 2);
    EXPECT_EQ(runUntilIreg(0x10, 5000), first);
    EXPECT_EQ(runUntilIreg(0x8000, 5000), second);

    // A damaged record: a zero rate and a foreign interrupt bit come back as the mode and
    // the counter number give them.
    constexpr int32_t kTag = 11; // "iopCounters" without its terminator
    IopCounter* saved = reinterpret_cast<IopCounter*>(memory.block + kTag);
    for (int n = 0; n < 6; ++n) {
        saved[n].rate = 0;
        saved[n].irqMask = 0x80000000;
    }
    iopCpuState.cycle = savedCycle;
    iopNextEventCycle = savedCycle;
    {
        StateArchiveMemReader reader(memory);
        freezeIopCounters(reader);
    }
    const uint32_t rates[6] = {1, kIopCounterNoCycles, 1, 1, 16, 1};
    const uint32_t masks[6] = {0x10, 0x20, 0x40, 0x4000, 0x8000, 0x10000};
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(iopCounters[n].rate, rates[n]) << n;
        EXPECT_EQ(iopCounters[n].irqMask, masks[n]) << n;
    }
    setHwWord(kIopIreg, 0);
    EXPECT_EQ(runUntilIreg(0x10, 5000), first);
    iopBusRead32(0x1f801480);
    iopBusWrite16(0x1f801100, 5);
}

// The EE video timing drives the blank hooks: the EE event check runs at the cycles it asks
// for, at PAL rates, with an IOP that stands still.
class IopCountersOnEeTiming : public IopMachine {
protected:
    void SetUp() override
    {
        IopMachine::SetUp();
        savedSettings_ = emuSettings;
        emuSettings.Options = 0;
        emuSettings.CustomFps = 0;
        emuSettings.Patching = 0;
        emuSettings.videoModeFlags = 1;
        iopActiveCpu = &kIdleIop;
        eeRegisterFileReset();
        cpuRegs.cycle = 0x1000;
        eeNextCheckCycle = cpuRegs.cycle;
        eeIopSyncCycle = cpuRegs.cycle;
        eeIopCycleDebt = 0;
        eeInEventCheck = 0;
        iopEeCycleBudget = -1;
        iopCounterNextStart = iopCpuState.cycle;
        iopCounterNextDelta = 0x7fffffff;
        eeCountersInit();
    }
    void TearDown() override
    {
        emuSettings = savedSettings_;
        IopMachine::TearDown();
    }

    // Event checks until the INTC bit is raised; false if it is not within a frame.
    static bool runToIntc(int bit)
    {
        hwImageWrite<uint32_t>(kHwIntcStat, 0);
        const uint32_t end = cpuRegs.cycle + 2 * 5898240;
        while (int32_t(end - cpuRegs.cycle) > 0) {
            const int32_t step = int32_t(eeNextCheckCycle - cpuRegs.cycle);
            cpuRegs.cycle += step > 0 ? uint32_t(step) : 1;
            eeEventCheck();
            if (hwImageRead32(kHwIntcStat) & (1u << bit))
                return true;
        }
        return false;
    }

private:
    EmuSettings savedSettings_{};
};

TEST_F(IopCountersOnEeTiming, LinesAndBlanksArriveFromTheEeVideoTiming)
{
    iopBusWrite16(0x1f801114, 0x100);  // counter 1 counts lines
    iopBusWrite32(0x1f801484, 0x101);  // counter 3 counts lines once its vblank releases it
    eeCounterWriteMode(0, 0x83);       // the EE's own line counter
    constexpr int kVblankStart = 2, kVblankEnd = 3;

    ASSERT_TRUE(runToIntc(kVblankStart));
    EXPECT_EQ(hwWord(kIopIreg) & 0x801, 0x1u) << "IREG bit 0 with the EE's vblank start";
    EXPECT_EQ(iopCounters[1].count, eeCounters[0].count);
    EXPECT_GT(iopCounters[1].count, 100u);
    EXPECT_EQ(iopCounters[3].count, 0u);
    ASSERT_TRUE(runToIntc(kVblankEnd));
    EXPECT_EQ(hwWord(kIopIreg) & 0x801, 0x801u) << "IREG bit 11 with its end";
    EXPECT_EQ(iopCounters[3].mode & kIopCounterStopped, 0u) << "released by the blank";

    // A whole PAL field, vblank end to vblank end: one count per EE scanline.
    const uint64_t lines1 = iopCounters[1].count;
    const uint32_t eeLines = eeCounters[0].count;
    setHwWord(kIopIreg, 0);
    ASSERT_TRUE(runToIntc(kVblankStart));
    EXPECT_EQ(hwWord(kIopIreg), 0x1u);
    EXPECT_EQ(iopCounters[3].count, eeCounters[0].count - eeLines) << "counted since its release";
    EXPECT_NE(iopCounters[3].mode & kIopCounterStopped, 0u) << "frozen at the blank";
    ASSERT_TRUE(runToIntc(kVblankEnd));
    const uint64_t field = iopCounters[1].count - lines1;
    EXPECT_EQ(field, eeCounters[0].count - eeLines);
    EXPECT_GE(field, 312u);
    EXPECT_LE(field, 313u);
    EXPECT_EQ(iopCounters[3].count, 0u) << "restarted at the blank end";
    EXPECT_EQ(hwWord(kIopIreg), 0x801u);
}

} // namespace
