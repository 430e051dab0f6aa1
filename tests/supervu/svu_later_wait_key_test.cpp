// A join whose first wait for a unit, a WAITQ, can wait only for a divide from before the
// program, and whose later ERCPR waits for an ERCPR before the join, longer on one way in than
// on the other: the flag writes behind the ERCPR land among the pairs by that wait's outcome,
// which the WAITQ's does not decide. Against the micro interpreter, on both ways, entered at
// the program's start and by a JR from a program that leaves a divide in flight. The same where
// the WAITQ waits for a divide of the program that is done on both ways in.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuLaterWaitKey : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t ercprW(uint32_t fs) { return lox(2, 0x1e, comps(3, 0), 0, fs); } // ERCPR P = 1 / VFfs.w
constexpr uint32_t kWaitQ = lox(3, 0x0e, 0, 0, 0);
constexpr uint32_t kMulaYw = 0x00a53abeu; // MULA.yw ACC = VF7 * VF5
constexpr uint32_t kDivX = lox(0, 0x0e, comps(0, 0), 2, 1); // DIV Q = VF1.x / VF2.x

// From pair at: an IBLEZ on VI9 over three idle pairs to the WAITQ, an ERCPR in its delay slot;
// after the WAITQ two idle pairs, an ABS into VF26, the MULA, an ERCPR of VF26.w and an FSAND
// of the status. Compiled for the taken way the second ERCPR waits three cycles and the MULA's
// sign lands before the FSAND; on the fall-through it waits none and lands after. The outcome
// copies went by the WAITQ's outcome, and the fall-through's FSAND read the MULA's sign.
void joinAt(std::vector<VuPair>& pairs, uint32_t at)
{
    pairs[at] = { kNopUpper, lo(0x2e, 0, 0, 9, 4) }; // IBLEZ VI9 to the WAITQ
    pairs[at + 1] = { kNopUpper, ercprW(12) };
    pairs[at + 5] = { kNopUpper, kWaitQ };
    pairs[at + 8] = { 0x01fa89fdu, kNopLower }; // ABS VF26 = VF17
    pairs[at + 11] = { kMulaYw, kNopLower };
    pairs[at + 12] = { kNopUpper, ercprW(26) };
    pairs[at + 13] = { kNopUpper, lo(0x16, 0, 4, 0, 0x3f) }; // FSAND VI4 = status & 0x3f
    pairs[at + 16] = kEnd;
}

TEST_F(SvuLaterWaitKey, FlagWritesLandByTheWaitWhoseOutcomeVaries)
{
    constexpr uint32_t kTarget = 8;
    for (int vu = 0; vu < 2; ++vu)
        for (const bool jr : { false, true })
            for (const bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + (jr ? ", by a JR after a DIV" : ", at the start")
                    + (taken ? ", taken" : ", falling through"));
                std::vector<VuPair> pairs(kTarget + 20, kIdle);
                if (jr) {
                    pairs[0] = { kNopUpper, kDivX };
                    pairs[1] = { kNopUpper, lo(0x24, 0, 0, 1, 0) }; // JR VI1
                }
                joinAt(pairs, jr ? kTarget : 0);
                VuDiffProgram p = vudiff::quietProgram(vu, pairs);
                p.vi[1] = kTarget;
                p.vi[9] = taken ? 0 : 1;
                p.vf[1].f[0] = 1.0f;
                p.vf[2].f[0] = 4.0f;
                p.vf[5].f[1] = p.vf[5].f[3] = 2.0f;
                p.vf[7].f[1] = p.vf[7].f[3] = -1.0f;
                p.vf[12].f[3] = 2.0f;
                p.vf[17].f[3] = 3.0f;
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                if (!jr) {
                    EXPECT_EQ(ref.vi[4], taken ? 0x2u : 0u); // the MULA's sign only on the taken way
                }
            }
}

// A DIV at the program's start, far enough before the join that the divider is done on both
// ways: the WAITQ never waits, and the ERCPR's outcome must still place the MULA's sign. The
// copies went by the WAITQ, whose outcome is the compiled one on both ways, and the
// fall-through's FSAND read the sign of the taken way's order.
TEST_F(SvuLaterWaitKey, AWaitForAUnitDoneOnEveryWayInLeavesTheKeyToTheNext)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const uint32_t at : { 5u, 8u })
            for (const bool taken : { false, true }) {
                SCOPED_TRACE("VU" + std::to_string(vu) + ", join at pair " + std::to_string(at)
                    + (taken ? ", taken" : ", falling through"));
                std::vector<VuPair> pairs(at + 20, kIdle);
                pairs[0] = { kNopUpper, kDivX };
                joinAt(pairs, at);
                VuDiffProgram p = vudiff::quietProgram(vu, pairs);
                p.vi[9] = taken ? 0 : 1;
                p.vf[1].f[0] = 1.0f;
                p.vf[2].f[0] = 4.0f;
                p.vf[5].f[1] = p.vf[5].f[3] = 2.0f;
                p.vf[7].f[1] = p.vf[7].f[3] = -1.0f;
                p.vf[12].f[3] = 2.0f;
                p.vf[17].f[3] = 3.0f;
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                EXPECT_EQ(ref.vi[4], taken ? 0x2u : 0u);
            }
}

} // namespace
