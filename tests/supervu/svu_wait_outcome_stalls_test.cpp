// A pair after a wait for the EFU timed at run time stalls by what the wait leaves in
// flight: where the wait is longer than compiled, a result the pair reads may have landed
// during it. MFPs after the wait show on which cycle the pair issued, against the micro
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

class SvuWaitOutcomeStalls : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); }
constexpr uint32_t mfp(uint32_t ft) { return lox(0, 0x19, 0xf, ft, 0); }

// A counted loop whose head's ADD writes VF12, which the pair after the head's ERCPR reads.
// Compiled for the first pass the ERCPR does not wait and that pair stalls two cycles. Round
// the loop the ERCPR waits seven cycles for the one before the branch back, VF12 lands
// during the wait and the pair does not stall: the MFPs after it turn over to the head's P
// two pairs later if the run still counts the stall. The head's block reads no flag.
TEST_F(SvuWaitOutcomeStalls, AStallThatARunTimeEfuWaitTakesUpIsNotCounted)
{
    constexpr uint32_t kHead = 1;
    constexpr uint32_t kMfps = 12; // into VF20-VF31, one per pair
    constexpr uint32_t kBranch = kHead + 3 + kMfps + 2;
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t count : { 1u, 2u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " count " + std::to_string(count));
            VuDiffProgram p = vudiff::quietProgram(vu, std::vector<VuPair>(kBranch + 4, kIdle));
            p.pairs[kHead] = { up(0x28, 0xf, 0, 1, 12), kNopLower }; // ADD VF12 = VF1 + VF0
            p.pairs[kHead + 1] = { kNopUpper, ercprX(11) };
            p.pairs[kHead + 2] = { up(0x28, 0xf, 0, 12, 13), kNopLower }; // ADD VF13 = VF12 + VF0
            for (uint32_t n = 0; n < kMfps; ++n)
                p.pairs[kHead + 3 + n] = { kNopUpper, mfp(20 + n) };
            p.pairs[kBranch - 2] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14, VI14, 1
            p.pairs[kBranch - 1] = { kNopUpper, ercprX(10) };
            p.pairs[kBranch] = { kNopUpper, lo(0x2d, 0, 0, 14, (kHead - kBranch - 1) & 0x7ff) }; // IBGTZ VI14
            p.pairs[kBranch + 2] = kEnd;
            p.vf[1].f[0] = 1.0f;
            p.vf[10].f[0] = 2.0f;
            p.vf[11].f[0] = 4.0f;
            p.vi[14] = count;
            p.p = std::bit_cast<uint32_t>(7.0f);
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            // The first pass's MFPs turn over from the start value, the second's from the
            // ERCPR before the branch back; the latter two pairs after the first.
            const uint32_t turn = count == 1 ? 8u : 10u;
            EXPECT_EQ(ref.vf[20 + turn - 1].f[0], count == 1 ? 7.0f : 0.5f);
            EXPECT_EQ(ref.vf[20 + turn].f[0], 0.25f);
        }
}

