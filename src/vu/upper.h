// The upper (FMAC) instructions, shared by VU0 and VU1 in micro mode and by COP2 macro mode.
// Each routine decodes its operands from the unit's instrWord. Callers hold a VuFloatScope.
#pragma once

#include "vu/vumicro.h"

#define VU_FMAC_FORMS(X, n) X(n) X(n##i) X(n##q) X(n##x) X(n##y) X(n##z) X(n##w)
#define VU_MINMAX_FORMS(X, n) X(n) X(n##i) X(n##x) X(n##y) X(n##z) X(n##w)

// Every upper instruction, by its mnemonic.
#define VU_UPPER_LIST(X)                                                                        \
    VU_FMAC_FORMS(X, ADD) VU_FMAC_FORMS(X, ADDA) VU_FMAC_FORMS(X, SUB) VU_FMAC_FORMS(X, SUBA)  \
    VU_FMAC_FORMS(X, MUL) VU_FMAC_FORMS(X, MULA) VU_FMAC_FORMS(X, MADD) VU_FMAC_FORMS(X, MADDA) \
    VU_FMAC_FORMS(X, MSUB) VU_FMAC_FORMS(X, MSUBA) VU_MINMAX_FORMS(X, MAX)                      \
    VU_MINMAX_FORMS(X, MINI) X(OPMULA) X(OPMSUB) X(ABS) X(FTOI0) X(FTOI4) X(FTOI12) X(FTOI15)  \
    X(ITOF0) X(ITOF4) X(ITOF12) X(ITOF15) X(CLIP) X(NOP)

#define VU_DECLARE_UPPER(n) void vu##n(VuUnitState& unit);
VU_UPPER_LIST(VU_DECLARE_UPPER)
#undef VU_DECLARE_UPPER
