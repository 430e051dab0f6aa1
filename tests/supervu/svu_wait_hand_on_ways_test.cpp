// A join whose first wait for the EFU is timed at run time: the ways in leave the EFU busy for
// different times, and on the way where the wait is shorter the join ends before its own flag
// write lands, which then lands in the next block after a reader there.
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

class SvuWaitHandOnWays : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// ERCPR at pair 4, a B over pair 8, IBGTZ at 10 over three pairs to the join J = 15. The
// fall-through's last pair is a MULA.x that leaves MAC clear; J+1 is a MULA.xyz (signs y and
// z) with an IBGTZ (taken) to J+4, and J+2, the delay slot, an ERCPR that waits for the first
// only on the short way. J+5 is an FMAND of MAC. On the fall-through the ERCPR does not wait:
// the MULA.x write lands as the join ends (after the ERCPR's pair as compiled for the other
// way) and the MULA.xyz's after the FMAND, which reads the MULA.x's clear MAC; the short way
// waits and the MULA.xyz's write lands before it.
TEST_F(SvuWaitHandOnWays, AJoinsOwnWriteCarriedOutLandsPastTheReaderOnTheWayThatDoesNotWait)
{
    struct Case {
        bool taken;
        uint32_t mac;
    };
    const Case cases[] = {
        { false, 0x00 },
        { true, 0x60 },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(28, kIdle);
            pairs[4] = { kNopUpper, 0x8060d7beu }; // ERCPR P = 1 / VF26.w
            pairs[6] = { kNopUpper, 0x40000002u }; // B to 9
            pairs[10] = { kNopUpper, 0x5a007804u }; // IBGTZ VI15 to J
            pairs[14] = { 0x01136abeu, kNopLower }; // MULA.x ACC = VF13 * VF19
            pairs[16] = { 0x01cd92beu, 0x5a000802u }; // MULA.xyz ACC = VF18 * VF13, IBGTZ VI1 to J+4
            pairs[17] = { kNopUpper, 0x800037beu }; // ERCPR P = 1 / VF6.x
            pairs[20] = { kNopUpper, 0x34013000u }; // FMAND VI1 = VI6 & MAC
            pairs[22] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[1] = 1;
            prog.vi[6] = 0xff;
            prog.vi[15] = c.taken ? 1 : 0xffff;
            for (const int r : { 6, 13, 19, 26 })
                prog.vf[r] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[18] = VuVector { .f = { 1.0f, -1.0f, -1.0f, 1.0f } };
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[1], c.mac);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
