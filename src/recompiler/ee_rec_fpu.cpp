// The EE FPU translators in the default mode: host single precision, with the operands and
// results brought back into the console's range by the clamps the clamp mode asks for, the
// console's operand alignment for add and subtract, and optionally its multiplier's
// mantissa. The transfers, the condition branches and C.F have one form for both modes;
// the arithmetic, compare and conversion entries hand the full-precision emitters
// (ee_rec_fpu_full.cpp) to the template when the clamp mode is "Full".
#include "recompiler/ee_rec_fpu.h"

#include "ee/code_fields.h"
#include "ee/opcodes.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/simdstate.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_ops.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace eefpu {

namespace {

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

constexpr int kEax = 0, kEcx = 1, kEdx = 2;

// The spill slot of fpuFloat2's fallback.
alignas(16) uint32_t float2Spill[4];

} // namespace

uint32_t fprHome(int fpr)
{
    return addr32(&cop1Regs.FPR[fpr]);
}
uint32_t accHome()
{
    return addr32(&cop1Regs.ACC);
}
uint32_t fcr31Home()
{
    return addr32(&cop1Regs.FCR[31]);
}
uint32_t accFlagHome()
{
    return addr32(&cop1Regs.ACCflag);
}

bool clampOn()
{
    return (emuSettings.eeOptions & 1) != 0;
}
bool extraOn()
{
    return (emuSettings.eeOptions & 3) == 3;
}
bool fullOn()
{
    return (emuSettings.eeOptions & 4) != 0;
}
bool mulFixOn()
{
    return (emuSettings.GameFixes & fixFpuMul) != 0;
}

bool tempAvailable()
{
    for (const XmmCacheSlot& slot : xmmCache)
        if (slot.inUse == 0 || slot.needed == 0)
            return true;
    return false;
}

int takeTemp()
{
    return xmmAllocTemp(1, -1);
}
void giveTemp(int xmm)
{
    xmmCache[xmm].inUse = 0;
}

int takeX86(const char* failure)
{
    const int r = x86GetFreeReg(kModeWrite);
    if (r < 0) {
        conPutErr(failure);
        return kEax;
    }
    return x86AllocReg(r, kX86Temp, 0, 0);
}
void giveX86(int reg)
{
    if (reg != kEax)
        x86FreeSlot(reg);
}

bool emitNearestRounding(MxcsrSlots& slots)
{
    if ((activeEeMxcsr & 0x6000) == 0)
        return false;
    slots.nearest = activeEeMxcsr & ~0x6000u;
    slots.configured = activeEeMxcsr;
    emitLDMXCSR_m32(X86AbsAddress(&slots.nearest));
    return true;
}
void emitRestoreRounding(MxcsrSlots& slots)
{
    emitLDMXCSR_m32(X86AbsAddress(&slots.configured));
}

void emitConditionFromFlags(int cc)
{
    uint8_t* set = emitJump8(cc, 0);
    emitAND_m32_i32(fcr31Home(), int32_t(~kCondition));
    uint8_t* end = emitJMP_rel8(0);
    patchJump8(set);
    emitOR_m32_i32(fcr31Home(), int32_t(kCondition));
    patchJump8(end);
}

void fpuCopy(int to, int from)
{
    emitMOVAPS_xmm_xmm_legacy(to, from);
}

void fpuClampPlain(int x)
{
    if (!clampOn())
        return;
    emitMINSS_xmm_m32_legacy(x, X86AbsAddress(kPosMax));
    emitMAXSS_xmm_m32_legacy(x, X86AbsAddress(kNegMax));
}

void fpuFloat2(int x)
{
    int t = -1;
    bool spilled = false;
    if (tempAvailable()) {
        t = takeTemp();
    } else {
        conPutErr("fpuFloat2() allocation error");
        t = x == 0 ? 1 : 0;
        spilled = true;
        emitMOVAPS_m128_xmm_legacy(X86AbsAddress(float2Spill), t);
    }
    // The whole register, so that ORing t back leaves lanes 1-3 of x as they were.
    emitMOVAPS_xmm_xmm_legacy(t, x);
    emitANDPS_xmm_m128_legacy(t, X86AbsAddress(kSignMask));
    emitMINSS_xmm_m32_legacy(x, X86AbsAddress(kPosMax));
    emitMAXSS_xmm_m32_legacy(x, X86AbsAddress(kNegMax));
    emitORPS_xmm_xmm_legacy(x, t);
    if (spilled)
        emitMOVAPS_xmm_m128_legacy(t, X86AbsAddress(float2Spill));
    else
        giveTemp(t);
}

