// A VU unit's state cleared to zero (registers, flags and pipeline entries, which a reset
// keeps), its micro and data memories left where they are.
#pragma once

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
