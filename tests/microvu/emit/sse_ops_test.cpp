// The FMAC operation table: the exact MIN/MAX against the VU interpreter's MAX and MINI, the
// exact scalar add against rows computed from the adder's masking rule, and the plain forms.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include <xmmintrin.h>

#include "exact_add_rows.h"
#include "mvu_emit_support.h"
#include "settings/settings.h"
#include "vu/upper.h"

namespace {

// Runs entries of sseOpTable as generated code on register images and compares the destination
// with the VU interpreter, with tabulated rows or with host arithmetic. Each case fills xmm1 and
// xmm2, calls an entry inside CodeRunner::run so that it emits its instructions, then reads the
// result back from the same image. Row 0 of the table is packed and row 1 scalar, so scalar
// results are compared in lane 0 only. Which form an entry emits depends on global settings, and
// the adds also depend on MXCSR; both are shared state that the tests change through scope
// objects.
constexpr int kDst = 1;
constexpr int kSrc = 2;
constexpr int kT1 = 3;
constexpr int kT2 = 4;

// The operands are held by the instruction, so that borrowed temporaries avoid them.
void holdOperands(XmmRegAllocator& alloc)
{
    alloc.reset();
    alloc.slots[kDst].isNeeded = 1;
    alloc.slots[kSrc].isNeeded = 1;
}

// A borrowed temporary that is not given back leaves a third slot marked as needed, and an operand
// released by mistake reads 0, so both show up here.
void expectOnlyOperandsHeld(const XmmRegAllocator& alloc)
{
    for (int i = 0; i < XmmRegAllocator::kSlotCount; ++i)
        EXPECT_EQ(alloc.slots[i].isNeeded, i == kDst || i == kSrc ? 1 : 0) << "slot " << i;
}

// The initialisers save both settings before the constructor body overwrites them, so scopes nest
// and the old values return on leaving the block.
class SettingsScope {
public:
    SettingsScope(uint8_t minMax, int32_t gameFixes)
        : minMax_(emuSettings.vuMinMax), fixes_(emuSettings.GameFixes)
    {
        emuSettings.vuMinMax = minMax;
        emuSettings.GameFixes = gameFixes;
    }
    ~SettingsScope()
    {
        emuSettings.vuMinMax = minMax_;
        emuSettings.GameFixes = fixes_;
    }

private:
    uint8_t minMax_;
    int32_t fixes_;
};

// MXCSR governs the host's own float arithmetic as well as the generated code, so expected values
// computed inside this scope round the same way.
class MxcsrScope {
public:
    explicit MxcsrScope(uint32_t csr)
        : saved_(_mm_getcsr())
    {
        _mm_setcsr(csr);
    }
    ~MxcsrScope() { _mm_setcsr(saved_); }

private:
    uint32_t saved_;
};

// Patterns that order differently as floats and as sign-magnitude numbers.
constexpr uint32_t kSpecial[] = {
    0x00000000, 0x80000000, // zeros
    0x00000001, 0x007fffff, 0x80000001, 0x807fffff, // denormals
    0x7f800000, 0xff800000, // infinities
    0x7f800001, 0x7fc00000, 0x7fffffff, 0xff800001, 0xffc00000, 0xffffffff, // NaNs
    0x7f7fffff, 0xff7fffff, 0x3f800000, 0xbf800000, 0x00800000, 0x80800000,
};

// About a third of the words are fully random. The rest come from the 20 special patterns, so
// roughly 4 in 9 pairs are special on both sides and equal operands also turn up.
uint32_t pattern(std::mt19937& rng)
{
    if (rng() % 3 == 0)
        return rng();
    return kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
}

// The interpreter's MAX or MINI of fs and ft into VF3 with the given mask.
VuVector interpreterMinMax(bool isMax, const uint32_t* fs, const uint32_t* ft, int mask)
{
    VuUnitState u {};
    std::memcpy(u.vf[1].u, fs, 16);
    std::memcpy(u.vf[2].u, ft, 16);
    // The mask goes in at bit 21, ft = 2 at 16, fs = 1 at 11 and fd = 3 at 6. Mask 8 (x only)
    // gives 0x10208c0 and mask 15 gives 0x1e208c0.
    u.instrWord = uint32_t(mask) << 21 | 2u << 16 | 1u << 11 | 3u << 6;
    if (isMax)
        vuMAX(u);
    else
        vuMINI(u);
    return u.vf[3];
}

TEST(MicroVuSseOps, ExactMinMaxOrdersEveryPatternAsTheInterpreterDoes)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    SettingsScope exact(0, 0);
    XmmRegAllocator alloc;
    alloc.bindRegs(&testVuRegs());
    std::mt19937 rng(59);
    for (int row = 0; row < 2; ++row) {
        for (bool isMax : { true, false }) {
            for (bool borrowTemps : { false, true }) {
                for (int n = 0; n < 400; ++n) {
                    SCOPED_TRACE(std::string(row ? "scalar " : "packed ") + (isMax ? "MAX" : "MIN") + " case "
                                 + std::to_string(n) + (borrowTemps ? " borrowed temps" : ""));
                    RegImage image {};
                    randomImage(image, rng);
                    for (int c = 0; c < 4; ++c) {
                        image.xmm[kDst][c] = pattern(rng);
                        image.xmm[kSrc][c] = pattern(rng);
                    }
                    // The run writes its results into image, so this copy serves as the
                    // interpreter's input and as the reference for unchanged registers.
                    RegImage in = image;
                    holdOperands(alloc);
                    MicroSseOp op = sseOpTable[row][isMax ? kMvuSseMax : kMvuSseMin];
                    runner.run(image, [&] {
                        // Passing -1 supplies no temporary, so the entry has to borrow from the
                        // allocator, which must avoid the two held operands.
                        op(alloc, kDst, kSrc, borrowTemps ? -1 : kT1, borrowTemps ? -1 : kT2);
                    });
                    VuVector want = interpreterMinMax(isMax, in.xmm[kDst], in.xmm[kSrc], row ? 8 : 15);
                    for (int c = 0; c < (row ? 1 : 4); ++c)
                        EXPECT_EQ(image.xmm[kDst][c], want.u[c])
                            << std::hex << in.xmm[kDst][c] << " " << in.xmm[kSrc][c] << " lane " << c;
                    EXPECT_EQ(0, std::memcmp(image.xmm[kSrc], in.xmm[kSrc], 16)) << "source changed";
                    // xmm3 and xmm4 are left out because they may be used as temporaries, and xmm0
                    // is exempt too when temporaries are borrowed.
                    for (int r : { 0, 5, 6, 7 }) {
                        if (!borrowTemps || r != 0) {
                            EXPECT_EQ(0, std::memcmp(image.xmm[r], in.xmm[r], 16)) << "xmm" << r;
                        }
                    }
                    expectOnlyOperandsHeld(alloc);
                }
            }
        }
    }
}