namespace {

void fpuClampCompare(int x)
{
    if ((emuSettings.GameFixes & fixFpuCompare) != 0)
        emitMAXSS_xmm_m32_legacy(x, X86AbsAddress(kNegMax));
    else
        fpuFloat2(x);
}

// A cached source keeps the bits the guest wrote: its clamp works on a copy in temp (taken
// here when the caller has none yet).
int clampCopy(int src, int& temp)
{
    if (temp < 0)
        temp = takeTemp();
    if (temp != src)
        emitMOVAPS_xmm_xmm_legacy(temp, src);
    return temp;
}

// The alignment masks by exponent difference (exponent of a minus exponent of b,
// -255..255), one 16-byte row each so that ANDPS can take a row whole: lane 0 masks the
// operand, lanes 1-3 are all ones and keep the rest of the register.
struct alignas(16) AlignMaskRow {
    uint32_t lane[4];
};
constexpr int kMaxExpDiff = 255;
struct AlignMasks {
    AlignMaskRow a[2 * kMaxExpDiff + 1];
    AlignMaskRow b[2 * kMaxExpDiff + 1];
};

// The mask of the operand whose exponent is smaller by diff: it keeps one bit below the
// other's last mantissa bit; smaller by 25 or more, only its sign.
constexpr uint32_t smallerOperandMask(int diff)
{
    if (diff >= 25)
        return 0x80000000;
    if (diff >= 2)
        return 0xFFFFFFFFu << (diff - 1);
    return 0xFFFFFFFF;
}

constexpr AlignMasks makeAlignMasks()
{
    AlignMasks m {};
    for (int diff = -kMaxExpDiff; diff <= kMaxExpDiff; ++diff) {
        const int row = diff + kMaxExpDiff;
        m.a[row] = { { smallerOperandMask(-diff), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF } };
        m.b[row] = { { smallerOperandMask(diff), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF } };
    }
    return m;
}

alignas(16) constexpr AlignMasks kAlignMasks = makeAlignMasks();

// [index + the row of difference 0]: index holds the difference times 16.
X86MemOperand maskRow(const AlignMaskRow* rows, int index)
{
    return X86MemOperand::fromRegister(X86Register32(index)).plusOffset(int32_t(addr32(&rows[kMaxExpDiff])));
}

bool xmmSlotUnused()
{
    for (const XmmCacheSlot& slot : xmmCache)
        if (slot.inUse == 0)
            return true;
    return false;
}

} // namespace

// Differences -1..1 clear no bit and take the plain operation, with the alignment off the
// operands' dependency chain. The others pick a mask row for each operand (all ones for the
// operand with the larger exponent), applied in place to a, the destination or a temporary.
// b is masked in place when it is scratch; otherwise in a free XMM register when there is
// one (a cached register is never evicted for it), else in place with its bits kept in r and
// put back after the operation.
void fpuAlignedOp(int a, int b, int op, bool bScratch)
{
    const char* failure = "FPU: ADD/SUB Allocation Error!";
    if (x86AllocReg(kEcx, kX86Temp, 0, 0) != kEcx)
        conPutErr(failure);
    const int r = takeX86(failure);
    // ECX = (exponent of a minus exponent of b) << 23: the fields subtracted in place.
    emitMOVD_r32_xmm_legacy(kEcx, a);
    emitMOVD_r32_xmm_legacy(r, b);
    emitAND_r32_i32_legacy(kEcx, 0x7F800000);
    emitAND_r32_i32_legacy(r, 0x7F800000);
    emitSUB_r32_r32_legacy(kEcx, r);
    // Plus one (in r: 256 << 23 would not fit), the differences -1..1 become 0..2, unsigned.
    emitLEA_r32_ri(X86Register32(r), X86MemOperand::fromRegister(x86::ecx).plusOffset(0x00800000), true);
    emitCMP_r32_i32_legacy(r, 0x01000000);
    uint8_t* aligns = emitJump8(kCondA, 0);
    auto operate = [&](int with) {
        if (op == 0)
            emitADDSS_xmm_xmm_legacy(a, with);
        else if (op == 1)
            emitSUBSS_xmm_xmm_legacy(a, with);
    };
    operate(b);
    uint8_t* end = emitJMP_rel8(0);

    patchJump8(aligns);
    // The difference * 16: the row offset from the row of difference 0.
    emitSAR_r32_i8_legacy(kEcx, 23 - 4);
    emitSimdRegMem(kSimdPrefixNone, 0x54, uint32_t(a), maskRow(kAlignMasks.a, kEcx)); // ANDPS
    if (op == 2 || bScratch) {
        emitSimdRegMem(kSimdPrefixNone, 0x54, uint32_t(b), maskRow(kAlignMasks.b, kEcx));
        operate(b);
    } else if (xmmSlotUnused()) {
        const int t = takeTemp();
        emitSimdRegMem(kSimdPrefixNone, 0x28, uint32_t(t), maskRow(kAlignMasks.b, kEcx)); // MOVAPS
        emitANDPS_xmm_xmm_legacy(t, b);
        operate(t);
        giveTemp(t);
    } else {
        emitMOVD_r32_xmm_legacy(r, b);
        emitSimdRegMem(kSimdPrefixNone, 0x54, uint32_t(b), maskRow(kAlignMasks.b, kEcx));
        operate(b);
        emitMOVD_xmm_r32_legacy(b, r);
    }
    patchJump8(end);
    giveX86(r);
    x86FreeSlot(kEcx);
}

