// A block cut by a later branch into its middle, with a flag write of the first half still
// in flight at the cut: the second half lands it, whichever of the two keeps its flags in
// cells, against the micro interpreter.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuSplitFlags : public SvuQuietMachine {};

constexpr uint32_t ibgtz(uint32_t is, uint32_t pc, uint32_t target)
{
    return lo(0x2d, 0, 0, is, imm(pc, target));
}

// IBNE to a join at 0x20 past a fall-through at 0x10; ADD.xy of two negatives in the join's
// second pair; IBGTZ VI0 at 0x48, never taken, back to 0x38, which cuts the join's block
// there with the ADD's MAC and status in flight; the run ends at 0x60. A CLIP on the
// fall-through lands its clip flag in the join, which then keeps its flags in cells.
VuDiffProgram splitProgram(int vu, bool clip, bool taken)
{
    std::vector<VuPair> pairs(0x68 / 8, kIdle);
    pairs[0x00 / 8] = { kNopUpper, ibne(1, 0, 0x00, 0x20) };
    if (clip)
        pairs[0x10 / 8] = { upx(3, 0x07, 0xe, 2, 1), kNopLower }; // CLIP.xyz VF1, VF2.w
    pairs[0x28 / 8] = { add(3, 1, 2, 0xc), kNopLower };
    pairs[0x48 / 8] = { kNopUpper, ibgtz(0, 0x48, 0x38) };
    pairs[0x58 / 8] = kEnd;
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = pairs;
    p.vf[0].f[3] = 1.0f;
    p.vf[1] = VuVector { .f = { -1.0f, -2.0f, 3.0f, 0.0f } };
    p.vf[2] = VuVector { .f = { -1.0f, -1.0f, 0.5f, 2.0f } };
    p.vi[1] = taken ? 1 : 0;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

// The ADD's write reaches the end of the run on both ways into the join, with and without
// the CLIP that makes the join keep cells.
TEST_F(SvuSplitFlags, AWriteInFlightAtTheCutLandsInTheSecondHalf)
{
    for (int vu = 0; vu < 2; ++vu)
        for (bool clip : { true, false })
            for (bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + (clip ? " CLIP" : " no CLIP")
                    + (taken ? ", taken" : ", not taken"));
                const VuDiffProgram p = splitProgram(vu, clip, taken);
                const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
                const VuDiffResult rs = vudiff::runProgram(p, vudiff::kSvuBackend);
                EXPECT_EQ(ri.vi[kVuRegMac] & 0xff, 0xc0u);
                EXPECT_EQ(rs.vi[kVuRegMac] & 0xff, 0xc0u);
                EXPECT_EQ(rs.vi[kVuRegStatus] & 0x3, 0x2u);
                const std::vector<std::string> d = vudiff::compare(ri, rs);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d);
            }
}

} // namespace
