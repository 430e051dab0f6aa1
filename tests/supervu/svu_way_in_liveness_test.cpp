// A join whose pairs stall otherwise on one way in than as compiled: its own flag writes land
// among its pairs by that way's cycles, so the flags from before the join stay live for a
// reader that a write of the join's own may land after.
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

class SvuWayInLiveness : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// SUB.x gives -1 (MAC sign x) in the first block. IBGTZ at pair 4 leads to the join at pair
// 8 with FTOI0 of VF29 in its delay slot. Taken, the ITOF0 reading VF29 a pair after the MUL
// stalls two cycles and the FMOR two pairs on reads the MUL's zero x; falling through (two
// pairs between) nothing stalls and the FMOR issues a cycle before the MUL's write lands,
// reading the SUB's sign.
TEST_F(SvuWayInLiveness, AReaderBeforeAJoinsOwnWriteSeesTheFlagsFromBefore)
{
    for (const bool taken : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(14, kIdle);
            pairs[0] = { up(0x2c, 0x8, 1, 0, 5), kNopLower }; // SUB.x VF5 = VF0 - VF1
            pairs[4] = { kNopUpper, 0x5a000803u }; // IBGTZ VI1 to pair 8
            pairs[5] = { 0x01fdd17cu, kNopLower }; // FTOI0 VF29 = VF26
            pairs[8] = { up(0x2a, 0x8, 0, 1, 7), kNopLower }; // MUL.x VF7 = VF1 * VF0
            pairs[9] = { 0x01bce93cu, kNopLower }; // ITOF0.xyw VF28 = VF29
            pairs[11] = { kNopUpper, 0x36080000u }; // FMOR VI8 = MAC | VI0
            pairs[12] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[1] = taken ? 1 : 0;
            prog.vf[1].f[0] = 1.0f;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[8], taken ? 0x08u : 0x80u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
