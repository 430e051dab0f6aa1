/*
 * Runs single COP1 interpreter routines against the global cpuRegs and cop1Regs and compares the
 * results bit for bit. An instruction word built by cop1Word goes into cpuRegs.code to name the
 * registers, and the routine is then called directly, with no decoder in between. One table-driven
 * test feeds arithmetic, compare and conversion rows through the same body under two host MXCSR
 * settings. Smaller tests cover a destination that is also a source, the operand clamp, and moves
 * to and from the general registers. Both register files are shared, so a test must set what it
 * depends on before the call.
 */
#include "ee/fpu.h"

#include "ee/registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <tuple>
#include <xmmintrin.h>

namespace {

// Goes in the fmt field for operations on single floats; kFmtW marks a source that holds a 32-bit
// integer, as CVT.S needs.
constexpr uint32_t kFmtS = 16;
constexpr uint32_t kFmtW = 20;
// Three different registers, so a write to the wrong one shows up as a changed source or an
// untouched fd.
constexpr uint32_t kFs = 1, kFt = 2, kFd = 3;
// Preloaded into fd. Compare rows and rows that write ACC expect to find it there afterwards.
constexpr uint32_t kUntouched = 0xdeadbeef;

// COP1 instruction word: fmt/rs, ft/rt, fs, fd, funct.
uint32_t cop1Word(uint32_t fmt, uint32_t ft, uint32_t fs, uint32_t fd, uint32_t funct)
{
    // Fields are not masked, so a register number above 31 or a funct above 63 would spill into
    // its neighbour. MUL.S f4, f4, f4 is cop1Word(16, 4, 4, 4, 2) = 0x46042102. For the register
    // moves, the fmt slot carries the rs selector and the ft slot carries the general register.
    return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}

// Float patterns.
constexpr uint32_t kOne = 0x3f800000, kTwo = 0x40000000, kThree = 0x40400000, kFour = 0x40800000;
// Values are kept as integers because the checks compare bits: a float comparison would treat the
// two zeros as equal and a NaN as unequal to itself.
constexpr uint32_t kHalf = 0x3f000000, kSix = 0x40c00000, kSeven = 0x40e00000;
constexpr uint32_t kMinusOne = 0xbf800000, kMinusTwo = 0xc0000000, kMinusFour = 0xc0800000;
// Arithmetic reads a denormal as a zero of the same sign, so 1 divided by kDenormal counts as a
// division by zero. Compares and MAX look at the raw pattern instead: kDenormal is not equal to
// kZero and is the larger of the two.
constexpr uint32_t kZero = 0, kNegZero = 0x80000000, kDenormal = 0x00000001, kNegDenormal = 0x80000005;
// Arithmetic has no infinities: kInf is read as kMax, so kMax / kInf gives exactly 1 and kInf +
// kNegInf gives 0. An overflowing result also saturates to kMax or kNegMax. C.LT still sees kMax
// below kInf, since it does not clamp.
constexpr uint32_t kMax = 0x7f7fffff, kNegMax = 0xff7fffff, kInf = 0x7f800000, kNegInf = 0xff800000;
// Arithmetic treats this as kMax, so adding kNegMax to it gives 0. Compares treat it as unordered
// and clear the condition bit, while MAX and MIN return fs.
constexpr uint32_t kNaN = 0x7fc00000;
// These separate two kinds of underflow. Squaring 2^-70 gives 2^-140, which a single can hold as a
// denormal, so the result is flushed to zero and 0x4008 is raised. Squaring 2^-100 gives 2^-200,
// which is below even the smallest denormal, so it becomes zero with no flag.
constexpr uint32_t kPow2m70 = 0x1c800000, kPow2m100 = 0x0d800000;
constexpr uint32_t kReset = 0x01000001; // FCR31 after reset: unrelated bits must survive

// One row of the table. The fmt and funct fields only build the instruction word; the routine
// pointer decides what runs, so the two must be kept in step by hand. Since fcrOut is the complete
// register, a row has to list bits that survive as well as bits that are raised: SQRT of -4
// starting from 0x10000 ends at 0x20040, with the old bit gone.
struct FpuCase {
    const char* name;
    void (*routine)();
    uint32_t fmt, funct;
    uint32_t fs, ft, acc, fcrIn;
    uint32_t fdOut, accOut, fcrOut;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// FpuCase. Without it, a failure would print the struct as raw bytes.
void PrintTo(const FpuCase& c, std::ostream* os) { *os << c.name; }

// Each case: operands in, fd, ACC and FCR31 out. kUntouched in fdOut means fd keeps its value.
const FpuCase kFpuCases[] = {
    {"AddPlain", interpADD_S, kFmtS, 0, kOne, kTwo, 0, kReset, kThree, 0, kReset},
    {"AddRoundsToNearest", interpADD_S, kFmtS, 0, kOne, 0x33c00000, 0, kReset, 0x3f800001, 0, kReset},
    {"AddOverflowSaturates", interpADD_S, kFmtS, 0, kMax, kMax, 0, kReset, kMax, 0, kReset | 0x8010},
    {"AddClampedInfinitiesCancel", interpADD_S, kFmtS, 0, kInf, kNegInf, 0, kReset, kZero, 0, kReset},
    {"AddDenormalOperandIsZero", interpADD_S, kFmtS, 0, kDenormal, kOne, 0, kReset, kOne, 0, kReset},
    {"AddNaNOperandIsMax", interpADD_S, kFmtS, 0, kNaN, kNegMax, 0, 0, kZero, 0, 0},
    {"SubPlain", interpSUB_S, kFmtS, 1, kThree, kOne, 0, kReset, kTwo, 0, kReset},
    {"SubNegativeOverflow", interpSUB_S, kFmtS, 1, kNegMax, kMax, 0, 0, kNegMax, 0, 0x8010},
    {"MulPlain", interpMUL_S, kFmtS, 2, kTwo, kThree, 0, kReset, kSix, 0, kReset},
    {"MulDenormalResultFlushes", interpMUL_S, kFmtS, 2, kPow2m70, kPow2m70, 0, kReset, kZero, 0, kReset | 0x4008},
    {"MulNegativeDenormalFlushes", interpMUL_S, kFmtS, 2, kPow2m70, kPow2m70 | 0x80000000, 0, 0, kNegZero, 0, 0x4008},
    {"MulUnderflowToZeroNoFlag", interpMUL_S, kFmtS, 2, kPow2m100, kPow2m100, 0, kReset, kZero, 0, kReset},
    {"MulOverflowKeepsSign", interpMUL_S, kFmtS, 2, kNegMax, kTwo, 0, 0, kNegMax, 0, 0x8010},
    {"FlagsAreSticky", interpMUL_S, kFmtS, 2, kTwo, kThree, 0, 0xc078, kSix, 0, 0xc078},
    {"AddaWritesAcc", interpADDA_S, kFmtS, 24, kOne, kTwo, kSeven, kReset, kUntouched, kThree, kReset},
    {"AddaOverflow", interpADDA_S, kFmtS, 24, kMax, kInf, 0, 0, kUntouched, kMax, 0x8010},
    {"SubaWritesAcc", interpSUBA_S, kFmtS, 25, kOne, kThree, 0, 0, kUntouched, kMinusTwo, 0},
    {"MulaWritesAcc", interpMULA_S, kFmtS, 26, kTwo, kThree, 0, 0, kUntouched, kSix, 0},
    {"MulaUnderflow", interpMULA_S, kFmtS, 26, kPow2m70, kPow2m70, kOne, 0, kUntouched, kZero, 0x4008},
    {"MaddPlain", interpMADD_S, kFmtS, 28, kTwo, kThree, kOne, kReset, kSeven, kOne, kReset},
    // (1+2^-23)(1+2^-22) rounded to single first, then added to -1.
    {"MaddRoundsProduct", interpMADD_S, kFmtS, 28, 0x3f800001, 0x3f800002, kMinusOne, 0, 0x34c00000, kMinusOne, 0},
    {"MaddClampsAcc", interpMADD_S, kFmtS, 28, kZero, kOne, kInf, 0, kMax, kInf, 0},
    {"MaddOverflow", interpMADD_S, kFmtS, 28, kMax, kTwo, kMax, 0, kMax, kMax, 0x8010},
    {"MsubPlain", interpMSUB_S, kFmtS, 29, kTwo, kThree, kSeven, 0, kOne, kSeven, 0},
    {"MaddaPlain", interpMADDA_S, kFmtS, 30, kTwo, kThree, kOne, 0, kUntouched, kSeven, 0},
    // The same operands with the product unrounded: the result differs in the last bit.
    {"MaddaKeepsProductExact", interpMADDA_S, kFmtS, 30, 0x3f800001, 0x3f800002, kMinusOne, 0, kUntouched, 0x34c00001, 0},
    {"MaddaOverflow", interpMADDA_S, kFmtS, 30, kMax, kOne, kMax, 0, kUntouched, kMax, 0x8010},
    {"MsubaPlain", interpMSUBA_S, kFmtS, 31, kTwo, kThree, kOne, 0, kUntouched, 0xc0a00000, 0},
    {"MsubaNegativeOverflow", interpMSUBA_S, kFmtS, 31, kMax, kOne, kNegMax, 0, kUntouched, kNegMax, 0x8010},
    {"DivPlain", interpDIV_S, kFmtS, 3, kSix, kThree, 0, kReset, kTwo, 0, kReset},
    {"DivRoundsToNearest", interpDIV_S, kFmtS, 3, kOne, kThree, 0, 0, 0x3eaaaaab, 0, 0},
    {"DivByZero", interpDIV_S, kFmtS, 3, kOne, kZero, 0, kReset, kMax, 0, kReset | 0x10020},
    {"DivNegativeByZero", interpDIV_S, kFmtS, 3, kMinusOne, kZero, 0, 0, kNegMax, 0, 0x10020},
    {"DivByNegativeZero", interpDIV_S, kFmtS, 3, kOne, kNegZero, 0, 0, kNegMax, 0, 0x10020},
    {"DivZeroByZero", interpDIV_S, kFmtS, 3, kZero, kZero, 0, 0, kMax, 0, 0x20040},
    {"DivNegZeroByZeroKeepsSign", interpDIV_S, kFmtS, 3, kNegZero, kZero, 0, 0, kNegMax, 0, 0x20040},
    {"DivByDenormalIsByZero", interpDIV_S, kFmtS, 3, kOne, kDenormal, 0, 0, kMax, 0, 0x10020},
    {"DivOverflowNoFlag", interpDIV_S, kFmtS, 3, kMax, kHalf, 0, 0, kMax, 0, 0},
    {"DivUnderflowNoFlag", interpDIV_S, kFmtS, 3, kPow2m70, 0x62800000, 0, 0, kZero, 0, 0},
    {"DivByInfinityPattern", interpDIV_S, kFmtS, 3, kMax, kInf, 0, 0, kOne, 0, 0},
    {"SqrtPlain", interpSQRT_S, kFmtS, 4, kUntouched, kFour, 0, kReset, kTwo, 0, kReset},
    {"SqrtRoundsToNearest", interpSQRT_S, kFmtS, 4, 0, 0x40a00000, 0, 0, 0x400f1bbd, 0, 0},
    {"SqrtNegative", interpSQRT_S, kFmtS, 4, 0, kMinusFour, 0, 0x10000, kTwo, 0, 0x20040},
    {"SqrtNegativeZero", interpSQRT_S, kFmtS, 4, 0, kNegZero, 0, 0x10020, kNegZero, 0, 0x20},
    {"SqrtNegativeDenormal", interpSQRT_S, kFmtS, 4, 0, kNegDenormal, 0, 0, kNegZero, 0, 0},
    {"SqrtPositiveDenormal", interpSQRT_S, kFmtS, 4, 0, kDenormal, 0, 0, kZero, 0, 0},
    {"SqrtInfinityPattern", interpSQRT_S, kFmtS, 4, 0, kInf, 0, 0, 0x5f7fffff, 0, 0},
    {"RsqrtPlain", interpRSQRT_S, kFmtS, 22, kOne, kFour, 0, kReset, kHalf, 0, kReset},
    {"RsqrtRoundsToNearest", interpRSQRT_S, kFmtS, 22, kOne, 0x40a00000, 0, 0, 0x3ee4f92e, 0, 0},
    {"RsqrtNegative", interpRSQRT_S, kFmtS, 22, kOne, kMinusFour, 0, 0, kHalf, 0, 0x20040},
    {"RsqrtOfZero", interpRSQRT_S, kFmtS, 22, kOne, kZero, 0, 0, kMax, 0, 0x10020},
    {"RsqrtZeroOfZero", interpRSQRT_S, kFmtS, 22, kZero, kZero, 0, 0, kMax, 0, 0x10020},
    {"RsqrtNegativeOfZero", interpRSQRT_S, kFmtS, 22, kMinusOne, kZero, 0, 0, kNegMax, 0, 0x10020},
    {"RsqrtOverflowNoFlag", interpRSQRT_S, kFmtS, 22, kMax, 0x3e800000, 0, 0, kMax, 0, 0},
    {"AbsClearsOverUnder", interpABS_S, kFmtS, 5, kMinusOne, 0, 0, 0x80c078, kOne, 0, 0x800078},
    {"AbsLeavesNaNPattern", interpABS_S, kFmtS, 5, 0xffc00001, 0, 0, 0, 0x7fc00001, 0, 0},
    {"NegClearsOverUnder", interpNEG_S, kFmtS, 7, kOne, 0, 0, 0xc000, kMinusOne, 0, 0},
    {"NegOfZero", interpNEG_S, kFmtS, 7, kZero, 0, 0, 0, kNegZero, 0, 0},
    {"MovCopiesBits", interpMOV_S, kFmtS, 6, kNaN, 0, 0, 0xc000, kNaN, 0, 0xc000},
    {"MaxPicksLarger", interpMAX_S, kFmtS, 40, kOne, kTwo, 0, 0xc000, kTwo, 0, 0},
    {"MaxNegatives", interpMAX_S, kFmtS, 40, kMinusOne, kMinusTwo, 0, 0, kMinusOne, 0, 0},
    {"MaxZerosGiveFs", interpMAX_S, kFmtS, 40, kZero, kNegZero, 0, 0, kZero, 0, 0},
    {"MaxNegZeroFirstGivesFs", interpMAX_S, kFmtS, 40, kNegZero, kZero, 0, 0, kNegZero, 0, 0},
    {"MaxUnorderedGivesFs", interpMAX_S, kFmtS, 40, kOne, kNaN, 0, 0, kOne, 0, 0},
    {"MaxDenormalAboveZero", interpMAX_S, kFmtS, 40, kZero, kDenormal, 0, 0, kDenormal, 0, 0},
    {"MinPicksSmaller", interpMIN_S, kFmtS, 41, kTwo, kOne, 0, 0xc000, kOne, 0, 0},
    {"MinNegatives", interpMIN_S, kFmtS, 41, kMinusOne, kMinusTwo, 0, 0, kMinusTwo, 0, 0},
    {"MinZerosGiveFs", interpMIN_S, kFmtS, 41, kNegZero, kZero, 0, 0, kNegZero, 0, 0},
    {"MinUnorderedGivesFs", interpMIN_S, kFmtS, 41, kNaN, kOne, 0, 0, kNaN, 0, 0},
    {"CFClears", interpC_F, kFmtS, 48, kOne, kOne, 0, 0x800078, kUntouched, 0, 0x78},
    {"CEqSignedZeros", interpC_EQ, kFmtS, 50, kZero, kNegZero, 0, kReset, kUntouched, 0, kReset | 0x800000},
    {"CEqDifferent", interpC_EQ, kFmtS, 50, kOne, kTwo, 0, 0x80c000, kUntouched, 0, 0xc000},
    {"CEqDenormalIsNotZero", interpC_EQ, kFmtS, 50, kDenormal, kZero, 0, 0, kUntouched, 0, 0},
    {"CEqNaNUnordered", interpC_EQ, kFmtS, 50, kNaN, kNaN, 0, 0x800000, kUntouched, 0, 0},
    {"CLtTrue", interpC_LT, kFmtS, 52, kMinusTwo, kMinusOne, 0, 0, kUntouched, 0, 0x800000},
    {"CLtFalse", interpC_LT, kFmtS, 52, kTwo, kOne, 0, 0x800000, kUntouched, 0, 0},
    {"CLtNaNUnordered", interpC_LT, kFmtS, 52, kNaN, kOne, 0, 0x800000, kUntouched, 0, 0},
    {"CLtSignedZeros", interpC_LT, kFmtS, 52, kNegZero, kZero, 0, 0, kUntouched, 0, 0},
    {"CLtRawInfinity", interpC_LT, kFmtS, 52, kMax, kInf, 0, 0, kUntouched, 0, 0x800000},
    {"CLeEqual", interpC_LE, kFmtS, 54, kNegZero, kZero, 0, 0, kUntouched, 0, 0x800000},
    {"CLeLess", interpC_LE, kFmtS, 54, kOne, kTwo, 0, 0, kUntouched, 0, 0x800000},
    {"CLeGreater", interpC_LE, kFmtS, 54, kTwo, kOne, 0, 0x800000, kUntouched, 0, 0},
    {"CLeNaNUnordered", interpC_LE, kFmtS, 54, kOne, 0xffc00000, 0, 0x800000, kUntouched, 0, 0},
    {"CvtSLargest", interpCVT_S, kFmtW, 32, 0x7fffffff, 0, 0, kReset, 0x4f000000, 0, kReset},
    {"CvtSRoundsToNearest", interpCVT_S, kFmtW, 32, 16777219, 0, 0, 0, 0x4b800002, 0, 0},
    {"CvtSTieToEven", interpCVT_S, kFmtW, 32, 16777217, 0, 0, 0, 0x4b800000, 0, 0},
    {"CvtSNegative", interpCVT_S, kFmtW, 32, 0xffffffff, 0, 0, 0, kMinusOne, 0, 0},
    {"CvtSMostNegative", interpCVT_S, kFmtW, 32, 0x80000000, 0, 0, 0, 0xcf000000, 0, 0},
    {"CvtSZero", interpCVT_S, kFmtW, 32, 0, 0, 0, 0, kZero, 0, 0},
    {"CvtWBelowTwoTo31", interpCVT_W, kFmtS, 36, 0x4effffff, 0, 0, kReset, 2147483520, 0, kReset},
    {"CvtWTwoTo31Saturates", interpCVT_W, kFmtS, 36, 0x4f000000, 0, 0, 0, 0x7fffffff, 0, 0},
    {"CvtWMinusTwoTo31", interpCVT_W, kFmtS, 36, 0xcf000000, 0, 0, 0, 0x80000000, 0, 0},
    {"CvtWTruncates", interpCVT_W, kFmtS, 36, 0xbff33333, 0, 0, 0, 0xffffffff, 0, 0},
    {"CvtWTruncatesPositive", interpCVT_W, kFmtS, 36, 0x40200000, 0, 0, 0, 2, 0, 0},
    {"CvtWNaN", interpCVT_W, kFmtS, 36, kNaN, 0, 0, 0, 0x7fffffff, 0, 0},
    {"CvtWNegativeInfinity", interpCVT_W, kFmtS, 36, kNegInf, 0, 0, 0, 0x80000000, 0, 0},
    {"CvtWDenormal", interpCVT_W, kFmtS, 36, kNegDenormal, 0, 0, 0, 0, 0, 0},
};

// Every case runs with the host in its default mode and with round toward zero, flush to
// zero and denormals-are-zero (the EE image the emulation thread runs with).
class FpuOp : public testing::TestWithParam<std::tuple<FpuCase, uint32_t>> {};

TEST_P(FpuOp, RegistersAndFlags)
{
    const auto& [c, csr] = GetParam();
    // Clears what the previous row left behind, including ACC and the control registers, before
    // the row's own inputs go in.
    std::memset(&cop1Regs, 0, sizeof cop1Regs);
    cop1Regs.FPR[kFs] = c.fs;
    cop1Regs.FPR[kFt] = c.ft;
    cop1Regs.FPR[kFd] = kUntouched;
    // Multiply-add rows read this. MADD and MSUB write fd and must leave ACC as it was, even an
    // infinity pattern, whereas MADDA and MSUBA replace it.
    cop1Regs.ACC = c.acc;
    cop1Regs.FCR[31] = c.fcrIn;
    cpuRegs.code = cop1Word(c.fmt, kFt, kFs, kFd, c.funct);

    const uint32_t saved = _mm_getcsr();
    // The expected values are the same for both modes, so a routine cannot lean on the host's
    // setting. Adding 0x33c00000, which is 0.75 of a unit in the last place of 1.0, must round up
    // to 0x3f800001; under the inherited round-toward-zero mode it would stay 0x3f800000.
    _mm_setcsr(csr);
    c.routine();
    // Read before the runner's own mode is put back, otherwise the check below would compare the
    // wrong value.
    const uint32_t after = _mm_getcsr();
    // Restored ahead of the checks so that GoogleTest's own code does not run with flushing and
    // truncation switched on.
    _mm_setcsr(saved);

    // Compares the sticky status bits as well as the modes. Both test values have those bits
    // clear, so a routine that lets an inexact or overflow flag leak into MXCSR fails here.
    EXPECT_EQ(after, csr) << "host MXCSR not restored";
    EXPECT_EQ(cop1Regs.FPR[kFd], c.fdOut) << std::hex << "fd " << cop1Regs.FPR[kFd];
    EXPECT_EQ(cop1Regs.ACC, c.accOut) << std::hex << "ACC " << cop1Regs.ACC;
    // FCR31 is compared whole, so losing an unrelated bit fails just as a missing flag does.
    EXPECT_EQ(cop1Regs.FCR[31], c.fcrOut) << std::hex << "FCR31 " << cop1Regs.FCR[31];
    EXPECT_EQ(cop1Regs.FPR[kFs], c.fs) << "source register changed";
    EXPECT_EQ(cop1Regs.FPR[kFt], c.ft) << "source register changed";
}

// Combine pairs each row with both MXCSR values. 0x1f80 is the usual default, with exceptions
// masked and rounding to nearest; 0xffc0 adds round toward zero, flush to zero and
// denormals-are-zero.
INSTANTIATE_TEST_SUITE_P(Table, FpuOp, testing::Combine(testing::ValuesIn(kFpuCases), testing::Values(0x1f80u, 0xffc0u)),
                         [](const auto& info) {
                             // GoogleTest requires unique names made of letters, digits and
                             // underscores. The suffix keeps the two runs of a row apart, so row
                             // names must not repeat within the table.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 0x1f80u ? "_DefaultCsr" : "_EeCsr");
                         });

// With fd, fs and ft all f4, both operands must be read before the result is stored. 2.0 times
// itself has to give 4.0.
TEST(FpuOp, ResultMayOverwriteAnOperand)
{
    std::memset(&cop1Regs, 0, sizeof cop1Regs);
    cop1Regs.FPR[4] = kTwo;
    cpuRegs.code = cop1Word(kFmtS, 4, 4, 4, 2); // MUL.S f4, f4, f4
    interpMUL_S();
    EXPECT_EQ(cop1Regs.FPR[4], kFour);
}

// Exponent 0 becomes a zero and exponent 255 becomes the largest finite value, each with its sign
// kept, so the NaN 0xffc00000 turns into kNegMax. The final check is the lower boundary:
// 0x00800000 is the smallest normal number and passes unchanged.
TEST(FpuClamp, OperandRule)
{
    EXPECT_EQ(fpuClampFloat(kDenormal), kZero);
    EXPECT_EQ(fpuClampFloat(kNegDenormal), kNegZero);
    EXPECT_EQ(fpuClampFloat(kInf), kMax);
    EXPECT_EQ(fpuClampFloat(0xffc00000), kNegMax);
    EXPECT_EQ(fpuClampFloat(kOne), kOne);
    EXPECT_EQ(fpuClampFloat(0x00800000), 0x00800000u);
}

// Register moves between the FPU and the general registers.
class FpuMove : public testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&cpuRegs, 0, sizeof cpuRegs);
        std::memset(&cop1Regs, 0, sizeof cop1Regs);
        cop1Regs.FCR[0] = 0x2e00;
        // Bit 31 is set so that a read into a 64-bit register reveals whether the word was
        // sign-extended.
        cop1Regs.FCR[31] = 0x81000001;
        // The four words differ from one another, which shows exactly which part of the register a
        // move reads or overwrites.
        cpuRegs.GPR[5].UD[0] = 0x1111111122222222;
        cpuRegs.GPR[5].UD[1] = 0x3333333344444444;
    }
    // Here rs takes the place of fmt and selects the move: 0 for MFC1, 2 for CFC1, 4 for MTC1 and
    // 6 for CTC1. The fd and funct fields are zero.
    static void run(void (*routine)(), uint32_t rs, uint32_t rt, uint32_t fs)
    {
        cpuRegs.code = cop1Word(rs, rt, fs, 0, 0);
        routine();
    }
};

