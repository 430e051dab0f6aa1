// A join whose first EFU wait is timed at run time, with a parent's MAC write placed by the
// wait of its own way in: the pairs after the wait stall otherwise on that way than on the
// way the join was compiled for, and each outcome's copy lands the write by that way's cycles.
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

class SvuWaitWayInStalls : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// ERCPR at cycle 5 (P at 17); IBLTZ at pair 11 to pair 17, the join, compiled for the taken
// way: it starts at 13 and its WAITP lasts till 17, by when the delay slot's MOVE to VF2 (at
// 16) is done. Falling through, the join starts at 17, the WAITP waits nothing and the ADDq
// reading VF2 with the FMAND issues at 18, a cycle before the MULA's MAC lands. The replay of
// that outcome from the compiled pipelines has the ADDq stall on the MOVE till 16 + 3, after
// the MULA's write: the fall-through's copy must not go by it.
TEST_F(SvuWaitWayInStalls, AParentsWriteLandsByItsWaysStallsInTheOutcomesCopy)
{
    for (const bool taken : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(24, kIdle);
            pairs[5] = { kNopUpper, 0x806037beu }; // ERCPR P = 1 / VF6.w
            pairs[11] = { kNopUpper, 0x58001805u }; // IBLTZ VI3 to pair 17
            pairs[12] = { kNopUpper, 0x80a2bb3cu }; // MOVE.yw VF2 = VF23
            pairs[15] = { 0x01cc32beu, kNopLower }; // MULA.xyz ACC = VF6 * VF12: y sign
            pairs[17] = { kNopUpper, 0x800007bfu }; // WAITP
            pairs[18] = { 0x01201320u, 0x34070800u }; // ADDq.xw VF12 = VF2 + Q | FMAND VI7 = MAC & VI1
            pairs[19] = { kNopUpper, 0x34080800u }; // FMAND VI8 = MAC & VI1
            pairs[21] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[1] = 0xff;
            prog.vi[3] = taken ? 0xffff : 0x87;
            prog.vf[6] = VuVector { .f = { 1.0f, -1.0f, 1.0f, 2.0f } };
            prog.vf[12] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[23] = VuVector { .f = { 1.0f, 2.0f, 1.0f, 3.0f } };
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[7], 0x0u);
            EXPECT_EQ(ref.vi[8], taken ? 0x0u : 0x40u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
