// A join whose pairs stall on one way in only, its own flag writes carried out into the
// block after it: that block lands them by the join's length on the way the run took, in the
// order of their pairs, against the micro interpreter.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuJoinCarriedWrite : public SvuQuietMachine {};

constexpr uint32_t ibltz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2c, 0, 0, is, imm(pc, target)); }
// MULA.xyz ACC = VF7 * VF13; MAX.y VF8 = max(VF16, VF20).
constexpr uint32_t kMula = upx(2, 0x0a, 0xe, 13, 7);
constexpr uint32_t kMaxY = up(0x2b, 0x4, 20, 16, 8);

// The IBLTZ at 0x00 leads to the join at 0x18 straight (VI1 negative) or through the one-pair
// block at 0x10. The join starts with the MULA (negative products: MAC sign bits) and ends
// with the MAX in a B's delay slot, which reads VF20 that the IBLTZ's delay slot writes: on
// the taken way, the one the join is compiled for, it stalls a cycle. The FMAND in the B's
// target issues as the MULA's MAC lands on that way, a cycle before it on the fall-through.
// With short, the B shares the MULA's pair, the ADD beside the IBLTZ writes VF20, and the
// FMAND issues a pair into the target.
VuDiffProgram joinProgram(int vu, bool taken, bool shortJoin)
{
    std::vector<VuPair> pairs(0x60 / 8, kIdle);
    const uint32_t target = 0x38;
    if (shortJoin) {
        pairs[0x00 / 8] = { add(20, 16, 0), ibltz(1, 0x00, 0x18) }; // ADD VF20 = VF16 + VF0
        pairs[0x18 / 8] = { kMula, b(0x18, target) };
        pairs[0x20 / 8] = { kMaxY, kNopLower };
        pairs[(target + 8) / 8] = { kNopUpper, fmand(6, 9) };
    } else {
        pairs[0x00 / 8] = { kNopUpper, ibltz(1, 0x00, 0x18) };
        pairs[0x08 / 8] = { kNopUpper, move(20, 16) };
        pairs[0x18 / 8] = { kMula, kNopLower };
        pairs[0x20 / 8] = { kNopUpper, b(0x20, target) };
        pairs[0x28 / 8] = { kMaxY, kNopLower };
        pairs[target / 8] = { kNopUpper, fmand(6, 9) };
    }
    pairs[0x48 / 8] = kEnd;
    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
    p.vi[1] = taken ? 0xffffu : 1u;
    p.vi[9] = 0xffff;
    for (int l = 0; l < 4; ++l) {
        p.vf[7].f[l] = -2.0f;
        p.vf[13].f[l] = 3.0f;
        p.vf[16].f[l] = 1.5f;
    }
    return p;
}

TEST_F(SvuJoinCarriedWrite, TheBlockAfterTheJoinLandsItsFirstPairsWriteByTheWayIn)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const bool shortJoin : { false, true })
            for (const bool taken : { true, false }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + (shortJoin ? " three-cycle" : " four-cycle") + " join, "
                    + (taken ? "taken" : "fall-through"));
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(joinProgram(vu, taken, shortJoin), &ref);
                // The MULA's sign bits of x, y and z, or the MAC from before it.
                EXPECT_EQ(ref.vi[6], taken ? 0xe0u : 0x00u);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            }
}

// CLIP.xyz VF[fs] against VF[ft].w; FCGET VI[it] = the clip flag's low 12 bits.
constexpr uint32_t clip(uint32_t fs, uint32_t ft) { return upx(3, 0x07, 0xe, ft, fs); }
constexpr uint32_t fcget(uint32_t it) { return lo(0x1c, 0, it, 0, 0); }

// The join at 0x18 starts with two CLIPs; the MAX after them, beside a B, reads VF7, which
// the MOVE in the one-pair block on the IBLTZ's fall-through writes: there it stalls a cycle,
// on the taken way (as compiled) it does not. The FCGET in the B's target issues as the first
// CLIP's write lands as compiled, so it reads that one alone; on the fall-through the join
// ends a cycle later and the second CLIP's write has landed too, after the first.
TEST_F(SvuJoinCarriedWrite, TwoClipWritesCarriedOutLandInTheirPairsOrder)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const bool taken : { true, false }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken" : " fall-through"));
            std::vector<VuPair> pairs(0x60 / 8, kIdle);
            pairs[0x00 / 8] = { kNopUpper, ibltz(1, 0x00, 0x18) };
            pairs[0x10 / 8] = { kNopUpper, move(7, 16) };
            pairs[0x18 / 8] = { clip(2, 3), kNopLower };
            pairs[0x20 / 8] = { clip(4, 5), kNopLower };
            pairs[0x28 / 8] = { up(0x2b, 0x8, 0, 7, 8), b(0x28, 0x40) }; // MAX.x VF8 = max(VF7, VF0)
            pairs[0x40 / 8] = { kNopUpper, fcget(6) };
            pairs[0x50 / 8] = kEnd;
            VuDiffProgram p = vudiff::quietProgram(vu, pairs);
            p.vi[1] = taken ? 0xffffu : 1u;
            for (int l = 0; l < 4; ++l) {
                p.vf[2].f[l] = 2.0f;
                p.vf[4].f[l] = -2.0f;
                p.vf[3].f[l] = p.vf[5].f[l] = 1.0f;
                p.vf[16].f[l] = 1.5f;
            }
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            // x, y and z above +w, then (shifted in after) below -w.
            EXPECT_EQ(ref.vi[6], taken ? 0x015u : 0x56au);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        }
}

} // namespace
