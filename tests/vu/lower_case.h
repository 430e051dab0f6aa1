// One row of the generated divider and EFU table: VF02 (fs) and VF03 (ft) before, the
// status flag word before and after, and the Q or P result.
#pragma once

#include <cstdint>

struct LowerFloatCase {
    const char* op;
    const char* note;
    uint32_t word;
    uint32_t fs[4];
    uint32_t ft[4];
    uint32_t status;
    uint32_t result; // q for DIV, SQRT, RSQRT; p for the EFU instructions
    uint32_t statusOut;
    int ulps; // 0: exact; 1 for the functions the host library computes
};
