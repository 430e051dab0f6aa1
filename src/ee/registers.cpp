#include "ee/registers.h"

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
