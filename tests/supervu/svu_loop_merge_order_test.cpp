// A loop head built from the taken way of a branch before it, whose fall-through later hands
// in a MAC write that lands in the loop head's first pairs: the write goes among them by the
// cycle it lands at, also past a write the loop carries round from its previous pass.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuLoopMergeOrder : public SvuQuietMachine {};

constexpr uint32_t ibltz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2c, 0, 0, is, imm(pc, target)); }
constexpr uint32_t ibgtz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2d, 0, 0, is, imm(pc, target)); }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t im) { return lo(0x09, im >> 11, it, is, im); }
constexpr uint32_t fmor(uint32_t it, uint32_t is) { return lo(0x1b, 0, it, is, 0); }

constexpr uint32_t kJoin = 0x20; // the IBLTZ's target, scanned first
constexpr uint32_t kHead = 0x28; // the loop head just after it

// The fall-through's ADD issues three pairs before the FMOR: its MAC is not visible there.
// The loop's own ADD, three pairs after the FMOR, lands before it on the next pass.
VuDiffProgram loopProgram(int vu, uint32_t passes)
{
    std::vector<VuPair> pairs(0x70 / 8, kIdle);
    auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
    at(0x00, { kNopUpper, ibltz(4, 0x00, kJoin) }); // never taken: VI4 is positive
    at(0x18, { add(1, 2, 0), kNopLower }); // the fall-through: MAC signs xyzw in flight
    at(kJoin, { kNopUpper, iaddiu(14, 0, passes) });
    at(kHead + 8, { kNopUpper, fmor(9, 3) });
    at(kHead + 16, { kNopUpper, isubiu(14, 14, 1) });
    at(kHead + 24, { add(5, 6, 0), kNopLower }); // the loop's own: MAC sign w, zero xyz
    at(kHead + 32, { kNopUpper, ibgtz(14, kHead + 32, kHead) });
    at(0x60, kEnd);
    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
    for (int lane = 0; lane < 4; ++lane)
        p.vf[2].f[lane] = -2.0f - float(lane);
    p.vf[6].f[3] = -2.0f;
    p.vi[3] = 0x100;
    p.vi[4] = 0xe;
    return p;
}

TEST_F(SvuLoopMergeOrder, AWriteHandedInLandsAfterTheReaderItIsNotVisibleTo)
{
    struct Case {
        uint32_t passes;
        uint32_t vi9; // the last pass's FMOR: no flags on the first pass, the loop's ADD after
    };
    for (int vu = 0; vu < 2; ++vu)
        for (const Case c : { Case { 1, 0x100 }, Case { 2, 0x11e } }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " passes " + std::to_string(c.passes));
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(loopProgram(vu, c.passes), &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            EXPECT_EQ(ref.vi[9], c.vi9);
        }
}

} // namespace
