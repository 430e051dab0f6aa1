// The P of an EFU op whose wait is timed at run time, read later in its own block: the pairs
// after the wait issue by the wait's outcome, so the P lands by run-time cycles there, not by
// the compiled ones. MFPs after the wait show on which pair it lands, against the micro
// interpreter.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuWaitOutcomeP : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); }
constexpr uint32_t mfp(uint32_t ft) { return lox(0, 0x19, 0xf, ft, 0); }

// An ERCPR, then a JR to a program of its own, compiled with idle pipelines: there the ADD
// writes VF12, the ERCPR after it does not wait as compiled and the ADD reading VF12 stalls
// two cycles. At run time the ERCPR waits for the first one, VF12 lands during the wait and
// the ADD does not stall: the MFPs after it turn over to the second ERCPR's P two pairs
// later than the compiled cycles say.
TEST_F(SvuWaitOutcomeP, TheWaitingOpsPLandsByTheWaitsOutcomeInItsBlock)
{
    constexpr uint32_t kTarget = 8;
    constexpr uint32_t kMfps = 12; // into VF20-VF31, one per pair
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE("VU" + std::to_string(vu));
        VuDiffProgram p = vudiff::quietProgram(vu, std::vector<VuPair>(kTarget + 3 + kMfps + 3, kIdle));
        p.pairs[0] = { kNopUpper, ercprX(10) };
        p.pairs[1] = { kNopUpper, lo(0x24, 0, 0, 1, 0) }; // JR VI1
        p.pairs[kTarget] = { up(0x28, 0xf, 0, 1, 12), kNopLower }; // ADD VF12 = VF1 + VF0
        p.pairs[kTarget + 1] = { kNopUpper, ercprX(11) };
        p.pairs[kTarget + 2] = { up(0x28, 0xf, 0, 12, 13), kNopLower }; // ADD VF13 = VF12 + VF0
        for (uint32_t n = 0; n < kMfps; ++n)
            p.pairs[kTarget + 3 + n] = { kNopUpper, mfp(20 + n) };
        p.pairs[kTarget + 3 + kMfps] = kEnd;
        p.vi[1] = kTarget;
        p.vf[1].f[0] = 1.0f;
        p.vf[10].f[0] = 2.0f;
        p.vf[11].f[0] = 4.0f;
        p.p = std::bit_cast<uint32_t>(7.0f);
        VuDiffResult ref;
        const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
        EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        // The first MFPs read the first ERCPR's P, the later ones the second's.
        EXPECT_EQ(ref.vf[20].f[0], 0.5f);
        EXPECT_EQ(ref.vf[20 + kMfps - 1].f[0], 0.25f);
    }
}

} // namespace
