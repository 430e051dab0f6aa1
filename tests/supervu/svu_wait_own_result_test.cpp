// A WAITP after the EFU op whose wait superVU times at run time: it waits for that op's own
// result, the same cycles after it however long the first wait was, and the flag writes in
// flight at the first wait still land among the pairs by its outcome.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuWaitOwnResult : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); }

// ERCPR at cycle 0 (P due 11); IBEQ at pair 1 to the join at pair 5. Taken (the way compiled
// first), the ERCPR at pair 12 issues at cycle 10 and waits a cycle, and the ADD's MAC (cycle
// 8) has landed by the FMOR after it; falling through it issues at 12 without a wait, and the
// ADD's MAC (cycle 10) lands after the FMOR at 13. The WAITP after the FMOR waits for the
// second ERCPR on both ways.
TEST_F(SvuWaitOwnResult, FlagsInFlightAtTheFirstWaitLandByItsOutcome)
{
    for (const bool waitp : { false, true })
        for (const bool taken : { false, true })
            for (int vu = 0; vu < 2; ++vu) {
                SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + (waitp ? ", WAITP" : "") + " VU"
                    + std::to_string(vu));
                std::vector<VuPair> pairs(18, kIdle);
                pairs[0] = { kNopUpper, ercprX(1) };
                pairs[1] = { kNopUpper, 0x50093803u }; // IBEQ VI9, VI7 to pair 5
                pairs[10] = { up(0x28, 0xf, 0, 2, 3), kNopLower }; // ADD VF3 = VF2 + VF0
                pairs[12] = { kNopUpper, ercprX(5) };
                pairs[13] = { kNopUpper, 0x36012000u }; // FMOR VI1 = VI4 | MAC
                if (waitp)
                    pairs[14] = { kNopUpper, 0x800007bfu };
                pairs[16] = { kNopUpper | kE, kNopLower };
                VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
                prog.vf[1].f[0] = 2.0f;
                prog.vf[5].f[0] = 4.0f;
                for (int l = 0; l < 4; ++l)
                    prog.vf[2].f[l] = -1.0f;
                prog.vi[9] = taken ? 7 : 9;
                prog.vi[7] = 7;
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(prog, &ref);
                EXPECT_EQ(ref.vi[1], taken ? 0xe1u : 0x0u); // signs of x, y, z; zero w
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            }
}

} // namespace