void fpuMul(int d, int s)
{
    if (!mulFixOn()) {
        emitMULSS_xmm_xmm_legacy(d, s);
        return;
    }
    // ECX and EDX carry the operands into the routine: nothing of the cache may stay there.
    x86AllocReg(kEcx, kX86Temp, 0, 0);
    x86AllocReg(kEdx, kX86Temp, 0, 0);
    emitMOVD_r32_xmm_legacy(kEcx, d);
    emitMOVD_r32_xmm_legacy(kEdx, s);
    emitMULSS_xmm_xmm_legacy(d, s);
    emitCALL_rel32(reinterpret_cast<const void*>(&fpuMulMantissa));
    emitMOVD_r32_xmm_legacy(kEcx, d);
    emitAND_r32_i32_legacy(kEcx, 0xFF800000);
    emitOR_r32_r32_legacy(kEax, kEcx);
    emitMOVD_xmm_r32_legacy(d, kEax);
    x86FreeSlot(kEdx);
    x86FreeSlot(kEcx);
}

namespace {

int fs()
{
    return int(codeFs());
}
int ft()
{
    return int(codeFt());
}
int fd()
{
    return int(codeFd());
}
bool hasS(uint32_t info)
{
    return (info & kInfoHasS) != 0;
}
bool hasT(uint32_t info)
{
    return (info & kInfoHasT) != 0;
}
bool hasAcc(uint32_t info)
{
    return (info & kInfoHasLo) != 0;
}

void movFrom(int to, int from)
{
    fpuCopy(to, from);
}
void movLoad(int to, uint32_t home)
{
    emitMOVSS_xmm_m32_legacy(to, X86AbsAddress(home));
}

// ---- commutative operations: ADD, MUL, MAX, MIN ----

void commutativeApply(int op, int d, int s, bool sScratch)
{
    switch (op) {
    case 0:
        fpuAlignedOp(d, s, 0, sScratch);
        break;
    case 1:
        fpuMul(d, s);
        break;
    case 2:
        emitMAXSS_xmm_xmm_legacy(d, s);
        break;
    default:
        emitMINSS_xmm_xmm_legacy(d, s);
        break;
    }
}

int recCommutativeOp(uint32_t info, int regd, int op)
{
    // The temporary is taken only where it is used: taking one may cost a cached register.
    int t = -1;
    auto temp = [&]() { return t >= 0 ? t : (t = takeTemp()); };
    const bool clampOperands = clampOn() && ((emuSettings.eeOptions & 2) != 0 || op >= 2);
    const int S = infoS(info), T = infoT(info);
    int other;
    if (hasS(info) && hasT(info)) {
        if (regd == T) {
            other = S;
        } else {
            movFrom(regd, S);
            other = T;
        }
    } else if (hasS(info)) {
        if (regd == S) {
            other = temp();
            movLoad(other, fprHome(ft()));
        } else {
            movLoad(regd, fprHome(ft()));
            other = S;
        }
    } else if (hasT(info)) {
        if (regd == T) {
            other = temp();
            movLoad(other, fprHome(fs()));
        } else {
            movLoad(regd, fprHome(fs()));
            other = T;
        }
    } else {
        conPutInfo("FPU: recCommutativeOp case 4");
        movLoad(regd, fprHome(fs()));
        other = temp();
        movLoad(other, fprHome(ft()));
    }
    if (clampOperands) {
        fpuFloat2(regd);
        if (other != t)
            other = clampCopy(other, t);
        fpuFloat2(other);
    }
    commutativeApply(op, regd, other, other == t);
    if (op < 2)
        fpuClampPlain(regd);
    if (t >= 0)
        giveTemp(t);
    return regd;
}

// ---- SUB, SUBA: regd = fs - ft ----

void fpuSubOp(uint32_t info, int regd)
{
    int t = -1;
    auto temp = [&]() { return t >= 0 ? t : (t = takeTemp()); };
    const int S = infoS(info), T = infoT(info);
    int sub;
    if (hasS(info) && hasT(info)) {
        sub = T;
        if (regd == T) {
            sub = temp();
            movFrom(sub, T);
        }
        movFrom(regd, S);
    } else if (hasS(info)) {
        movFrom(regd, S);
        sub = temp();
        movLoad(sub, fprHome(ft()));
    } else if (hasT(info)) {
        if (regd == T) {
            sub = temp();
            movFrom(sub, T);
            movLoad(regd, fprHome(fs()));
        } else {
            movLoad(regd, fprHome(fs()));
            sub = T;
        }
    } else {
        conPutWarn("FPU: SUB case 4");
        sub = temp();
        movLoad(sub, fprHome(ft()));
        movLoad(regd, fprHome(fs()));
    }
    if (extraOn()) {
        fpuFloat2(regd);
        if (sub != t)
            sub = clampCopy(sub, t);
        fpuFloat2(sub);
    }
    fpuAlignedOp(regd, sub, 1, sub == t);
    fpuClampPlain(regd);
    if (t >= 0)
        giveTemp(t);
}

// ---- MADD, MSUB and their accumulator forms ----

void fpuMaddMsub(uint32_t info, int regd, bool subtract)
{
    const int S = infoS(info), T = infoT(info), A = infoAcc(info);
    // The product goes to regd unless regd still holds ft or the accumulator.
    const bool regdBusy = (hasT(info) && regd == T) || (hasAcc(info) && regd == A);
    const int product = regdBusy ? takeTemp() : regd;
    if (hasS(info))
        movFrom(product, S);
    else
        movLoad(product, fprHome(fs()));
    int multiplier = hasT(info) ? T : -1;
    int multiplierTemp = -1;
    if (multiplier < 0) {
        multiplier = multiplierTemp = takeTemp();
        movLoad(multiplier, fprHome(ft()));
    }
    if (extraOn()) {
        fpuFloat2(product);
        if (multiplierTemp < 0)
            multiplier = clampCopy(T, multiplierTemp);
        fpuFloat2(multiplier);
    }
    fpuMul(product, multiplier);
    if (multiplierTemp >= 0)
        giveTemp(multiplierTemp);

    // The accumulate operand; the accumulator itself is only read unless regd is it.
    int accReg = hasAcc(info) ? A : -1;
    int accTemp = -1;
    if (accReg < 0) {
        accReg = accTemp = takeTemp();
        movLoad(accReg, accHome());
    }
    if (extraOn()) {
        fpuClampPlain(product);
        if (accTemp < 0 && regd != A)
            accReg = clampCopy(A, accTemp);
        fpuClampPlain(accReg);
    }
    if (!subtract) {
        // The accumulator is overwritten after when it is regd.
        fpuAlignedOp(product, accReg, 0, accReg == accTemp || accReg == regd);
        if (product != regd)
            movFrom(regd, product);
    } else {
        // acc - product, in a register that holds the accumulate value.
        int work = accReg;
        if (accTemp < 0 && regd != A) {
            work = accTemp = takeTemp();
            movFrom(work, A);
        }
        // The product is a temporary or regd, which the move below overwrites.
        fpuAlignedOp(work, product, 1, true);
        if (work != regd)
            movFrom(regd, work);
    }
    fpuClampPlain(regd);
    if (accTemp >= 0)
        giveTemp(accTemp);
    if (product != regd)
        giveTemp(product);
}

// ---- DIV, SQRT, RSQRT ----

MxcsrSlots divSlots, sqrtSlots;

void emitZeroTest(int c, int x, int r)
{
    emitXORPS_xmm_xmm_legacy(c, c);
    emitCMPEQSS_xmm_xmm_legacy(c, x);
    emitMOVMSKPS_r32_xmm_legacy(r, c);
    emitAND_r32_i32_legacy(r, 1);
}

void fpuDivChecked(int d, int t)
{
    const int c = takeTemp();
    const int r = takeX86("FPU: DIV Allocation Error!");
    emitAND_m32_i32(fcr31Home(), int32_t(kClearInvalidDivZero));
    emitZeroTest(c, t, r);
    uint32_t* divide = emitJump32(kCondE, 0);
    emitZeroTest(c, d, r);
    uint8_t* byZero = emitJump8(kCondE, 0);
    emitOR_m32_i32(fcr31Home(), int32_t(kInvalidFlags));
    uint8_t* result = emitJMP_rel8(0);
    patchJump8(byZero);
    emitOR_m32_i32(fcr31Home(), int32_t(kDivZeroFlags));
    patchJump8(result);
    emitXORPS_xmm_xmm_legacy(d, t);
    emitANDPS_xmm_m128_legacy(d, X86AbsAddress(kSignMask));
    emitORPS_xmm_m128_legacy(d, X86AbsAddress(kPosMax));
    uint32_t* end = emitJMP_rel32(0);
    patchJump32(divide);
    if (extraOn()) {
        // c is free again: the divisor's clamp works on a copy.
        int copy = c;
        fpuFloat2(d);
        t = clampCopy(t, copy);
        fpuFloat2(t);
    }
    emitDIVSS_xmm_xmm_legacy(d, t);
    fpuClampPlain(d);
    patchJump32(end);
    giveX86(r);
    giveTemp(c);
}

void defaultDIV(uint32_t info)
{
    const bool switched = emitNearestRounding(divSlots);
    const int t = takeTemp();
    const int S = infoS(info), T = infoT(info), D = infoD(info);
    int divisor;
    if (hasS(info) && hasT(info)) {
        divisor = T;
        if (D == T) {
            movFrom(t, T);
            divisor = t;
        }
        movFrom(D, S);
    } else if (hasS(info)) {
        movFrom(D, S);
        movLoad(t, fprHome(ft()));
        divisor = t;
    } else if (hasT(info)) {
        if (D == T) {
            movFrom(t, T);
            movLoad(D, fprHome(fs()));
            divisor = t;
        } else {
            movLoad(D, fprHome(fs()));
            divisor = T;
        }
    } else {
        movLoad(t, fprHome(ft()));
        movLoad(D, fprHome(fs()));
        divisor = t;
    }
    fpuDivChecked(D, divisor);
    giveTemp(t);
    if (switched)
        emitRestoreRounding(divSlots);
}

void defaultSQRT(uint32_t info)
{
    const bool switched = emitNearestRounding(sqrtSlots);
    const int D = infoD(info);
    if (hasT(info))
        movFrom(D, infoT(info));
    else
        movLoad(D, fprHome(ft()));
    const int r = takeX86("FPU: SQRT Allocation Error!");
    emitAND_m32_i32(fcr31Home(), int32_t(kClearInvalidDivZero));
    emitMOVMSKPS_r32_xmm_legacy(r, D);
    emitAND_r32_i32_legacy(r, 1);
    uint8_t* positive = emitJump8(kCondE, 0);
    emitOR_m32_i32(fcr31Home(), int32_t(kInvalidFlags));
    emitANDPS_xmm_m128_legacy(D, X86AbsAddress(kAbsMask));
    patchJump8(positive);
    giveX86(r);
    if (clampOn())
        emitMINSS_xmm_m32_legacy(D, X86AbsAddress(kPosMax));
    emitSQRTSS_xmm_xmm_legacy(D, D);
    if (extraOn())
        fpuClampPlain(D);
    if (switched)
        emitRestoreRounding(sqrtSlots);
}

void fpuRsqrtChecked(int d, int t)
{
    const int c = takeTemp();
    const int r = takeX86("FPU: RSQRT Allocation Error!");
    emitAND_m32_i32(fcr31Home(), int32_t(kClearInvalidDivZero));
    emitMOVMSKPS_r32_xmm_legacy(r, t);
    emitAND_r32_i32_legacy(r, 1);
    uint8_t* positive = emitJump8(kCondE, 0);
    emitOR_m32_i32(fcr31Home(), int32_t(kInvalidFlags));
    emitANDPS_xmm_m128_legacy(t, X86AbsAddress(kAbsMask));
    patchJump8(positive);
    emitZeroTest(c, t, r);
    uint8_t* compute = emitJump8(kCondE, 0);
    emitZeroTest(c, d, r);
    uint8_t* byZero = emitJump8(kCondE, 0);
    emitOR_m32_i32(fcr31Home(), int32_t(kInvalidFlags));
    uint8_t* result = emitJMP_rel8(0);
    patchJump8(byZero);
    emitOR_m32_i32(fcr31Home(), int32_t(kDivZeroFlags));
    patchJump8(result);
    emitANDPS_xmm_m128_legacy(d, X86AbsAddress(kSignMask));
    emitORPS_xmm_m128_legacy(d, X86AbsAddress(kPosMax));
    uint32_t* end = emitJMP_rel32(0);
    patchJump8(compute);
    if ((emuSettings.eeOptions & 2) != 0) {
        emitMINSS_xmm_m32_legacy(t, X86AbsAddress(kPosMax));
        if (clampOn())
            fpuFloat2(d);
    }
    emitSQRTSS_xmm_xmm_legacy(t, t);
    emitDIVSS_xmm_xmm_legacy(d, t);
    fpuClampPlain(d);
    patchJump32(end);
    giveX86(r);
    giveTemp(c);
}

void defaultRSQRT(uint32_t info)
{
    const int t = takeTemp();
    const int S = infoS(info), T = infoT(info), D = infoD(info);
    if (hasT(info))
        movFrom(t, T);
    else
        movLoad(t, fprHome(ft()));
    if (hasS(info))
        movFrom(D, S);
    else
        movLoad(D, fprHome(fs()));
    fpuRsqrtChecked(D, t);
    giveTemp(t);
}

// ---- ABS, NEG, MOV, CVT.S ----

void loadFs(uint32_t info, int D)
{
    if (hasS(info))
        movFrom(D, infoS(info));
    else
        movLoad(D, fprHome(fs()));
}

void defaultABS(uint32_t info)
{
    const int D = infoD(info);
    loadFs(info, D);
    emitANDPS_xmm_m128_legacy(D, X86AbsAddress(kAbsMask));
    if (clampOn())
        emitMINSS_xmm_m32_legacy(D, X86AbsAddress(kPosMax));
}

void defaultNEG(uint32_t info)
{
    const int D = infoD(info);
    loadFs(info, D);
    emitXORPS_xmm_m128_legacy(D, X86AbsAddress(kSignMask));
    fpuClampPlain(D);
}

void emitMOV(uint32_t info)
{
    loadFs(info, infoD(info));
}

void emitCVT_S(uint32_t info)
{
    const int D = infoD(info);
    if (hasS(info) && (D == infoS(info) || (info & kInfoDirtyS) != 0))
        emitCVTDQ2PS_xmm_xmm_legacy(D, infoS(info));
    else
        emitCVTSI2SS_xmm_m32_legacy(D, X86AbsAddress(fprHome(fs())));
}

// ---- the default emitters of each record ----

void defaultADD(uint32_t info)
{
    recCommutativeOp(info, infoD(info), 0);
}
void defaultADDA(uint32_t info)
{
    recCommutativeOp(info, infoAcc(info), 0);
}
void defaultMUL(uint32_t info)
{
    recCommutativeOp(info, infoD(info), 1);
}
void defaultMULA(uint32_t info)
{
    recCommutativeOp(info, infoAcc(info), 1);
}
void defaultMAX(uint32_t info)
{
    recCommutativeOp(info, infoD(info), 2);
}
void defaultMIN(uint32_t info)
{
    recCommutativeOp(info, infoD(info), 3);
}
void defaultSUB(uint32_t info)
{
    fpuSubOp(info, infoD(info));
}
void defaultSUBA(uint32_t info)
{
    fpuSubOp(info, infoAcc(info));
}
void defaultMADD(uint32_t info)
{
    fpuMaddMsub(info, infoD(info), false);
}
void defaultMADDA(uint32_t info)
{
    fpuMaddMsub(info, infoAcc(info), false);
}
void defaultMSUB(uint32_t info)
{
    fpuMaddMsub(info, infoD(info), true);
}
void defaultMSUBA(uint32_t info)
{
    fpuMaddMsub(info, infoAcc(info), true);
}

// The operands go through two temporaries, so that their clamps leave the cached registers
// as the guest wrote them. With neither operand in a register both come from memory and
// still take the clamped float compare: comparing the bit patterns as integers would order
// two negative values backwards and tell +0 from -0.
void compareXmm(uint32_t info, int cc, const char* defaultText)
{
    if (!hasS(info) && !hasT(info))
        conPutInfo(defaultText);
    const int u = takeTemp();
    const int v = takeTemp();
    if (hasS(info))
        emitMOVAPS_xmm_xmm_legacy(u, infoS(info));
    else
        movLoad(u, fprHome(fs()));
    if (hasT(info))
        emitMOVAPS_xmm_xmm_legacy(v, infoT(info));
    else
        movLoad(v, fprHome(ft()));
    fpuClampCompare(u);
    fpuClampCompare(v);
    emitUCOMISS_xmm_xmm_legacy(u, v);
    giveTemp(v);
    giveTemp(u);
    emitConditionFromFlags(cc);
}

// The template call of an arithmetic, compare or conversion entry: the full-precision
// emitter when the clamp mode asks for it.
void compileFpu(EeRegForm defaultForm, EeRegForm fullForm, void (*interp)(), uint32_t xmmInfo)
{
    fpuCompileOp(fullOn() && fullForm != nullptr ? fullForm : defaultForm, interp, xmmInfo);
}

// The branches on C. In a delay slot the branch keeps the interpreter's slot handling.
void compileBc1(void (*interp)(), bool onTrue, bool likely)
{
    if (recInDelaySlot != 0 || recSlotNotTaken != 0) {
        recInterpCallBranch(interp);
        return;
    }
    recFlushForBranch();
    x86FreeAll();
    emitMOV_r32_m32_legacy(kEax, fcr31Home());
    emitTEST_r32_i32_legacy(kEax, int32_t(kCondition));
    uint32_t* notTaken = emitJump32(onTrue ? kCondE : kCondNE, 0);
    if (likely)
        recBranchImmLikelySplit(notTaken);
    else
        recBranchImmSplit(notTaken, 0);
}

// The 32-bit value in EAX into rt, sign-extended when rt's high word is live.
void storeEaxSignExtended(int rt)
{
    if (instGprHighLive(rt)) {
        emitCDQ();
        emitMOV_m32_r32(gprLoAddr(rt), x86::eax);
        emitMOV_m32_r32(gprHiAddr(rt), x86::edx);
    } else {
        gprUpperLiveMask &= ~(1u << rt);
        emitMOV_m32_r32(gprLoAddr(rt), x86::eax);
    }
}

} // namespace

