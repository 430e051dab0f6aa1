// The code paths of the FPU translators that the worked tables reach only in part: the
// operand alignment over the whole range of exponent differences, emitted directly with the
// smaller operand masked in a spare XMM register and, with every register taken, through
// memory.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/hostmem.h"
#include "recompiler/ee_rec_fpu.h"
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

// a = xmm2, b = xmm5 with sentinels in lanes 1-3; every XMM register but one (or all of
// them) marked in use, as in a block whose registers all hold values.
AlignRun runAligned(uint32_t a, uint32_t b, int op, bool spareRegister)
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
        if (!(spareRegister && x == 7))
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
    eefpu::fpuAlignedOp(kRegA, kRegB, op);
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

// Both orders of the operands (the smaller one first and second), add and subtract, every
// difference from the larger exponents 26, 127 and 254 down to exponent 1.
TEST(RecFpuPaths, AlignmentOverEveryExponentDifference)
{
    for (const bool spare : { true, false })
        for (const int large : { 26, 127, 254 })
            for (int small = 1; small <= large; ++small) {
                SCOPED_TRACE(std::string(spare ? "spare register" : "every register in use") + ", exponents "
                    + std::to_string(large) + " and " + std::to_string(small));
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
                    const AlignRun run = runAligned(f.a, f.b, f.op, spare);
                    EXPECT_EQ(run.a[0], expected) << f.name << std::hex << " got " << run.a[0];
                    EXPECT_EQ(run.b[0], f.b) << f.name << ": the source changed";
                    for (int w = 1; w < 4; ++w) {
                        EXPECT_EQ(run.a[w], kLaneSentinels[w - 1]) << f.name << " lane " << w;
                        EXPECT_EQ(run.b[w], kLaneSentinels[w - 1]) << f.name << " lane " << w;
                    }
                }
                // The alignment alone (full mode): both operands masked in place.
                for (const bool swapped : { false, true }) {
                    const AlignRun run = runAligned(swapped ? tiny : big, swapped ? big : tiny, 2, spare);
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
    for (const bool spare : { true, false })
        for (const auto& c : cases) {
            const AlignRun run = runAligned(c.a, c.b, 2, spare);
            EXPECT_EQ(run.a[0], c.alignedA) << std::hex << c.a << ", " << c.b;
            EXPECT_EQ(run.b[0], c.alignedB) << std::hex << c.a << ", " << c.b;
        }
}

} // namespace
