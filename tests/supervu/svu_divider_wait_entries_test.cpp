// Flag readers just after a wait for the divider: the flags the interpreter's wait leaves
// while the pairs after it add no FMAC entry, and superVU's flag writes in flight at a wait
// timed at run time that land past the block's last pair on the way the run takes.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

using vudiff::joined;
using vudiff::kSvuBackend;

class SvuDividerWaitEntries : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };

// DIV at pair 10 (Q at cycle 17), the idle pair 11's entry and the CLIP's at pair 12 both due
// in the WAITQ at pair 13: they retire together in slot order and the older clip, in the
// higher slot, stays visible. It shows until the first entry added from the wait on lands:
// pair 14's, at cycle 20, and FCGET at pair 18 (cycle 21) reads the CLIP's flag on both
// sides. With an I-bit pair there (a NOP upper adds no entry) the first is pair 15's,
// landing at cycle 21 after the FCGET read the older flag; superVU lands the CLIP's flag four
// cycles after its pair and the FCGET reads it. The variant takes that FCGET out, which the
// one for the four pairs after the wait leaves.
TEST_F(SvuDividerWaitEntries, AWaitsFlagsShowUntilAnEntryAddedFromItLands)
{
    struct Case {
        const char* after; // pair 14
        VuPair pair;
        bool differs;
    };
    const Case cases[] = {
        { "an idle pair", kIdle, false },
        { "an I-bit pair", { kI | kNopUpper, 0x3f800000u }, true },
        { "an integer op beside a NOP", { kNopUpper, lo(0x08, 0, 9, 0, 2) }, true }, // IADDIU VI9 = 2
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.after) + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(21, kIdle);
            pairs[10] = { kNopUpper, 0x80262bbcu }; // DIV Q = VF5.y / VF6.x
            pairs[12] = { 0x01c251ffu, lo(0x08, 0, 8, 0, 1) }; // CLIP.xyz VF10, VF2.w; IADDIU VI8 = 1
            pairs[13] = { kNopUpper, 0x800003bfu }; // WAITQ
            pairs[14] = c.pair;
            pairs[18] = { kNopUpper, 0x38050000u }; // FCGET VI5
            pairs[19] = kEnd;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[5].f[1] = 2.0f;
            prog.vf[6].f[0] = 1.0f;
            prog.vf[10] = VuVector { .f = { 2.0f, -2.0f, 0.5f, 0.0f } };
            prog.vf[2].f[3] = 1.0f;
            prog.clip = 0x3;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vi[5], c.differs ? 0x3u : 0xc9u);
            EXPECT_EQ(rs.vi[5], 0xc9u);
            EXPECT_EQ(vudiff::withoutReadsAfterDividerWaits(prog).pairs[18].lower, pairs[18].lower);
            const VuDiffProgram out = vudiff::withoutReadsAfterDividerWaitsUntilAnEntryLands(prog);
            EXPECT_EQ(out.pairs[18].lower, c.differs ? kNopLower : pairs[18].lower);
            const std::vector<std::string> d = vudiff::compare(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// SUBA at pair 0 (MAC x and w sign), RSQRT at pair 1 (Q at cycle 14), IBEQ at pair 2 to the
// join at pair 16: SUBq.y (MAC 0), WAITQ, FMAND, one more pair, then a loop head (the delay
// slot adds no FMAC entry: only the SUBq's retires in the wait on the interpreter). superVU
// compiles the join for the taken way, where the WAITQ waits and the SUBq's MAC lands before
// the FMAND. Falling through, the divider is done by the WAITQ: the MAC lands four cycles
// after the SUBq, past the join's last pair, and the FMAND reads the SUBA's, as on the
// interpreter.
TEST_F(SvuDividerWaitEntries, AWriteInFlightAtAWaitMayLandPastTheBlocksLastPair)
{
    for (const bool taken : { true, false })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(26, kIdle);
            pairs[0] = { 0x01ac2afcu, kNopLower }; // SUBA.xyw ACC = VF5 - VF12
            pairs[1] = { kNopUpper, 0x805983beu }; // RSQRT Q = VF16.z / sqrt(VF25.x)
            pairs[2] = { kNopUpper, lo(0x28, 0, 2, 1, 13) }; // IBEQ VI1, VI2 to pair 16
            pairs[3] = { kNopUpper, lo(0x08, 0, 4, 0, 1) }; // IADDIU VI4 = 1 (no FMAC entry)
            pairs[16] = { 0x00808de4u, kNopLower }; // SUBq.y VF23 = VF17 - Q
            pairs[17] = { kNopUpper, 0x800003bfu }; // WAITQ
            pairs[18] = { kNopUpper, 0x34064000u }; // FMAND VI6 = MAC & VI8
            pairs[20] = { kNopUpper, lo(0x09, 0, 3, 3, 1) }; // ISUBIU VI3 -= 1
            pairs[22] = { kNopUpper, lo(0x29, 0, 0, 3, 0x7fd) }; // IBNE VI3, VI0 to pair 20
            pairs[24] = kEnd;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[5] = VuVector { .f = { 1.0f, 1.0f, 1.0f, -1.0f } };
            prog.vf[12].f[0] = 2.0f;
            prog.vf[16].f[2] = 1.0f;
            prog.vf[25].f[0] = 4.0f;
            prog.vf[17].f[1] = 5.0f;
            prog.vi[1] = 1;
            prog.vi[2] = taken ? 1 : 2;
            prog.vi[3] = 1;
            prog.vi[8] = 0xffff;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[6], taken ? 0x0u : 0x90u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
