// A flag write in flight at a block's first wait for the EFU, where the way in decides how
// long the wait lasts: on the way that waits less the block ends before the write lands,
// and the write lands in the next block, after a reader there.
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

class SvuWaitHandOn : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };

// ELENG at pair 8 (10 where IBLEZ skips four pairs), a MULA at 14 that leaves a y sign in
// MAC, IBLEZ at 17 over `skip` pairs to the join T; IBLTZ at T+1 (falling through) to T+5,
// the FMOR; EATAN at T+4 waits for the ELENG. Coming by the IBLEZ's fall-through the EATAN
// does not wait and the FMOR reads the MULA's sign, the ADDA's flags landing after it;
// coming the short way the EATAN waits as long as the skipped pairs and the ADDA's flags
// land first. The ADDA sits in the IBLTZ's delay slot (carried into the EATAN's block, where
// it lands as compiled) or beside the EATAN's block's first pair (that block's own write,
// landing inside it or carried out past its end as compiled). With a B at T+3 to T+5 the
// EATAN waits in its delay slot beside an ADD whose flags land after the FMOR; the write the
// wait hands on lands after that pair issues, which the copy of the outcome must hold.
TEST_F(SvuWaitHandOn, AWriteInFlightAtTheWaitLandsPastTheBlocksEndOnTheWayThatWaitsLess)
{
    struct Case {
        int skip;
        bool ownWrite;
        bool delaySlot;
        bool taken;
        uint32_t mac;
    };
    const Case cases[] = {
        { 2, false, false, false, 0x40 },
        { 2, false, false, true, 0x0 },
        { 2, true, false, false, 0x40 },
        { 2, true, false, true, 0x0 },
        { 4, false, false, false, 0x40 },
        { 4, false, false, true, 0x0 },
        { 4, true, false, false, 0x40 },
        { 4, true, false, true, 0x0 },
        { 2, false, true, false, 0x40 },
        { 2, true, true, false, 0x40 },
        { 4, false, true, false, 0x40 },
        { 4, true, true, false, 0x40 },
    };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE("skip " + std::to_string(c.skip) + (c.ownWrite ? ", own write" : ", delay slot write")
                + (c.delaySlot ? ", EATAN in a delay slot" : "") + (c.taken ? ", taken" : ", fall-through") + " VU"
                + std::to_string(vu));
            const int t = 19 + c.skip; // the join
            std::vector<VuPair> pairs(t + 8, kIdle);
            pairs[c.skip == 2 ? 8 : 10] = { kNopUpper, 0x81c0d73eu }; // ELENG P = |VF26|
            pairs[14] = { 0x01d24abeu, kNopLower }; // MULA.xyz ACC = VF9 * VF18
            pairs[17] = { kNopUpper, 0x5c007000u | uint32_t(c.skip + 1) }; // IBLEZ VI14 to T
            pairs[t + 1] = { kNopUpper, 0x58006803u }; // IBLTZ VI13 to T+5
            pairs[c.ownWrite ? t + 3 : t + 2] = { 0x00840abcu, kNopLower }; // ADDA.y ACC = VF1 + VF4
            pairs[t + 4] = { kNopUpper, 0x80600ffdu }; // EATAN P = atan(VF1.w)
            pairs[t + 5] = { kNopUpper, 0x36053000u }; // FMOR VI5 = VI6 | MAC
            pairs[t + 6] = { kNopUpper | kE, kNopLower };
            if (c.delaySlot) {
                pairs[t + 3].lower = 0x40000001u; // B to T+5
                pairs[t + 4].upper = up(0x28, 0x8, 4, 4, 20); // ADD.x VF20 = VF4 + VF4
            }
            VuDiffProgram prog = vudiff::quietProgram(vu, pairs);
            prog.vi[14] = c.taken ? 0 : 1;
            prog.vi[13] = 1;
            for (const int r : { 1, 4, 18, 26 })
                prog.vf[r] = VuVector { .f = { 1.0f, 1.0f, 1.0f, 1.0f } };
            prog.vf[9] = VuVector { .f = { 1.0f, -1.0f, 1.0f, 1.0f } };
            const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
            EXPECT_EQ(ref.vi[5], c.mac);
            const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(prog, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

} // namespace
