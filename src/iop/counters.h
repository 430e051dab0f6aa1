// IOP counters. Stand-in until the counter unit arrives: it keeps the next counter event
// that the IOP event test starts from, and the blank hooks and hblank gate flag the EE video
// timing drives, which do nothing yet.
#pragma once

#include <cstdint>

// The next counter event is due when cycle - iopCounterNextStart reaches iopCounterNextDelta.
extern uint32_t iopCounterNextStart;
extern int32_t iopCounterNextDelta;

void iopCountersInit();
void iopCountersUpdate();

extern uint8_t iopHblankGate; // bit 0: counter 0's gate is enabled

void iopCounterHblankStart(uint32_t cycle);
void iopCounterHblankEnd(uint32_t cycle);
void iopCounterVblankStart();
void iopCounterVblankEnd();