void recC_EQ_xmm(uint32_t info)
{
    compareXmm(info, kCondE, "recC_EQ_xmm: Default");
}
void recC_LE_xmm(uint32_t info)
{
    compareXmm(info, kCondBE, "recC_LE_xmm: Default");
}
void recC_LT_xmm(uint32_t info)
{
    compareXmm(info, kCondB, "recC_LT_xmm: Default");
}

} // namespace eefpu

using namespace eefpu;

void recABS_S()
{
    compileFpu(defaultABS, fullABS_S, interpABS_S, kXiReadS | kXiWriteD);
}
void recADD_S()
{
    compileFpu(defaultADD, fullADD_S, interpADD_S, kXiReadS | kXiReadT | kXiWriteD);
}
void recADDA_S()
{
    compileFpu(defaultADDA, fullADDA_S, interpADDA_S, kXiReadS | kXiReadT | kXiWriteAcc);
}
void recSUB_S()
{
    compileFpu(defaultSUB, fullSUB_S, interpSUB_S, kXiReadS | kXiReadT | kXiWriteD);
}
void recSUBA_S()
{
    compileFpu(defaultSUBA, fullSUBA_S, interpSUBA_S, kXiReadS | kXiReadT | kXiWriteAcc);
}
void recMUL_S()
{
    compileFpu(defaultMUL, fullMUL_S, interpMUL_S, kXiReadS | kXiReadT | kXiWriteD);
}
void recMULA_S()
{
    compileFpu(defaultMULA, fullMULA_S, interpMULA_S, kXiReadS | kXiReadT | kXiWriteAcc);
}
void recDIV_S()
{
    compileFpu(defaultDIV, fullDIV_S, interpDIV_S, kXiReadS | kXiReadT | kXiWriteD);
}
void recSQRT_S()
{
    compileFpu(defaultSQRT, fullSQRT_S, interpSQRT_S, kXiReadT | kXiWriteD);
}
void recRSQRT_S()
{
    compileFpu(defaultRSQRT, fullRSQRT_S, interpRSQRT_S, kXiReadS | kXiReadT | kXiWriteD);
}
void recMADD_S()
{
    compileFpu(defaultMADD, fullMADD_S, interpMADD_S, kXiReadS | kXiReadT | kXiReadAcc | kXiWriteD);
}
void recMADDA_S()
{
    compileFpu(defaultMADDA, fullMADDA_S, interpMADDA_S, kXiReadS | kXiReadT | kXiReadAcc | kXiWriteAcc);
}
void recMSUB_S()
{
    compileFpu(defaultMSUB, fullMSUB_S, interpMSUB_S, kXiReadS | kXiReadT | kXiReadAcc | kXiWriteD);
}
void recMSUBA_S()
{
    compileFpu(defaultMSUBA, fullMSUBA_S, interpMSUBA_S, kXiReadS | kXiReadT | kXiReadAcc | kXiWriteAcc);
}
void recMAX_S()
{
    compileFpu(defaultMAX, fullMAX_S, interpMAX_S, kXiReadS | kXiReadT | kXiWriteD);
}
void recMIN_S()
{
    compileFpu(defaultMIN, fullMIN_S, interpMIN_S, kXiReadS | kXiReadT | kXiWriteD);
}
void recMOV_S()
{
    compileFpu(emitMOV, nullptr, interpMOV_S, kXiReadS | kXiWriteD);
}
void recNEG_S()
{
    compileFpu(defaultNEG, fullNEG_S, interpNEG_S, kXiReadS | kXiWriteD);
}
void recCVT_S()
{
    compileFpu(emitCVT_S, nullptr, interpCVT_S, kXiReadS | kXiWriteD);
}
void recC_EQ()
{
    compileFpu(recC_EQ_xmm, fullC_EQ, interpC_EQ, kXiReadS | kXiReadT);
}
void recC_LE()
{
    compileFpu(recC_LE_xmm, fullC_LE, interpC_LE, kXiReadS | kXiReadT);
}
void recC_LT()
{
    compileFpu(recC_LT_xmm, fullC_LT, interpC_LT, kXiReadS | kXiReadT);
}

