// Stand-ins for the EE counters and video timing, whose own unit has not landed yet. Each
// keeps the name the unit will give it, so the callers stay as they are when it arrives.
#pragma once

#include <cstdint>

// EE counters and vsync timing.
struct EeSyncState {
    uint32_t phase;
    uint32_t startCycle;
    uint32_t period;
};
static_assert(sizeof(EeSyncState) == 12);

extern EeSyncState eeHsyncState;
extern uint32_t eeCounterNextStart;
extern int32_t eeCounterNextDelta;

void eeCountersInit();
void eeHsyncUpdate();
uint8_t eeCountersUpdate();
void UpdateVSyncRate();

// The timer registers of the hardware page: until the counters count, each register is
// plain storage in its record.
struct EeCounter {
    uint32_t count;
    uint32_t mode;
    uint32_t target;
    uint32_t hold;
    uint32_t rate;
    uint32_t interrupt;
    uint32_t startCycle;
};
static_assert(sizeof(EeCounter) == 28);

extern EeCounter eeCounters[4];

uint32_t eeCounterReadCount(int n);
void eeCounterWriteMode(int n, uint32_t value);
void eeCounterWriteCount(int n, uint32_t value);
void eeCounterWriteTarget(int n, uint32_t value);
void eeCounterWriteHold(int n, uint32_t value);
