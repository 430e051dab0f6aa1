// COP1 interpreter routines. Arithmetic runs on the host's IEEE single precision with the
// operand and result rules applied around it; compares, MAX and MIN work on the bit patterns.
#include "ee/fpu.h"

#include "ee/code_fields.h"
#include "ee/exceptions.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"

#include <bit>
#include <xmmintrin.h>

namespace {

// Round to nearest-even, no flush-to-zero, no denormals-are-zero, every exception masked.
// The emulation thread normally runs with the EE image (round toward zero, flush to zero)
// loaded, so the arithmetic switches the host to this mode around each operation.
constexpr uint32_t kHostNearestCsr = 0x1f80;

constexpr uint32_t kSignBit = 0x80000000;
constexpr uint32_t kMaxMagnitude = 0x7f7fffff;

uint32_t& regFt() { return cop1Regs.FPR[codeFt()]; }
uint32_t& regFs() { return cop1Regs.FPR[codeFs()]; }
uint32_t& regFd() { return cop1Regs.FPR[codeFd()]; }
uint32_t& fcr31() { return cop1Regs.FCR[31]; }

uint32_t exponentOf(uint32_t x) { return (x >> 23) & 0xff; }

// Ties a value to the instruction stream so that the compiler cannot move the arithmetic
// that produces or consumes it across an MXCSR load.
template <typename T>
T pin(T v)
{
    asm volatile("" : "+x"(v));
    return v;
}

// Runs op on the float operands with the host in round-to-nearest and restores the caller's
// MXCSR afterwards, so the result never depends on the host mode at the time of the call.
template <typename Op, typename... Bits>
uint32_t hostNearest(Op op, Bits... operands)
{
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(kHostNearestCsr);
    const float result = pin(op(pin(std::bit_cast<float>(operands))...));
    _mm_setcsr(saved);
    return std::bit_cast<uint32_t>(result);
}

uint32_t hostSqrt(uint32_t x)
{
    return hostNearest([](float v) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v))); }, x);
}

// Result rule: infinities saturate, denormals flush; with flags, both are recorded.
uint32_t fpuResult(uint32_t r, bool flags)
{
    if ((r & 0x7fffffff) == 0x7f800000) {
        if (flags)
            fcr31() |= kFcrOverflow | kFcrStickyOverflow;
        return (r & kSignBit) | kMaxMagnitude;
    }
    if (exponentOf(r) == 0 && (r & 0x7fffff) != 0) {
        if (flags)
            fcr31() |= kFcrUnderflow | kFcrStickyUnderflow;
        return r & kSignBit;
    }
    return r;
}

uint32_t add(uint32_t a, uint32_t b)
{
    return hostNearest([](float x, float y) { return x + y; }, fpuClampFloat(a), fpuClampFloat(b));
}

uint32_t sub(uint32_t a, uint32_t b)
{
    return hostNearest([](float x, float y) { return x - y; }, fpuClampFloat(a), fpuClampFloat(b));
}

uint32_t mul(uint32_t a, uint32_t b)
{
    return hostNearest([](float x, float y) { return x * y; }, fpuClampFloat(a), fpuClampFloat(b));
}

uint32_t div(uint32_t a, uint32_t b)
{
    return hostNearest([](float x, float y) { return x / y; }, a, b);
}

// acc +/- a * b with the product held exact (24 x 24 bits fit a double), the sum rounded to
// double and then to single.
uint32_t accumulate(uint32_t acc, uint32_t a, uint32_t b, bool subtract)
{
    return hostNearest(
        [subtract](float accValue, float x, float y) {
            const double product = static_cast<double>(x) * static_cast<double>(y);
            const double sum = subtract ? static_cast<double>(accValue) - product
                                        : static_cast<double>(accValue) + product;
            return static_cast<float>(pin(sum));
        },
        acc, fpuClampFloat(a), fpuClampFloat(b));
}

// The sign-magnitude pattern mapped onto a two's complement key that orders like the float;
// +0 and -0 share key 0.
int64_t orderKey(uint32_t x)
{
    const int64_t magnitude = x & 0x7fffffff;
    return (x & kSignBit) ? -magnitude : magnitude;
}

bool isNaN(uint32_t x) { return exponentOf(x) == 0xff && (x & 0x7fffff) != 0; }

bool floatLess(uint32_t a, uint32_t b) { return !isNaN(a) && !isNaN(b) && orderKey(a) < orderKey(b); }

bool floatEqual(uint32_t a, uint32_t b) { return !isNaN(a) && !isNaN(b) && orderKey(a) == orderKey(b); }

void setCondition(bool c)
{
    if (c)
        fcr31() |= kFcrCondition;
    else
        fcr31() &= ~kFcrCondition;
}

void clearOverUnder() { fcr31() &= ~(kFcrOverflow | kFcrUnderflow); }

int64_t signExtend32(uint32_t x) { return static_cast<int32_t>(x); }

} // namespace

uint32_t fpuClampFloat(uint32_t x)
{
    const uint32_t e = exponentOf(x);
    if (e == 0)
        return x & kSignBit;
    if (e == 0xff)
        return (x & kSignBit) | kMaxMagnitude;
    return x;
}

void interpADD_S() { regFd() = fpuResult(add(regFs(), regFt()), true); }
void interpSUB_S() { regFd() = fpuResult(sub(regFs(), regFt()), true); }
void interpMUL_S() { regFd() = fpuResult(mul(regFs(), regFt()), true); }
void interpADDA_S() { cop1Regs.ACC = fpuResult(add(regFs(), regFt()), true); }
void interpSUBA_S() { cop1Regs.ACC = fpuResult(sub(regFs(), regFt()), true); }
void interpMULA_S() { cop1Regs.ACC = fpuResult(mul(regFs(), regFt()), true); }

