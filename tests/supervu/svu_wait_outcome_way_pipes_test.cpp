// A join whose first EFU wait is timed at run time, compiled for the way in where a result
// still in flight at the join makes a pair after the wait stall on a short wait. A parent's
// write placed after the wait by its own way's shorter wait lands by the outcome copies only
// where that way's pipelines give the copies' issue cycles.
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

class SvuWaitOutcomeWayPipes : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// ERCPR at pair 5; IBLTZ at pair 10 to pair 14, the join, with the MINI in its delay slot.
// Taken, the join's WAITP waits long and the MULA two pairs on would stall on the MINI's VF11
// after a short wait. Falling through, the ADDy stalls on the MINI, the WAITP waits nothing
// and the MULA does not stall: the MULx's MAC (w sign) lands after the FMAND, which reads the
// ADDy's (x sign). A copy replayed from the taken way's pipelines, where the MULA stalls,
// lands the MULx's write first.
TEST_F(SvuWaitOutcomeWayPipes, AParentsWriteLandsByTheCyclesOfItsOwnWay)
{
    for (const bool taken : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(20, kIdle);
            pairs[5] = { kNopUpper, 0x806037beu }; // ERCPR P = 1 / VF6.w
            pairs[10] = { kNopUpper, 0x58001803u }; // IBLTZ VI3 to pair 14
            pairs[11] = { 0x01933aefu, kNopLower }; // MINI.xy VF11 = min(VF7, VF19)
            pairs[12] = { 0x01ab23c1u, kNopLower }; // ADDy.xyw VF15 = VF4 + VF11.y: x sign
            pairs[14] = { 0x002a40d8u, 0x800007bfu }; // MULx.w VF3 = VF8 * VF10.x: w sign | WAITP
            pairs[16] = { 0x01cb22beu, kNopLower }; // MULA.xyz ACC = VF4 * VF11
            pairs[17] = { kNopUpper, 0x34066800u }; // FMAND VI6 = MAC & VI13
            pairs[18] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[3] = taken ? 0xffff : 1;
            prog.vi[13] = 0xff;
            prog.vf[4] = VuVector { .f = { -2.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[6] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 2.0f } };
            prog.vf[7] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[8] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[10] = VuVector { .f = { -1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[11] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[19] = VuVector { .f = { 2.0f, 2.0f, 2.0f, 2.0f } };
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            if (!taken) {
                EXPECT_EQ(ref.vi[6], 0x80u);
            }
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
