// A block whose first wait for the EFU is timed at run time, where the way in or the pass
// round a loop decides how long it lasts: on the outcome where the wait is shorter the block
// ends earlier, and a flag write in flight through it lands later in the next block, after a
// reader there.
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

// A loop entered with an ERCPR in flight, run twice. Its head is an ADD that leaves MAC clear
// and an IBLEZ (taken on the first pass only) over the two-pair block F to the join J, with a
// MULy.x (sign x) in its delay slot; F's second pair is an ERCPR, J an FMOR of MAC. F is
// compiled for the first pass, where its ERCPR waits for the one before the loop, as long as
// the slack pairs before the loop leave: the MULy write lands before the ERCPR's pair or, with
// a wait a cycle shorter, as F ends (relayed through it). The run reaches F on the second pass
// with the EFU done, F ends before the MULy write lands, and the FMOR reads the ADD's clear MAC.
TEST_F(SvuWaitHandOnWays, AWriteInFlightThroughALoopBlockLandsPastTheReaderWhereItsWaitIsDone)
{
    for (const int slack : { 2, 3 })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE("slack " + std::to_string(slack) + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(32, kIdle);
            pairs[0] = { kNopUpper, 0x8060d7beu }; // ERCPR P = 1 / VF26.w
            pairs[1] = { kNopUpper, 0x100e0002u }; // IADDIU VI14 = 2
            const int head = 2 + slack;
            const int join = head + 6;
            pairs[head] = { up(0x28, 0xf, 1, 1, 2), kNopLower }; // ADD VF2 = VF1 + VF1
            pairs[head + 2] = { kNopUpper, 0x5c006800u | uint32_t(join - head - 3) }; // IBLEZ VI13 to J
            pairs[head + 3] = { up(0x19, 0x8, 15, 12, 3), kNopLower }; // MULy.x VF3 = VF12 * VF15.y
            pairs[head + 5] = { kNopUpper, 0x8060d7beu }; // ERCPR
            pairs[join] = { kNopUpper, 0x36053000u }; // FMOR VI5 = VI6 | MAC
            pairs[join + 1] = { kNopUpper, 0x100d6801u }; // IADDIU VI13 = VI13 + 1
            pairs[join + 2] = { kNopUpper, 0x120e7001u }; // ISUBIU VI14 = VI14 - 1
            pairs[join + 4] = { kNopUpper, 0x52007000u | uint32_t((head - join - 5) & 0x7ff) }; // IBNE VI14 to head
            pairs[join + 6] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            for (const int r : { 1, 12, 15, 26 })
                prog.vf[r] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[12].f[0] = -1.0f;
            prog.vi[6] = 0x100;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[5], 0x100u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
