// Shared pieces of the microVU emission tests: snippets run through the superVU tests'
// runner, the SSE4.1 settings to try, lane selection by VU mask and a VU register file at a
// fixed place that generated code can address.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "microvu/microvu_emit.h"
#include "microvu/microvu_regalloc.h"
#include "supervu/code_run.h"
#include "vu/vumicro.h"

// Off always; on where the processor has it.
inline std::vector<bool> sse41Modes()
{
    std::vector<bool> modes { false };
    if (hostHasSse41())
        modes.push_back(true);
    return modes;
}

// Lane 0 is x, the mask's bit 3.
inline bool laneSelected(int mask, int lane)
{
    return ((mask >> (3 - lane)) & 1) != 0;
}

inline int singleLane(int mask)
{
    return mask == 8 ? 0 : mask == 4 ? 1 : mask == 2 ? 2 : 3;
}

inline uint32_t addressOf(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

inline VuUnitState& testVuRegs()
{
    static VuUnitState regs {};
    return regs;
}

inline void randomImage(RegImage& image, std::mt19937& rng)
{
    for (auto& reg : image.xmm)
        for (auto& lane : reg)
            lane = rng();
    for (int r = 0; r < 8; ++r)
        image.gpr[r] = rng();
}
