// A join reached two ways that a later loop cuts one pair in: the second half's first pair
// stalls on a result from before the join on one way in only, so the first half ends after
// its own pair and the flag writes carried into the join that land after it go to the second
// half, where the way in places them. Against the micro interpreter.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuSplitJoinWay : public SvuQuietMachine {};

constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }
constexpr uint32_t iblez(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2e, 0, 0, is, imm(pc, target)); }
// ADDA and MULA of every lane: ACC = vf[fs] + vf[ft], ACC = vf[fs] * vf[ft].
constexpr uint32_t adda(uint32_t fs, uint32_t ft) { return upx(0, 0x0a, 0xf, ft, fs); }
constexpr uint32_t mula(uint32_t fs, uint32_t ft) { return upx(2, 0x0a, 0xf, ft, fs); }

// VI1 picks the way in (0 straight from the branch), VI7 the MAC bits read; VF1 + VF2 the
// delay slot's ADD, VF4 + VF5 the ADDA of negatives, VF3 * VF6 the MULA.
VuDiffProgram withWayRegisters(VuDiffProgram p, bool fallThrough)
{
    p.vi[1] = fallThrough ? 1 : 0;
    p.vi[7] = 0xffff;
    for (int l = 0; l < 4; ++l) {
        p.vf[1].f[l] = 1.0f;
        p.vf[2].f[l] = 2.0f;
        p.vf[4].f[l] = -1.0f;
        p.vf[5].f[l] = -2.0f;
        p.vf[6].f[l] = 1.5f;
    }
    return p;
}

// Runs a program of both ways and both readers on both units; zeroTaken and zeroFallThrough
// say whether the interpreter's reader sees no flag on that way.
template <class Make>
void expectEachWay(const Make& make, bool zeroTaken, bool zeroFallThrough)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const bool fallThrough : { false, true })
            for (const bool readMac : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + (fallThrough ? " fall-through" : " taken")
                    + (readMac ? ", FMAND" : ", FSAND"));
                const VuDiffProgram p = make(vu, fallThrough, readMac);
                const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
                const VuDiffResult rs = vudiff::runProgram(p, vudiff::kSvuBackend);
                EXPECT_EQ(ri.vi[6] == 0, fallThrough ? zeroFallThrough : zeroTaken);
                EXPECT_EQ(rs.vi[6], ri.vi[6]);
                const std::vector<std::string> d = vudiff::compare(ri, rs);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d);
            }
}

// The IBLEZ at 0x00 goes to the join at 0x20 when VI1 is 0, else falls through two pairs,
// the second an ADDA of negatives (status sign bit, MAC sign bits) that lands at cycle 7. The
// ADD in the delay slot writes VF3 at cycle 5, which the MULA at 0x28 (the inner loop's head,
// one pair into the join) reads: coming straight from the branch it stalls two cycles, on the
// fall-through it does not. The reader at 0x30 issues at cycle 6 on both ways and sees the
// ADD's flags (all clear), never the ADDA's.
VuDiffProgram joinProgram(int vu, bool fallThrough, bool readMac)
{
    std::vector<VuPair> pairs(0x70 / 8, kIdle);
    pairs[0x00 / 8] = { kNopUpper, iblez(1, 0x00, 0x20) };
    pairs[0x08 / 8] = { add(3, 1, 2), kNopLower };
    pairs[0x18 / 8] = { adda(4, 5), kNopLower };
    pairs[0x20 / 8] = { kNopUpper, iaddiu(vudiff::kInnerLoop, 0, 1) };
    pairs[0x28 / 8] = { mula(3, 6), kNopLower };
    pairs[0x30 / 8] = { kNopUpper, readMac ? fmand(6, 7) : fsand(6, 0x2) };
    pairs[0x38 / 8] = { kNopUpper, isubiu(vudiff::kInnerLoop, vudiff::kInnerLoop, 1) };
    pairs[0x48 / 8] = { kNopUpper, ibne(0, vudiff::kInnerLoop, 0x48, 0x28) };
    pairs[0x60 / 8] = kEnd;
    return withWayRegisters(vudiff::quietProgram(vu, pairs), fallThrough);
}

TEST_F(SvuSplitJoinWay, AWriteCarriedIntoTheJoinLandsByTheWayIntoItsFirstHalf)
{
    expectEachWay(joinProgram, true, true);
}

// The join's own write, two pairs before the cut: the IBLEZ at 0x00 goes to the join at 0x20
// when VI1 is 0, else falls through two pairs. The join's ADDA of negatives lands four cycles
// after it; the MULA at 0x30 (the inner loop's head, two pairs into the join) reads VF3 from
// the delay slot's ADD and stalls a cycle only coming straight from the branch. The reader at
// 0x38 then sees the ADDA's flags on the taken way and the ADD's on the fall-through.
VuDiffProgram ownWriteProgram(int vu, bool fallThrough, bool readMac)
{
    std::vector<VuPair> pairs(0x78 / 8, kIdle);
    pairs[0x00 / 8] = { kNopUpper, iblez(1, 0x00, 0x20) };
    pairs[0x08 / 8] = { add(3, 1, 2), kNopLower };
    pairs[0x20 / 8] = { adda(4, 5), iaddiu(vudiff::kInnerLoop, 0, 1) };
    pairs[0x30 / 8] = { mula(3, 6), kNopLower };
    pairs[0x38 / 8] = { kNopUpper, readMac ? fmand(6, 7) : fsand(6, 0x2) };
    pairs[0x40 / 8] = { kNopUpper, isubiu(vudiff::kInnerLoop, vudiff::kInnerLoop, 1) };
    pairs[0x50 / 8] = { kNopUpper, ibne(0, vudiff::kInnerLoop, 0x50, 0x30) };
    pairs[0x68 / 8] = kEnd;
    return withWayRegisters(vudiff::quietProgram(vu, pairs), fallThrough);
}

TEST_F(SvuSplitJoinWay, TheJoinsOwnWriteLandsByTheWayIntoItsFirstHalf)
{
    expectEachWay(ownWriteProgram, false, true);
}

} // namespace