// The same stall with a branch after it, which the stretch of the wait's copies must not hold.
// The ERCPR's pair also writes flags: round the loop the ERCPR waits and that write lands
// two pairs later than compiled, past the branch, where only pairs that touch no flag lie
// between: the write keeps its compiled place and the copies end after the MOVE. An FMAND in
// the delay slot, where the write lands round the loop, reads its MAC.
TEST_F(SvuWaitOutcomeStalls, AStallTakenUpBeforeABranchIsNotCounted)
{
    constexpr uint32_t kHead = 1;
    constexpr uint32_t kMfps = 12; // into VF20-VF31, one per pair
    constexpr uint32_t kTail = kHead + 6;
    constexpr uint32_t kBranch = kTail + kMfps + 2;
    constexpr uint32_t kFmand = lo(0x1a, 0, 5, 4, 0); // FMAND VI5 = MAC & VI4
    for (const bool reader : { false, true })
        for (int vu = 0; vu < 2; ++vu)
            for (uint32_t count : { 1u, 2u }) {
                SCOPED_TRACE(std::string(reader ? "FMAND" : "no FMAND") + " VU" + std::to_string(vu) + " count "
                    + std::to_string(count));
                VuDiffProgram p = vudiff::quietProgram(vu, std::vector<VuPair>(kBranch + 4, kIdle));
                p.pairs[kHead] = { up(0x28, 0xf, 0, 1, 12), kNopLower }; // ADD VF12 = VF1 + VF0
                p.pairs[kHead + 1] = { up(0x28, 0xf, 0, 2, 9), ercprX(11) }; // ADD VF9 = VF2 + VF0
                p.pairs[kHead + 2] = { kNopUpper, lox(0, 0x0c, 0xf, 13, 12) }; // MOVE VF13 = VF12
                p.pairs[kHead + 4] = { kNopUpper, lo(0x2d, 0, 0, 8, 1) }; // IBGTZ VI8 (0: not taken)
                if (reader)
                    p.pairs[kHead + 5] = { kNopUpper, kFmand };
                for (uint32_t n = 0; n < kMfps; ++n)
                    p.pairs[kTail + n] = { kNopUpper, mfp(20 + n) };
                p.pairs[kBranch - 2] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14, VI14, 1
                p.pairs[kBranch - 1] = { kNopUpper, ercprX(10) };
                p.pairs[kBranch] = { kNopUpper, lo(0x2d, 0, 0, 14, (kHead - kBranch - 1) & 0x7ff) }; // IBGTZ VI14
                p.pairs[kBranch + 2] = kEnd;
                p.vf[1].f[0] = 1.0f;
                p.vf[2].f[0] = -1.0f;
                p.vf[10].f[0] = 2.0f;
                p.vf[11].f[0] = 4.0f;
                p.vi[4] = 0xffff;
                p.vi[14] = count;
                p.p = std::bit_cast<uint32_t>(7.0f);
                VuDiffResult ref;
                const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
                EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                // The last pass's MFPs turn over inside the window, from the value before its
                // ERCPR to that ERCPR's.
                EXPECT_EQ(ref.vf[20].f[0], count == 1 ? 7.0f : 0.5f);
                EXPECT_EQ(ref.vf[20 + kMfps - 1].f[0], 0.25f);
                if (reader) {
                    EXPECT_EQ(ref.vi[5], 0x86u); // ADD VF9's: x negative, y and z zero
                }
            }
}

// The stall falls on a branch pair right after the ERCPR's: the copies end before that pair
// and make its cycle step last, so the branch stays with the compiled code. The branch is
// not taken; the MFPs after its delay slot show on which cycle the pair issued.
TEST_F(SvuWaitOutcomeStalls, AStallTakenUpOnABranchPairIsNotCounted)
{
    constexpr uint32_t kHead = 1;
    constexpr uint32_t kMfps = 12; // into VF20-VF31, one per pair
    constexpr uint32_t kTail = kHead + 4;
    constexpr uint32_t kBranch = kTail + kMfps + 2;
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t count : { 1u, 2u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " count " + std::to_string(count));
            VuDiffProgram p = vudiff::quietProgram(vu, std::vector<VuPair>(kBranch + 4, kIdle));
            p.pairs[kHead] = { up(0x28, 0xf, 0, 1, 12), kNopLower }; // ADD VF12 = VF1 + VF0
            p.pairs[kHead + 1] = { kNopUpper, ercprX(11) };
            // ADD VF13 = VF12 + VF0, IBGTZ VI8 (0: not taken)
            p.pairs[kHead + 2] = { up(0x28, 0xf, 0, 12, 13), lo(0x2d, 0, 0, 8, 1) };
            for (uint32_t n = 0; n < kMfps; ++n)
                p.pairs[kTail + n] = { kNopUpper, mfp(20 + n) };
            p.pairs[kBranch - 2] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14, VI14, 1
            p.pairs[kBranch - 1] = { kNopUpper, ercprX(10) };
            p.pairs[kBranch] = { kNopUpper, lo(0x2d, 0, 0, 14, (kHead - kBranch - 1) & 0x7ff) }; // IBGTZ VI14
            p.pairs[kBranch + 2] = kEnd;
            p.vf[1].f[0] = 1.0f;
            p.vf[10].f[0] = 2.0f;
            p.vf[11].f[0] = 4.0f;
            p.vi[14] = count;
            p.p = std::bit_cast<uint32_t>(7.0f);
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        }
}

} // namespace
