// The IOP's root counters as the EE video timing drives them: the blank hooks and the
// hblank gate flag. Stand-in: the IOP counters do not count yet, so the hooks do nothing
// and no gate is ever enabled.
#pragma once

#include <cstdint>

extern uint8_t iopHblankGate; // bit 0: counter 0's gate is enabled

void iopCounterHblankStart(uint32_t cycle);
void iopCounterHblankEnd(uint32_t cycle);
void iopCounterVblankStart();
void iopCounterVblankEnd();
