// The EE FPU translators: tables of worked results in the default mode under the clamp modes
// and the two game fixes, tables of the full-precision mode, the multiplier's mantissa
// routine and the registers it keeps, compares of operands in no register, the rounding
// switch of DIV and SQRT, and the interpreter against the recompiler on FPU streams where
// both define the same bits.
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ee/opcodes.h"
#include "foundation/hostmem.h"
#include "foundation/simdstate.h"
#include "recompiler/cache_translators.h"
#include "recompiler/ee_rec_fpu.h"
#include "recompiler/ee_rec_templates.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

using namespace recdiff;
using namespace r5900;

namespace {

// ---- encoders ----

enum Fn : uint32_t {
    kAdd = 0,
    kSub = 1,
    kMul = 2,
    kDiv = 3,
    kSqrt = 4,
    kAbs = 5,
    kMov = 6,
    kNeg = 7,
    kRsqrt = 22,
    kAdda = 24,
    kSuba = 25,
    kMula = 26,
    kMadd = 28,
    kMsub = 29,
    kMadda = 30,
    kMsuba = 31,
    kCvtW = 36,
    kMax = 40,
    kMin = 41,
    kCf = 48,
    kCeq = 50,
    kClt = 52,
    kCle = 54,
};

constexpr uint32_t fop(uint32_t fn, uint32_t fd, uint32_t fs, uint32_t ft)
{
    return rType(17, 16, ft, fs, fd, fn);
}
constexpr uint32_t cvts(uint32_t fd, uint32_t fs)
{
    return rType(17, 20, 0, fs, fd, 32);
}
constexpr uint32_t mfc1(uint32_t rt, uint32_t fs)
{
    return rType(17, 0, rt, fs, 0, 0);
}
constexpr uint32_t cfc1(uint32_t rt, uint32_t fs)
{
    return rType(17, 2, rt, fs, 0, 0);
}
constexpr uint32_t ctc1(uint32_t rt, uint32_t fs)
{
    return rType(17, 6, rt, fs, 0, 0);
}

// ---- settings ----

class FpuSettings {
public:
    FpuSettings(uint32_t eeOptions, int32_t fixes, uint32_t mxcsr = kMxcsrDefault)
        : options_(emuSettings.eeOptions)
        , fixes_(emuSettings.GameFixes)
        , mxcsr_(emuSettings.sseMXCSR)
    {
        machineSetup();
        emuSettings.eeOptions = eeOptions;
        emuSettings.GameFixes = fixes;
        emuSettings.sseMXCSR = mxcsr;
    }
    ~FpuSettings()
    {
        emuSettings.eeOptions = options_;
        emuSettings.GameFixes = fixes_;
        emuSettings.sseMXCSR = mxcsr_;
        applyMxcsrConfig(emuSettings.sseMXCSR, emuSettings.sseVUMXCSR);
    }

private:
    uint32_t options_;
    int32_t fixes_;
    uint32_t mxcsr_;
};

uint32_t readMxcsr()
{
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}

// ---- one program, recompiled ----

struct FpuIn {
    std::vector<std::pair<int, uint32_t>> fpr;
    uint32_t fcr31 = 0;
    uint32_t acc = 0;
    uint32_t accFlag = 0;
};

struct FpuOut {
    Cop1RegisterFile fpu;
    Gpr128 gpr[32];
    uint32_t mxcsr;
};

StartState fpuProgram(std::vector<uint32_t> words, const FpuIn& in)
{
    StartState s;
    for (int r = 1; r < 16; ++r)
        s.gpr[r].UD[0] = 0x0123456789abcdefull * uint64_t(r);
    for (const auto& [r, v] : in.fpr)
        s.fpr[r] = v;
    s.fcr31 = in.fcr31;
    s.code = std::move(words);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    return s;
}

FpuOut runFpu(std::vector<uint32_t> words, const FpuIn& in)
{
    const StartState s = fpuProgram(std::move(words), in);
    loadStart(s);
    useBackEnd(true, true);
    cop1Regs.ACC = in.acc;
    cop1Regs.ACCflag = in.accFlag;
    for (int i = 0; i < 1000 && cpuRegs.pc != s.stopPc; ++i) {
        eeNextCheckCycle = cpuRegs.cycle + 1000;
        eeRecRunSlice();
    }
    FpuOut out;
    out.mxcsr = readMxcsr();
    out.fpu = cop1Regs;
    std::memcpy(out.gpr, cpuRegs.GPR, sizeof(out.gpr));
    return out;
}

// The operands alone (the template finds them in no register, takes S and reads T from
// memory), or read just before by MOV.S so that both are cached.
enum class Layout { Alone, Cached };
const Layout kLayouts[] = { Layout::Alone, Layout::Cached };

std::vector<uint32_t> withLayout(uint32_t word, Layout layout)
{
    if (layout == Layout::Alone)
        return { word };
    const uint32_t fs = (word >> 11) & 31, ft = (word >> 16) & 31;
    return { fop(kMov, 30, fs, 0), fop(kMov, 31, ft, 0), word };
}

// fs = f1, ft = f2, fd = f3.
struct OpCase {
    const char* name;
    uint32_t fn;
    uint32_t fs, ft;
    uint32_t fd; // expected
    uint32_t fcr31In = 0;
    uint32_t fcr31; // expected
};

void expectOp(const OpCase& c, bool toAcc = false)
{
    for (const Layout layout : kLayouts) {
        SCOPED_TRACE(layout == Layout::Alone ? "operands alone" : "operands cached");
        FpuIn in;
        in.fpr = { { 1, c.fs }, { 2, c.ft }, { 3, 0x12345678 } };
        in.fcr31 = c.fcr31In;
        const FpuOut out = runFpu(withLayout(fop(c.fn, 3, 1, 2), layout), in);
        EXPECT_EQ(toAcc ? out.fpu.ACC : out.fpu.FPR[3], c.fd)
            << c.name << std::hex << " got " << (toAcc ? out.fpu.ACC : out.fpu.FPR[3]);
        EXPECT_EQ(out.fpu.FCR[31], c.fcr31) << c.name << std::hex << " got " << out.fpu.FCR[31];
    }
}

const uint32_t kDefaultModes[] = { 0, 1, 3 };
const int32_t kFixSets[] = { 0, fixFpuCompare, fixFpuMul, fixFpuCompare | fixFpuMul };

// ---- default mode ----

// The operand with the smaller exponent keeps one bit below the other's last mantissa bit
// (rounded toward zero by the default MXCSR); 2^25 or more smaller, it is a signed zero.
TEST(RecFpuDefault, AddAndSubtractAlignTheSmallerOperand)
{
    const OpCase cases[] = {
        { "difference 25: -1.5*2^-25 counts as -0", kAdd, 0x3F800000, 0xB3400000, 0x3F800000, 0, 0 },
        { "difference -25", kAdd, 0xB3400000, 0x3F800000, 0x3F800000, 0, 0 },
        { "difference 24: only the leading one of -1.75*2^-24", kAdd, 0x3F800000, 0xB3E00000, 0x3F7FFFFF, 0,
            0 },
        { "difference -24", kAdd, 0xB3E00000, 0x3F800000, 0x3F7FFFFF, 0, 0 },
        { "difference 1 clears nothing", kSub, 0x3F800000, 0x3F7FFFFF, 0x33800000, 0, 0 },
        { "difference -1 clears nothing", kSub, 0x3F7FFFFF, 0x3F800000, 0xB3800000, 0, 0 },
        { "difference 0 is the plain operation", kSub, 0x3FFFFFFF, 0x3F800001, 0x3F7FFFFC, 0, 0 },
        { "difference 2 keeps one bit below", kAdd, 0x3F800000, 0xBEFFFFFF, 0x3F000001, 0, 0 },
        { "difference -2 keeps one bit below", kAdd, 0xBEFFFFFF, 0x3F800000, 0x3F000001, 0, 0 },
    };
    for (const uint32_t mode : kDefaultModes)
        for (const int32_t fixes : kFixSets) {
            FpuSettings settings(mode, fixes);
            SCOPED_TRACE("clamp mode " + std::to_string(mode) + " fixes " + std::to_string(fixes));
            for (const OpCase& c : cases)
                expectOp(c);
        }
}

TEST(RecFpuDefault, DivideSquareRootAndReciprocalRootSpecialCases)
{
    const OpCase cases[] = {
        { "3 / +0: D and SD, I and D cleared first", kDiv, 0x40400000, 0x00000000, 0x7F7FFFFF, 0x00030000,
            0x00010020 },
        { "-3 / +0", kDiv, 0xC0400000, 0x00000000, 0xFF7FFFFF, 0, 0x00010020 },
        { "3 / -0", kDiv, 0x40400000, 0x80000000, 0xFF7FFFFF, 0, 0x00010020 },
        { "0 / 0: I and SI", kDiv, 0x00000000, 0x00000000, 0x7F7FFFFF, 0, 0x00020040 },
        { "-0 / 0", kDiv, 0x80000000, 0x00000000, 0xFF7FFFFF, 0x00010000, 0x00020040 },
        { "6 / 2", kDiv, 0x40C00000, 0x40000000, 0x40400000, 0x00030000, 0 },
        { "sqrt -4: 2 with I and SI", kSqrt, 0, 0xC0800000, 0x40000000, 0x00010000, 0x00020040 },
        { "rsqrt 1 / sqrt -4: 0.5 with I and SI", kRsqrt, 0x3F800000, 0xC0800000, 0x3F000000, 0, 0x00020040 },
        { "rsqrt -3 / sqrt 0: the sign of fs, D and SD", kRsqrt, 0xC0400000, 0x00000000, 0xFF7FFFFF, 0,
            0x00010020 },
        { "rsqrt 0 / sqrt 0: I and SI", kRsqrt, 0x00000000, 0x80000000, 0x7F7FFFFF, 0, 0x00020040 },
    };
    for (const uint32_t mode : kDefaultModes)
        for (const int32_t fixes : kFixSets) {
            FpuSettings settings(mode, fixes);
            SCOPED_TRACE("clamp mode " + std::to_string(mode) + " fixes " + std::to_string(fixes));
            for (const OpCase& c : cases)
                expectOp(c);
        }
}

TEST(RecFpuDefault, SquareRootOfAnExponent255PatternClampsFirst)
{
    for (const uint32_t mode : kDefaultModes) {
        FpuSettings settings(mode, 0);
        const uint32_t expected = mode == 0 ? 0x7F800000 : 0x5F7FFFFF;
        expectOp({ "sqrt of 0x7F800000", kSqrt, 0, 0x7F800000, expected, 0, 0 });
    }
}

TEST(RecFpuDefault, ConvertToWordTruncatesAndSaturatesBySign)
{
    const struct {
        uint32_t in, out;
    } cases[] = {
        { 0x4F000000, 0x7FFFFFFF }, // 2^31
        { 0xCF000000, 0x80000000 }, // -2^31
        { 0x7F800000, 0x7FFFFFFF },
        { 0xFF800001, 0x80000000 },
        { 0x3FF00000, 0x00000001 }, // 1.875
        { 0xBFF00000, 0xFFFFFFFF }, // -1.875
        { 0x4EFFFFFF, 0x7FFFFF80 },
    };
    for (const uint32_t mode : { 0u, 1u, 3u, 7u })
        for (const Layout layout : kLayouts)
            for (const auto& c : cases) {
                FpuSettings settings(mode, 0);
                FpuIn in;
                in.fpr = { { 1, c.in } };
                const uint32_t cvt = rType(17, 16, 0, 1, 3, kCvtW);
                const std::vector<uint32_t> code = layout == Layout::Alone
                    ? std::vector<uint32_t> { cvt }
                    : std::vector<uint32_t> { fop(kMov, 30, 1, 0), cvt };
                const FpuOut out = runFpu(code, in);
                EXPECT_EQ(out.fpu.FPR[3], c.out) << std::hex << c.in << " mode " << mode;
            }
}

TEST(RecFpuDefault, CompareClampsExponent255PatternsWhateverTheClampMode)
{
    for (const uint32_t mode : kDefaultModes)
        for (const int32_t fixes : kFixSets) {
            FpuSettings settings(mode, fixes);
            const bool compareFix = (fixes & fixFpuCompare) != 0;
            // Both clamp to 0x7F7FFFFF; the compare fix leaves +Inf as it is.
            expectOp({ "C.EQ 0x7F800000, 0x7F7FFFFF", kCeq, 0x7F800000, 0x7F7FFFFF, 0x12345678, 0,
                compareFix ? 0u : 0x00800000u });
            expectOp({ "C.LT -1, -2", kClt, 0xBF800000, 0xC0000000, 0x12345678, 0x00800000, 0 });
            expectOp({ "C.LE -2, -2", kCle, 0xC0000000, 0xC0000000, 0x12345678, 0, 0x00800000 });
            expectOp({ "C.EQ +0, -0", kCeq, 0x00000000, 0x80000000, 0x12345678, 0, 0x00800000 });
            expectOp({ "C.F", kCf, 0x3F800000, 0x3F800000, 0x12345678, 0x00800010, 0x00000010 });
        }
}

TEST(RecFpuDefault, MultiplyWithTheMultiplierFixTakesTheConsoleMantissa)
{
    // 1.5 * 1.5: the plain product; then a pair whose console mantissa is one below the
    // host's product rounded toward zero.
    for (const uint32_t mode : kDefaultModes) {
        {
            FpuSettings settings(mode, fixFpuMul);
            expectOp({ "1.5 * 1.5", kMul, 0x3FC00000, 0x3FC00000, 0x40100000, 0, 0 });
            expectOp({ "the console's mantissa", kMul, 0x3FA860F2, 0x3FAB7A27, 0x3FE19232, 0, 0 });
        }
        {
            FpuSettings settings(mode, 0);
            expectOp({ "the host's product", kMul, 0x3FA860F2, 0x3FAB7A27, 0x3FE19233, 0, 0 });
        }
    }
}

// The accumulator forms and the multiply-add placements over cached and uncached operands.
TEST(RecFpuDefault, AccumulatorFormsAndMultiplyAdd)
{
    for (const uint32_t mode : kDefaultModes)
        for (const Layout layout : kLayouts) {
            FpuSettings settings(mode, 0);
            FpuIn in;
            in.fpr = { { 1, 0x40000000 }, { 2, 0x40400000 }, { 3, 0x12345678 } }; // 2, 3
            in.acc = 0x3F800000; // 1
            auto acc = [&](uint32_t fn) { return runFpu(withLayout(fop(fn, 3, 1, 2), layout), in); };
            EXPECT_EQ(acc(kAdda).fpu.ACC, 0x40A00000u); // 5
            EXPECT_EQ(acc(kSuba).fpu.ACC, 0xBF800000u); // -1
            EXPECT_EQ(acc(kMula).fpu.ACC, 0x40C00000u); // 6
            EXPECT_EQ(acc(kMadda).fpu.ACC, 0x40E00000u); // 1 + 6
            EXPECT_EQ(acc(kMsuba).fpu.ACC, 0xC0A00000u); // 1 - 6
            const FpuOut madd = acc(kMadd);
            EXPECT_EQ(madd.fpu.FPR[3], 0x40E00000u);
            EXPECT_EQ(madd.fpu.ACC, 0x3F800000u);
            EXPECT_EQ(acc(kMsub).fpu.FPR[3], 0xC0A00000u);
            // fd is ft: the product may not overwrite ft before it is read.
            const FpuOut same = runFpu(withLayout(fop(kMadd, 2, 1, 2), layout), in);
            EXPECT_EQ(same.fpu.FPR[2], 0x40E00000u);
            // MADDA after MULA in one block: ACC stays in its register.
            const FpuOut chain
                = runFpu({ fop(kMula, 0, 1, 2), fop(kMadda, 0, 2, 2), fop(kMov, 4, 1, 0) }, in);
            EXPECT_EQ(chain.fpu.ACC, 0x41700000u); // 6 + 9
        }
}

// With every XMM register holding an FPU register the operations still get their
// temporaries (by evicting one): alignment, clamps and compares stay the same.
TEST(RecFpuDefault, EveryXmmRegisterHoldingAnFpr)
{
    for (const uint32_t mode : kDefaultModes) {
        FpuSettings settings(mode, 0);
        FpuIn in;
        in.fpr = { { 1, 0x3F800000 }, { 2, 0xB3E00000 }, { 20, 0xFF800001 }, { 21, 0x3F800000 } };
        std::vector<uint32_t> code;
        for (uint32_t f = 10; f < 18; ++f)
            code.push_back(fop(kMov, f, 21, 0));
        code.push_back(fop(kAdd, 3, 1, 2)); // difference 24
        code.push_back(fop(kMov, 22, 20, 0));
        for (uint32_t f = 10; f < 18; ++f)
            code.push_back(fop(kAdd, f, f, 21));
        code.push_back(fop(kCeq, 0, 22, 21));
        code.push_back(fop(kMax, 4, 22, 21));
        const FpuOut out = runFpu(code, in);
        EXPECT_EQ(out.fpu.FPR[3], 0x3F7FFFFFu) << "mode " << mode;
        EXPECT_EQ(out.fpu.FPR[22], 0xFF800001u) << "mode " << mode;
        // Unclamped, MAXSS answers the operand it sees second for a NaN pattern.
        if (mode != 0) {
            EXPECT_EQ(out.fpu.FPR[4], 0x3F800000u) << "mode " << mode;
        }
        EXPECT_EQ(out.fpu.FPR[10], 0x40000000u) << "mode " << mode;
        EXPECT_EQ(out.fpu.FCR[31], 0u) << "mode " << mode;
    }
}

// The clamp mode is read when a block compiles: a change reaches only blocks compiled after
// it.
TEST(RecFpuDefault, AClampModeChangeReachesLaterBlocksOnly)
{
    FpuSettings settings(1, 0);
    FpuIn in;
    in.fpr = { { 2, 0x7F800000 } };
    const StartState s = fpuProgram({ fop(kSqrt, 3, 0, 2) }, in);
    auto runAgain = [&]() {
        cpuRegs.pc = s.codeBase;
        cop1Regs.FPR[3] = 0;
        for (int i = 0; i < 100 && cpuRegs.pc != s.stopPc; ++i) {
            eeNextCheckCycle = cpuRegs.cycle + 1000;
            eeRecRunSlice();
        }
        return cop1Regs.FPR[3];
    };
    loadStart(s);
    useBackEnd(true, true);
    EXPECT_EQ(runAgain(), 0x5F7FFFFFu);
    emuSettings.eeOptions = 0;
    EXPECT_EQ(runAgain(), 0x5F7FFFFFu) << "the compiled block keeps its clamp";
    eeRecResetState();
    EXPECT_EQ(runAgain(), 0x7F800000u) << "a block compiled after the change has none";
}

// With the clamp mode 0 no MINSS or MAXSS is emitted outside the compares.
TEST(RecFpuDefault, ClampModeNoneEmitsNoClamp)
{
    const std::vector<uint32_t> ops = { fop(kAdd, 3, 1, 2), fop(kSub, 4, 1, 2), fop(kMul, 5, 1, 2),
        fop(kDiv, 6, 1, 2), fop(kSqrt, 7, 0, 2), fop(kAbs, 8, 1, 0), fop(kNeg, 9, 1, 0),
        fop(kRsqrt, 10, 1, 2), fop(kAdda, 0, 1, 2), fop(kMadd, 11, 1, 2), fop(kMsuba, 0, 1, 2),
        rType(17, 16, 0, 1, 12, kCvtW) };
    auto clampBytes = [&](uint32_t mode) {
        FpuSettings settings(mode, 0);
        FpuIn in;
        in.fpr = { { 1, 0x40000000 }, { 2, 0x40400000 } };
        const StartState s = fpuProgram(ops, in);
        loadStart(s);
        useBackEnd(true, true);
        eeRecCompileBlock(kCodeBase);
        const RecBlockInfo* b = recBlocksEE.blockContaining(kCodeBase);
        const uint8_t* code = reinterpret_cast<const uint8_t*>(uintptr_t(b->hostCode));
        int found = 0;
        for (uint32_t i = 0; i + 2 < b->hostSize; ++i)
            if (code[i] == 0xF3 && code[i + 1] == 0x0F && (code[i + 2] == 0x5D || code[i + 2] == 0x5F))
                ++found;
        return found;
    };
    EXPECT_EQ(clampBytes(0), 0);
    EXPECT_GT(clampBytes(1), 0);
}

// A clamp of an operand works on a copy: the register of a cached source keeps the bits
// the guest wrote, whether or not it goes home dirty.
TEST(RecFpuDefault, OperandClampsLeaveCachedSourcesAlone)
{
    const struct {
        const char* name;
        uint32_t word;
        uint32_t lowestMode; // the clamp applies from this mode on
    } cases[] = {
        { "C.EQ", fop(kCeq, 0, 1, 3), 0 },
        { "C.LT, ft", fop(kClt, 0, 3, 1), 0 },
        { "MAX", fop(kMax, 5, 3, 1), 1 },
        { "MIN, fs", fop(kMin, 5, 1, 3), 1 },
        { "ADD", fop(kAdd, 5, 3, 1), 3 },
        { "SUB", fop(kSub, 5, 3, 1), 3 },
        { "MUL", fop(kMul, 5, 3, 1), 3 },
        { "MADD", fop(kMadd, 5, 3, 1), 3 },
        { "DIV", fop(kDiv, 5, 3, 1), 3 },
        { "CVT.W", rType(17, 16, 0, 1, 5, kCvtW), 3 },
    };
    for (const uint32_t mode : kDefaultModes)
        for (const int32_t fixes : { 0, int32_t(fixFpuCompare) })
            for (const auto& c : cases) {
                if (mode < c.lowestMode)
                    continue;
                FpuSettings settings(mode, fixes);
                FpuIn in;
                in.fpr = { { 2, 0xFF800001 }, { 3, 0x3F800000 } };
                in.acc = 0x3F800000;
                // f1 is dirty in a register when the operation clamps it.
                const FpuOut out = runFpu({ fop(kMov, 1, 2, 0), c.word, fop(kMov, 4, 1, 0) }, in);
                EXPECT_EQ(out.fpu.FPR[1], 0xFF800001u) << c.name << ", mode " << mode;
                EXPECT_EQ(out.fpu.FPR[4], 0xFF800001u) << c.name << ", mode " << mode;
            }
}

// ---- operands in no register: the compares ----

// Points the compare records at a form that drops both operands' registers and hands the
// emitter an info word naming neither.
class UncachedCompareScope {
public:
    UncachedCompareScope()
    {
        auto& t = const_cast<EeOpcodeTables&>(eeOpcodeTables);
        writable(true);
        swap(t.cop1S[kCeq], compareEq);
        swap(t.cop1S[kClt], compareLt);
        swap(t.cop1S[kCle], compareLe);
        writable(false);
    }
    ~UncachedCompareScope()
    {
        writable(true);
        for (auto& [record, routine] : saved_)
            record->recompile = routine;
        writable(false);
    }

private:
    static void drop()
    {
        xmmDropFpr(int((cpuRegs.code >> 11) & 31), 0);
        xmmDropFpr(int((cpuRegs.code >> 16) & 31), 0);
    }
    static void compareEq()
    {
        drop();
        (emuSettings.eeOptions & 4) != 0 ? eefpu::fullC_EQ(kInfoXmm) : eefpu::recC_EQ_xmm(kInfoXmm);
        xmmClearNeeded();
    }
    static void compareLt()
    {
        drop();
        (emuSettings.eeOptions & 4) != 0 ? eefpu::fullC_LT(kInfoXmm) : eefpu::recC_LT_xmm(kInfoXmm);
        xmmClearNeeded();
    }
    static void compareLe()
    {
        drop();
        (emuSettings.eeOptions & 4) != 0 ? eefpu::fullC_LE(kInfoXmm) : eefpu::recC_LE_xmm(kInfoXmm);
        xmmClearNeeded();
    }
    void swap(EeOpcodeInfo& record, EeOpcodeRoutine routine)
    {
        saved_.push_back({ &record, record.recompile });
        record.recompile = routine;
    }
    static void writable(bool on)
    {
        const uintptr_t start = uintptr_t(&eeOpcodeTables) & ~uintptr_t(0xfff);
        const uintptr_t end
            = (uintptr_t(&eeOpcodeTables) + sizeof(eeOpcodeTables) + 0xfff) & ~uintptr_t(0xfff);
        hostPagesAccess(
            reinterpret_cast<void*>(start), end - start, on ? kPagesReadWrite : kPagesReadOnly, true);
    }
    std::vector<std::pair<EeOpcodeInfo*, EeOpcodeRoutine>> saved_;
};

// Operands in no register compare as floats, as cached ones do: not as signed integers,
// which would order two negatives backwards and tell +0 from -0.
TEST(RecFpuCompare, OperandsInNoRegisterCompareAsFloats)
{
    const struct {
        uint32_t fn, fs, ft;
        bool c;
    } cases[] = {
        { kClt, 0xBF800000, 0xC0000000, false }, // -1 < -2
        { kClt, 0xC0000000, 0xBF800000, true }, // -2 < -1
        { kCle, 0xBF800000, 0xC0000000, false },
        { kCle, 0xC0000000, 0xBF800000, true },
        { kCeq, 0x00000000, 0x80000000, true }, // +0 == -0
        { kClt, 0x80000000, 0x00000000, false },
        { kCle, 0x00000000, 0x80000000, true },
    };
    for (const uint32_t mode : { 0u, 1u, 3u, 7u }) {
        FpuSettings settings(mode, 0);
        for (const auto& c : cases) {
            FpuIn in;
            in.fpr = { { 1, c.fs }, { 2, c.ft } };
            in.fcr31 = c.c ? 0 : 0x00800000;
            const uint32_t expected = c.c ? 0x00800000 : 0;
            const FpuOut cached = runFpu(withLayout(fop(c.fn, 0, 1, 2), Layout::Cached), in);
            EXPECT_EQ(cached.fpu.FCR[31], expected)
                << "cached, mode " << mode << std::hex << " " << c.fs << " " << c.ft;
            UncachedCompareScope scope;
            const FpuOut uncached = runFpu({ fop(c.fn, 0, 1, 2) }, in);
            EXPECT_EQ(uncached.fpu.FCR[31], expected)
                << "uncached, mode " << mode << std::hex << " " << c.fs << " " << c.ft;
        }
    }
}

// ---- the rounding switch ----

TEST(RecFpuRounding, DivideAndRootRoundToNearestAndRestoreTheConfiguredImage)
{
    for (const uint32_t mode : { 1u, 7u }) {
        FpuSettings settings(mode, 0, 0xFFC0);
        FpuIn in;
        in.fpr = { { 1, 0x3F800000 }, { 2, 0x40400000 }, { 4, 0x40A00000 }, { 5, 0x3FC00000 },
            { 6, 0x3F800001 } };
        const FpuOut out = runFpu({ fop(kDiv, 3, 1, 2), fop(kMul, 8, 5, 6), fop(kSqrt, 7, 0, 4),
                                      fop(kMul, 10, 5, 6), fop(kRsqrt, 9, 1, 4), fop(kMul, 11, 5, 6) },
            in);
        EXPECT_EQ(out.fpu.FPR[3], 0x3EAAAAABu) << "1/3 rounded to nearest, mode " << mode;
        EXPECT_EQ(out.fpu.FPR[7], 0x400F1BBDu) << "sqrt 5 rounded to nearest, mode " << mode;
        // The multiplies after each run under the configured image again: toward zero.
        for (const int f : { 8, 10, 11 })
            EXPECT_EQ(out.fpu.FPR[f], 0x3FC00001u) << "f" << f << ", mode " << mode;
        EXPECT_EQ(out.mxcsr & 0xFFC0, 0xFFC0u); // the exception flags aside
    }
}

// ---- full-precision mode ----

TEST(RecFpuFull, ResultsAboveTheHostRangeAndBelowTheNormalOnes)
{
    const OpCase cases[] = {
        { "0x7F7FFFFF + 0x7F7FFFFF keeps exponent 255, O and U cleared", kAdd, 0x7F7FFFFF, 0x7F7FFFFF,
            0x7FFFFFFF, 0x0000C000, 0 },
        { "0x7FFFFFFF + 0x7FFFFFFF saturates: O and SO", kAdd, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0,
            0x00008010 },
        { "-0x7FFFFFFF - 0x7FFFFFFF", kSub, 0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0, 0x00008010 },
        { "2^-70 squared: +0 with U and SU", kMul, 0x1C800000, 0x1C800000, 0x00000000, 0, 0x00004008 },
        { "an exact zero product raises nothing", kMul, 0x00000000, 0x40A00000, 0x00000000, 0x0000C000, 0 },
        { "1.75*2^-126 - 1.0*2^-126: the top fraction bits", kAdd, 0x00E00000, 0x80800000, 0x00400000, 0,
            0x00004008 },
        { "the same underflow from a multiply is +0", kMul, 0x1FC00000, 0x20000000, 0x00000000, 0,
            0x00004008 },
        { "2^127 * 2 keeps exponent 255", kMul, 0x7F000000, 0x40000000, 0x7F800000, 0, 0 },
        { "3 / 0: +-0x7FFFFFFF, D and SD", kDiv, 0x40400000, 0x00000000, 0x7FFFFFFF, 0x00020000, 0x00010020 },
        { "-3 / 0", kDiv, 0xC0400000, 0x00000000, 0xFFFFFFFF, 0, 0x00010020 },
        { "0 / 0: I and SI", kDiv, 0x00000000, 0x00000000, 0x7FFFFFFF, 0, 0x00020040 },
        { "0x7FFFFFFF / 2 is exact", kDiv, 0x7FFFFFFF, 0x40000000, 0x7F7FFFFF, 0, 0 },
        { "0x7FFFFFFF / 0x3F800001 keeps exponent 255", kDiv, 0x7FFFFFFF, 0x3F800001, 0x7FFFFFFD, 0, 0 },
        { "sqrt -4: I and SI", kSqrt, 0, 0xC0800000, 0x40000000, 0, 0x00020040 },
        { "sqrt 2^128", kSqrt, 0, 0x7F800000, 0x5F800000, 0, 0 },
        { "rsqrt -3 / sqrt 0", kRsqrt, 0xC0400000, 0x00000000, 0xFFFFFFFF, 0, 0x00010020 },
        { "MAX +0, -0", kMax, 0x00000000, 0x80000000, 0x00000000, 0x0000C000, 0 },
        { "MIN +0, -0", kMin, 0x00000000, 0x80000000, 0x80000000, 0x0000C000, 0 },
        { "MAX of two exponent-255 patterns", kMax, 0x7F800001, 0x7F800000, 0x7F800001, 0, 0 },
        { "MIN of negative exponent-255 patterns", kMin, 0xFF800001, 0xFF800000, 0xFF800001, 0, 0 },
        { "ABS clears O and U", kAbs, 0xFF800000, 0, 0x7F800000, 0x0000C018, 0x00000018 },
        { "NEG clears O and U", kNeg, 0x7FFFFFFF, 0, 0xFFFFFFFF, 0x0000C000, 0 },
        { "C.LT 0x7F7FFFFF, 0x7F800000", kClt, 0x7F7FFFFF, 0x7F800000, 0x12345678, 0, 0x00800000 },
        { "C.EQ of two exponent-255 patterns", kCeq, 0x7F800001, 0x7F800002, 0x12345678, 0x00800000, 0 },
        { "C.LE of equal exponent-255 patterns", kCle, 0xFFFFFFFF, 0xFFFFFFFF, 0x12345678, 0, 0x00800000 },
    };
    for (const int32_t fixes : { 0, int32_t(fixFpuCompare) }) {
        FpuSettings settings(7, fixes);
        for (const OpCase& c : cases)
            expectOp(c);
    }
}

// A sum just below 2^129 that the MXCSR's rounding carries up to it saturates like a larger
// one (exponent 254 plus one would reach the sign bit).
TEST(RecFpuFull, ASumRoundedUpTo2Pow129Saturates)
{
    FpuSettings settings(7, 0, 0x1F80);
    expectOp({ "0x7FFFFFFF + 2^104 to nearest", kAdd, 0x7FFFFFFF, 0x73800000, 0x7FFFFFFF, 0, 0x00008010 });
    expectOp({ "-0x7FFFFFFF - 2^104 to nearest", kSub, 0xFFFFFFFF, 0x73800000, 0xFFFFFFFF, 0, 0x00008010 });
    expectOp({ "0x7F7FFFFF + 0x7F7FFFFF", kAdd, 0x7F7FFFFF, 0x7F7FFFFF, 0x7FFFFFFF, 0, 0 });
}

TEST(RecFpuFull, AccumulatorOverflowRules)
{
    FpuSettings settings(7, 0);
    for (const Layout layout : kLayouts) {
        // ADDA of two saturating values sets ACCflag as well.
        FpuIn in;
        in.fpr = { { 1, 0x7FFFFFFF }, { 2, 0x7FFFFFFF } };
        const FpuOut adda = runFpu(withLayout(fop(kAdda, 0, 1, 2), layout), in);
        EXPECT_EQ(adda.fpu.ACC, 0x7FFFFFFFu);
        EXPECT_EQ(adda.fpu.ACCflag & 1, 1u);
        EXPECT_EQ(adda.fpu.FCR[31], 0x00008010u);
        // An ADDA that does not saturate clears it.
        in.fpr = { { 1, 0x3F800000 }, { 2, 0x3F800000 } };
        in.accFlag = 1;
        EXPECT_EQ(runFpu(withLayout(fop(kAdda, 0, 1, 2), layout), in).fpu.ACCflag & 1, 0u);

        // A saturated accumulator: the result takes its sign; a saturating product: the
        // product's sign, inverted for MSUB.
        const struct {
            uint32_t fn, acc, fs, ft, fd;
        } cases[] = {
            { kMadd, 0xFFFFFFFF, 0x3F800000, 0x3F800000, 0xFFFFFFFF },
            { kMadd, 0x7FFFFFFF, 0x3F800000, 0x3F800000, 0x7FFFFFFF },
            { kMsub, 0xFFFFFFFF, 0x3F800000, 0x3F800000, 0xFFFFFFFF },
            { kMadd, 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF },
            { kMsub, 0x3F800000, 0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF },
        };
        for (const auto& c : cases) {
            FpuIn m;
            m.fpr = { { 1, c.fs }, { 2, c.ft }, { 3, 0x12345678 } };
            m.acc = c.acc;
            m.accFlag = c.acc == 0x3F800000 ? 0 : 1;
            const FpuOut out = runFpu(withLayout(fop(c.fn, 3, 1, 2), layout), m);
            EXPECT_EQ(out.fpu.FPR[3], c.fd) << std::hex << c.fn << " acc " << c.acc << " fs " << c.fs;
            EXPECT_EQ(out.fpu.FCR[31], 0x00008010u);
        }
        // Without a saturated operand MADD computes in double precision.
        FpuIn plain;
        plain.fpr = { { 1, 0x40000000 }, { 2, 0x40400000 } };
        plain.acc = 0x3F800000;
        EXPECT_EQ(runFpu(withLayout(fop(kMadd, 3, 1, 2), layout), plain).fpu.FPR[3], 0x40E00000u);
        EXPECT_EQ(runFpu(withLayout(fop(kMsuba, 0, 1, 2), layout), plain).fpu.ACC, 0xC0A00000u);
    }
}

// ---- the multiplier's mantissa ----

// A routine of host code: saves the callee-saved registers, loads sentinels into EBX, ESI,
// EDI, EBP and every MMX and XMM register, calls the mantissa routine with the operands in
// ECX and EDX, and stores EAX and all the registers back.
struct MantissaProbe {
    uint32_t operands[2];
    uint32_t eax;
    uint32_t kept[4]; // EBX, ESI, EDI, EBP
    alignas(16) uint32_t xmm[8][4];
    uint64_t mmx[8];
};
alignas(16) uint32_t xmmSentinels[8][4];
uint64_t mmxSentinels[8];

uint32_t mantissaOf(uint32_t a, uint32_t b, MantissaProbe& p)
{
    p = {};
    p.operands[0] = a;
    p.operands[1] = b;
    uint8_t* page = static_cast<uint8_t*>(hostPagesMap(nullptr, 4096));
    uint8_t* saved = emitGetOutPtr();
    emitSetOutPtr(page);
    for (int r : { 3, 6, 7, 5 })
        emitPUSH_r32_legacy(r);
    const uint32_t sentinels[4] = { 0xB0B0B0B3, 0x51515156, 0xD1D1D1D7, 0xEBEBEBE5 };
    const int keptRegs[4] = { 3, 6, 7, 5 };
    for (int k = 0; k < 4; ++k)
        emitMOV_r32_i32_legacy(keptRegs[k], sentinels[k]);
    for (int x = 0; x < 8; ++x) {
        emitMOVAPS_xmm_m128_legacy(x, X86AbsAddress(xmmSentinels[x]));
        emitMOVQ_mm_m64_legacy(x, uint32_t(uintptr_t(&mmxSentinels[x])));
    }
    emitMOV_r32_m32_legacy(1, uint32_t(uintptr_t(&p.operands[0])));
    emitMOV_r32_m32_legacy(2, uint32_t(uintptr_t(&p.operands[1])));
    emitCALL_rel32(reinterpret_cast<const void*>(&fpuMulMantissa));
    emitMOV_m32_r32_legacy(uint32_t(uintptr_t(&p.eax)), 0);
    for (int k = 0; k < 4; ++k)
        emitMOV_m32_r32_legacy(uint32_t(uintptr_t(&p.kept[k])), keptRegs[k]);
    for (int x = 0; x < 8; ++x) {
        emitMOVAPS_m128_xmm_legacy(X86AbsAddress(p.xmm[x]), x);
        emitMOVQ_m64_mm_legacy(uint32_t(uintptr_t(&p.mmx[x])), x);
    }
    for (int r : { 5, 7, 6, 3 })
        emitPOP_r32_legacy(r);
    emitEMMS();
    emitRET();
    emitSetOutPtr(saved);
    reinterpret_cast<void (*)()>(page)();
    hostPagesUnmap(page, 4096);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(p.kept[k], sentinels[k]) << "register " << keptRegs[k];
    return p.eax;
}

TEST(RecFpuMulMantissa, BoothDigitsWithTheLowBitsDropped)
{
    for (int x = 0; x < 8; ++x) {
        for (int w = 0; w < 4; ++w)
            xmmSentinels[x][w] = 0x9e3779b9u * uint32_t(x * 4 + w + 1);
        mmxSentinels[x] = 0x0123456789abcdefull * uint64_t(x + 3);
    }
    // Worked from the algorithm: the radix-4 digits of the multiplier with a zero below it,
    // the partial products summed in 64 bits, the low 12 bits dropped after each addition.
    const struct {
        uint32_t a, b, mantissa;
    } cases[] = {
        { 0x3F800000, 0x3F800000, 0x000000 }, // 1.0 * 1.0
        { 0x3FFFFFFF, 0x3FFFFFFF, 0x7FFFFE }, // all-ones mantissas
        { 0x007FFFFF, 0x007FFFFF, 0x7FFFFE }, // exponent and sign do not take part
        { 0x3FAAAAAA, 0x3FD55555, 0x0E38E2 }, // alternating bits
        { 0x3FD55555, 0x3FAAAAAA, 0x0E38E2 },
        { 0x40490FDB, 0x402DF854, 0x08A2C0 }, // pi * e
        { 0x3FA860F2, 0x3FAB7A27, 0x619232 }, // one below the truncated product
        { 0x3FC00000, 0x3FC00000, 0x100000 }, // 1.5 * 1.5
        { 0x3F800001, 0x3F7FFFFF, 0x000000 },
    };
    for (const auto& c : cases) {
        MantissaProbe p;
        EXPECT_EQ(mantissaOf(c.a, c.b, p), c.mantissa) << std::hex << c.a << " * " << c.b;
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(std::memcmp(p.xmm[x], xmmSentinels[x], 16), 0) << "xmm" << x;
            EXPECT_EQ(p.mmx[x], mmxSentinels[x]) << "mm" << x;
        }
    }
}

