// A write of a short loop head, handed straight into the inner loop head after it, where
// only one of the short block's ways in (the outer loop's back edge) makes the inner head's
// pairs stall: the write lands by the cycles of the way the run took, against the micro
// interpreter.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuShortJoinWay : public SvuQuietMachine {};

constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t ibgtz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2d, 0, 0, is, imm(pc, target)); }

// ADDs of a negative at 0x00 and on the outer loop's way back set the sign bit; the outer
// loop's head at 0x10 (two pairs, MULA of positives in the second) leads into the inner
// loop's head at 0x20, whose SUB (with a status write of its own) or MOVE (none) reads VF14:
// the ABS in the outer IBGTZ's delay slot writes it, so coming round the outer loop that pair
// stalls a cycle, coming from the start it does not. The FSAND at 0x30 issues three cycles
// after the MULA on the first pass (the sign bit from before), four on a pass round the outer
// loop (the MULA's status, no sign).
VuDiffProgram wayProgram(int vu, uint32_t outerPasses, bool ownWrite)
{
    std::vector<VuPair> pairs(0x90 / 8, kIdle);
    pairs[0x00 / 8] = { add(1, 2, 3), kNopLower };
    pairs[0x08 / 8] = { kNopUpper, iaddiu(vudiff::kLoop, 0, outerPasses) };
    pairs[0x18 / 8] = { 0x01cd6abeu, iaddiu(vudiff::kInnerLoop, 0, 1) }; // MULA.xyz ACC = VF13 * VF13
    pairs[0x20 / 8] = ownWrite ? VuPair { up(0x2c, 0x1, 0, 14, 24), kNopLower } // SUB.w VF24 = VF14 - VF0
                               : VuPair { kNopUpper, move(24, 14) };
    pairs[0x30 / 8] = { kNopUpper, fsand(8, 0x2) };
    pairs[0x38 / 8] = { kNopUpper, isubiu(vudiff::kInnerLoop, vudiff::kInnerLoop, 1) };
    pairs[0x48 / 8] = { kNopUpper, ibne(0, vudiff::kInnerLoop, 0x48, 0x20) };
    pairs[0x58 / 8] = { add(1, 2, 3), isubiu(vudiff::kLoop, vudiff::kLoop, 1) };
    pairs[0x68 / 8] = { kNopUpper, ibgtz(vudiff::kLoop, 0x68, 0x10) };
    pairs[0x70 / 8] = { upx(1, 0x07, 0xf, 14, 12), kNopLower }; // ABS VF14 = |VF12|
    pairs[0x80 / 8] = kEnd;
    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
    for (int l = 0; l < 4; ++l) {
        p.vf[2].f[l] = -1.0f;
        p.vf[12].f[l] = 2.0f;
        p.vf[13].f[l] = 1.5f;
    }
    return p;
}

TEST_F(SvuShortJoinWay, AWriteHandedIntoTheInnerHeadLandsByTheWayIntoTheOuterHead)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const bool ownWrite : { true, false })
            for (const uint32_t passes : { 1u, 2u }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + (ownWrite ? " SUB, " : " MOVE, ") + std::to_string(passes)
                    + " outer passes");
                const VuDiffProgram p = wayProgram(vu, passes, ownWrite);
                const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
                const VuDiffResult rs = vudiff::runProgram(p, vudiff::kSvuBackend);
                EXPECT_EQ(ri.vi[8], passes == 1 ? 0x2u : 0x0u);
                EXPECT_EQ(rs.vi[8], ri.vi[8]);
                const std::vector<std::string> d = vudiff::compare(ri, rs);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d);
            }
}

} // namespace