void interpMADD_S()
{
    const uint32_t product = mul(regFs(), regFt());
    regFd() = fpuResult(add(cop1Regs.ACC, product), true);
}

void interpMSUB_S()
{
    const uint32_t product = mul(regFs(), regFt());
    regFd() = fpuResult(sub(cop1Regs.ACC, product), true);
}

void interpMADDA_S() { cop1Regs.ACC = fpuResult(accumulate(cop1Regs.ACC, regFs(), regFt(), false), true); }
void interpMSUBA_S() { cop1Regs.ACC = fpuResult(accumulate(cop1Regs.ACC, regFs(), regFt(), true), true); }

void interpDIV_S()
{
    const uint32_t fs = regFs();
    const uint32_t ft = regFt();
    if (exponentOf(ft) == 0) {
        fcr31() |= exponentOf(fs) != 0 ? kFcrDivZero | kFcrStickyDivZero : kFcrInvalid | kFcrStickyInvalid;
        regFd() = ((fs ^ ft) & kSignBit) | kMaxMagnitude;
        return;
    }
    regFd() = fpuResult(div(fpuClampFloat(fs), fpuClampFloat(ft)), false);
}

void interpSQRT_S()
{
    const uint32_t ft = regFt();
    if ((ft & 0xff800000) == kSignBit) {
        regFd() = kSignBit;
    } else {
        if (ft & kSignBit)
            fcr31() |= kFcrInvalid | kFcrStickyInvalid;
        regFd() = hostSqrt(fpuClampFloat(ft) & ~kSignBit);
    }
    fcr31() &= ~kFcrDivZero;
}

void interpRSQRT_S()
{
    const uint32_t fs = regFs();
    const uint32_t ft = regFt();
    if (exponentOf(ft) == 0) {
        fcr31() |= kFcrDivZero | kFcrStickyDivZero;
        regFd() = ((fs ^ ft) & kSignBit) | kMaxMagnitude;
        return;
    }
    if (ft & kSignBit)
        fcr31() |= kFcrInvalid | kFcrStickyInvalid;
    const uint32_t root = hostSqrt(fpuClampFloat(ft) & ~kSignBit);
    regFd() = fpuResult(div(fpuClampFloat(fs), root), false);
}

void interpABS_S()
{
    regFd() = regFs() & ~kSignBit;
    clearOverUnder();
}

void interpNEG_S()
{
    regFd() = regFs() ^ kSignBit;
    clearOverUnder();
}

void interpMOV_S() { regFd() = regFs(); }

void interpMAX_S()
{
    const uint32_t fs = regFs();
    const uint32_t ft = regFt();
    regFd() = floatLess(fs, ft) ? ft : fs;
    clearOverUnder();
}

void interpMIN_S()
{
    const uint32_t fs = regFs();
    const uint32_t ft = regFt();
    regFd() = floatLess(ft, fs) ? ft : fs;
    clearOverUnder();
}

void interpC_F() { setCondition(false); }
void interpC_EQ() { setCondition(floatEqual(regFs(), regFt())); }
void interpC_LT() { setCondition(floatLess(regFs(), regFt())); }
void interpC_LE() { setCondition(floatLess(regFs(), regFt()) || floatEqual(regFs(), regFt())); }

void interpCVT_S()
{
    // The integer travels as float bits so that the conversion stays inside the mode switch.
    const uint32_t converted =
        hostNearest([](float bits) { return static_cast<float>(std::bit_cast<int32_t>(bits)); }, regFs());
    regFd() = fpuClampFloat(converted);
}

void interpCVT_W()
{
    const uint32_t fs = regFs();
    if ((fs & 0x7f800000) > 0x4e800000) {
        regFd() = (fs & kSignBit) ? 0x80000000 : 0x7fffffff;
        return;
    }
    // Truncation in integer arithmetic: no host mode or host status flag is involved.
    const int exponent = static_cast<int>(exponentOf(fs));
    if (exponent < 127) {
        regFd() = 0;
        return;
    }
    const uint32_t mantissa = (fs & 0x7fffff) | 0x800000;
    const int shift = exponent - 150;
    const uint32_t magnitude = shift >= 0 ? mantissa << shift : mantissa >> -shift;
    regFd() = (fs & kSignBit) ? 0u - magnitude : magnitude;
}

void interpMFC1()
{
    const uint32_t rt = codeFt();
    if (rt != 0)
        cpuRegs.GPR[rt].SD[0] = signExtend32(regFs());
}

void interpMTC1() { regFs() = cpuRegs.GPR[codeFt()].UL[0]; }

void interpCFC1()
{
    const uint32_t rt = codeFt();
    const uint32_t fs = codeFs();
    if (rt != 0 && (fs == 0 || fs == 31))
        cpuRegs.GPR[rt].SD[0] = signExtend32(cop1Regs.FCR[fs]);
}

void interpCTC1()
{
    if (codeFs() == 31)
        fcr31() = cpuRegs.GPR[codeFt()].UL[0];
}

// Unlike the integer word accesses, a misaligned COP1 access is reported and skipped.
void interpLWC1()
{
    uint32_t a = codeAddress();
    if (a & 3) {
        conPutErr("FPU (LWC1 Opcode): Invalid Unaligned Memory Address");
        return;
    }
    cpuAccessFaulted = 0;
    uint32_t v = vtlbRead32(a);
    if (cpuAccessFaulted == 0)
        cop1Regs.FPR[codeFt()] = v;
}

void interpSWC1()
{
    uint32_t a = codeAddress();
    if (a & 3) {
        conPutErr("FPU (SWC1 Opcode): Invalid Unaligned Memory Address");
        return;
    }
    vtlbWrite32(a, cop1Regs.FPR[codeFt()]);
}
