// Flag readers after a wait for the EFU: the flags the interpreter's wait leaves while the
// pairs after it add no FMAC entry.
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

class SvuEfuWaitEntries : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };

// ERCPR at pair 10 (P at cycle 22) adds no FMAC entry; the idle pair 11's entry and the CLIP's
// at pair 12 are both due in the WAITP at pair 13: they retire together in slot order and
// the older idle entry, in the higher slot, leaves the clip flag as it was. That shows until
// the first entry added from the wait on lands: pair 14's, at cycle 25, and FCGET at pair 18
// (cycle 26) reads the CLIP's flag on both sides. With an I-bit pair there, or an integer op
// beside a NOP (no entry either), the first is pair 15's, landing at cycle 26 after the FCGET
// read the older flag; superVU lands the CLIP's flag four cycles after its pair and the FCGET
// reads it. The variant takes that FCGET out, which the one for the four pairs after the
// wait leaves.
TEST_F(SvuEfuWaitEntries, AWaitsFlagsShowUntilAnEntryAddedFromItLands)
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
            pairs[10] = { kNopUpper, lox(2, 0x1e, comps(0, 0), 0, 5) }; // ERCPR P = 1 / VF5.x
            pairs[12] = { 0x01c251ffu, lo(0x08, 0, 8, 0, 1) }; // CLIP.xyz VF10, VF2.w; IADDIU VI8 = 1
            pairs[13] = { kNopUpper, 0x800007bfu }; // WAITP
            pairs[14] = c.pair;
            pairs[18] = { kNopUpper, 0x38050000u }; // FCGET VI5
            pairs[19] = kEnd;
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[5].f[0] = 2.0f;
            prog.vf[10] = VuVector { .f = { 2.0f, -2.0f, 0.5f, 0.0f } };
            prog.vf[2].f[3] = 1.0f;
            prog.clip = 0x3;
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vi[5], c.differs ? 0x3u : 0xc9u);
            EXPECT_EQ(rs.vi[5], 0xc9u);
            EXPECT_EQ(vudiff::withoutReadsAfterEfuWaits(prog).pairs[18].lower, pairs[18].lower);
            const VuDiffProgram out = vudiff::withoutReadsAfterEfuWaitsUntilAnEntryLands(prog);
            EXPECT_EQ(out.pairs[18].lower, c.differs ? kNopLower : pairs[18].lower);
            const std::vector<std::string> d = vudiff::compare(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
