// superVU's block graph records. So far only what the per-instruction register setup reads:
// the analysis record, the register usage of both halves and the XMM registers chosen for
// them.
#pragma once

#include <cstdint>

#include "supervu/vu_info.h"
#include "vu/regusage.h"

struct SvuInst {
    SvuInstInfo info {};
    VuRegUsage regs[2] {}; // [0] lower half, [1] upper half
    // Per half: bits 0-3 the first temporary XMM register, 8-15 the second, 16-23 the
    // third; bit 31 set when there is no first temporary.
    uint32_t xmmTemps[2] {};
    // Per half: the XMM register of the destination, the sources, ACC, and a copy of a
    // lower source that the upper half overwrites; negative for none.
    int8_t xmmWrite[2] {};
    int8_t xmmRead0[2] {};
    int8_t xmmRead1[2] {};
    int8_t xmmAcc[2] {};
    int8_t xmmFlush[2] {};
};

// The unit being compiled.
extern VuUnitState* svuCurVuState;
