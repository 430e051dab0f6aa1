// The emitters of the VU upper instructions: the arithmetic families, which end in the flag
// emission, and MAX and MINI, ABS, the conversions, CLIP and NOP, which touch no MAC or
// status flag.
#pragma once

#include <cstdint>

#include "supervu/vu_info.h"

#define VU_UPPER_CMP_EMIT_LIST(X)                                                                  \
    X(MAX) X(MAXi) X(MAXx) X(MAXy) X(MAXz) X(MAXw) X(MINI) X(MINIi) X(MINIx) X(MINIy) X(MINIz)     \
    X(MINIw) X(ABS) X(FTOI0) X(FTOI4) X(FTOI12) X(FTOI15) X(ITOF0) X(ITOF4) X(ITOF12) X(ITOF15)    \
    X(CLIP) X(NOP)

#define VU_UPPER_FMAC_FORMS(X, n) X(n) X(n##i) X(n##q) X(n##x) X(n##y) X(n##z) X(n##w)
#define VU_UPPER_ARITH_EMIT_LIST(X)                                                                \
    VU_UPPER_FMAC_FORMS(X, ADD) VU_UPPER_FMAC_FORMS(X, ADDA) VU_UPPER_FMAC_FORMS(X, SUB)           \
    VU_UPPER_FMAC_FORMS(X, SUBA) VU_UPPER_FMAC_FORMS(X, MUL) VU_UPPER_FMAC_FORMS(X, MULA)          \
    VU_UPPER_FMAC_FORMS(X, MADD) VU_UPPER_FMAC_FORMS(X, MADDA) VU_UPPER_FMAC_FORMS(X, MSUB)        \
    VU_UPPER_FMAC_FORMS(X, MSUBA) X(OPMULA) X(OPMSUB)

#define VU_DECLARE_UPPER_EMIT(n) void recVU##n(VuUnitState& vu, VuInfoWord info);
VU_UPPER_CMP_EMIT_LIST(VU_DECLARE_UPPER_EMIT)
VU_UPPER_ARITH_EMIT_LIST(VU_DECLARE_UPPER_EMIT)
#undef VU_DECLARE_UPPER_EMIT

// kind 0 vector, 1 the I register at address, 2 the broadcast of ft's lane bc.
void vuEmitMinMax(VuUnitState& vu, VuInfoWord info, bool isMin, int kind, uint32_t address, int bc);
void vuEmitMaxBc(VuUnitState& vu, VuInfoWord info, int bc);
void vuEmitFtoiSaturate(int src, int x, int t1, int t2);
void vuEmitFtoiScaled(VuUnitState& vu, const float* scale, VuInfoWord info);
void vuEmitItofScaled(VuUnitState& vu, const float* scale, VuInfoWord info);

// VF0 + VF0: (0, 0, 0, 2.0).
extern const uint32_t vuVf0PlusVf0Vec[4];
