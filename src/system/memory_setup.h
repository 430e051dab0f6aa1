// Start-up and shutdown of the emulated memories, and the recompilers' start-up result.
#pragma once

#include <cstdint>

#include "ee/cpu_provider.h"

// Allocates the virtual-TLB buffer, EE, IOP and VU memory in this order; on failure shows
// the reason, releases what was allocated and returns false.
bool sysAllocMemory();
void sysFreeMemory();
