// A join compiled for the way in that stalls: on the way that does not, its own flag write
// lands after its last pair, by its end, and the reader before it must not see it.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

using vudiff::joined;
using vudiff::kSvuBackend;

class SvuWayCopyEnd : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// IBLTZ at pair 11 to the join at 17, MULq.yz VF5 in its delay slot (a y sign in MAC, landing
// at 16). The join (17-20; an IBGTZ of VI0 at pair 2 that is never taken ends it there): an
// ADD at 17, a SUBA at 18 that reads VF5, the FMAND at 19. Taken, the join starts at 13, the
// SUBA stalls to 16 and the ADD's flags land at 17, before the FMAND: it reads the ADD's MAC
// (none). Falling through, the join runs 17-20 without a stall and the ADD's flags land at 21,
// the join's end: the FMAND reads the MULq's sign.
TEST_F(SvuWayCopyEnd, AJoinsOwnWriteLandsAtItsEndOnTheWayThatDoesNotStall)
{
    for (const bool taken : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(24, kIdle);
            pairs[2] = { kNopUpper, lo(0x2d, 0, 0, 0, 18) }; // IBGTZ VI0 to pair 21
            pairs[11] = { kNopUpper, 0x58001805u }; // IBLTZ VI3 to pair 17
            pairs[12] = { 0x00c0c95cu, kNopLower }; // MULq.yz VF5 = VF25 * Q
            pairs[17] = { up(0x28, 0x8, 4, 4, 20), kNopLower }; // ADD.x VF20 = VF4 + VF4
            pairs[18] = { 0x004a2afcu, kNopLower }; // SUBA.z ACC = VF5 - VF10
            pairs[19] = { kNopUpper, 0x34053000u }; // FMAND VI5 = VI6 & MAC
            pairs[22] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[3] = taken ? 0xffff : 0x87;
            prog.vi[6] = 0xff;
            prog.vf[4].f[0] = 1.0f;
            prog.vf[25] = VuVector { .f = { 1.0f, -1.0f, 2.0f, 1.0f } };
            prog.vf[10].f[2] = 1.0f;
            prog.q = 0x3f800000;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[5], taken ? 0x0u : 0x40u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
