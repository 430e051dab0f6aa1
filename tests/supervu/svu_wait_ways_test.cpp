// superVU's waits for the divider and the EFU timed at run time, where the way into a block
// or the passes of a loop give another wait than the one the block was compiled with: the
// flag writes in flight at the wait against the readers just after it.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vuenc;

using vudiff::joined;
using vudiff::kSvuBackend;

class SvuWaitWays : public SvuMachine {
protected:
    void SetUp() override
    {
        SvuMachine::SetUp();
        emuSettings.GameFixes = 0;
    }
};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };

// DIV at pair 0; IBEQ at pair 4 to the WAITQ at pair 10. Taken (the way compiled first), the
// WAITQ waits a cycle for the divider; falling through, the CLIP at pair 7 runs, the divider
// is done by the WAITQ and the CLIP's flag lands as the FCGET after it issues: the FCGET reads
// the new clip flag on both sides.
TEST_F(SvuWaitWays, AWriteFromTheWayInLandsByThatWaysWait)
{
    for (const bool taken : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(14, kIdle);
            pairs[0] = { kNopUpper, 0x80262bbcu }; // DIV Q = VF5.y / VF6.x
            pairs[4] = { kNopUpper, 0x50093805u }; // IBEQ VI9, VI7 to pair 10
            pairs[7] = { 0x01c251ffu, kNopLower }; // CLIP.xyz VF10, VF2.w
            pairs[10] = { kNopUpper, 0x800003bfu }; // WAITQ
            pairs[11] = { kNopUpper, 0x38010000u }; // FCGET VI1
            pairs[12] = kEnd;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[5].f[1] = 2.0f;
            prog.vf[6].f[0] = 1.0f;
            prog.vf[10] = VuVector { .f = { 2.0f, -2.0f, 0.5f, 0.0f } };
            prog.vf[2].f[3] = 1.0f;
            prog.vi[9] = taken ? 7 : 9;
            prog.vi[7] = 7;
            prog.clip = 0x3;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[1], taken ? 0x3u : 0xc9u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
