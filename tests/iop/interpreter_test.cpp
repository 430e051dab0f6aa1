// Interpreter details that a guest program cannot observe on its own: the warning of every
// kind of unassigned encoding, and loads into r0 that still reach the bus.
#include <string>

#include <gtest/gtest.h>

#include "iop/interpreter.h"
#include "iop_machine.h"
#include "plugin_host/plugins.h"
#include "support/log_capture.h"

namespace {

class IopInterpreter : public IopMachine {};

TEST_F(IopInterpreter, UnassignedEncodingsWarnAndRunOn)
{
    const uint32_t words[] = {
        0x44000000, // COP1
        0x4c000000, // COP3
        0xc8000000, // LWC2
        0xe8000000, // SWC2
        0x00000001, // SPECIAL funct 1
        0x04020000, // REGIMM rt 2
        0x41000000, // COP0 rs 8
        0x48000000, // COP2 basic (MFC2)
        0x4a000030, // COP2 geometry command
    };
    for (uint32_t w : words) {
        setRamWord(0x100, w);
        iopCpuState.pc = 0x100;
        iopCpuState.GPR[31] = 0x5555;
        const uint32_t status = iopCpuState.CP0[12];
        LogCapture log;
        iopInterpStep();
        char expected[64];
        std::snprintf(expected, sizeof expected, "psx: Unimplemented op %x\n", w);
        EXPECT_EQ(log.text(), expected);
        EXPECT_EQ(iopCpuState.pc, 0x104u);
        EXPECT_EQ(iopCpuState.GPR[31], 0x5555u);
        EXPECT_EQ(iopCpuState.CP0[12], status);
    }
}

int dev9Reads;
uint32_t countRead32(uint32_t) { return ++dev9Reads, 0x1234; }
uint16_t countRead16(uint32_t) { return ++dev9Reads, 0x12; }
uint8_t countRead8(uint32_t) { return ++dev9Reads, 0x1; }

TEST_F(IopInterpreter, LoadsIntoR0StillReachTheBus)
{
    auto* saved32 = DEV9read32;
    auto* saved16 = DEV9read16;
    auto* saved8 = DEV9read8;
    DEV9read32 = countRead32;
    DEV9read16 = countRead16;
    DEV9read8 = countRead8;
    dev9Reads = 0;
    iopCpuState.GPR[1] = 0x10000000;
    // lw, lh, lbu, lwl and lwr into r0 from 0(at).
    loadWords(0x200, {0x8c200000, 0x84200000, 0x90200000, 0x88200000, 0x98200000});
    iopCpuState.pc = 0x200;
    for (int i = 0; i < 5; ++i)
        iopInterpStep();
    DEV9read32 = saved32;
    DEV9read16 = saved16;
    DEV9read8 = saved8;
    EXPECT_EQ(dev9Reads, 5);
    EXPECT_EQ(iopCpuState.GPR[0], 0u);
}

} // namespace