TEST(MicroVuSseOps, ExactMinMaxOfZerosAndBeyondInfinity)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    SettingsScope exact(0, 0);
    XmmRegAllocator alloc;
    alloc.bindRegs(&testVuRegs());
    struct Case {
        uint32_t a, b, max, min;
    };
    // Two negatives order by magnitude in reverse: 0xffc00000 has the larger magnitude of the last
    // pair, so it is the MIN and 0xff800000 the MAX.
    const Case cases[] = {
        { 0x00000000, 0x80000000, 0x00000000, 0x80000000 },
        { 0x80000000, 0x00000000, 0x00000000, 0x80000000 },
        { 0x7f800000, 0x7f800001, 0x7f800001, 0x7f800000 }, // no NaN rule
        { 0xff800000, 0xffc00000, 0xff800000, 0xffc00000 },
    };
    for (int row = 0; row < 2; ++row) {
        for (const Case& c : cases) {
            for (bool isMax : { true, false }) {
                RegImage image {};
                for (int l = 0; l < 4; ++l) {
                    image.xmm[kDst][l] = c.a;
                    image.xmm[kSrc][l] = c.b;
                }
                runner.run(image, [&] { sseOpTable[row][isMax ? kMvuSseMax : kMvuSseMin](alloc, kDst, kSrc, kT1, kT2); });
                EXPECT_EQ(image.xmm[kDst][0], isMax ? c.max : c.min) << std::hex << c.a << " " << c.b;
            }
        }
    }
}

TEST(MicroVuSseOps, PlainMinMaxSettingUsesTheSseRule)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    SettingsScope plain(1, 0);
    XmmRegAllocator alloc;
    alloc.bindRegs(&testVuRegs());
    // MAXPS and MINPS return the second operand for equal zeros.
    for (int row = 0; row < 2; ++row) {
        for (int col : { kMvuSseMax, kMvuSseMin }) {
            RegImage image {};
            for (int l = 0; l < 4; ++l) {
                // The destination holds the zero that the exact ordering would choose, so getting
                // the source's zero back proves that the plain instruction ran.
                image.xmm[kDst][l] = col == kMvuSseMax ? 0x00000000 : 0x80000000;
                image.xmm[kSrc][l] = col == kMvuSseMax ? 0x80000000 : 0x00000000;
            }
            runner.run(image, [&] { sseOpTable[row][col](alloc, kDst, kSrc, kT1, kT2); });
            EXPECT_EQ(image.xmm[kDst][0], col == kMvuSseMax ? 0x80000000u : 0x00000000u);
        }
    }
}

