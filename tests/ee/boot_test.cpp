// The real boot path: cold reset from a BIOS folder, then ExecuteBios runs the project's
// boot ROM in the interpreter up to its hand-off.
#include <gtest/gtest.h>

#include "boot_machine.h"
#include "ee/vtlb.h"
#include "support/log_capture.h"

namespace {

constexpr uint32_t kResult = 0x1000;

class BootTest : public BootMachine {};

TEST_F(BootTest, RomRunsToHandOffWithTimerTlbAndModule)
{
    const uint32_t rom1Word = 0xfeedc0de;
    bios.write("rom1.bin", &rom1Word, 4);
    LogCapture log;
    coldReset();
    ExecuteBios();
    std::string out = log.text();

    EXPECT_EQ(cpuRegs.pc, 0x00100008u);
    EXPECT_EQ(ramWord(kResult + 0x2c), 0u) << "unexpected exception, Cause " << std::hex << ramWord(kResult + 0x2c);
    EXPECT_EQ(ramWord(kResult + 0x24), 0x600db007u);

    // The timer interrupt, first through the boot-time vector, then through the RAM one.
    EXPECT_EQ(ramWord(kResult + 0x00), 1u);
    EXPECT_EQ(ramWord(kResult + 0x04), 1u);
    EXPECT_EQ(ramWord(kResult + 0x08), 0x8000u);
    EXPECT_EQ(ramWord(kResult + 0x0c), 0x8000u);
    uint32_t epc = ramWord(kResult + 0x20);
    EXPECT_GE(epc, 0xbfc00000u);
    EXPECT_LT(epc, 0xbfc02000u);
    EXPECT_EQ(cpuRegs.CP0[cop0Status] & (kStatusEXL | kStatusERL | kStatusBEV), 0u);

    // The module, the mapped page in both directions, TLBP, and the scratchpad entry.
    EXPECT_EQ(ramWord(kResult + 0x10), rom1Word);
    EXPECT_EQ(ramWord(kResult + 0x14), 0x1234abcdu);
    EXPECT_EQ(ramWord(kResult + 0x18), 0x55aau);
    EXPECT_EQ(ramWord(kResult + 0x1c), 1u);
    EXPECT_EQ(ramWord(kResult + 0x28), 0xc0ffee11u);
    uint32_t spr;
    std::memcpy(&spr, memScratchpad + 0x10, 4);
    EXPECT_EQ(spr, 0xc0ffee11u);
    EXPECT_EQ(vtlbRead32(0x40000000), 0x1234abcdu);

    EXPECT_EQ(biosVersion, 0x114);
    EXPECT_NE(out.find("Bios Version 1.20"), std::string::npos);
    EXPECT_NE(out.find("* KOVRA *: ExecuteBios\n"), std::string::npos);
    EXPECT_NE(out.find("* KOVRA *: ExecuteBios Complete"), std::string::npos);
    EXPECT_NE(out.find("MAP TLB 1: 40000000-> [00020000 00000000] S=0 G=1 ASID=0 Mask= 000"), std::string::npos);
    EXPECT_NE(out.find("OMG SPRAM MAPPING 70000000 00000000"), std::string::npos);
    EXPECT_NE(out.find("timr intr: "), std::string::npos);
    EXPECT_NE(out.find("Bios Warning > rom2 not found."), std::string::npos);
    EXPECT_EQ(eeBiosRunning, 0u);
}

// A provider that counts what ExecuteBios asks of it.
int slices, resets;
void countSlice() { ++slices; }
void countReset() { ++resets; }
void nop() {}
void nopRange(uint32_t, uint32_t) {}
const EeCpuProvider countingCpu = {nop, countReset, nop, nop, countSlice, nopRange, nop};

TEST_F(BootTest, ExecuteBiosAtHandOffRunsNothingButResetsBackEnd)
{
    coldReset();
    for (uint32_t stop : {0x00100008u, 0x00200008u}) {
        cpuRegs.pc = stop;
        slices = resets = 0;
        eeActiveCpu = &countingCpu;
        ExecuteBios();
        eeActiveCpu = &eeInterpProvider;
        EXPECT_EQ(slices, 0);
        EXPECT_EQ(resets, 1);
    }
}

TEST_F(BootTest, ResetSetsTheRegisterFileAndNextCheck)
{
    cpuRegs.GPR[5].UD[0] = 77;
    tlbEntries[3].vpn2 = 0x1000;
    // A machine that ran for a while: the lazy Count and performance counters were last
    // brought up to date far from cycle 0.
    cop0CountSyncCycle = perfSyncCycles[0] = perfSyncCycles[1] = 0x12345678;
    coldReset();
    EXPECT_EQ(cop0CountSyncCycle, cpuRegs.cycle) << "Count would jump by the old machine's cycles";
    EXPECT_EQ(perfSyncCycles[0], cpuRegs.cycle);
    EXPECT_EQ(perfSyncCycles[1], cpuRegs.cycle);
    EXPECT_EQ(cpuRegs.pc, 0xbfc00000u);
    EXPECT_EQ(cpuRegs.CP0[cop0Status], 0x70400004u);
    EXPECT_EQ(cpuRegs.CP0[cop0PRId], 0x2e20u);
    EXPECT_EQ(cpuRegs.CP0[cop0Config], 0x440u);
    EXPECT_EQ(cop1Regs.FCR[31], 0x01000001u);
    EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0u);
    EXPECT_EQ(tlbEntries[3].vpn2, 0u);
    EXPECT_EQ(eeNextCheckCycle, cpuRegs.cycle + 4);
    EXPECT_EQ(eeIopCycleDebt, 0);
}

} // namespace
