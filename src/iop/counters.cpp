#include "iop/counters.h"

#include "iop/events.h"
#include "iop/registers.h"

uint32_t iopCounterNextStart;
int32_t iopCounterNextDelta;

void iopCountersInit()
{
    iopCounterNextDelta = 1;
    iopCounterNextStart = iopCpuState.cycle;
}

// With no counter running, an update only moves the next counter event as far off as it goes.
void iopCountersUpdate()
{
    iopNextEventCycle = iopCpuState.cycle + 32;
    iopCounterNextDelta = 0x7fffffff;
    iopCounterNextStart = iopCpuState.cycle;
}

uint8_t iopHblankGate;

void iopCounterHblankStart(uint32_t) {}
void iopCounterHblankEnd(uint32_t) {}
void iopCounterVblankStart() {}
void iopCounterVblankEnd() {}