// ---- the interpreter against the recompiler ----

// Streams of the instructions both define the same bits for: finite normal operands in
// f0-f7 (rewritten only by MOV, ABS, NEG, MAX and MIN), positive ones in f24-f27 for SQRT,
// products, quotients and roots in f8-f15, integers in f16-f23 for CVT.S and from CVT.W,
// the transfers, CTC1 of the condition alone, the compares and the BC1 branches, with
// integer work on the GPRs between them. O, U, I and D start clear and stay so.
class FpuStreamGen {
public:
    explicit FpuStreamGen(uint32_t seed)
        : rng_(seed)
    {
    }

    StartState build(int length)
    {
        StartState s;
        for (int r = 1; r < 16; ++r)
            for (int w = 0; w < 4; ++w)
                s.gpr[r].UL[w] = uint32_t(rng_());
        for (int f = 0; f < 32; ++f)
            s.fpr[f] = f < 8 ? normal() : f >= 24 && f < 28 ? normal() & 0x7FFFFFFF : uint32_t(rng_());
        s.gpr[11] = {};
        s.fcr31 = below(2) << 23;
        s.checkEvery = 1 + below(200);
        while (int(items_.size()) < length)
            item(length);
        const int stop = int(items_.size());
        items_.push_back({ kStopLoop, -1 });
        items_.push_back({ NOP, -1 });
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].target >= 0)
                items_[i].word |= uint32_t(std::min(items_[i].target, stop) - int(i) - 1) & 0xffff;
        for (const Item& it : items_)
            s.code.push_back(it.word);
        s.stopPc = kCodeBase + 4u * uint32_t(stop);
        return s;
    }

