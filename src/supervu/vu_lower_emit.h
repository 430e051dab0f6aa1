// The emitters of the VU lower instructions: one per instruction, shared by superVU (micro
// programs of either unit) and by the COP2 macro translator (VU0). Each decodes the
// instruction from vu.instrWord and takes its XMM registers from the info word; VI
// registers go through the x86 register cache.
#pragma once

#include <cstdint>

#include "supervu/vu_info.h"

#define VU_LOWER_EMIT_LIST(X)                                                                      \
    X(DIV) X(SQRT) X(RSQRT) X(IADD) X(ISUB) X(IAND) X(IOR) X(IADDI) X(IADDIU) X(ISUBIU) X(LQ)      \
    X(LQD) X(LQI) X(SQ) X(SQD) X(SQI) X(ILW) X(ISW) X(ILWR) X(ISWR) X(FSAND) X(FSEQ) X(FSOR)        \
    X(FSSET) X(FMAND) X(FMEQ) X(FMOR) X(FCAND) X(FCEQ) X(FCOR) X(FCSET) X(FCGET) X(MOVE) X(MR32)    \
    X(MFIR) X(MTIR) X(MFP) X(RINIT) X(RGET) X(RNEXT) X(RXOR) X(ESADD) X(ERSADD) X(ELENG) X(ERLENG) \
    X(EATANxy) X(EATANxz) X(ESUM) X(ERCPR) X(ESQRT) X(ERSQRT) X(ESIN) X(EATAN) X(EEXP) X(XITOP)    \
    X(XTOP) X(WAITQ) X(WAITP)

#define VU_DECLARE_LOWER_EMIT(n) void recVU##n(VuUnitState& vu, VuInfoWord info);
VU_LOWER_EMIT_LIST(VU_DECLARE_LOWER_EMIT)
#undef VU_DECLARE_LOWER_EMIT

// EAX = the data-memory offset of quadword VI (in x86 register reg) + imm, wrapped as the
// unit addresses it, in bytes.
void vuEmitMemAddr(int reg, const VuUnitState& vu, int imm);
// The byte offset a constant quadword address imm reaches.
uint32_t vuConstMemOffset(const VuUnitState& vu, int imm);
// Loads the dest lanes of T from / stores the dest lanes of S to [indexReg + base], or
// [base] when indexReg is -1.
void vuEmitLoadVF(const VuUnitState& vu, int indexReg, uint32_t base, VuInfoWord info);
void vuEmitStoreVF(const VuUnitState& vu, int indexReg, uint32_t base, VuInfoWord info);
void vuEmitIaddImm(VuUnitState& vu, uint16_t imm, VuInfoWord info);
// x² + y² + z² of src into lane x of dst; tmp is scratch.
void vuEmitSumSquares(int dst, int src, int tmp);

// Read-only constants of the lower emitters, 16-byte aligned.
extern const uint32_t vuAbsMaskVec[4];
extern const uint32_t vuMantissaMaskVec[4];
extern const uint32_t vuLane0OneVec[4];
// The quadword through which the x87 sequences read an XMM operand.
extern uint32_t vuEfuScratch[4];
