// A block's own flag write that lands past its end on one way in later than on the way it was
// compiled for (past its end too, or inside it): the successors land it by the cycle of the
// way the run came in, against the micro interpreter.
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

class SvuWayEndHandOn : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// IBGTZ VI10 at pair 3 to the join at 7, an LQI.xw VF1 in its delay slot. The join (7-9):
// ADDq.y VF22 (a y sign in MAC), IBGEZ VI6 to the FMAND at 13, and in its delay slot an
// ADDi.xyw that reads VF1. Taken, the ADDi stalls on the LQI and the join ends as the ADDq's
// MAC lands: the FMAND reads it. Falling through pairs 5-6, the ADDi does not stall, the join
// ends a cycle sooner and the MAC lands a cycle into the FMAND's block, after the FMAND: it
// reads the MAC from before. The IBGEZ not taken, pairs 10-12 run first and the ADDi's MAC
// (none) has landed too.
TEST_F(SvuWayEndHandOn, AJoinsOwnWriteLandsPastItsEndByTheWayIn)
{
    for (const bool taken : { false, true })
        for (const bool reach : { false, true })
            for (int vu = 0; vu < 2; ++vu) {
                SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + (reach ? " to the FMAND" : " past it")
                    + " VU" + std::to_string(vu));
                std::vector<VuPair> pairs(20, kIdle);
                pairs[3] = { kNopUpper, 0x5a005003u }; // IBGTZ VI10 to pair 7
                pairs[4] = { kNopUpper, 0x8121137cu }; // LQI.xw VF1, (VI2++)
                pairs[7] = { 0x008045a0u, kNopLower }; // ADDq.y VF22 = VF8 + Q
                pairs[8] = { kNopUpper, 0x5e003004u }; // IBGEZ VI6 to pair 13
                pairs[9] = { 0x01a00a62u, kNopLower }; // ADDi.xyw VF9 = VF1 + I
                pairs[13] = { kNopUpper, 0x34015800u }; // FMAND VI1 = VI11 & MAC
                pairs[14] = { kNopUpper | kE, kNopLower };
                VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
                prog.vi[10] = taken ? 1 : 0;
                prog.vi[6] = reach ? 0 : 0xffff;
                prog.vi[11] = 0xffff;
                prog.vf[8].f[1] = 1.0f;
                prog.q = 0xc0000000; // -2.0
                prog.i = 0x3f800000;
                const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
                EXPECT_EQ(ref.vi[1], taken && reach ? 0x40u : 0x0u);
                const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
                EXPECT_TRUE(d.empty()) << joined(d);
            }
}

// IBEQ VI8, VI6 at pair 5 to the join at 10, an ERCPR in its delay slot. The join (10-16) is
// compiled for the taken way: a SUBA.yzw at 10 stalls on the MULq's VF10 from pair 4, then
// MULA.xzw (a sign in status) with an IBGEZ VI7 to the FSAND at 18 at 15, and in its delay
// slot an EATAN waits for the ERCPR, the MULA's status landing before the join's end. Falling
// through pairs 7-9, nothing stalls, the EATAN waits three cycles less and the status lands a
// cycle past the join's end: after the FSAND when the IBGEZ is taken, as it reaches the FSAND
// past pair 17 when it is not.
TEST_F(SvuWayEndHandOn, AWriteLandingInsideAJoinLandsPastItsEndOnTheWayThatEndsSooner)
{
    for (const bool jump : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(jump ? "to 18" : "through 17") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(24, kIdle);
            pairs[4] = { 0x01a0629cu, kNopLower }; // MULq.xyw VF10 = VF12 * Q
            pairs[5] = { kNopUpper, 0x50083004u }; // IBEQ VI8, VI6 to pair 10
            pairs[6] = { kNopUpper, 0x80604fbeu }; // ERCPR P = 1 / VF9.w
            pairs[10] = { 0x00ef52fcu, kNopLower }; // SUBA.yzw ACC = VF10 - VF15 (a zero z)
            pairs[15] = { 0x016142beu, 0x5e003802u }; // MULA.xzw ACC = VF8 * VF1; IBGEZ VI7 to pair 18
            pairs[16] = { kNopUpper, 0x806027fdu }; // EATAN P = atan(VF4.w)
            pairs[18] = { kNopUpper, 0x2c0a000fu }; // FSAND VI10 = status & 0xf
            pairs[20] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[8] = 1; // falls through
            prog.vi[7] = jump ? 0 : 0xffff;
            prog.vf[12] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[9].f[3] = 2.0f;
            prog.vf[4].f[3] = 1.0f;
            prog.vf[8] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[1] = VuVector { .f = { -1.0f, -1.0f, -1.0f, -1.0f } };
            prog.q = 0x3f800000;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[10], jump ? 0x1u : 0x2u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// IBEQ VI2, VI3 at pair 1 to the join at 6, after a MULi.xz VF23 there. The join (6-7) is
// compiled for the taken way: MULA.xz (a z sign) with a BAL to 16, and in its delay slot a
// SUBA.zw (no flags) that stalls on VF23. Falling through pairs 3-5 an ERCPR runs, the SUBA
// does not stall and the MULA's write lands a cycle later past the join's end; the ERCPR at
// 17 then waits for the EFU, which moves the BAL target's pairs on that way alone. The target
// orders the join's carried writes by that way's cycles itself: the MULA's must still land
// before the SUBA's, which the flags at the end show.
TEST_F(SvuWayEndHandOn, AJoinsWriteKeepsItsOrderInATargetOrderedByTheWayIn)
{
    for (const bool taken : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(24, kIdle);
            pairs[1] = { 0x0140c5deu, 0x50021804u }; // MULi.xz VF23 = VF24 * I; IBEQ VI2, VI3 to pair 6
            pairs[5] = { kNopUpper, 0x80000fbeu }; // ERCPR P = 1 / VF1.x
            pairs[6] = { 0x01555abeu, 0x420c0009u }; // MULA.xz ACC = VF11 * VF21; BAL VI12 to pair 16
            pairs[7] = { 0x00779afcu, kNopLower }; // SUBA.zw ACC = VF19 - VF23
            pairs[8] = { kNopUpper | kE, kNopLower };
            pairs[17] = { kNopUpper, 0x80001fbeu }; // ERCPR P = 1 / VF3.x
            pairs[19] = { kNopUpper, 0x48006000u }; // JR VI12
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[2] = taken ? 0 : 1;
            prog.vf[1].f[0] = 2.0f;
            prog.vf[3].f[0] = 4.0f;
            prog.vf[11] = VuVector { .f = { 1.0f, 1.0f, -1.0f, 1.0f } };
            prog.vf[21] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[24] = VuVector { .f = { 1.0f, 1.0f, -2.0f, 1.0f } };
            prog.vf[19] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 2.0f } };
            prog.i = 0x3f800000;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[kVuRegMac] & 0xffu, 0u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
