// The EE FPU (COP1) translators: the shared pieces of the default mode (host single
// precision with clamping) and the full-precision mode (exact doubles converted back to the
// console's float format), the emitters the tests call directly, and the bit-exact
// multiplier routine that generated code calls.
//
// The console's FPU has no infinities, NaNs or denormals: exponent 255 is an ordinary
// exponent and exponent 0 means zero. Every choice that depends on the clamp mode
// (emuSettings.eeOptions bits 0 clamp, 1 extra, 2 full) or the game fixes is taken when the
// instruction compiles.
#pragma once

#include <cstdint>

// Run time, called from generated code only: the multiplier's mantissa. Multiplicand bits in
// ECX, multiplier bits in EDX, the 23-bit mantissa in EAX; ECX and EDX are changed, EBX,
// ESI, EDI, EBP and every MMX and XMM register are kept.
extern "C" void fpuMulMantissa();

namespace eefpu {

// FCR31 bits.
inline constexpr uint32_t kCondition = 0x00800000;
inline constexpr uint32_t kInvalidFlags = 0x00020040; // I and SI
inline constexpr uint32_t kDivZeroFlags = 0x00010020; // D and SD
inline constexpr uint32_t kOverflowFlags = 0x00008010; // O and SO
inline constexpr uint32_t kUnderflowFlags = 0x00004008; // U and SU
inline constexpr uint32_t kClearInvalidDivZero = 0xFFFCFFFF;
inline constexpr uint32_t kClearOverUnder = 0xFFFF3FFF;

// 16-byte aligned constants; the all-ones upper lanes keep lanes 1-3 under ANDPS.
alignas(16) inline const uint32_t kSignMask[4] = { 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF };
alignas(16) inline const uint32_t kAbsMask[4] = { 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF };
alignas(16) inline const uint32_t kPosMax[4] = { 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF, 0x7F7FFFFF };
alignas(16) inline const uint32_t kNegMax[4] = { 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF, 0xFF7FFFFF };

uint32_t fprHome(int fpr);
uint32_t accHome();
uint32_t fcr31Home();
uint32_t accFlagHome();

bool clampOn(); // eeOptions bit 0
bool extraOn(); // bits 0 and 1
bool fullOn(); // bit 2
bool mulFixOn();

// XMM temporaries of float kind; every one taken is given back before the emitter returns.
// A temporary can be had while some register is free or not needed by the instruction
// (its value is written back).
bool tempAvailable();
int takeTemp();
void giveTemp(int xmm);
// An x86 scratch register from the cache, or EAX after the message when none is free.
int takeX86(const char* failure);
void giveX86(int reg);

// The rounding switch of DIV, SQRT and RSQRT: when the EE MXCSR does not round to
// nearest, the two slots get the nearest and the configured image and LDMXCSR of the first
// is emitted; true when the caller must emit the restore.
struct MxcsrSlots {
    uint32_t nearest;
    uint32_t configured;
};
bool emitNearestRounding(MxcsrSlots& slots);
void emitRestoreRounding(MxcsrSlots& slots);

// The C set/clear after a compare whose flags are set: cc is the x86 condition that sets C.
void emitConditionFromFlags(int cc);

// Default-mode pieces the full mode shares.
// A register copy of an FPU value: the whole register, so that the copy waits for its source
// alone and not for the destination's old contents (lanes 1-3 of an FPU value carry no
// meaning).
void fpuCopy(int to, int from);
void fpuFloat2(int xmm);
void fpuClampPlain(int xmm);
// The console's operand alignment: the exponents of a and b compared in ECX, the operand
// with the smaller exponent keeps one bit below the other's last mantissa bit, one smaller
// by 2^25 or more becomes a zero of its sign. op 0: a = a + b, op 1: a = a - b (ADDSS,
// SUBSS); op 2: the alignment only, both operands masked in place. b keeps its bits unless
// it is scratch (a temporary, or a register the caller overwrites after) or op is 2.
void fpuAlignedOp(int a, int b, int op, bool bScratch = false);
void fpuMul(int d, int s);

// The compare emitters (info word of the FPU template).
void recC_EQ_xmm(uint32_t info);
void recC_LE_xmm(uint32_t info);
void recC_LT_xmm(uint32_t info);

// Full-precision emitters, by record.
void fullABS_S(uint32_t info);
void fullNEG_S(uint32_t info);
void fullADD_S(uint32_t info);
void fullADDA_S(uint32_t info);
void fullSUB_S(uint32_t info);
void fullSUBA_S(uint32_t info);
void fullMUL_S(uint32_t info);
void fullMULA_S(uint32_t info);
void fullMADD_S(uint32_t info);
void fullMADDA_S(uint32_t info);
void fullMSUB_S(uint32_t info);
void fullMSUBA_S(uint32_t info);
void fullDIV_S(uint32_t info);
void fullSQRT_S(uint32_t info);
void fullRSQRT_S(uint32_t info);
void fullMAX_S(uint32_t info);
void fullMIN_S(uint32_t info);
void fullC_EQ(uint32_t info);
void fullC_LE(uint32_t info);
void fullC_LT(uint32_t info);

} // namespace eefpu
