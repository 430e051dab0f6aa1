// A VU unit's state cleared to zero (registers, flags and pipeline entries, which a reset
// keeps), its micro and data memories left where they are.
#pragma once

#include <cstddef>
#include <cstring>

#include "vu/vumicro.h"

inline void vuClearState(VuUnitState& unit)
{
    uint8_t* dataMem = unit.dataMem;
    uint8_t* microMem = unit.microMem;
    std::memset(&unit, 0, sizeof unit);
    unit.dataMem = dataMem;
    unit.microMem = microMem;
}

// A VU unit's run state cleared (Q, P, flags, countdowns and pipelines, which a reset keeps),
// its registers, memories and VIF register block left as they are.
inline void vuClearRunState(VuUnitState& unit)
{
    std::memset(&unit.q, 0, offsetof(VuUnitState, vifRegBlock) - offsetof(VuUnitState, q));
    unit.branchCountdown = unit.endCountdown = 0;
    unit.branchTarget = 0;
    std::memset(unit.fmac, 0, sizeof(VuUnitState) - offsetof(VuUnitState, fmac));
}
