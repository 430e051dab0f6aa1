// Executable memory for generated code at a preferred address.
#pragma once

#include <cstdint>

// Executable memory at base (0: anywhere) ending at or below bound (0: no bound), with one
// retry anywhere; null when neither try fits.
void* sysAllocAtAddress(uint32_t base, uint32_t size, uint32_t bound, const char* label);
