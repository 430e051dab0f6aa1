// The lower instructions, shared by VU0 and VU1 in micro mode and, for the COP2 subset, by
// VU0 in macro mode. Each routine decodes its operands from the unit's instrWord and knows
// only the timing-free effect: Q and P become visible through the pipeline model. Callers
// hold a VuFloatScope.
#pragma once

#include "vu/vumicro.h"

// Every lower instruction, by its mnemonic. The lower NOP is MOVE with all fields zero.
#define VU_LOWER_LIST(X)                                                                       \
    X(DIV) X(SQRT) X(RSQRT) X(WAITQ) X(IADD) X(ISUB) X(IAND) X(IOR) X(IADDI) X(IADDIU)         \
    X(ISUBIU) X(ILW) X(ILWR) X(ISW) X(ISWR) X(XTOP) X(XITOP) X(MOVE) X(MR32) X(MFIR) X(MTIR)   \
    X(LQ) X(LQD) X(LQI) X(SQ) X(SQD) X(SQI) X(MFP) X(RINIT) X(RXOR) X(RGET) X(RNEXT) X(FSAND)  \
    X(FSEQ) X(FSOR) X(FSSET) X(FMAND) X(FMEQ) X(FMOR) X(FCAND) X(FCEQ) X(FCOR) X(FCSET)        \
    X(FCGET) X(B) X(BAL) X(JR) X(JALR) X(IBEQ) X(IBNE) X(IBLTZ) X(IBGTZ) X(IBLEZ) X(IBEZ)      \
    X(ESADD) X(ERSADD) X(ELENG) X(ERLENG) X(EATANxy) X(EATANxz) X(ESUM) X(ERCPR) X(ESQRT)      \
    X(ERSQRT) X(ESIN) X(EATAN) X(EEXP) X(WAITP) X(XGKICK)

#define VU_DECLARE_LOWER(n) void vu##n(VuUnitState& unit);
VU_LOWER_LIST(VU_DECLARE_LOWER)
#undef VU_DECLARE_LOWER

// XGKICK's hand-over to the GS thread: the packet at byte offset address (below 0x4000) of
// VU1's data memory, walked no further than the top of that memory, copied into the ring.
void vuXgkickTransferMtgs(const uint8_t* memBase, uint32_t address);