uint32_t bitsOf(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// All exceptions masked, rounding to nearest, denormals kept.
constexpr uint32_t kNearest = 0x1f80;
// 0x1f80 masks the exceptions, 0x6000 rounds toward zero, 0x8000 flushes results and 0x40 zeroes
// denormal operands, 0xffc0 together.
constexpr uint32_t kVuImage = 0xffc0; // toward zero, flush to zero, denormals are zero

// Gives lane 0 of the scalar ADDi column. The operand holds stay in alloc after the call, so a
// caller can check the slots afterwards.
uint32_t runAdd(CodeRunner& runner, XmmRegAllocator& alloc, uint32_t dst, uint32_t src, bool borrow)
{
    RegImage image {};
    for (int l = 0; l < 4; ++l) {
        image.xmm[kDst][l] = dst;
        image.xmm[kSrc][l] = src;
    }
    holdOperands(alloc);
    runner.run(image, [&] { sseOpTable[1][kMvuSseAddI](alloc, kDst, kSrc, borrow ? -1 : kT1, borrow ? -1 : kT2); });
    return image.xmm[kDst][0];
}

TEST(MicroVuSseOps, ExactAddDropsTheShiftedOutBits)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    XmmRegAllocator alloc;
    alloc.bindRegs(&testVuRegs());
    const uint32_t one = bitsOf(1.0f);
    const uint32_t tiny = bitsOf(0x1p-30f);
    const uint32_t oneUlp = bitsOf(1.0f + 0x1p-23f);
    // The exponent lies 24 below that of 1.0, so aligning shifts out the fraction bits and -1.75 *
    // 2^-24 becomes -1.0 * 2^-24. The sum 1 - 2^-24 is then representable and comes out alike in
    // both rounding modes.
    const uint32_t minus175 = bitsOf(-1.75f * 0x1p-24f);
    for (uint32_t csr : { kNearest, kVuImage }) {
        MxcsrScope mode(csr);
        {
            SettingsScope fix(0, fixVuAdd);
            EXPECT_EQ(runAdd(runner, alloc, one, tiny, false), one);
            EXPECT_EQ(runAdd(runner, alloc, tiny, one, true), one);
            // volatile keeps the compiler from folding the sum, so it is rounded under the current
            // MXCSR. The exponents are equal, nothing is shifted out, and the exact add must match
            // the ordinary one.
            volatile float a = 1.0f, b = 1.0f + 0x1p-23f;
            EXPECT_EQ(runAdd(runner, alloc, one, oneUlp, false), bitsOf(a + b));
            EXPECT_EQ(runAdd(runner, alloc, one, minus175, false), bitsOf(1.0f - 0x1p-24f));
            EXPECT_EQ(runAdd(runner, alloc, minus175, one, false), bitsOf(1.0f - 0x1p-24f));
        }
        SettingsScope plain(0, 0);
        // Without the fix the whole operand counts: 1 - 1.75 * 2^-24 lies between 1 - 2^-23 and 1
        // - 2^-24, and both nearest and toward zero pick the former.
        EXPECT_EQ(runAdd(runner, alloc, one, minus175, false), bitsOf(1.0f - 0x1p-23f));
    }
}

TEST(MicroVuSseOps, ExactAddMatchesTheGeneratedRows)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    XmmRegAllocator alloc;
    alloc.bindRegs(&testVuRegs());
    SettingsScope fix(0, fixVuAdd);
    int n = 0;
    for (const ExactAddRow& row : kExactAddRows) {
        for (uint32_t csr : { kNearest, kVuImage }) {
            MxcsrScope mode(csr);
            // Odd rows borrow their temporaries. The counter moves on only after both modes, so a
            // row uses the same choice in each.
            uint32_t got = runAdd(runner, alloc, row.dst, row.src, (n & 1) != 0);
            EXPECT_EQ(got, csr == kNearest ? row.nearest : row.towardZero)
                << std::hex << row.dst << " + " << row.src << " csr " << csr;
        }
        ++n;
    }
    expectOnlyOperandsHeld(alloc);
}

TEST(MicroVuSseOps, PlainColumnsComputeTheSseOperation)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    SettingsScope settings(0, fixVuAdd); // the packed ADDi column ignores the fix
    XmmRegAllocator alloc;
    alloc.bindRegs(&testVuRegs());
    MxcsrScope mode(kNearest);
    const float a[4] = { 1.5f, -2.25f, 3.0e10f, 0.125f };
    const float b[4] = { 0x1p-30f, 7.0f, -1.0e-3f, 0.375f };
    for (int row = 0; row < 2; ++row) {
        for (int col : { kMvuSseAdd, kMvuSseSub, kMvuSseMul, kMvuSseAddI }) {
            // With the fix on, the scalar ADDi is the exact add, which need not equal the host's x
            // + y.
            if (row == 1 && col == kMvuSseAddI)
                continue;
            RegImage image {};
            for (int l = 0; l < 4; ++l) {
                image.xmm[kDst][l] = bitsOf(a[l]);
                image.xmm[kSrc][l] = bitsOf(b[l]);
            }
            runner.run(image, [&] { sseOpTable[row][col](alloc, kDst, kSrc, kT1, kT2); });
            for (int l = 0; l < (row ? 1 : 4); ++l) {
                // The volatile reads force a run-time operation in the rounding mode set above,
                // one float operation per lane like the emitted one.
                volatile float x = a[l], y = b[l];
                float want = col == kMvuSseSub ? x - y : col == kMvuSseMul ? x * y : x + y;
                EXPECT_EQ(image.xmm[kDst][l], bitsOf(want)) << "row " << row << " column " << col << " lane " << l;
            }
        }
    }
}

} // namespace