void recC_F()
{
    emitAND_m32_i32(fcr31Home(), int32_t(~kCondition));
}

// fd = fs truncated to a word; out-of-range answers saturate by the operand's sign bit.
void recCVT_W()
{
    const int s = fs(), d = fd();
    int x = xmmFindCached(kXmmFpr, s, kModeRead);
    if (x >= 0) {
        int copy = -1;
        if (!fullOn() && extraOn()) {
            x = clampCopy(x, copy);
            fpuFloat2(x);
        }
        emitCVTTSS2SI_r32_xmm_legacy(kEax, x);
        emitMOVMSKPS_r32_xmm_legacy(kEdx, x);
        emitAND_r32_i32_legacy(kEdx, 1);
        if (copy >= 0)
            giveTemp(copy);
    } else {
        emitCVTTSS2SI_r32_m32_legacy(kEax, X86AbsAddress(fprHome(s)));
        emitMOV_r32_m32_legacy(kEdx, fprHome(s));
        emitSHR_r32_i8_legacy(kEdx, 31);
    }
    xmmDropFpr(d, 2);
    emitADD_r32_i32_legacy(kEdx, 0x7FFFFFFF);
    emitCMP_r32_i32_legacy(kEax, int32_t(0x80000000));
    emitCMOVE_r32_r32(kEax, kEdx);
    emitMOV_m32_r32_legacy(fprHome(d), kEax);
}

