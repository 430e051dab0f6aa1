// A join compiled for the way in where one of its pairs stalls: on the other way its own
// flag write lands just as the block ends, after a reader that comes before it as compiled.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuJoinEndWrite : public SvuQuietMachine {};

constexpr uint32_t ibgtz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2d, 0, 0, is, imm(pc, target)); }
constexpr uint32_t fmor(uint32_t it, uint32_t is) { return lo(0x1b, 0, it, is, 0); }

// IBNE VI1 at 0x00 to the join at 0x20 past two idle pairs, MUL VF2 in its delay slot. The
// scan takes the target first, so the join is compiled with the MUL a pair back: the MAX of
// VF2 at 0x28 stalls two cycles there, and on the fall-through not at all. IBGTZ VI0 at 0x48,
// never taken, back to 0x40, cuts the join's block after 0x38. The SUB of negatives at 0x20
// lands its sign bits four cycles on: after the FMOR at 0x30 on the fall-through, at the end
// of the cut block's first half there, and before it on the taken way.
VuDiffProgram joinProgram(int vu, bool taken)
{
    std::vector<VuPair> pairs(0x68 / 8, kIdle);
    pairs[0x00 / 8] = { kNopUpper, ibne(1, 0, 0x00, 0x20) };
    pairs[0x08 / 8] = { up(0x2a, 0xf, 4, 3, 2), kNopLower }; // MUL VF2 = VF3 * VF4
    pairs[0x20 / 8] = { up(0x2c, 0xf, 7, 6, 8), kNopLower }; // SUB VF8 = VF6 - VF7
    pairs[0x28 / 8] = { up(0x2b, 0x8, 2, 2, 5), kNopLower }; // MAX.x VF5 = max(VF2, VF2)
    pairs[0x30 / 8] = { kNopUpper, fmor(4, 0) };
    pairs[0x48 / 8] = { kNopUpper, ibgtz(0, 0x48, 0x40) };
    pairs[0x58 / 8] = kEnd;
    VuDiffProgram p;
    p.vu = vu;
    p.pairs = pairs;
    p.vf[0].f[3] = 1.0f;
    p.vf[3] = VuVector { .f = { 1.0f, 2.0f, 3.0f, 4.0f } };
    p.vf[4] = VuVector { .f = { 2.0f, 2.0f, 2.0f, 2.0f } };
    p.vf[6] = VuVector { .f = { -1.0f, -2.0f, -3.0f, -4.0f } };
    p.vf[7] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
    p.vi[1] = taken ? 1 : 0;
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

// The FMOR reads the MUL's MAC (no bits) on the fall-through and the SUB's (every sign bit)
// on the taken way, on both sides.
TEST_F(SvuJoinEndWrite, AJoinsOwnWriteLandingAtItsEndOnTheWayThatDoesNotStallFollowsTheReader)
{
    for (int vu = 0; vu < 2; ++vu)
        for (bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? ", taken" : ", fall-through"));
            const VuDiffProgram p = joinProgram(vu, taken);
            const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(p, vudiff::kSvuBackend);
            EXPECT_EQ(ri.vi[4], taken ? 0xf0u : 0x00u);
            EXPECT_EQ(rs.vi[4], taken ? 0xf0u : 0x00u);
            const std::vector<std::string> d = vudiff::compare(ri, rs);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
