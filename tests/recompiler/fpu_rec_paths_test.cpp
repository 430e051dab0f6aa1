// The code paths of the FPU translators that the worked tables reach only in part: the
// operand alignment over the whole range of exponent differences, emitted directly with the
// source operand masked in a spare XMM register, in place and put back when every register
// is taken, and in place when it is scratch; and in whole blocks, the cached sources of an
// aligned add, subtract or multiply-add read again after it.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/hostmem.h"
#include "recompiler/ee_rec_fpu.h"
#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

namespace {

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---- fpuAlignedOp emitted alone ----

struct AlignRun {
    alignas(16) uint32_t a[4];
    alignas(16) uint32_t b[4];
    uint32_t mxcsr;
    uint32_t savedMxcsr;
};

constexpr uint32_t kLaneSentinels[3] = { 0x13579BDF, 0x2468ACE0, 0xFEDCBA98 };
constexpr int kRegA = 2, kRegB = 5;

// How b is handed over: a source with a spare XMM register beside it, a source with every
// XMM register in use (as in a block whose registers all hold values), or scratch.
enum class Source { Spare, Crowded, Scratch };

// a = xmm2, b = xmm5 with sentinels in lanes 1-3.
AlignRun runAligned(uint32_t a, uint32_t b, int op, Source source)
{
    AlignRun run {};
    run.a[0] = a;
    run.b[0] = b;
    for (int w = 1; w < 4; ++w)
        run.a[w] = run.b[w] = kLaneSentinels[w - 1];
    run.mxcsr = 0xFFC0; // round toward zero: a bit that should have been cleared shows

    xmmCacheReset();
    x86CacheReset();
    for (int x = 0; x < 8; ++x)
        if (!(source == Source::Spare && x == 7))
            xmmCache[x] = { 1, uint8_t(x), kXmmTemp, 0, 1, 0, 0 };

    uint8_t* page = static_cast<uint8_t*>(hostPagesMap(nullptr, 4096));
    uint8_t* saved = emitGetOutPtr();
    emitSetOutPtr(page);
    for (int r : { 3, 6, 7, 5 })
        emitPUSH_r32_legacy(r);
    emitSTMXCSR_m32(X86AbsAddress(&run.savedMxcsr));
    emitLDMXCSR_m32(X86AbsAddress(&run.mxcsr));
    emitMOVAPS_xmm_m128_legacy(kRegA, X86AbsAddress(run.a));
    emitMOVAPS_xmm_m128_legacy(kRegB, X86AbsAddress(run.b));
    eefpu::fpuAlignedOp(kRegA, kRegB, op, source == Source::Scratch);
    emitMOVAPS_m128_xmm_legacy(X86AbsAddress(run.a), kRegA);
    emitMOVAPS_m128_xmm_legacy(X86AbsAddress(run.b), kRegB);
    emitLDMXCSR_m32(X86AbsAddress(&run.savedMxcsr));
    for (int r : { 5, 7, 6, 3 })
        emitPOP_r32_legacy(r);
    emitRET();
    emitSetOutPtr(saved);
    reinterpret_cast<void (*)()>(page)();
    hostPagesUnmap(page, 4096);
    xmmCacheReset();
    x86CacheReset();
    return run;
}

constexpr uint32_t kAllOnes = 0x007FFFFF;

uint32_t pattern(uint32_t sign, int exponent, uint32_t mantissa)
{
    return (sign << 31) | (uint32_t(exponent) << 23) | mantissa;
}

// The smaller operand (-1.11..1 x 2^small) as it takes part: smaller by 25 or more in
// exponent it is a zero of its sign; smaller by d = 2..24 its lowest d - 1 mantissa bits are
// cleared, so that it keeps one bit below the larger operand's last one.
float alignedSmaller(int large, int small)
{
    const int d = large - small;
    if (d >= 25)
        return -0.0f;
    const int cleared = d >= 2 ? d - 1 : 0;
    return -float(std::ldexp(2.0 - std::ldexp(1.0, cleared - 23), small - 127));
}

// 2^large plus the aligned smaller operand, an exact float in every case chosen here (a
// normal value with at most 24 significant bits), so no rounding mode changes it.
uint32_t expectedSum(int large, int small)
{
    const double sum = std::ldexp(1.0, large - 127) + double(alignedSmaller(large, small));
    return bitsOf(float(sum));
}

const char* sourceName(Source source)
{
    return source == Source::Spare  ? "spare register"
        : source == Source::Crowded ? "every register in use"
                                    : "scratch";
}

// Both orders of the operands (the smaller one first and second), add and subtract, every
// difference from the larger exponents 26, 127 and 254 down to exponent 1. The destination
// keeps lanes 1-3; a source keeps lane 0 (its other lanes carry no meaning).
TEST(RecFpuPaths, AlignmentOverEveryExponentDifference)
{
    for (const Source source : { Source::Spare, Source::Crowded, Source::Scratch })
        for (const int large : { 26, 127, 254 })
            for (int small = 1; small <= large; ++small) {
                SCOPED_TRACE(std::string(sourceName(source)) + ", exponents " + std::to_string(large)
                    + " and " + std::to_string(small));
                const uint32_t big = pattern(0, large, 0);
                const uint32_t tiny = pattern(1, small, kAllOnes);
                const uint32_t tinyPositive = pattern(0, small, kAllOnes);
                const uint32_t expected = expectedSum(large, small);
                const struct {
                    const char* name;
                    uint32_t a, b;
                    int op;
                } forms[] = {
                    { "big + tiny", big, tiny, 0 },
                    { "tiny + big", tiny, big, 0 },
                    { "big - tiny", big, tinyPositive, 1 },
                    { "tiny - (-big)", tiny, big | 0x80000000, 1 },
                };
                for (const auto& f : forms) {
                    const AlignRun run = runAligned(f.a, f.b, f.op, source);
                    EXPECT_EQ(run.a[0], expected) << f.name << std::hex << " got " << run.a[0];
                    if (source != Source::Scratch) {
                        EXPECT_EQ(run.b[0], f.b) << f.name << ": the source changed";
                    }
                    for (int w = 1; w < 4; ++w)
                        EXPECT_EQ(run.a[w], kLaneSentinels[w - 1]) << f.name << " lane " << w;
                }
                // The alignment alone (full mode): both operands masked in place.
                for (const bool swapped : { false, true }) {
                    const AlignRun run = runAligned(swapped ? tiny : big, swapped ? big : tiny, 2, source);
                    const uint32_t masked = bitsOf(alignedSmaller(large, small));
                    EXPECT_EQ(run.a[0], swapped ? masked : big) << "align only";
                    EXPECT_EQ(run.b[0], swapped ? big : masked) << "align only";
                    for (int w = 1; w < 4; ++w) {
                        EXPECT_EQ(run.a[w], kLaneSentinels[w - 1]) << "align only, lane " << w;
                        EXPECT_EQ(run.b[w], kLaneSentinels[w - 1]) << "align only, lane " << w;
                    }
                }
                if (::testing::Test::HasFailure())
                    return;
            }
}

// The differences the exponent fields can reach at their ends, 255 (an exponent-255
// pattern beside an exponent-0 one) and 254, in both orders: the smaller keeps its sign only.
TEST(RecFpuPaths, AlignmentAtTheEndsOfTheExponentRange)
{
    const struct {
        uint32_t a, b, alignedA, alignedB;
    } cases[] = {
        { 0x7F800000, 0x80000001, 0x7F800000, 0x80000000 },
        { 0x807FFFFF, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFF },
        { 0x7F7FFFFF, 0x007FFFFF, 0x7F7FFFFF, 0x00000000 },
        { 0x00000001, 0xFF000000, 0x00000000, 0xFF000000 },
    };
    for (const Source source : { Source::Spare, Source::Crowded })
        for (const auto& c : cases) {
            const AlignRun run = runAligned(c.a, c.b, 2, source);
            EXPECT_EQ(run.a[0], c.alignedA) << std::hex << c.a << ", " << c.b;
            EXPECT_EQ(run.b[0], c.alignedB) << std::hex << c.a << ", " << c.b;
        }
}

// ---- whole blocks ----

using namespace recdiff;

constexpr uint32_t fop(uint32_t fn, uint32_t fd, uint32_t fs, uint32_t ft)
{
    return r5900::rType(17, 16, ft, fs, fd, fn);
}
enum : uint32_t { kAdd = 0, kSub = 1, kMov = 6, kAdda = 24, kSuba = 25, kMula = 26, kMadd = 28, kMsub = 29 };

class ClampMode {
public:
    explicit ClampMode(uint32_t eeOptions)
        : saved_(emuSettings.eeOptions)
    {
        machineSetup();
        emuSettings.eeOptions = eeOptions;
    }
    ~ClampMode() { emuSettings.eeOptions = saved_; }

private:
    uint32_t saved_;
};

Cop1RegisterFile runBlock(std::vector<uint32_t> code, const std::vector<std::pair<int, uint32_t>>& fpr)
{
    StartState s;
    for (const auto& [r, v] : fpr)
        s.fpr[r] = v;
    s.code = std::move(code);
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(r5900::kStopLoop);
    s.code.push_back(r5900::NOP);
    loadStart(s);
    useBackEnd(true, true);
    cop1Regs.ACC = 0;
    for (int i = 0; i < 100 && cpuRegs.pc != s.stopPc; ++i) {
        eeNextCheckCycle = cpuRegs.cycle + 1000;
        eeRecRunSlice();
    }
    return cop1Regs;
}

// The sources of an add, subtract or multiply-add whose exponents differ by 2 or more stay
// in their registers for the instructions after it (MOV.S copies them out; the accumulator
// goes home at the block end), with spare XMM registers and with all eight holding values
// that are read later. The source with the smaller exponent is the one masked, so each case
// has it cached: ft, or the accumulator, whose value a run without the instruction shows.
TEST(RecFpuPaths, CachedSourcesOutliveTheirAlignment)
{
    constexpr uint32_t kLarge = 0x3FFFFFFF, kSmall = 0x3DFFFFFF; // exponents 127 and 123
    const struct {
        const char* name;
        uint32_t word;
        bool readsAcc;
    } cases[] = {
        { "ADD", fop(kAdd, 3, 1, 2), false },
        { "ADD, fs smaller", fop(kAdd, 3, 2, 1), false },
        { "SUB", fop(kSub, 3, 1, 2), false },
        { "ADDA", fop(kAdda, 0, 1, 2), false },
        { "SUBA", fop(kSuba, 0, 1, 2), false },
        { "MADD, accumulator smaller", fop(kMadd, 3, 1, 2), true },
        { "MSUB", fop(kMsub, 3, 1, 2), true },
    };
    for (const uint32_t mode : { 0u, 1u, 3u })
        for (const bool crowded : { false, true })
            for (const auto& c : cases) {
                ClampMode clamp(mode);
                auto program = [&](bool withInstruction) {
                    std::vector<uint32_t> code;
                    code.push_back(fop(kMov, 30, 1, 0));
                    code.push_back(fop(kMov, 31, 2, 0));
                    if (c.readsAcc)
                        code.push_back(fop(kMula, 0, 2, 2)); // about 2^-4, low bits set
                    if (crowded)
                        for (uint32_t f = 16; f < 24; ++f)
                            code.push_back(fop(kMov, f, 5, 0));
                    if (withInstruction)
                        code.push_back(c.word);
                    code.push_back(fop(kMov, 10, 1, 0));
                    code.push_back(fop(kMov, 11, 2, 0));
                    if (crowded)
                        for (uint32_t f = 16; f < 24; ++f)
                            code.push_back(fop(kAdd, f, f, 5));
                    return runBlock(code, { { 1, kLarge }, { 2, kSmall }, { 5, 0x3F800000 } });
                };
                const Cop1RegisterFile out = program(true);
                const uint32_t acc = program(false).ACC;
                const std::string where = std::string(c.name) + ", mode " + std::to_string(mode)
                    + (crowded ? ", every register in use" : "");
                EXPECT_EQ(out.FPR[1], kLarge) << where;
                EXPECT_EQ(out.FPR[2], kSmall) << where;
                EXPECT_EQ(out.FPR[10], kLarge) << where;
                EXPECT_EQ(out.FPR[11], kSmall) << where;
                if (c.readsAcc) {
                    EXPECT_EQ(out.ACC, acc) << where;
                }
                if (crowded) {
                    EXPECT_EQ(out.FPR[16], 0x40000000u) << where;
                }
            }
}

} // namespace
