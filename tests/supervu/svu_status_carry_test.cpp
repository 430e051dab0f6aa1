// A status write still in flight where a block ends, whose cell a divide beside it updated:
// an upper op at the start of the next block builds its status on that write, as the
// micro interpreter's does on the status of the last op issued.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuStatusCarry : public SvuQuietMachine {};

constexpr uint32_t sqrtX(uint32_t ft) { return 0x800003bdu | ft << 16; }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t ercprY(uint32_t fs) { return lox(2, 0x1e, comps(1, 0), 0, fs); }

// IBNE to the join at 0x30 with ADD VF5 (zero) and SQRT of a negative VF1.x (invalid) in
// its delay slot; the fall-through idles into the join. There ADD VF3 (zero and sign)
// issues before the first ADD's status lands when the branch is taken, after it when not.
// FSAND reads the first status, keeping it alive, and then the second's: the invalid bit
// passes on from the first.
TEST_F(SvuStatusCarry, AnUpperOpBuildsOnAStatusStillInFlightFromItsParent)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const uint32_t taken : { 1u, 0u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken != 0 ? " taken" : " not taken"));
            std::vector<VuPair> pairs(0x88 / 8, kIdle);
            auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
            at(0x00, { kNopUpper, ibne(1, 0, 0x00, 0x30) });
            at(0x08, { add(5, 0, 0), sqrtX(1) });
            at(0x30, { add(3, 2, 0), kNopLower });
            at(0x48, { kNopUpper, fsand(4, 0x3f) });
            at(0x70, { kNopUpper, fsand(6, 0x3f) });
            at(0x78, kEnd);
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[1].f[0] = -4.0f;
            prog.vf[2].f[0] = -1.0f;
            prog.vi[1] = taken;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, vudiff::kSvuBackend);
            EXPECT_EQ(ri.vi[6], 0x13u);
            EXPECT_EQ(rs.vi[6], 0x13u);
            const std::vector<std::string> d = vudiff::compare(ri, rs);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

// SQRT of a negative sets the invalid bit before two passes of an outer loop round an
// inner one of three. The inner head's ERCPR waits for its previous pass on the way back,
// and the status of the ADD VF4 in the back branch's delay slot lands in that wait, ahead
// of the ADD VF6 after the head: that way's copy of the head has it there, the compiled
// order (from the way in) after it. On the way back the ADD VF6 builds on the unit's
// register, which the landing filled, not on the cell the landing emptied; FSAND at the
// outer head reads the invalid bit on every pass.
TEST_F(SvuStatusCarry, AWriteThatLandsEarlierOnTheWayBackIsNotBuiltOnAgain)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        std::vector<VuPair> pairs(0xa0 / 8, kIdle);
        auto at = [&](uint32_t pc, VuPair p) { pairs[pc / 8] = p; };
        at(0x00, { kNopUpper, sqrtX(1) });
        at(0x08, { kNopUpper, iaddiu(14, 0, 2) });
        at(0x30, { kNopUpper, fsand(1, 0x3f) }); // outer head
        at(0x38, { kNopUpper, iaddiu(15, 0, 3) });
        at(0x40, { kNopUpper, ercprY(12) }); // inner head
        at(0x48, { add(6, 0, 0), kNopLower });
        at(0x50, { kNopUpper, isubiu(15, 15, 1) });
        at(0x60, { kNopUpper, ibne(15, 0, 0x60, 0x40) });
        at(0x68, { add(4, 0, 0), kNopLower });
        at(0x70, { kNopUpper, isubiu(14, 14, 1) });
        at(0x80, { kNopUpper, ibne(14, 0, 0x80, 0x30) });
        at(0x90, kEnd);
        VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
        prog.vf[1].f[0] = -1.0f;
        prog.vf[12].f[1] = 2.0f;
        const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(prog, vudiff::kSvuBackend);
        EXPECT_EQ(ri.vi[1], 0x11u);
        EXPECT_EQ(rs.vi[1], 0x11u);
        const std::vector<std::string> d = vudiff::compare(ri, rs);
        EXPECT_TRUE(d.empty()) << vudiff::joined(d);
    }
}

} // namespace