TEST_F(FpuMove, Mfc1SignExtendsIntoLowDoubleword)
{
    cop1Regs.FPR[7] = 0x80000001;
    run(interpMFC1, 0, 5, 7);
    EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0xffffffff80000001ull);
    // A move writes just the low doubleword, so the upper half must still hold its seed.
    EXPECT_EQ(cpuRegs.GPR[5].UD[1], 0x3333333344444444ull);
    cop1Regs.FPR[7] = 0x7fffffff;
    run(interpMFC1, 0, 5, 7);
    EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0x7fffffffull);
    // General register 0 must stay zero, although f7 now holds 0x7fffffff.
    run(interpMFC1, 0, 0, 7);
    EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
}

TEST_F(FpuMove, Mtc1TakesLowWord)
{
    run(interpMTC1, 4, 5, 9);
    EXPECT_EQ(cop1Regs.FPR[9], 0x22222222u);
}

TEST_F(FpuMove, Cfc1ReadsOnlyRegisters0And31)
{
    run(interpCFC1, 2, 5, 31);
    EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0xffffffff81000001ull);
    run(interpCFC1, 2, 5, 0);
    EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0x2e00ull);
    // Reading control register 1 has to leave the destination alone, so both it and FCR1 get
    // recognisable values; neither a zero nor 0x5678 may appear.
    cpuRegs.GPR[5].UD[0] = 0x1234;
    cop1Regs.FCR[1] = 0x5678;
    run(interpCFC1, 2, 5, 1);
    EXPECT_EQ(cpuRegs.GPR[5].UD[0], 0x1234ull);
    run(interpCFC1, 2, 0, 31);
    EXPECT_EQ(cpuRegs.GPR[0].UD[0], 0u);
}

TEST_F(FpuMove, Ctc1ReplacesWholeFcr31AndIgnoresOthers)
{
    // All ones followed by all zeros shows that CTC1 applies no write mask and merges nothing from
    // the old FCR31.
    cpuRegs.GPR[5].UD[0] = 0xffffffff;
    run(interpCTC1, 6, 5, 31);
    EXPECT_EQ(cop1Regs.FCR[31], 0xffffffffu);
    cpuRegs.GPR[5].UD[0] = 0;
    run(interpCTC1, 6, 5, 31);
    EXPECT_EQ(cop1Regs.FCR[31], 0u);
    cpuRegs.GPR[5].UD[0] = 0x777;
    run(interpCTC1, 6, 5, 1);
    run(interpCTC1, 6, 5, 0);
    EXPECT_EQ(cop1Regs.FCR[1], 0u);
    EXPECT_EQ(cop1Regs.FCR[0], 0x2e00u);
    // Still zero from the earlier write, so the ignored writes were dropped and not redirected to
    // FCR31.
    EXPECT_EQ(cop1Regs.FCR[31], 0u);
}

} // namespace
