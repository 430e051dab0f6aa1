// The EE FPU emitters of the full-precision mode: each operand is converted exactly into a
// host double (exponent 255 included), the operation runs in double precision and the
// result goes back into the console's float format. Results in [2^128, 2^129) keep
// exponent 255, larger ones saturate to +-0x7FFFFFFF with O and SO, results below 2^-126
// become a signed zero with U and SU (add and subtract keep the top fraction bits under
// exponent 0); ACCflag bit 0 records a saturated accumulator.
#include "ee/code_fields.h"
#include "ee/registers.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_fpu.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace eefpu {

namespace {

// Numbers of the x86 registers with which fpuMulMantissa exchanges its operands and result, so
// they cannot be changed here alone.
constexpr int kEax = 0, kEcx = 1, kEdx = 2;

// 16-byte aligned so that the packed integer forms may take them as m128 operands.
alignas(16) const uint32_t kPs2MaxMask[4] = { 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF };
// UCOMISS reports equal for an unordered pair as well, so one compare with this constant finds
// +infinity and every host NaN of either sign.
alignas(16) const uint32_t kFloatPosInf[4] = { 0x7F800000, 0, 0, 0 };
alignas(16) const uint32_t kFloatNegInf[4] = { 0xFF800000, 0, 0, 0 };
// One unit of a float's exponent field. Adding or subtracting it as an integer doubles or halves
// the value without touching sign or fraction.
alignas(16) const uint32_t kFloatExpOne[4] = { 0x00800000, 0, 0, 0 };
// One unit of a double's exponent field, which sits at bit 20 of the high dword.
alignas(16) const uint32_t kDoubleExpOne[4] = { 0, 0x00100000, 0, 0 };
alignas(16) const uint32_t kTwo128[4] = { 0, 0x47F00000, 0, 0 };
alignas(16) const uint32_t kTwo129[4] = { 0, 0x48000000, 0, 0 };
alignas(16) const uint32_t kTwoMinus126[4] = { 0, 0x38100000, 0, 0 };
alignas(16) const uint32_t kDoubleAbsMask[4] = { 0xFFFFFFFF, 0x7FFFFFFF, 0, 0 };
// With kOrderBias this keeps the low dword whole and only the sign of the high one, then sets
// exponent 0x400.
alignas(16) const uint32_t kOrderMask[4] = { 0xFFFFFFFF, 0x80000000, 0, 0 };
alignas(16) const uint32_t kOrderBias[4] = { 0x00000000, 0x40000000, 0, 0 };

// Generated code loads MXCSR from these by address whenever it runs, so they need static storage
// that outlives the translation.
MxcsrSlots divSlots, sqrtSlots, rsqrtSlots;

// The address is built into the emitted instruction, so p must point at static data, never at a
// local.
X86AbsAddress at(const uint32_t* p)
{
    return X86AbsAddress(p);
}

int fs()
{
    return int(codeFs());
}
int ft()
{
    return int(codeFt());
}

// A temporary holding fs (S) or ft (T).
int takeOperand(uint32_t info, bool isS)
{
    // The emitters convert and overwrite their operands in place, so they work on a copy and the
    // cached fs or ft keeps its value. The caller gives the temporary back.
    const int t = takeTemp();
    const uint32_t present = isS ? kInfoHasS : kInfoHasT;
    if ((info & present) != 0)
        fpuCopy(t, isS ? infoS(info) : infoT(info));
    else
        emitMOVSS_xmm_m32_legacy(t, X86AbsAddress(fprHome(isS ? fs() : ft())));
    return t;
}

// Clears only the O and U bits (0x8000 and 0x4000); the sticky SO and SU bits stay set.
void clearOverUnder()
{
    emitAND_m32_i32(fcr31Home(), int32_t(kClearOverUnder));
}

// The exact double of a console float, in place in lane 0.
void fpuToDouble(int x)
{
    // The jump on equal also catches NaN patterns, so after this only -infinity is left of the
    // exponent 255 values for the second compare.
    emitUCOMISS_xmm_m32_legacy(x, at(kFloatPosInf));
    uint8_t* big1 = emitJump8(kCondE, 0);
    emitUCOMISS_xmm_m32_legacy(x, at(kFloatNegInf));
    uint8_t* big2 = emitJump8(kCondE, 0);
    emitCVTSS2SD_xmm_xmm_legacy(x, x);
    uint8_t* end = emitJMP_rel8(0);
    // Exponent 255: converted as 254, the unit added back in the double's exponent.
    patchJump8(big1);
    patchJump8(big2);
    // Example: 0x7F800000 becomes 0x7F000000, which converts to 2^127, and the exponent unit added
    // to the double makes it 2^128. The host would otherwise read the pattern as infinity.
    emitPSUBD_xmm_m128_legacy(x, at(kFloatExpOne));
    emitCVTSS2SD_xmm_xmm_legacy(x, x);
    emitPADDQ_xmm_m128_legacy(x, at(kDoubleExpOne));
    patchJump8(end);
}

// The double in lane 0 of x back into the console's format; t is scratch.
void fpuToPs2Float(int x, bool setFlags, int t, bool accFlag, bool addSub)
{
    if (setFlags) {
        clearOverUnder();
        if (accFlag)
            emitAND_m32_i32(accFlagHome(), int32_t(0xFFFFFFFE));
    }
    emitMOVAPS_xmm_xmm_legacy(t, x);
    emitANDPD_xmm_m128_legacy(t, at(kDoubleAbsMask));
    emitUCOMISD_xmm_m64_legacy(t, at(kTwo128));
    uint8_t* big = emitJump8(kCondAE, 0);
    emitUCOMISD_xmm_m64_legacy(t, at(kTwoMinus126));
    uint32_t* small = emitJump32(kCondB, 0);
    // A value just below 2^128 that rounds up becomes the host's infinity, 0x7F800000, which is
    // the console's pattern for 2^128, so no correction is needed.
    emitCVTSD2SS_xmm_xmm_legacy(x, x);
    uint32_t* end1 = emitJump32(kJumpAlways, 0);

    // [2^128, 2^129): exponent 255.
    patchJump8(big);
    emitUCOMISD_xmm_m64_legacy(t, at(kTwo129));
    uint8_t* overflow = emitJump8(kCondAE, 0);
    // Halved so that it fits the host's float range, then doubled again in the float's exponent.
    // Example: 1.5 * 2^128 converts as 1.5 * 2^127, 0x7F400000, and ends as 0x7FC00000.
    emitPSUBQ_xmm_m128_legacy(x, at(kDoubleExpOne));
    emitCVTSD2SS_xmm_xmm_legacy(x, x);
    // A value just below 2^129 that rounds up to it overflows: exponent 254 would carry
    // into the sign bit.
    emitMOVAPS_xmm_xmm_legacy(t, x);
    emitANDPS_xmm_m128_legacy(t, at(kPs2MaxMask));
    emitUCOMISS_xmm_m32_legacy(t, at(kFloatPosInf));
    uint8_t* roundedUp = emitJump8(kCondE, 0);
    emitPADDD_xmm_m128_legacy(x, at(kFloatExpOne));
    uint32_t* end2 = emitJump32(kJumpAlways, 0);

    patchJump8(overflow);
    // Only the sign of this conversion matters, because the OR below sets every other bit.
    emitCVTSD2SS_xmm_xmm_legacy(x, x);
    patchJump8(roundedUp);
    // Gives 0x7FFFFFFF or 0xFFFFFFFF by the sign already in x; the rounded-up case joins here with
    // its float in place.
    emitORPS_xmm_m128_legacy(x, at(kPs2MaxMask));
    if (setFlags) {
        emitOR_m32_i32(fcr31Home(), int32_t(kOverflowFlags));
        if (accFlag)
            emitOR_m32_i32(accFlagHome(), 1);
    }
    uint32_t* end3 = emitJump32(kJumpAlways, 0);

    patchJump32(small);
    uint32_t* end4 = nullptr;
    uint8_t* zero = nullptr;
    if (setFlags) {
        emitXORPD_xmm_xmm_legacy(t, t);
        // An exact zero is no underflow, so it skips the U and SU flags.
        emitUCOMISD_xmm_xmm_legacy(x, t);
        zero = emitJump8(kCondE, 0);
        emitOR_m32_i32(fcr31Home(), int32_t(kUnderflowFlags));
        if (addSub) {
            // The sign at bit 31 and the top 23 fraction bits under exponent 0.
            emitMOVAPS_xmm_xmm_legacy(t, x);
            // The left shift drops the sign and the 11 exponent bits, the right shift leaves the
            // top 23 fraction bits at bits 0 to 22, unrounded. Example: -1.5 * 2^-130 gives
            // 0x00400000, and with the sign 0x80400000.
            emitPSLLQ_xmm_i8_legacy(x, 12);
            emitPSRLQ_xmm_i8_legacy(x, 41);
            emitPSRLQ_xmm_i8_legacy(t, 63);
            emitPSLLQ_xmm_i8_legacy(t, 31);
            emitPOR_xmm_xmm_legacy(x, t);
            end4 = emitJump32(kJumpAlways, 0);
        }
    }
    if (zero != nullptr)
        patchJump8(zero);
    // Reached by exact zeros, by underflow outside add and subtract, and by every small value when
    // no flags are kept. The conversion moves the sign to bit 31 and the mask clears the rest.
    emitCVTSD2SS_xmm_xmm_legacy(x, x);
    emitANDPS_xmm_m128_legacy(x, at(kSignMask));

    patchJump32(end1);
    patchJump32(end2);
    patchJump32(end3);
    if (end4 != nullptr)
        patchJump32(end4);
}

void fpuAddSubFull(uint32_t info, int regd, int op, bool accFlag)
{
    const int t1 = takeOperand(info, true);
    const int t2 = takeOperand(info, false);
    // The alignment works on float bit patterns, so it has to come before the conversion to
    // doubles.
    fpuAlignedOp(t1, t2, 2);
    fpuToDouble(t1);
    fpuToDouble(t2);
    if (op == 0)
        emitADDSD_xmm_xmm_legacy(t1, t2);
    else
        emitSUBSD_xmm_xmm_legacy(t1, t2);
    fpuToPs2Float(t1, true, t2, accFlag, true);
    // The destination is written last, after both operands have been read, so it may be the same
    // register as fs or ft.
    fpuCopy(regd, t1);
    giveTemp(t2);
    giveTemp(t1);
}

// Multiplies a by b and destroys both, so callers pass temporaries; regd may be a itself. With the
// multiplier fix, sign and exponent come from the double product and the mantissa from
// fpuMulMantissa.
void fpuMulFull(int regd, int a, int b, bool accFlag)
{
    const bool fix = mulFixOn();
    if (fix) {
        x86AllocReg(kEcx, kX86Temp, 0, 0);
        x86AllocReg(kEdx, kX86Temp, 0, 0);
        // The routine needs the original float bits, so they are taken before the conversions. It
        // keeps the XMM registers, and nothing emitted between the call and the final OR writes
        // EAX.
        emitMOVD_r32_xmm_legacy(kEcx, a);
        emitMOVD_r32_xmm_legacy(kEdx, b);
        emitCALL_rel32(reinterpret_cast<const void*>(&fpuMulMantissa));
    }
    fpuToDouble(a);
    fpuToDouble(b);
    emitMULSD_xmm_xmm_legacy(a, b);
    fpuToPs2Float(a, true, b, accFlag, false);
    fpuCopy(regd, a);
    if (fix) {
        emitMOVD_r32_xmm_legacy(kEcx, regd);
        // Keeps sign and exponent of the product and makes room for the 23 mantissa bits waiting
        // in EAX.
        emitAND_r32_i32_legacy(kEcx, 0xFF800000);
        emitOR_r32_r32_legacy(kEax, kEcx);
        emitMOVD_xmm_r32_legacy(regd, kEax);
        x86FreeSlot(kEdx);
        x86FreeSlot(kEcx);
    }
}

void fpuMulOp(uint32_t info, int regd, bool accFlag)
{
    const int t1 = takeOperand(info, true);
    const int t2 = takeOperand(info, false);
    fpuMulFull(regd, t1, t2, accFlag);
    giveTemp(t2);
    giveTemp(t1);
}

// The product is first brought back to the console's float format, then combined with the
// accumulator as a second operation. A saturated product is looked at first, then a saturated
// accumulator; either one decides the result without arithmetic.
void fpuMaddMsubFull(uint32_t info, int regd, bool subtract, bool accFlag)
{
    const int t1 = takeOperand(info, true);
    const int t2 = takeOperand(info, false);
    // Passes false for accFlag because ACCflag still describes the old accumulator and is tested
    // below.
    fpuMulFull(t1, t1, t2, false);
    if ((info & kInfoHasLo) != 0)
        fpuCopy(t2, infoAcc(info));
    else
        emitMOVSS_xmm_m32_legacy(t2, X86AbsAddress(accHome()));
    fpuAlignedOp(t2, t1, 2);
    // Tests O, which the multiply has just cleared or set, so it speaks of this product alone.
    emitTEST_m32_i32(fcr31Home(), 0x00008000);
    uint32_t* productOverflow = emitJump32(kCondNE, 0);
    fpuToDouble(t1);
    // By now t1 is a double, but the saturated path needs only t2, which is still the
    // accumulator's float.
    emitTEST_m32_i32(accFlagHome(), 1);
    uint32_t* accOverflow = emitJump32(kCondNE, 0);
    fpuToDouble(t2);
    uint32_t* compute = emitJump32(kJumpAlways, 0);

    // The product saturated: the result takes its sign (inverted for a subtract).
    patchJump32(productOverflow);
    if (subtract)
        emitXORPS_xmm_m128_legacy(t1, at(kSignMask));
    emitMOVAPS_xmm_xmm_legacy(t2, t1);
    // The accumulator saturated: the result keeps its sign.
    patchJump32(accOverflow);
    emitORPS_xmm_m128_legacy(t2, at(kPs2MaxMask));
    // Drops a U left by the product before O is set; a sticky SU from it remains.
    clearOverUnder();
    emitOR_m32_i32(fcr31Home(), int32_t(kOverflowFlags));
    if (accFlag)
        emitOR_m32_i32(accFlagHome(), 1);
    uint32_t* store = emitJump32(kJumpAlways, 0);

    patchJump32(compute);
    if (subtract)
        emitSUBSD_xmm_xmm_legacy(t2, t1);
    else
        emitADDSD_xmm_xmm_legacy(t2, t1);
    // Clears the product's O and U again, so those two bits describe the final sum, while SU from
    // an underflowed product stays.
    fpuToPs2Float(t2, true, t1, accFlag, true);
    patchJump32(store);
    fpuCopy(regd, t2);
    giveTemp(t2);
    giveTemp(t1);
}

// Leaves 1 in r when lane 0 of x is zero of either sign, otherwise 0. The AND also sets the x86
// flags, so a jump on E right after it is taken for a nonzero x.
void emitZeroTest(int c, int x, int r)
{
    emitXORPS_xmm_xmm_legacy(c, c);
    emitCMPEQSS_xmm_xmm_legacy(c, x);
    emitMOVMSKPS_r32_xmm_legacy(r, c);
    emitAND_r32_i32_legacy(r, 1);
}

// The saturated result of a zero divisor, with I (0/0) or D set: a already holds the sign.
void emitZeroDivisorResult(int a, int c, int r)
{
    emitZeroTest(c, a, r);
    uint8_t* byZero = emitJump8(kCondE, 0);
    emitOR_m32_i32(fcr31Home(), int32_t(kInvalidFlags));
    uint8_t* result = emitJMP_rel8(0);
    patchJump8(byZero);
    emitOR_m32_i32(fcr31Home(), int32_t(kDivZeroFlags));
    patchJump8(result);
}

void fpuDivFullChecked(int a, int b)
{
    const int c = takeTemp();
    const int r = takeX86("FPU: DIV Allocation Error!");
    emitAND_m32_i32(fcr31Home(), int32_t(kClearInvalidDivZero));
    emitZeroTest(c, b, r);
    uint32_t* divide = emitJump32(kCondE, 0);
    emitZeroDivisorResult(a, c, r);
    // The divisor is a zero here, so this brings in its sign. Example: 5.0 / -0 turns 0x40A00000
    // into 0xC0A00000, and the OR makes it 0xFFFFFFFF.
    emitXORPS_xmm_xmm_legacy(a, b);
    emitORPS_xmm_m128_legacy(a, at(kPs2MaxMask));
    uint32_t* end = emitJump32(kJumpAlways, 0);
    patchJump32(divide);
    fpuToDouble(a);
    fpuToDouble(b);
    emitDIVSD_xmm_xmm_legacy(a, b);
    fpuToPs2Float(a, false, b, false, false);
    patchJump32(end);
    giveX86(r);
    giveTemp(c);
}

void fpuRsqrtFullChecked(int a, int b)
{
    const int c = takeTemp();
    const int r = takeX86("FPU: RSQRT Allocation Error!");
    emitAND_m32_i32(fcr31Home(), int32_t(kClearInvalidDivZero));
    emitMOVMSKPS_r32_xmm_legacy(r, b);
    // Lanes 1 to 3 carry no meaning, so only the sign of lane 0 may decide.
    emitAND_r32_i32_legacy(r, 1);
    uint8_t* positive = emitJump8(kCondE, 0);
    emitOR_m32_i32(fcr31Home(), int32_t(kInvalidFlags));
    emitANDPS_xmm_m128_legacy(b, at(kPs2MaxMask));
    patchJump8(positive);
    emitZeroTest(c, b, r);
    uint32_t* compute = emitJump32(kCondE, 0);
    emitZeroDivisorResult(a, c, r);
    // The saturated result has the sign of a alone; unlike the divide, the sign of b plays no
    // part.
    emitORPS_xmm_m128_legacy(a, at(kPs2MaxMask));
    uint32_t* end = emitJump32(kJumpAlways, 0);
    patchJump32(compute);
    fpuToDouble(b);
    fpuToDouble(a);
    emitSQRTSD_xmm_xmm_legacy(b, b);
    emitDIVSD_xmm_xmm_legacy(a, b);
    fpuToPs2Float(a, false, b, false, false);
    patchJump32(end);
    giveX86(r);
    giveTemp(c);
}

// MAX and MIN order the bit patterns as doubles built from them: sign, exponent 0x400 and
// the pattern in the low fraction bits.
void fpuMaxMinFull(uint32_t info, bool isMin)
{
    const int t1 = takeOperand(info, true);
    const int t2 = takeOperand(info, false);
    clearOverUnder();
    for (const int x : { t1, t2 }) {
        // The pattern goes into both dwords, the low one as magnitude and the high one for its
        // sign. Example: 0x7FFFFFFF and 0x3F800000 become 0x400000007FFFFFFF and
        // 0x400000003F800000, so MAX takes the first, and -0 orders below +0.
        emitPSHUFD_xmm_xmm_i8_legacy(x, x, 0x00);
        emitPAND_xmm_m128_legacy(x, at(kOrderMask));
        emitPOR_xmm_m128_legacy(x, at(kOrderBias));
    }
    if (isMin)
        emitMINSD_xmm_xmm_legacy(t1, t2);
    else
        emitMAXSD_xmm_xmm_legacy(t1, t2);
    // The low dword of the chosen double is the untouched operand pattern, so no conversion back
    // is needed.
    fpuCopy(infoD(info), t1);
    giveTemp(t2);
    giveTemp(t1);
}

void fpuCompareFull(uint32_t info, int cc)
{
    const int t1 = takeOperand(info, true);
    const int t2 = takeOperand(info, false);
    fpuToDouble(t1);
    fpuToDouble(t2);
    // Both operands are finite after the conversion, so the unordered outcome cannot occur and CF
    // and ZF alone give the order.
    emitUCOMISD_xmm_xmm_legacy(t1, t2);
    // The flags of the compare must survive until emitConditionFromFlags, so nothing that changes
    // them may be emitted in between.
    giveTemp(t2);
    giveTemp(t1);
    emitConditionFromFlags(cc);
}

int loadFsInto(uint32_t info, int d)
{
    if ((info & kInfoHasS) != 0)
        fpuCopy(d, infoS(info));
    else
        emitMOVSS_xmm_m32_legacy(d, X86AbsAddress(fprHome(fs())));
    return d;
}

} // namespace

