/*
 * Defines the EE's register, FPU and TLB records with the cycle bookkeeping shared by other units,
 * and puts the records into their reset state.
 */
#include "ee/registers.h"

#include <cstring>

EeRegisterFile cpuRegs;
Cop1RegisterFile cop1Regs;
TlbEntry tlbEntries[kTlbEntryCount];

uint32_t eeNextCheckCycle;
int32_t eeIopCycleDebt;
uint32_t eeIopSyncCycle;
uint32_t cop0CountSyncCycle;
uint32_t perfSyncCycles[2];
const EeCpuProvider* eeActiveCpu;
uint32_t eeBiosRunning;
uint8_t eeInEventCheck;

void eeRegisterFileReset()
{
    std::memset(&cpuRegs, 0, sizeof(cpuRegs));
    std::memset(&cop1Regs, 0, sizeof(cop1Regs));
    std::memset(tlbEntries, 0, sizeof(tlbEntries));
    cpuRegs.pc = 0xbfc00000;
    cpuRegs.CP0[cop0Config] = 0x440;
    cpuRegs.CP0[cop0Status] = 0x70400004;
    cpuRegs.CP0[cop0PRId] = 0x2e20;
    cop1Regs.FCR[0] = 0x2e00;
    cop1Regs.FCR[31] = 0x01000001;

    // cycle was just zeroed, so the next check falls due at cycle 4.
    eeNextCheckCycle = cpuRegs.cycle + 4;
    eeIopCycleDebt = 0;
    eeIopSyncCycle = cpuRegs.cycle;
}
