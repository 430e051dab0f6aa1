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

class SvuWaitWays : public SvuQuietMachine {};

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

// ERLENG at cycle 0 (latency 24), a loop of three passes that branches back into the middle of
// the first block, with the LQI of its delay slot read by the SUBA after it; the MULA's MAC
// (w only) lands a cycle after the SUBA's (x sign). superVU compiles the ERLENG after the loop
// for the first pass and waits there; the run's wait is none, as on the interpreter, and the
// block after the loop stalls otherwise on the way in (the split loop's cycle): the copies of
// the pairs after the wait for that way land the flag writes in flight at it by its outcome,
// and FMOR, two pairs on, reads the SUBA's MAC, as on the interpreter. It read the MULA's
// while that way's correction kept the copies out. The variant takes the FMOR out.
TEST_F(SvuWaitWays, ReadsAfterAWaitAcrossLoopPassesLandByTheWaitOfTheWayIn)
{
    std::vector<VuPair> pairs(19, kIdle);
    pairs[0] = { kNopUpper, 0x81c05f3fu }; // ERLENG VF11
    pairs[1] = { kNopUpper, 0x100e0003u }; // IADDIU VI14 = 3
    pairs[6] = { kNopUpper, 0x120e7001u }; // ISUBIU VI14 -= 1
    pairs[8] = { kNopUpper, 0x520077f9u }; // IBNE VI14, VI0 to pair 2
    pairs[9] = { kNopUpper, 0x8185137cu }; // LQI.xy VF5, (VI2++)
    pairs[12] = { 0x01b12afcu, kNopLower }; // SUBA.xyw ACC = VF5 - VF17
    pairs[13] = { 0x002a0abeu, kNopLower }; // MULA.w ACC = VF1 * VF10
    pairs[14] = { kNopUpper, 0x81c0d73fu }; // ERLENG VF26
    pairs[16] = { kNopUpper, 0x36012000u }; // FMOR VI1 = VI4 | MAC
    pairs[17] = kEnd;
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
        prog.vf[11] = prog.vf[26] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
        prog.vf[17] = VuVector { .f = { 3.0f, -1.0f, 0.0f, -1.0f } };
        prog.vf[1].f[3] = prog.vf[10].f[3] = 2.0f;
        const float load[4] = { 1.0f, 1.0f, 0.0f, 0.0f };
        std::memcpy(prog.data.data(), load, sizeof load);
        const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
        EXPECT_EQ(ri.vi[1], 0x80u);
        EXPECT_EQ(rs.vi[1], 0x80u);
        const VuDiffProgram out = vudiff::withoutReadsAfterWaitsAcrossLoopPasses(prog);
        EXPECT_EQ(out.pairs[16].lower, kNopLower);
        const std::vector<std::string> d = vudiff::compareNear(
            vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend), 4);
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

} // namespace
