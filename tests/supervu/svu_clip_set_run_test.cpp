// FCSET in a branch's delay slot with a clip reader at the target: the pair run next after
// the FCSET, several pairs on in the program.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

namespace {

using namespace vuenc;
using vudiff::kSvuBackend;

class SvuClipSetRun : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t fcset(uint32_t imm24) { return 0x11u << 25 | imm24; }

// B over three pairs with FCSET 0xabc in its delay slot, FCGET at the target. The
// interpreter's VI 18 holds the new word at once, superVU's four cycles on, so FCGET reads
// the old word there. In program order the FCGET is four pairs on, out of reach of the
// program-order filter; the as-run filter takes it out, and a reader at the fall-through
// (the branch not taken reaching it four pairs on) stays.
TEST_F(SvuClipSetRun, AReaderTheRunBringsBesideAnFcsetKeepsEachSidesRule)
{
    for (int vu = 0; vu < 2; ++vu) {
        for (const bool taken : { true, false }) {
            SCOPED_TRACE(vu * 2 + taken);
            const uint32_t branch = taken ? lo(0x20, 0, 0, 0, 4) : lo(0x29, 0, 0, 0, 4); // B, or IBNE VI0, VI0
            VuDiffProgram set = vudiff::quietProgram(vu, { { kNopUpper, branch }, { kNopUpper, fcset(0xabc) }, kIdle,
                                                             kIdle, kIdle, { kNopUpper, lo(0x1c, 0, 4, 0, 0) },
                                                             { kNopUpper | kE, kNopLower }, kIdle });
            set.clip = 0x123;
            const uint32_t ri = vudiff::runProgram(set, vudiff::kInterpBackend).vi[4];
            const uint32_t rs = vudiff::runProgram(set, kSvuBackend).vi[4];
            EXPECT_EQ(ri, 0xabcu);
            EXPECT_EQ(rs, taken ? 0x123u : 0xabcu);
            EXPECT_EQ(vudiff::withoutEarlyClipReadsOrSets(set).pairs[5].lower, set.pairs[5].lower);
            EXPECT_EQ(vudiff::withoutEarlyClipReadsAsRun(set).pairs[5].lower, set.pairs[5].lower);
            const VuDiffProgram asRun = vudiff::withoutEarlyClipReadsOrSetsAsRun(set);
            EXPECT_EQ(asRun.pairs[5].lower, taken ? kNopLower : set.pairs[5].lower);
            EXPECT_TRUE(vudiff::compare(vudiff::runProgram(asRun, vudiff::kInterpBackend),
                vudiff::runProgram(asRun, kSvuBackend))
                            .empty());
        }
    }
}

} // namespace