private:
    struct Item {
        uint32_t word;
        int target;
    };
    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
    // Sign, exponent 119..136 (magnitudes 2^-8 .. 2^10), any mantissa.
    uint32_t normal() { return (below(2) << 31) | ((119 + below(18)) << 23) | (uint32_t(rng_()) & 0x7FFFFF); }
    uint32_t a() { return below(8); }
    uint32_t gpr() { return 1 + below(10); }
    void add(uint32_t w) { items_.push_back({ w, -1 }); }

    void plain()
    {
        static const uint32_t moves[] = { kMov, kAbs, kNeg, kMax, kMin };
        switch (below(16)) {
        case 0:
        case 1:
            add(fop(moves[below(5)], a(), a(), a()));
            break;
        case 2:
            add(fop(kMul, 8 + below(8), a(), a()));
            break;
        case 3:
            add(fop(kDiv, 8 + below(8), a(), a()));
            break;
        case 4:
            add(fop(kSqrt, 8 + below(8), 0, 24 + below(4)));
            break;
        case 5:
            add(fop(kCeq + 2 * below(3), 0, a(), a()));
            break;
        case 6:
            add(mtc1(gpr(), 16 + below(4)));
            break;
        case 7:
            add(cvts(8 + below(8), 16 + below(4)));
            break;
        case 8:
            add(rType(17, 16, 0, a(), 20 + below(4), kCvtW));
            break;
        case 9:
            add(mfc1(gpr(), below(24)));
            break;
        case 10:
            add(below(2) ? cfc1(gpr(), below(2) ? 0 : 5) : ctc1(gpr(), 5));
            break;
        case 11:
            // r11 holds only 0 or the condition bit, wherever a branch lands.
            add(lui(11, below(2) ? 0x0080 : 0));
            add(ctc1(11, 31));
            break;
        case 12:
            add(fop(kCf, 0, 0, 0));
            break;
        case 13:
            add(daddu(gpr(), gpr(), gpr()));
            break;
        case 14:
            add(below(2) ? addu(gpr(), gpr(), gpr()) : rType(28, gpr(), gpr(), gpr(), 18, 41)); // POR
            break;
        default:
            add(mtc1(0, 16 + below(8)));
            break;
        }
    }

    void item(int length)
    {
        if (below(6) == 0 && int(items_.size()) + 4 < length) {
            items_.push_back({ bc1(below(4), 0), int(items_.size()) + 2 + int(below(6)) });
            plain();
            return;
        }
        plain();
    }

    std::mt19937 rng_;
    std::vector<Item> items_;
};

