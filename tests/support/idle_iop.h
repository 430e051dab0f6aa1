// An IOP back end that owes nothing and runs nothing, for machines that do not set up the
// IOP: the EE event check then finds no IOP work.
#pragma once

#include <cstdint>

#include "iop/cpu_provider.h"

inline void idleIopNop() {}
inline void idleIopRange(uint32_t, uint32_t) {}
inline int32_t idleIopSlice(int32_t) { return 0; }
inline constexpr IopCpuProvider kIdleIop = {idleIopNop, idleIopNop, idleIopNop, idleIopSlice, idleIopRange, idleIopNop};
