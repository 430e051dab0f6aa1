#include "iop/events.h"

#include <cstring>

#include "iop/cpu_provider.h"
#include "iop/hw.h"
#include "iop/registers.h"

uint8_t iopEventRaised;
uint32_t iopNextEventCycle;
int32_t iopEeCycleBudget = -1;
int32_t iopCyclesCut;
uint8_t iopInEventTest;

namespace {

// With no IOP device attached the next IOP event is always a long way off.
constexpr uint32_t kIdleEventDistance = 0x10000;

} // namespace

void iopTestEvents() { iopNextEventCycle = iopCpuState.cycle + kIdleEventDistance; }

void iopCpuReset()
{
    std::memset(&iopCpuState, 0, sizeof(iopCpuState));
    iopCpuState.pc = 0xbfc00000;
    iopCpuState.CP0[12] = 0x10900000;
    iopCpuState.CP0[15] = 0x1f;
    iopCyclesCut = 0;
    iopEeCycleBudget = -1;
    iopNextEventCycle = iopCpuState.cycle + 4;
    iopHwReset();
}

void iopPeripheralsShutdown() {}

namespace {

void iopInterpNop() {}

// The IOP does not execute yet: it idles through its slice, one IOP cycle per 8 EE cycles,
// so that the EE does not fall ever further behind it.
int32_t iopInterpRunSlice(int32_t budget)
{
    iopCyclesCut = 0;
    iopEeCycleBudget = budget;
    if (budget <= 0)
        return budget;
    uint32_t iopCycles = (uint32_t(budget) + 7) / 8;
    iopCpuState.cycle += iopCycles;
    iopEeCycleBudget = budget - int32_t(iopCycles * 8);
    return iopEeCycleBudget + iopCyclesCut;
}

void iopInterpInvalidateRange(uint32_t, uint32_t) {}

} // namespace

const IopCpuProvider iopInterpProvider = {
    iopInterpNop, iopInterpNop, iopInterpNop, iopInterpRunSlice, iopInterpInvalidateRange, iopInterpNop,
};
const IopCpuProvider* iopActiveCpu = &iopInterpProvider;