std::string compareRuns(const StartState& s)
{
    const RunResult a = runInterpreted(s);
    const RunResult b = runRecompiled(s);
    if (!a.finished)
        return "the interpreted run did not reach the end";
    std::string diff = firstDifference(a, b);
    if (diff == "COP1 registers") {
        char buf[96];
        const uint32_t* x = &a.fpu.FPR[0];
        const uint32_t* y = &b.fpu.FPR[0];
        for (int i = 0; i < 66; ++i)
            if (x[i] != y[i]) {
                snprintf(buf, sizeof buf, ": word %d (FPR 0-31, FCR 0-31, ACC, ACCflag) %08x vs %08x", i,
                    x[i], y[i]);
                return diff + buf;
            }
    }
    return diff;
}

TEST(RecFpuDifferential, StreamsMatchTheInterpreterInBothModes)
{
    int failures = 0;
    for (uint32_t seed = 31000; seed < 31160 && failures < 3; ++seed) {
        static const uint32_t modes[] = { 0, 1, 3, 7 };
        static const uint32_t images[] = { 0x1F80, 0x9FC0 };
        FpuSettings settings(
            modes[seed % 4], (seed / 4) % 2 != 0 ? fixFpuCompare : 0, images[(seed / 8) % 2]);
        // Half the seeds keep DADDU's and POR's results in MMX and XMM registers.
        std::optional<cachetx::TranslatorScope> translators;
        if ((seed / 16) % 2 != 0)
            translators.emplace();
        FpuStreamGen gen(seed);
        const std::string diff = compareRuns(gen.build(40 + int(seed % 24)));
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": " << diff;
        }
    }
}

