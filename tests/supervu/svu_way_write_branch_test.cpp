// A join's own MAC write whose place among the join's pairs depends on the way in, where on
// the way the join was not compiled for the write lands past a branch that reads no flag:
// the reader before the branch sees the MAC of the way the run took, against the micro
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

class SvuWayWriteBranch : public SvuQuietMachine {};

constexpr uint32_t mini(uint32_t fd, uint32_t fs, uint32_t ft, uint32_t dest) { return up(0x2f, dest, ft, fs, fd); }
constexpr uint32_t sub(uint32_t fd, uint32_t fs, uint32_t ft, uint32_t dest) { return up(0x2c, dest, ft, fs, fd); }
constexpr uint32_t mul(uint32_t fd, uint32_t fs, uint32_t ft, uint32_t dest) { return up(0x2a, dest, ft, fs, fd); }

// IBNE at 0x00 to the join at 0x30, past four idle pairs; the MINI in its delay slot writes
// VF2.x. The join: SUB.x of a negative (MAC x sign), MUL.x reading VF2 (a two-cycle stall on
// the taken way, none on the fall-through), FMAND of the MAC, then a B. Taken, the FMAND
// issues as the SUB's MAC lands and reads its sign; falling through it issues two cycles
// before and reads the MAC from before. The join is compiled for the taken way: on the
// fall-through the SUB's write lands by the branch's delay slot, after the B. With a later
// write, an ADD.y beside the FMAND, two idle pairs before the B: its MAC lands as the delay
// slot issues on both ways, and stays after the B.
VuDiffProgram joinProgram(int vu, bool taken, bool laterWrite)
{
    const uint32_t branch = laterWrite ? 0x58 : 0x48;
    std::vector<VuPair> pairs(0x80 / 8, kIdle);
    pairs[0x00 / 8] = { kNopUpper, ibne(1, 0, 0x00, 0x30) };
    pairs[0x08 / 8] = { mini(2, 1, 1, 0x8), kNopLower };
    pairs[0x30 / 8] = { sub(4, 0, 5, 0x8), kNopLower };
    pairs[0x38 / 8] = { mul(6, 2, 2, 0x8), kNopLower };
    pairs[0x40 / 8] = { laterWrite ? add(7, 1, 1, 0x4) : kNopUpper, fmand(2, 3) };
    pairs[branch / 8] = { kNopUpper, b(branch, branch + 0x18) };
    pairs[(branch + 0x18) / 8] = kEnd;
    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
    p.vf[1].f[0] = 1.5f;
    p.vf[5].f[0] = 1.0f;
    p.vi[1] = taken ? 1 : 0;
    p.vi[3] = 0xff;
    return p;
}

TEST_F(SvuWayWriteBranch, AReaderBeforeTheBranchSeesTheMacOfTheWayTaken)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const bool laterWrite : { false, true })
            for (const bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + (laterWrite ? " ADD beside the FMAND" : "")
                    + (taken ? ", taken" : ", falling through"));
                const VuDiffProgram p = joinProgram(vu, taken, laterWrite);
                const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
                const VuDiffResult rs = vudiff::runProgram(p, vudiff::kSvuBackend);
                EXPECT_EQ(ri.vi[2], taken ? 0x80u : 0x0u);
                EXPECT_EQ(rs.vi[2], ri.vi[2]);
                const std::vector<std::string> d = vudiff::compare(ri, rs);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d);
            }
}

} // namespace
