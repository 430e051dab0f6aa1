// The emitters of the VU upper instructions built so far: MAX and MINI, ABS, the
// conversions, CLIP and NOP. None of them touches the MAC or status flags.
#pragma once

#include <cstdint>

#include "supervu/vu_info.h"

#define VU_UPPER_CMP_EMIT_LIST(X)                                                                  \
    X(MAX) X(MAXi) X(MAXx) X(MAXy) X(MAXz) X(MAXw) X(MINI) X(MINIi) X(MINIx) X(MINIy) X(MINIz)     \
    X(MINIw) X(ABS) X(FTOI0) X(FTOI4) X(FTOI12) X(FTOI15) X(ITOF0) X(ITOF4) X(ITOF12) X(ITOF15)    \
    X(CLIP) X(NOP)

#define VU_DECLARE_UPPER_EMIT(n) void recVU##n(VuUnitState& vu, VuInfoWord info);
VU_UPPER_CMP_EMIT_LIST(VU_DECLARE_UPPER_EMIT)
#undef VU_DECLARE_UPPER_EMIT

// kind 0 vector, 1 the I register at address, 2 the broadcast of ft's lane bc.
void vuEmitMinMax(VuUnitState& vu, VuInfoWord info, bool isMin, int kind, uint32_t address, int bc);
void vuEmitMaxBc(VuUnitState& vu, VuInfoWord info, int bc);
void vuEmitFtoiSaturate(int src, int x, int t1, int t2);
void vuEmitFtoiScaled(VuUnitState& vu, const float* scale, VuInfoWord info);
void vuEmitItofScaled(VuUnitState& vu, const float* scale, VuInfoWord info);