// Edge programs: a compare read by a branch in the next block, the register handed from
// MTC1 at its last use, MFC1 into a register whose high word is live and dead.
TEST(RecFpuDifferential, TransferAndBranchEdgesMatch)
{
    const std::vector<std::vector<uint32_t>> programs = {
        // C.EQ then BC1T in the slot of a jump: the branch reads C from memory.
        { fop(kCeq, 0, 1, 1), beq(0, 0, 1), NOP, bc1(1, 2), NOP, addiu(3, 0, 3), addiu(4, 0, 4) },
        { fop(kClt, 0, 1, 2), bc1(0, 1), addiu(5, 0, 5), bc1(3, 1), addiu(6, 0, 6), addiu(7, 0, 7) },
        { fop(kCle, 0, 2, 1), bc1(2, 1), addiu(5, 0, 5), addiu(6, 0, 6) },
        // MTC1 at rt's last use after an integer op left rt in a register.
        { daddu(5, 6, 7), mtc1(5, 9), fop(kMov, 10, 9, 0), mfc1(8, 10) },
        { lui(5, 0x3f80), mtc1(5, 9), fop(kMul, 10, 9, 1), mfc1(8, 10), dsll32(9, 8, 0) },
        { mfc1(3, 1), addu(4, 3, 3), mfc1(5, 2), daddu(6, 5, 5), cfc1(7, 31) },
        { lui(5, 0x0080), ctc1(5, 31), bc1(1, 1), NOP, addiu(3, 0, 3) },
        // CFC1 of a control register other than 0 and 31 leaves rt alone: the high word of
        // the value before it must still be stored.
        { mfc1(5, 2), cfc1(5, 5), mfc1(6, 1), cfc1(6, 1) },
        // MTC1 from a GPR held in an XMM register (POR), at its last use and before another
        // read of it; MFC1 into a GPR the next instruction wants in an MMX register.
        { rType(28, 6, 7, 5, 18, 41), mtc1(5, 9), fop(kMov, 10, 9, 0), mfc1(8, 10) },
        { rType(28, 6, 7, 5, 18, 41), mtc1(5, 9), rType(28, 5, 5, 6, 18, 41), fop(kAbs, 10, 9, 0),
            mfc1(8, 10) },
        { mfc1(5, 1), daddu(6, 5, 5), mfc1(7, 2), daddu(8, 7, 6), ctc1(8, 31), cfc1(9, 0) },
        // DSRL32 reads only the high word of MFC1's sign-extended result.
        { mfc1(8, 2), special(0, 8, 8, 8, 62), mfc1(9, 2), special(0, 9, 10, 0, 62) },
    };
    for (const uint32_t mode : { 0u, 1u, 7u })
        for (const bool cachedGprs : { false, true }) {
            // With the cache translators POR, OR and DADDU keep their results in XMM and MMX
            // registers.
            std::optional<cachetx::TranslatorScope> translators;
            if (cachedGprs)
                translators.emplace();
            FpuSettings settings(mode, 0, 0x1F80);
            for (const auto& code : programs) {
                FpuIn in;
                in.fpr = { { 1, 0x3FC00000 }, { 2, 0xC0100000 } };
                StartState s = fpuProgram(code, in);
                std::string diff = compareRuns(s);
                // CFC1 31 reads the unused bits masked and bits 0 and 24 set, unlike the
                // interpreter: compare after applying that to the interpreter's word.
                if (code.back() == cfc1(7, 31)) {
                    RunResult a = runInterpreted(s);
                    RunResult b = runRecompiled(s);
                    a.gpr[7].SD[0] = int32_t((a.fpu.FCR[31] & 0x0083C078) | 0x01000001);
                    diff = firstDifference(a, b);
                }
                EXPECT_EQ(diff, "") << "mode " << mode << (cachedGprs ? ", cached GPRs" : "")
                                    << ", program of " << code.size() << " words";
            }
        }
}

} // namespace