void recBC1F()
{
    compileBc1(interpBC1F, false, false);
}
void recBC1T()
{
    compileBc1(interpBC1T, true, false);
}
void recBC1FL()
{
    compileBc1(interpBC1FL, false, true);
}
void recBC1TL()
{
    compileBc1(interpBC1TL, true, true);
}

// rt = FPR[fs] sign-extended.
void recMFC1()
{
    const int rt = int(codeFt()), s = fs();
    if (rt == 0)
        return;
    eeNoteGprWrite(rt, 1);
    // An MMX copy of the register goes home first; the value is then read from an XMM copy
    // or from memory.
    mmxDropReg(kMmxFpr + s, 0);
    const int x = xmmFindCached(kXmmFpr, s, kModeRead);
    if (x >= 0) {
        xmmDropGpr(rt, 2);
        const int m = mmxCheckGpr(curInstInfo, rt, kModeWrite);
        if (m >= 0) {
            emitMOVDQ2Q_mm_xmm_legacy(m, x);
            mmxMarkUsed();
            if (instGprHighLive(rt))
                mmxSignExtendResult(m, rt, 0);
            else
                gprUpperLiveMask &= ~(1u << rt);
        } else if (instGprHighLive(rt)) {
            xmmStoreSignExt32(gprLoAddr(rt), x, 0);
        } else {
            gprUpperLiveMask &= ~(1u << rt);
            emitMOVSS_m32_xmm_legacy(X86AbsAddress(gprLoAddr(rt)), x);
        }
        return;
    }
    xmmDropGpr(rt, 2);
    eeDropGpr(rt, 0);
    emitMOV_r32_m32_legacy(kEax, fprHome(s));
    storeEaxSignExtended(rt);
}

