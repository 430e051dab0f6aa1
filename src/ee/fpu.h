// EE floating-point coprocessor (COP1): single-precision arithmetic with the accumulator,
// compares, conversions and register moves. The unit has no infinities, NaNs or denormals:
// operands are clamped to the finite normal range, overflowing results saturate and denormal
// results flush to zero, both recorded in FCR31.
#pragma once

#include <cstdint>

// FCR31 bits the routines set or clear.
enum : uint32_t {
    kFcrStickyUnderflow = 0x8,
    kFcrStickyOverflow = 0x10,
    kFcrStickyDivZero = 0x20,
    kFcrStickyInvalid = 0x40,
    kFcrUnderflow = 0x4000,
    kFcrOverflow = 0x8000,
    kFcrDivZero = 0x10000,
    kFcrInvalid = 0x20000,
    kFcrCondition = 0x800000,
};

// Operand rule: zeros and denormals become a zero of the same sign, infinities and NaNs the
// largest finite magnitude of the same sign.
uint32_t fpuClampFloat(uint32_t x);

void interpADD_S();
void interpSUB_S();
void interpMUL_S();
void interpDIV_S();
void interpSQRT_S();
void interpABS_S();
void interpMOV_S();
void interpNEG_S();
void interpRSQRT_S();
void interpADDA_S();
void interpSUBA_S();
void interpMULA_S();
void interpMADD_S();
void interpMSUB_S();
void interpMADDA_S();
void interpMSUBA_S();
void interpCVT_W();
void interpMAX_S();
void interpMIN_S();
void interpC_F();
void interpC_EQ();
void interpC_LT();
void interpC_LE();
void interpCVT_S();

void interpMFC1();
void interpCFC1();
void interpMTC1();
void interpCTC1();
