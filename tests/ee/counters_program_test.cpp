// A guest program against the timers and the video timing, from a cold reset: the vblank
// lines rise on their cycles while the guest idles, and with interrupts on its own handler
// counts one vblank start and end per field and the overflows of timer 0.
#include <gtest/gtest.h>

#include <functional>

#include "ee/counters.h"
#include "ee_timers.h"
#include "hw_machine.h"

namespace {

constexpr uint32_t kResult = 0x10000;
constexpr uint32_t kVblankStart = 2949120;
constexpr uint32_t kField = 5898240;

class CountersProgramTest : public HwMachine {
protected:
    void SetUp() override
    {
        HwMachine::SetUp();
        emuSettings.Options = 0;
        emuSettings.videoModeFlags = 1;
        coldReset();
        std::memcpy(memRam + 0x00100000, guest_ee_timers, guest_ee_timers_size);
        cpuRegs.pc = 0x00100000;
    }
    uint32_t result(uint32_t offset) const { return ramWord(kResult + offset); }
    void setResult(uint32_t offset, uint32_t v) { std::memcpy(memRam + kResult + offset, &v, 4); }

    // Runs the guest branch by branch until the condition holds or the cycle limit passes.
    static bool runUntil(const std::function<bool()>& done, uint32_t limit)
    {
        while (int32_t(limit - cpuRegs.cycle) > 0) {
            eeInterpProvider.runSlice();
            if (done())
                return true;
        }
        return false;
    }
};

TEST_F(CountersProgramTest, VblanksAndTimerOverflowsReachTheGuest)
{
    const uint32_t reset = eeVsyncState.startCycle;
    // The length of one pass of the waiting loop bounds how late a check sees an edge.
    ASSERT_TRUE(runUntil([&] { return result(0x14) == 10; }, reset + 10000));
    const uint32_t before = cpuRegs.cycle;
    ASSERT_TRUE(runUntil([&] { return result(0x14) == 11; }, reset + 10000));
    const uint32_t pass = cpuRegs.cycle - before;

    const uint32_t intcStat = 0xf000;
    ASSERT_TRUE(runUntil([&] { return (reg(intcStat) & 4) != 0; }, reset + kField));
    EXPECT_GE(cpuRegs.cycle - reset, kVblankStart);
    EXPECT_LT(cpuRegs.cycle - reset, kVblankStart + pass);
    EXPECT_EQ(reg(intcStat) & 8, 0u);
    ASSERT_TRUE(runUntil([&] { return (reg(intcStat) & 8) != 0; }, reset + 2 * kField));
    EXPECT_GE(cpuRegs.cycle - reset, kField);
    EXPECT_LT(cpuRegs.cycle - reset, kField + pass);

    // Interrupts on: three more fields, counted by the handler.
    setReg(intcStat, 0);
    setResult(0x40, 1);
    ASSERT_TRUE(runUntil([&] { return result(0x00) == 1; }, reset + 2 * kField));
    const uint32_t timerStart = cpuRegs.cycle;
    ASSERT_TRUE(runUntil([&] { return result(0x04) == 3; }, reset + 5 * kField));
    EXPECT_GE(cpuRegs.cycle - reset, kVblankStart + 3 * kField);
    EXPECT_EQ(result(0x08), 2u);
    // Timer 0 overflows every 0x10000 counts of two cycles.
    const uint32_t overflows = (cpuRegs.cycle - timerStart) / 131072;
    EXPECT_GE(result(0x0c), overflows - 1);
    EXPECT_LE(result(0x0c), overflows + 1);
    EXPECT_EQ(result(0x10), 0xa80u); // the overflow flag, seen by the handler
    EXPECT_EQ(eeCounters[0].mode, 0x280u); // and cleared by its write
    EXPECT_EQ(reg(intcStat) & 0x20c, 0u);
}

} // namespace
