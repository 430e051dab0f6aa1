// A join whose pairs were compiled for the way in that waits (at a WAITP, or a stall on a
// result from that way): on the way that does not wait, the flag writes land after the
// reader that follows.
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

class SvuJoinWaitOrder : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// ERCPR at cycle 7 (P at 18); IBLTZ at pair 11 to pair 17, the join. Taken, the join starts at
// 13 and its WAITP waits from 14 to 18: the FMOR reads the MULi's flags (none). Falling through,
// the MULA at pair 14 gives a y sign that lands at 18, the WAITP at 18 does not wait and the
// FMOR at 19 reads that sign, the MULi's flags landing at 21. With a MULA in the branch pair
// too, each way in hands the join a write of its own, in another order than they land.
TEST_F(SvuJoinWaitOrder, TheJoinsOwnFlagWriteLandsByTheWaitOfTheWayIn)
{
    struct Case {
        bool taken;
        bool branchPairWrites;
        uint32_t mac;
    };
    const Case cases[] = {
        { false, false, 0x40 },
        { false, true, 0x40 },
        { true, false, 0x0 },
        { true, true, 0x0 },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(c.taken ? "taken" : "fall-through")
                + (c.branchPairWrites ? ", MULA beside the IBLTZ" : "") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(22, kIdle);
            pairs[7] = { kNopUpper, 0x806037beu }; // ERCPR P = 1 / VF6.w
            // MULA.xyz ACC = VF8 * VF23 | IBLTZ VI3 to pair 17
            pairs[11] = { c.branchPairWrites ? 0x01d742beu : kNopUpper, 0x58001805u };
            pairs[14] = { 0x01cc32beu, kNopLower }; // MULA.xyz ACC = VF6 * VF12
            pairs[17] = { 0x010092deu, kNopLower }; // MULi.x VF11 = VF18 * I
            pairs[18] = { kNopUpper, 0x800007bfu }; // WAITP
            pairs[19] = { kNopUpper, 0x36070000u }; // FMOR VI7 = VI0 | MAC
            pairs[20] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[3] = c.taken ? 0xffff : 0x87;
            prog.vf[6] = VuVector { .f = { 1.0f, -1.0f, 1.0f, 2.0f } };
            for (const int r : { 8, 12, 18, 23 })
                prog.vf[r] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.i = 0x3f800000;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[7], c.mac);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// IBLTZ at pair 11 to pair 17, the join; MULq.yz VF5 in its delay slot, read by the SUBA.z
// at pair 18. Taken, the SUBA stalls to 16 and the FMOR at 17 reads the MULi's flags (none).
// Falling through, the ADDx.w at pair 16 gives a w sign that lands at 20, after the FMOR at
// 19: it reads the MULq's flags (none) where the join's pairs issue two cycles early.
TEST_F(SvuJoinWaitOrder, AWriteCarriedIntoAJoinLandsByTheIssueOfTheWayIn)
{
    for (const bool taken : { false, true })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(std::string(taken ? "taken" : "fall-through") + " VU" + std::to_string(vu));
            std::vector<VuPair> pairs(22, kIdle);
            pairs[11] = { kNopUpper, 0x58001805u }; // IBLTZ VI3 to pair 17
            pairs[12] = { 0x00c0c95cu, kNopLower }; // MULq.yz VF5 = VF25 * Q
            pairs[16] = { 0x00253dc0u, kNopLower }; // ADDx.w VF23 = VF7 + VF5.x
            pairs[17] = { 0x010092deu, kNopLower }; // MULi.x VF11 = VF18 * I
            pairs[18] = { 0x004a2afcu, kNopLower }; // SUBA.z ACC = VF5 - VF10
            pairs[19] = { kNopUpper, 0x36070000u }; // FMOR VI7 = VI0 | MAC
            pairs[20] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[3] = taken ? 0xffff : 0x87;
            prog.vf[7].f[3] = -1.0f;
            prog.vf[25] = VuVector { .f = { 1.0f, 1.0f, 2.0f, 1.0f } };
            prog.vf[10].f[2] = 1.0f;
            prog.vf[18].f[0] = 1.0f;
            prog.q = 0x3f800000;
            prog.i = 0x3f800000;
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[7], 0x0u);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
