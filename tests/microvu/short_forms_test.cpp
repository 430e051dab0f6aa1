// The short instruction sequences microVU emits on its hot paths, run against models of
// what the longer ones computed: FTOI's saturation at the range boundaries, and the clip
// instances a block end sets from one source for the next block's readers.
#include <cmath>
#include <cstring>

#include "mvu_compile_harness.h"
#include "mvu_prog_builder.h"

using namespace mvuprog;

namespace {

class MvuShortForms : public MvuCompileMachine {
protected:
    MvuSnapshot runMicroVu(int vu, const std::vector<VuPair>& pairs, const MvuStart& s)
    {
        select(MvuBackend::MicroVu);
        upload(vu, pairs);
        (vu == 0 ? vu0ActiveProvider : vu1ActiveProvider).invalidateRange(0, memSize(vu));
        load(vu, s);
        runToEnd(vu, 0);
        return snap(vu);
    }
};

// microVU's FTOI: truncation, with every pattern at or beyond +2^31 after scaling, +Inf and
// positive NaNs included, saturated to 0x7fffffff, and the negative ones to 0x80000000.
uint32_t ftoiModel(uint32_t bits, int scale)
{
    const bool negative = (bits >> 31) != 0;
    if (((bits >> 23) & 0xff) == 0xff)
        return negative ? 0x80000000u : 0x7fffffffu;
    float f;
    std::memcpy(&f, &bits, 4);
    const double v = double(f) * std::ldexp(1.0, scale);
    if (v >= 2147483648.0)
        return 0x7fffffffu;
    if (v < -2147483648.0)
        return 0x80000000u;
    return uint32_t(int32_t(std::trunc(v)));
}

TEST_F(MvuShortForms, FtoiSaturatesAtTheEdgesOfTheIntegerRange)
{
    const int scales[4] = { 0, 4, 12, 15 };
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE(form);
        // 2^31 scaled down to this form's input, and the float just below it.
        const uint32_t edge = uint32_t(158 - scales[form]) << 23;
        const uint32_t patterns[] = {
            edge - 1, edge, edge + 1, edge | 0x80000000u, (edge + 1) | 0x80000000u, (edge - 1) | 0x80000000u,
            0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000, 0x7f800001, 0xff800001,
            0x7f7fffff, 0xff7fffff, 0x00000001, 0x80000000, 0x3f800000, 0xbfc00000,
            0x3d800000, 0xbd800001, 0x477fff80, 0xc6fffe00, 0x00000000, 0x4b000001,
        };
        static_assert(sizeof patterns / sizeof patterns[0] % 4 == 0);
        for (size_t at = 0; at < sizeof patterns / sizeof patterns[0]; at += 4) {
            MvuStart s {};
            s.vf[0].f[3] = 1.0f;
            std::memcpy(s.vf[1].u, &patterns[at], 16);
            // FTOIn VF2 = VF1, and FTOIn VF3 = VF3 in place.
            std::memcpy(s.vf[3].u, &patterns[at], 16);
            const std::vector<VuPair> prog = {
                { upx(uint32_t(form), 0x05, 0xf, 2, 1), kNopLower },
                { upx(uint32_t(form), 0x05, 0xf, 3, 3), kNopLower },
                { kNopUpper | kE, kNopLower },
                { kNopUpper, kNopLower },
            };
            const MvuSnapshot r = runMicroVu(1, prog, s);
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(::testing::Message() << std::hex << patterns[at + l]);
                EXPECT_EQ(r.vf[2].u[l], ftoiModel(patterns[at + l], scales[form]));
                EXPECT_EQ(r.vf[3].u[l], ftoiModel(patterns[at + l], scales[form]));
            }
        }
    }
}

// Two CLIPs leave their values in instances 0 and 1; the block end copies the newer one to
// 0, 2 and 3, and the block after the branch, which wants every instance exact, reads one of
// them at each of its first four cycles.
TEST_F(MvuShortForms, EveryClipInstanceTheNextBlockReadsHoldsTheNewestValue)
{
    const uint32_t clip = upx(3, 0x07, 0xe, 2, 1); // CLIPw.xyz VF1, VF2
    const uint32_t clip3 = upx(3, 0x07, 0xe, 2, 3); // CLIPw.xyz VF3, VF2
    std::vector<VuPair> prog = { { clip, nop }, { clip3, nop } };
    while (prog.size() < 8)
        prog.push_back({ kNopUpper, nop });
    prog.push_back({ kNopUpper, b(Prog::off(8, 12)) });
    while (prog.size() < 12)
        prog.push_back({ kNopUpper, nop });
    for (uint32_t vi = 1; vi <= 4; ++vi)
        prog.push_back({ kNopUpper, fcget(vi) });
    prog.push_back({ kNopUpper | kE, nop });
    prog.push_back({ kNopUpper, nop });
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        MvuStart s {};
        s.vf[0].f[3] = 1.0f;
        const float vf[3][4] = { { 3.0f, -3.0f, 0.5f, 1.0f }, { 0.0f, 0.0f, 0.0f, 2.0f }, { -0.5f, 2.5f, -4.0f, 1.0f } };
        for (int n = 0; n < 3; ++n)
            std::memcpy(s.vf[1 + n].f, vf[n], 16);
        s.clip = 0x9a5a5a;
        expectLikeInterpreter(vu, prog, 0, s);
    }
}

} // namespace