void fullABS_S(uint32_t info)
{
    const int d = loadFsInto(info, infoD(info));
    clearOverUnder();
    // Only the sign bit is cleared, so an exponent 255 value passes unclamped.
    emitANDPS_xmm_m128_legacy(d, at(kPs2MaxMask));
}
void fullNEG_S(uint32_t info)
{
    const int d = loadFsInto(info, infoD(info));
    clearOverUnder();
    emitXORPS_xmm_m128_legacy(d, at(kSignMask));
}
void fullADD_S(uint32_t info)
{
    fpuAddSubFull(info, infoD(info), 0, false);
}
// The accumulator forms write the ACC register and pass true to keep ACCflag current for a later
// MADD or MSUB.
void fullADDA_S(uint32_t info)
{
    fpuAddSubFull(info, infoAcc(info), 0, true);
}
void fullSUB_S(uint32_t info)
{
    fpuAddSubFull(info, infoD(info), 1, false);
}
void fullSUBA_S(uint32_t info)
{
    fpuAddSubFull(info, infoAcc(info), 1, true);
}
void fullMUL_S(uint32_t info)
{
    fpuMulOp(info, infoD(info), false);
}
void fullMULA_S(uint32_t info)
{
    fpuMulOp(info, infoAcc(info), true);
}
void fullMADD_S(uint32_t info)
{
    fpuMaddMsubFull(info, infoD(info), false, false);
}
void fullMADDA_S(uint32_t info)
{
    fpuMaddMsubFull(info, infoAcc(info), false, true);
}
void fullMSUB_S(uint32_t info)
{
    fpuMaddMsubFull(info, infoD(info), true, false);
}
void fullMSUBA_S(uint32_t info)
{
    fpuMaddMsubFull(info, infoAcc(info), true, true);
}

