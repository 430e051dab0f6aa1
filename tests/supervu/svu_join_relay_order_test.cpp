// Two FMAC writes in flight into a unit wait at a BAL target: one of the pair before the BAL,
// handed through the BAL's block only on the way that runs that pair, and one of the BAL's
// delay slot. Both land during the wait, in their issue order, against the micro interpreter.
#include "svu_diff_backend.h"
#include "svu_machine.h"
#include "svu_program.h"
#include "vu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace svuenc;

class SvuJoinRelayOrder : public SvuQuietMachine {};

constexpr uint32_t ibltz(uint32_t is, uint32_t pc, uint32_t target) { return lo(0x2c, 0, 0, is, imm(pc, target)); }
constexpr uint32_t bal(uint32_t it, uint32_t pc, uint32_t target) { return lo(0x21, 0, it, 0, imm(pc, target)); }
constexpr uint32_t eatanxy(uint32_t fs) { return lox(0, 0x1d, 0xc, 0, fs); }
constexpr uint32_t ercpr(uint32_t fs, uint32_t fsf) { return lox(2, 0x1e, comps(fsf, 0), 0, fs); }

// The EATAN at 0x00 keeps the EFU busy; the IBLTZ at 0x08 skips the SUB.x at 0x18 (a
// negative x) when VI1 is negative. The BAL at 0x20 is a join of both ways, its delay slot
// a MUL.y (a negative y), its target's ERCPR at 0x40 waits for the EFU, and the FMAND at 0x48
// reads MAC: the MUL's sign on both ways, the SUB's write having landed before it.
VuDiffProgram relayProgram(int vu, int32_t vi1)
{
    std::vector<VuPair> pairs(0x60 / 8, kIdle);
    pairs[0x00 / 8] = { kNopUpper, eatanxy(10) };
    pairs[0x08 / 8] = { kNopUpper, ibltz(1, 0x08, 0x20) };
    pairs[0x18 / 8] = { up(0x2c, 0x8, 6, 5, 4), kNopLower }; // SUB.x VF4 = VF5 - VF6
    pairs[0x20 / 8] = { kNopUpper, bal(12, 0x20, 0x40) };
    pairs[0x28 / 8] = { up(0x2a, 0x4, 9, 8, 7), kNopLower }; // MUL.y VF7 = VF8 * VF9
    pairs[0x40 / 8] = { kNopUpper, ercpr(11, 0) };
    pairs[0x48 / 8] = { kNopUpper, fmand(2, 3) };
    pairs[0x50 / 8] = kEnd;
    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
    p.vi[1] = uint32_t(vi1) & 0xffff;
    p.vi[3] = 0xffff;
    for (int l = 0; l < 4; ++l) {
        p.vf[5].f[l] = 1.0f;
        p.vf[6].f[l] = 2.0f;
        p.vf[8].f[l] = -1.5f;
        p.vf[9].f[l] = 2.0f;
        p.vf[10].f[l] = 0.5f;
        p.vf[11].f[l] = 4.0f;
    }
    return p;
}

TEST_F(SvuJoinRelayOrder, AWriteHandedThroughAJoinLandsBeforeTheJoinsDelaySlotWriteInTheTargetsWait)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const int32_t vi1 : { -1, 1 }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (vi1 < 0 ? " SUB skipped" : " SUB run"));
            const VuDiffProgram p = relayProgram(vu, vi1);
            const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(p, vudiff::kSvuBackend);
            EXPECT_EQ(ri.vi[2], 0x40u);
            EXPECT_EQ(rs.vi[2], ri.vi[2]);
            EXPECT_EQ(rs.vi[kVuRegMac] & 0xff, 0x40u);
            const std::vector<std::string> d = vudiff::compare(ri, rs);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
