// A block's own flag write that lands past its end by a different cycle on one way in than
// on the way it was compiled for: the successors land it by the cycle of the way the run came
// in, against the micro interpreter.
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

} // namespace
