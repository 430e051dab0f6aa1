// A join whose first WAITP is timed at run time, with a second WAITP a few pairs on: the flag
// writes in flight at the first land among the pairs after it by that wait's outcome, the
// second WAITP among them.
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

class SvuWaitAgain : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// ERCPR at cycle 5 (P at 17); IBLTZ at pair 11 to pair 17, the join. Taken, the join starts
// at 13, its first WAITP waits from 15 to 17 and the MULA's y sign (landing at 17) reaches
// the FMAND. Falling through, the join starts at 17, the WAITP does not wait and the FMAND
// at 20 reads the MAC from before the MULA, whose write lands at 21, just before the second
// WAITP (which finds the EFU done either way).
TEST_F(SvuWaitAgain, AWriteLandsBeforeASecondWaitByTheFirstWaitsOutcome)
{
    struct Case {
        bool taken;
        bool secondWait;
        uint32_t mac;
    };
    const Case cases[] = {
        { false, true, 0x0 },
        { false, false, 0x0 },
        { true, true, 0x40 },
        { true, false, 0x40 },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.taken ? "taken" : "fall-through") + (c.secondWait ? ", second WAITP" : "")
                + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(24, kIdle);
            pairs[5] = { kNopUpper, 0x806037beu }; // ERCPR P = 1 / VF6.w
            pairs[11] = { kNopUpper, 0x58001805u }; // IBLTZ VI3 to pair 17
            pairs[17] = { 0x01cc32beu, kNopLower }; // MULA.xyz ACC = VF6 * VF12
            pairs[19] = { kNopUpper, 0x800007bfu }; // WAITP
            pairs[20] = { kNopUpper, 0x34070800u }; // FMAND VI7 = MAC & VI1
            if (c.secondWait)
                pairs[21] = { kNopUpper, 0x800007bfu }; // WAITP
            pairs[22] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[1] = 0xff;
            prog.vi[3] = c.taken ? 0xffff : 0x87;
            prog.vf[6] = VuVector { .f = { 1.0f, -1.0f, 1.0f, 2.0f } };
            prog.vf[12] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[7], c.mac);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
