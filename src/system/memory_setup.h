// Start-up and shutdown of the emulated memories, and the recompilers' start-up result.
#pragma once

#include <cstdint>

// Bit 0 EE and IOP recompiler, bit 1 VU0, bit 2 VU1: set when that recompiler failed to start.
extern uint8_t sysRecFailMask;

// Allocates the virtual-TLB buffer, EE, IOP and VU memory in this order; on failure shows
// the reason, releases what was allocated and returns false.
bool sysAllocMemory();
void sysFreeMemory();