// rt = FCR[fs] sign-extended, for FCR 0 and 31; FCR31 reads with its unused bits masked.
void recCFC1()
{
    const int rt = int(codeFt()), s = fs();
    if (rt == 0 || (s != 0 && s != 31))
        return;
    eeNoteGprWrite(rt, 1);
    emitMOV_r32_m32_legacy(kEax, addr32(&cop1Regs.FCR[s]));
    eeDropGpr(rt, 0);
    if (s == 31) {
        emitAND_r32_i32_legacy(kEax, 0x0083C078);
        emitOR_r32_i32_legacy(kEax, 0x01000001);
    }
    storeEaxSignExtended(rt);
}

// FPR[fs] = the low word of rt.
void recMTC1()
{
    const int rt = int(codeFt()), s = fs();
    if (constGprIs(rt)) {
        xmmDropFpr(s, 0);
        mmxDropReg(kMmxFpr + s, 2);
        emitMOV_m32_i32(fprHome(s), int32_t(uint32_t(constGprValue[rt])));
        return;
    }
    mmxDropReg(kMmxFpr + s, 2);
    const int x = xmmFindCached(kXmmGpr, rt, kModeRead);
    if (x >= 0) {
        if ((curInstInfo->gpr[rt] & kInstLastUse) != 0) {
            // The register changes owner instead of being copied.
            xmmDropGpr(rt, 2);
            xmmDropFpr(s, 2);
            xmmAllocFpr(x, s, kModeWrite);
            return;
        }
        const int f = xmmCheckFpr(curInstInfo, s, kModeWrite);
        if (f >= 0)
            emitMOVSS_xmm_xmm_legacy(f, x);
        else
            emitMOVSS_m32_xmm_legacy(X86AbsAddress(fprHome(s)), x);
        return;
    }
    const int m = mmxFindCached(rt, kModeRead);
    const int f = xmmCheckFpr(curInstInfo, s, kModeWrite);
    if (m >= 0 && f >= 0) {
        emitMOVQ2DQ_xmm_mm_legacy(f, m);
        mmxMarkUsed();
    } else if (m >= 0) {
        emitMOVD_m32_mm_legacy(X86AbsAddress(fprHome(s)), m);
        mmxMarkUsed();
    } else if (f >= 0) {
        emitMOVSS_xmm_m32_legacy(f, X86AbsAddress(gprLoAddr(rt)));
    } else {
        emitMOV_r32_m32_legacy(kEax, gprLoAddr(rt));
        emitMOV_m32_r32_legacy(fprHome(s), kEax);
    }
}

// FCR31 = the low word of rt, unmasked; the other control registers are not written.
void recCTC1()
{
    const int rt = int(codeFt());
    if (fs() != 31)
        return;
    if (constGprIs(rt)) {
        emitMOV_m32_i32(fcr31Home(), int32_t(uint32_t(constGprValue[rt])));
        return;
    }
    const int x = xmmFindCached(kXmmGpr, rt, kModeRead);
    if (x >= 0) {
        emitMOVSSorMOVD_m32_xmm(X86AbsAddress(fcr31Home()), x);
        return;
    }
    const int m = mmxFindCached(rt, kModeRead);
    if (m >= 0) {
        emitMOVD_m32_mm_legacy(X86AbsAddress(fcr31Home()), m);
        mmxMarkUsed();
        return;
    }
    xmmDropGpr(rt, 1);
    mmxDropReg(rt, 1);
    emitMOV_r32_m32_legacy(kEax, gprLoAddr(rt));
    emitMOV_m32_r32_legacy(fcr31Home(), kEax);
}
