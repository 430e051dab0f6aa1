// The COP2 translator of EE blocks: its dispatch tables by the fields of the instruction
// word, the register-usage analysis the block analysis records for each macro operation,
// and the macro wrappers of the lower-type instructions over the shared VU emitters.
#pragma once

#include <array>
#include <cstdint>

#include "recompiler/ee_inst_info.h"
#include "supervu/vu_info.h"
#include "vu/regusage.h"

using RecCop2Routine = void (*)(VuInfoWord info);

// By rs; by rt for BC2; by bits 0-5; by (bits 6-10) x 4 + bits 0-1.
extern const std::array<RecCop2Routine, 32> recCop2Table;
extern const std::array<RecCop2Routine, 32> recCop2BC2Table;
extern const std::array<RecCop2Routine, 64> recCop2Special1Table;
extern const std::array<RecCop2Routine, 128> recCop2Special2Table;
// The register-usage writers by the same indices.
extern const std::array<VuRegUsageRoutine, 32> cop2RegsTable;
extern const std::array<VuRegUsageRoutine, 64> cop2RegsSpecial1Table;
extern const std::array<VuRegUsageRoutine, 128> cop2RegsSpecial2Table;

// The lower-type macro instructions: SPECIAL1 48-53, SPECIAL2 48-49 and 52-67 but VWAITQ.
#define COP2_LOWER_TYPE_LIST(X)                                                                    \
    X(IADD) X(ISUB) X(IADDI) X(IAND) X(IOR) X(MOVE) X(MR32) X(LQI) X(SQI) X(LQD) X(SQD) X(DIV)      \
    X(SQRT) X(RSQRT) X(MTIR) X(MFIR) X(ILWR) X(ISWR) X(RNEXT) X(RGET) X(RINIT) X(RXOR)

// The upper-type ones (VCLIPw has its own wrapper over recVUCLIP).
#define COP2_UPPER_FMAC_FORMS(X, n) X(n) X(n##i) X(n##q) X(n##x) X(n##y) X(n##z) X(n##w)
#define COP2_UPPER_TYPE_LIST(X)                                                                    \
    COP2_UPPER_FMAC_FORMS(X, ADD) COP2_UPPER_FMAC_FORMS(X, ADDA) COP2_UPPER_FMAC_FORMS(X, SUB)     \
    COP2_UPPER_FMAC_FORMS(X, SUBA) COP2_UPPER_FMAC_FORMS(X, MUL) COP2_UPPER_FMAC_FORMS(X, MULA)    \
    COP2_UPPER_FMAC_FORMS(X, MADD) COP2_UPPER_FMAC_FORMS(X, MADDA) COP2_UPPER_FMAC_FORMS(X, MSUB)  \
    COP2_UPPER_FMAC_FORMS(X, MSUBA) X(OPMULA) X(OPMSUB) X(MAXx) X(MAXy) X(MAXz) X(MAXw) X(MINIx)   \
    X(MINIy) X(MINIz) X(MINIw) X(MAXi) X(MINIi) X(MAX) X(MINI) X(ITOF0) X(ITOF4) X(ITOF12)         \
    X(ITOF15) X(FTOI0) X(FTOI4) X(FTOI12) X(FTOI15) X(ABS)

#define COP2_DECLARE_WRAPPER(n) void recV##n(VuInfoWord info);
COP2_LOWER_TYPE_LIST(COP2_DECLARE_WRAPPER)
COP2_UPPER_TYPE_LIST(COP2_DECLARE_WRAPPER)
#undef COP2_DECLARE_WRAPPER
void recVCLIPw(VuInfoWord info);

void recQMFC2(VuInfoWord info);
void recCFC2(VuInfoWord info);
void recQMTC2(VuInfoWord info);
void recCTC2(VuInfoWord info);
void recBC2F(VuInfoWord info);
void recBC2T(VuInfoWord info);
void recBC2FL(VuInfoWord info);
void recBC2TL(VuInfoWord info);
void recVCALLMS(VuInfoWord info);
void recVCALLMSR(VuInfoWord info);
// Prints "Cop2 bad opcode: %x" and emits nothing.
void recCop2Unknown(VuInfoWord info);
// Prints "Cop2 bad _vuRegs code:%x" and leaves the record as it is.
void cop2RegsUnknown(const VuUnitState& vu, VuRegUsage* record);

// The usage of the macro operation in vu.instrWord, by rs.
void cop2RegsInfo(VuUnitState& vu, VuRegUsage* record);
// The block analysis' step for the record of one instruction word: the VU part cleared,
// then filled for a COP2 macro operation.
void recCop2AnalyzeRecord(uint32_t code, EeInstInfo& own);
