// FCSET in a branch's delay slot with FCGET three pairs on as run: the interpreter's clip
// word is put back by the FMAC entries issued before the FCSET, superVU's lands four cycles
// on as its model counts them, a WAITQ there taking a cycle more than the interpreter's.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;
using vudiff::kSvuBackend;

class SvuClipSetEntries : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t fcset(uint32_t imm24) { return 0x11u << 25 | imm24; }

// SQRT at pair 2 (cycle 2, Q due at 8), IBGTZ at pair 5 to pair 10 with FCSET 0xb0e in its
// delay slot (cycle 6), then pair 10, WAITQ or an idle pair at 11, FCGET at 12 (cycle 9).
// The interpreter writes VI 18 at once, but the idle pairs 3 and 4 put FMAC entries in
// flight holding the old word 0x487; they retire at cycles 6 and 7, after the FCSET, and its
// own entry lands only at the end of cycle 9: FCGET reads 0x487. With integer ops there no
// older entry is in flight and FCGET reads 0xb0e. superVU lands the word four cycles after
// the FCSET: FCGET reads 0x487, unless the WAITQ ends a cycle past the divider's latency
// (where the interpreter's wait is none), putting FCGET at cycle 10. The as-run filter takes
// the FCGET out in each case.
TEST_F(SvuClipSetEntries, AClipReaderThreePairsOnAsRunKeepsEachSidesRule)
{
    struct Case {
        bool entriesBefore; // idle pairs 3 and 4 (else IADDIU)
        bool waitq; // WAITQ at pair 11 (else an idle pair)
        uint32_t interp, svu;
    };
    const Case cases[] = {
        { true, true, 0x487, 0xb0e },
        { true, false, 0x487, 0x487 },
        { false, true, 0xb0e, 0xb0e },
        { false, false, 0xb0e, 0x487 },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.entriesBefore ? "entries" : "no entries") + (c.waitq ? ", WAITQ" : "")
                + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(16, kIdle);
            pairs[2] = { kNopUpper, 0x800d03bdu }; // SQRT Q = sqrt(VF13.x)
            if (!c.entriesBefore) {
                pairs[3] = { kNopUpper, lo(0x08, 0, 9, 0, 2) }; // IADDIU VI9 = 2
                pairs[4] = { kNopUpper, lo(0x08, 0, 8, 0, 2) }; // IADDIU VI8 = 2
            }
            pairs[5] = { kNopUpper, lo(0x2d, 0, 0, 10, 4) }; // IBGTZ VI10 to pair 10
            pairs[6] = { kNopUpper, fcset(0xb0e) };
            if (c.waitq)
                pairs[11] = { kNopUpper, 0x800003bfu }; // WAITQ
            pairs[12] = { kNopUpper, 0x38060000u }; // FCGET VI6
            pairs[14] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vf[13].f[0] = 2.0f;
            prog.vi[10] = 1;
            prog.clip = 0x487;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[6], c.interp);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[6], c.svu);
            EXPECT_EQ(vudiff::withoutEarlyClipReadsOrSets(prog).pairs[12].lower, pairs[12].lower);
            const VuDiffProgram out = vudiff::withoutEarlyClipReadsOrSetsAsRun(prog);
            EXPECT_EQ(out.pairs[12].lower, kNopLower);
            const std::vector<std::string> d = vudiff::compare(
                vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << vudiff::joined(d);
        }
}

} // namespace
