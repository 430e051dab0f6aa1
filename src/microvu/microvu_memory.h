// The run-time side of XGKICK: generated code calls one of these with the kicked VI value
// (a quadword address of VU1 data memory) in ECX, the allocator flushed and xmm7 saved.
#pragma once

#include <cstdint>

#include "microvu/microvu_internal.h"

// The packet straight to the GS on path 1.
MVU_REGCALL void mvuXgkickDirect(uint32_t viValue);
// The packet into the GS thread's ring: reserve, copy, commit.
MVU_REGCALL void mvuXgkickMtgs(uint32_t viValue);