void fullDIV_S(uint32_t info)
{
    const bool switched = emitNearestRounding(divSlots);
    const int t1 = takeOperand(info, true);
    const int t2 = takeOperand(info, false);
    fpuDivFullChecked(t1, t2);
    fpuCopy(infoD(info), t1);
    giveTemp(t2);
    giveTemp(t1);
    // Restored only after the result is a float again, since that conversion rounds too.
    if (switched)
        emitRestoreRounding(divSlots);
}

void fullSQRT_S(uint32_t info)
{
    const int r = takeX86("FPU: SQRT Allocation Error!");
    const int c = takeTemp();
    const bool switched = emitNearestRounding(sqrtSlots);
    const int d = infoD(info);
    if ((info & kInfoHasT) != 0)
        fpuCopy(d, infoT(info));
    else
        emitMOVSS_xmm_m32_legacy(d, X86AbsAddress(fprHome(ft())));
    emitAND_m32_i32(fcr31Home(), int32_t(kClearInvalidDivZero));
    emitMOVMSKPS_r32_xmm_legacy(r, d);
    emitAND_r32_i32_legacy(r, 1);
    uint8_t* positive = emitJump8(kCondE, 0);
    emitOR_m32_i32(fcr31Home(), int32_t(kInvalidFlags));
    emitANDPS_xmm_m128_legacy(d, at(kPs2MaxMask));
    patchJump8(positive);
    // No zero test is needed: a zero root comes back as zero. Other roots lie well inside the
    // float range, 2^129 giving about 2^64.5, so saturation cannot happen.
    fpuToDouble(d);
    emitSQRTSD_xmm_xmm_legacy(d, d);
    fpuToPs2Float(d, false, c, false, false);
    if (switched)
        emitRestoreRounding(sqrtSlots);
    giveTemp(c);
    giveX86(r);
}

void fullRSQRT_S(uint32_t info)
{
    const bool switched = emitNearestRounding(rsqrtSlots);
    const int t1 = takeOperand(info, true);
    const int t2 = takeOperand(info, false);
    fpuRsqrtFullChecked(t1, t2);
    fpuCopy(infoD(info), t1);
    giveTemp(t2);
    giveTemp(t1);
    if (switched)
        emitRestoreRounding(rsqrtSlots);
}

void fullMAX_S(uint32_t info)
{
    fpuMaxMinFull(info, false);
}
void fullMIN_S(uint32_t info)
{
    fpuMaxMinFull(info, true);
}
void fullC_EQ(uint32_t info)
{
    fpuCompareFull(info, kCondE);
}
void fullC_LE(uint32_t info)
{
    // UCOMISD reports "less" in CF, hence the unsigned conditions BE and B here and in the next
    // emitter.
    fpuCompareFull(info, kCondBE);
}
void fullC_LT(uint32_t info)
{
    fpuCompareFull(info, kCondB);
}

} // namespace eefpu
