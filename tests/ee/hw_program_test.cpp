// Guest programs against the hardware page: interrupts raised by devices reach the guest's
// own handler at the RAM interrupt vector, and the BIOS's memory-controller handshake and
// the character port work from guest code.
#include <gtest/gtest.h>

#include <functional>

#include "ee/dmac.h"
#include "ee/intc.h"
#include "ee_hw_irq.h"
#include "ee_hw_page.h"
#include "hw_machine.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kResult = 0x10000;

class HwProgramTest : public HwMachine {
protected:
    void load(const unsigned char* program, size_t size)
    {
        std::memcpy(memRam + 0x00100000, program, size);
        cpuRegs.pc = 0x00100000;
    }
    uint32_t result(uint32_t offset) const { return ramWord(kResult + offset); }

    // Runs slices until the condition holds; false when it never did.
    static bool runUntil(const std::function<bool()>& done, int maxSlices = 2000)
    {
        for (int i = 0; i < maxSlices; ++i) {
            if (done())
                return true;
            eeInterpProvider.runSlice();
        }
        return done();
    }
};

TEST_F(HwProgramTest, DeviceLinesReachTheGuestHandler)
{
    load(guest_ee_hw_irq, guest_ee_hw_irq_size);
    ASSERT_TRUE(runUntil([&] { return result(0x00) == 1; }));
    EXPECT_EQ(reg(kHwIntcMask), 4u);
    EXPECT_EQ(reg(kHwDmacStat), 0x00200000u);
    ASSERT_TRUE(runUntil([&] { return result(0x14) > 10; }));
    EXPECT_EQ(result(0x04), 0u);

    // INTC line 2: Cause 0x400; the handler clears the bit by writing it back.
    intcRaise(2);
    ASSERT_TRUE(runUntil([&] { return result(0x04) == 1; }));
    EXPECT_EQ(result(0x08) & 0x7fffffff, 0x400u);
    EXPECT_EQ(result(0x0c), 4u);
    uint32_t spins = result(0x14);
    ASSERT_TRUE(runUntil([&] { return result(0x14) > spins + 10; })) << "the handler did not return";
    EXPECT_EQ(reg(kHwIntcStat), 0u);
    EXPECT_EQ(result(0x04), 1u);
    EXPECT_EQ(cpuRegs.CP0[cop0Status] & 0x3, 0x1u); // IE set, EXL clear again

    // A line whose mask bit is clear stays pending without an interrupt.
    intcRaise(3);
    spins = result(0x14);
    ASSERT_TRUE(runUntil([&] { return result(0x14) > spins + 50; }));
    EXPECT_EQ(result(0x04), 1u);
    vtlbWrite32(0x1000f000, 8);

    // DMAC channel 5 with its mask bit set: Cause 0x800.
    dmacRaise(5);
    ASSERT_TRUE(runUntil([&] { return result(0x04) == 2; }));
    EXPECT_EQ(result(0x08) & 0x7fffffff, 0x800u);
    EXPECT_EQ(result(0x10), 0x20u);
    spins = result(0x14);
    ASSERT_TRUE(runUntil([&] { return result(0x14) > spins + 10; }));
    EXPECT_EQ(reg(kHwDmacStat), 0x00200000u);

    dmacRaise(6); // masked channel
    spins = result(0x14);
    ASSERT_TRUE(runUntil([&] { return result(0x14) > spins + 50; }));
    EXPECT_EQ(result(0x04), 2u);
}

TEST_F(HwProgramTest, MemoryControllerHandshakeAndCharacterPort)
{
    LogCapture log;
    load(guest_ee_hw_page, guest_ee_hw_page_size);
    ASSERT_TRUE(runUntil([&] { return result(0x0c) == 1; }));
    EXPECT_EQ(result(0x00), 0x1fu);
    EXPECT_EQ(result(0x04), 0x1fu);
    EXPECT_EQ(result(0x08), 0u);
    std::string text = log.text();
    EXPECT_NE(("\n" + text).find("\nAB\n"), std::string::npos) << text;
}

} // namespace
