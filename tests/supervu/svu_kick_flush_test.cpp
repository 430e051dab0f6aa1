// VU1's XGKICK with an FMAC result in flight: the interpreter's kick lands it, superVU's
// compile-time model keeps it in flight and stalls a reader of it after the kick.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace vuenc;
using vudiff::kSvuBackend;

class SvuKickFlush : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// ADD.x VF4 = VF0 + VF1 giving -1 (sign) the pair before the kick, ADD.x VF5 = VF0 + VF0
// giving 0 (zero) the pair after it, ADD.x VF6 reading VF4 two pairs after the kick and
// FSAND of zero and sign two pairs after that. The interpreter's kick lands the first ADD,
// nothing stalls, and FSAND runs too early for the second ADD: sign. superVU stalls the
// reader of VF4 a cycle, so the second ADD's zero has landed by the FSAND. Without the kick
// both stall there and read zero; the variant takes the FSAND out after the kick only.
TEST_F(SvuKickFlush, AReaderOfAResultInFlightAtTheKickKeepsEachSidesRule)
{
    for (const uint32_t kick : { lox(0, 0x1b, 0, 0, 2), kNopLower }) {
        SCOPED_TRACE(kick);
        VuDiffProgram p = vudiff::quietProgram(1, { { up(0x28, 0x8, 1, 0, 4), kNopLower }, { kNopUpper, kick },
                                                    { up(0x28, 0x8, 0, 0, 5), kNopLower }, { up(0x28, 0x8, 4, 4, 6), kNopLower },
                                                    kIdle, { kNopUpper, lo(0x16, 0, 7, 0, 0x3) },
                                                    { kNopUpper | kE, kNopLower }, kIdle });
        p.vf[1].f[0] = -1.0f;
        p.vi[2] = 0x300;
        const uint32_t tag[4] = { 0x8000u | 1u, 1u << 28, 0xe, 0 };
        std::memcpy(&p.data[0x3000], tag, 16);
        const VuDiffResult ri = vudiff::runProgram(p, vudiff::kInterpBackend);
        const VuDiffResult rs = vudiff::runProgram(p, kSvuBackend);
        EXPECT_EQ(ri.vi[7], kick == kNopLower ? 0x1u : 0x2u);
        EXPECT_EQ(rs.vi[7], 0x1u);
        const VuDiffProgram out = vudiff::withoutReadsAfterStallsOnKickFlushedResults(p);
        EXPECT_EQ(out.pairs[5].lower, kick == kNopLower ? p.pairs[5].lower : kNopLower);
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << vudiff::joined(d);
    }
}

} // namespace
