/*
 * Keeps the hsync and counter deadlines a fixed long distance from the current cycle and stores
 * timer register writes without counting.
 */
#include "ee/units_pending.h"

#include "ee/registers.h"

EeSyncState eeHsyncState;
uint32_t eeCounterNextStart;
int32_t eeCounterNextDelta;

namespace {

// Without counters the next hsync edge and counter event are always a long way off.
constexpr uint32_t kIdlePeriod = 0x10000000;

// Restarting at the current cycle on each update puts both deadlines 0x10000000 cycles ahead
// again.
void idleCounters()
{
    eeHsyncState.startCycle = cpuRegs.cycle;
    eeHsyncState.period = kIdlePeriod;
    eeCounterNextStart = cpuRegs.cycle;
    eeCounterNextDelta = int32_t(kIdlePeriod);
}

} // namespace

void eeCountersInit()
{
    eeHsyncState.phase = 0;
    idleCounters();
}

void eeHsyncUpdate() { idleCounters(); }
uint8_t eeCountersUpdate()
{
    idleCounters();
    return 0;
}
void UpdateVSyncRate() {}

EeCounter eeCounters[4];

uint32_t eeCounterReadCount(int n) { return eeCounters[n].count; }
void eeCounterWriteMode(int n, uint32_t value) { eeCounters[n].mode = value; }
// Counts and targets keep 16 bits: 0x12345 is stored as 0x2345. n indexes the array directly and
// must be 0 to 3.
void eeCounterWriteCount(int n, uint32_t value) { eeCounters[n].count = value & 0xffff; }
void eeCounterWriteTarget(int n, uint32_t value) { eeCounters[n].target = value & 0xffff; }
void eeCounterWriteHold(int n, uint32_t value) { eeCounters[n].hold = value; }
