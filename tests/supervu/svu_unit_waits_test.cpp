// Waits for the divider (WAITQ, DIV, SQRT, RSQRT) and the EFU (WAITP, the EFU ops) last as
// long as the unit is still busy where the run gets there: a block entered another way, or
// after another pass round a loop, than it was compiled for waits otherwise. MFPs after the
// wait show on which cycle the EFU's P became visible, FMORs where the flag writes in flight
// landed, against the micro interpreter. Last, a join's flag write past its branch on one
// way, still open.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "supervu/supervu.h"

namespace {

using namespace vuenc;

class SvuUnitWaits : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };
constexpr uint32_t kWaitq = 0x800003bfu;
constexpr uint32_t rsqrtX(uint32_t fs, uint32_t ft) { return lox(2, 0x0e, comps(0, 0), ft, fs); }
constexpr uint32_t ersqrtX(uint32_t fs) { return lox(1, 0x1e, comps(0, 0), 0, fs); }
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); }
constexpr uint32_t eexpX(uint32_t fs) { return lox(2, 0x1f, comps(0, 0), 0, fs); }
constexpr uint32_t mfp(uint32_t ft) { return lox(0, 0x19, 0xf, ft, 0); }

constexpr uint32_t kMfps = 12; // into VF20-VF31, one per pair

VuDiffProgram basics(int vu, size_t pairs)
{
    VuDiffProgram p;
    p.vu = vu;
    p.pairs.assign(pairs, kIdle);
    p.vf[0].f[3] = 1.0f;
    p.vf[2].f[0] = 4.0f;
    p.vf[10].f[0] = 2.0f;
    p.vf[11].f[0] = 4.0f;
    p.p = std::bit_cast<uint32_t>(7.0f);
    p.data.assign(vudiff::dataSize(vu), 0);
    return p;
}

void expectMatchWithTurnOver(const VuDiffProgram& p, bool turnsOver = true)
{
    VuDiffResult ref;
    const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
    EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
    // The fixture is only worth its salt when P (or Q) turns over among the readers.
    if (turnsOver) {
        EXPECT_NE(ref.vf[20].u[0], ref.vf[20 + kMfps - 1].u[0]);
    }
}

// RSQRT and ERSQRT, then an IBEQ to a WAITQ that the fall-through path reaches once the
// divider is done. The join is compiled for the taken branch, where the WAITQ waits nine
// cycles; coming the other way the run must not count them, or the ERSQRT's P turns up
// early. (Taken, superVU's wait for the divider ends a cycle after the interpreter's.)
TEST_F(SvuUnitWaits, AWaitqAtAJoinWaitsAsLongAsTheDividerIsBusyOnThatWay)
{
    constexpr uint32_t kJoin = 0x70;
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE("VU" + std::to_string(vu));
        VuDiffProgram p = basics(vu, kJoin / 8 + kMfps + 4);
        p.pairs[0] = { kNopUpper, rsqrtX(0, 2) };
        p.pairs[1] = { kNopUpper, ersqrtX(10) };
        p.pairs[2] = { kNopUpper, lo(0x28, 0, 1, 0, uint32_t((int32_t(kJoin) - 0x18) / 8) & 0x7ff) }; // IBEQ VI1, VI0
        p.pairs[kJoin / 8] = { kNopUpper, kWaitq };
        for (uint32_t n = 0; n < kMfps; ++n)
            p.pairs[kJoin / 8 + 1 + n] = { kNopUpper, mfp(20 + n) };
        p.pairs[kJoin / 8 + 1 + kMfps] = kEnd;
        p.vi[1] = 1;
        expectMatchWithTurnOver(p);
    }
}

// EEXP, a counted loop, then a DIV and an ERCPR: compiled after the loop's first pass, the
// ERCPR waits for the EEXP; after three passes and more the EFU is free where the run gets
// there. The ADDq readers after it show when the DIV's Q landed.
TEST_F(SvuUnitWaits, AnEfuOpAfterALoopWaitsByThePassesRun)
{
    constexpr uint32_t kHead = 0x08;
    constexpr uint32_t kBranch = 0x80;
    constexpr uint32_t kAfter = kBranch + 0x10;
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t count : { 1u, 2u, 3u, 4u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " count " + std::to_string(count));
            VuDiffProgram p = basics(vu, kAfter / 8 + kMfps + 5);
            p.pairs[0] = { kNopUpper, eexpX(10) };
            p.pairs[kBranch / 8 - 2] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14, VI14, 1
            p.pairs[kBranch / 8]
                = { kNopUpper, lo(0x2d, 0, 0, 14, uint32_t((int32_t(kHead) - int32_t(kBranch + 8)) / 8) & 0x7ff) }; // IBGTZ
            p.pairs[kAfter / 8] = { kNopUpper, lox(0, 0x0e, comps(0, 0), 11, 2) }; // DIV Q = VF2.x / VF11.x
            p.pairs[kAfter / 8 + 1] = { kNopUpper, ercprX(11) };
            for (uint32_t n = 0; n < kMfps; ++n)
                p.pairs[kAfter / 8 + 2 + n] = { up(0x20, 0xf, 0, 0, 20 + n), kNopLower }; // ADDq
            p.pairs[kAfter / 8 + 2 + kMfps] = kEnd;
            p.vi[14] = count;
            p.q = std::bit_cast<uint32_t>(3.0f);
            expectMatchWithTurnOver(p, count >= 3); // fewer passes: Q lands in the ERCPR's wait
        }
}

// The same after a longer loop, the EFU op compiled to wait one cycle after the first pass:
// the MAC flags of the ADD in the loop branch's delay slot land four cycles after it, before
// the FMOR two pairs after the EFU op when the op waits, after it once the loop has run long
// enough for the EFU to be free. VF1.y turns positive on the last pass only.
TEST_F(SvuUnitWaits, AFlagWriteInFlightAcrossAnEfuWaitLandsByTheWaitOfThatPass)
{
    constexpr uint32_t kHead = 0x18; // a B's target: the loop starts a block
    constexpr uint32_t kBranch = 0x138;
    for (int vu = 0; vu < 2; ++vu) {
        uint32_t fmor[4] {};
        for (uint32_t count : { 1u, 2u, 3u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " count " + std::to_string(count));
            VuDiffProgram p = basics(vu, kBranch / 8 + 8);
            p.pairs[0] = { kNopUpper, eexpX(10) };
            p.pairs[1] = { kNopUpper, lo(0x20, 0, 0, 0, 1) }; // B kHead
            p.pairs[kHead / 8] = { up(0x28, 0x4, 2, 1, 1), kNopLower }; // ADD.y VF1 = VF1 + VF2
            p.pairs[kBranch / 8 - 2] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14, VI14, 1
            p.pairs[kBranch / 8]
                = { kNopUpper, lo(0x2d, 0, 0, 14, uint32_t((int32_t(kHead) - int32_t(kBranch + 8)) / 8) & 0x7ff) }; // IBGTZ
            p.pairs[kBranch / 8 + 1] = { up(0x28, 0x6, 0, 1, 14), kNopLower }; // ADD.yz VF14 = VF1 + VF0
            p.pairs[kBranch / 8 + 3] = { kNopUpper, ercprX(11) };
            p.pairs[kBranch / 8 + 4] = { kNopUpper, lo(0x1b, 0, 5, 0, 0) }; // FMOR VI5 = MAC | VI0
            p.pairs[kBranch / 8 + 5] = kEnd;
            p.vf[1].f[1] = 0.5f - float(count);
            p.vf[2].f[1] = 1.0f;
            p.vi[14] = count;
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            fmor[count] = ref.vi[5];
        }
        // The FMOR sees the last pass's flags after the first pass only.
        EXPECT_NE(fmor[1], fmor[3]) << "VU" << vu;
        EXPECT_EQ(fmor[2], fmor[3]) << "VU" << vu;
    }
}

// A short loop after EEXP: after its first pass the ERCPR after it waits long, after eight
// no more. The ADD.x just before the ERCPR lands before the FMOR after it only when the
// ERCPR waits; otherwise the FMOR reads the flags of the ADD.y in the loop, which must not
// be dropped as overwritten before anyone reads them.
TEST_F(SvuUnitWaits, AFlagWriteOverwrittenOnlyAfterALongWaitStaysForTheShortOne)
{
    constexpr uint32_t kHead = 0x18; // a B's target: the loop starts a block
    constexpr uint32_t kBranch = 0x50;
    for (int vu = 0; vu < 2; ++vu) {
        uint32_t fmor[2] {};
        for (uint32_t count : { 1u, 8u }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " count " + std::to_string(count));
            VuDiffProgram p = basics(vu, kBranch / 8 + 12);
            p.pairs[0] = { kNopUpper, eexpX(10) };
            p.pairs[1] = { kNopUpper, lo(0x20, 0, 0, 0, 1) }; // B kHead
            p.pairs[kHead / 8] = { up(0x28, 0x4, 2, 1, 1), kNopLower }; // ADD.y VF1 = VF1 + VF2
            p.pairs[kBranch / 8 - 2] = { kNopUpper, lo(0x09, 0, 14, 14, 1) }; // ISUBIU VI14, VI14, 1
            p.pairs[kBranch / 8]
                = { kNopUpper, lo(0x2d, 0, 0, 14, uint32_t((int32_t(kHead) - int32_t(kBranch + 8)) / 8) & 0x7ff) }; // IBGTZ
            p.pairs[kBranch / 8 + 2] = { up(0x28, 0x8, 0, 3, 15), kNopLower }; // ADD.x VF15 = VF3 + VF0
            p.pairs[kBranch / 8 + 3] = { kNopUpper, ercprX(11) };
            p.pairs[kBranch / 8 + 4] = { kNopUpper, lo(0x1b, 0, 5, 0, 0) }; // FMOR VI5 = MAC | VI0
            p.pairs[kBranch / 8 + 9] = kEnd;
            p.vf[1].f[1] = -100.0f;
            p.vf[2].f[1] = 1.0f;
            p.vi[14] = count;
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            fmor[count == 1 ? 0 : 1] = ref.vi[5];
        }
        EXPECT_NE(fmor[0], fmor[1]) << "VU" << vu;
    }
}

// A DIV, then an IBEQ to a join whose first pair reads VF11, which only the fall-through
// path writes just before: that way the pair stalls three cycles, and the WAITQ after it no
// longer waits for the divider, done during the stall. The run counts the stall, not the
// wait compiled for the taken branch that it took up, or the ERCPR's P turns up late.
TEST_F(SvuUnitWaits, AStallBeforeAWaitAtAJoinCountsOnTheWayItHappens)
{
    constexpr uint32_t kJoin = 0x20;
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE("VU" + std::to_string(vu));
        VuDiffProgram p = basics(vu, kJoin / 8 + kMfps + 4);
        p.pairs[0] = { kNopUpper, lox(0, 0x0e, comps(0, 0), 10, 2) }; // DIV Q = VF2.x / VF10.x
        p.pairs[1] = { kNopUpper, lo(0x28, 0, 1, 0, 2) }; // IBEQ VI1, VI0 to kJoin
        p.pairs[2] = { kNopUpper, ercprX(10) };
        p.pairs[3] = { up(0x28, 0xf, 0, 1, 11), kNopLower }; // ADD VF11 = VF1 + VF0
        p.pairs[kJoin / 8] = { up(0x28, 0xf, 0, 11, 12), kNopLower }; // ADD VF12 = VF11 + VF0
        p.pairs[kJoin / 8 + 1] = { kNopUpper, kWaitq };
        for (uint32_t n = 0; n < kMfps; ++n)
            p.pairs[kJoin / 8 + 2 + n] = { kNopUpper, mfp(20 + n) };
        p.pairs[kJoin / 8 + 2 + kMfps] = kEnd;
        p.vi[1] = 1;
        expectMatchWithTurnOver(p);
    }
}

// Still open: a join's own flag write that lands before its closing branch on the way it was
// compiled for, and after the branch's delay slot on the other. The IBEQ's delay slot writes
// VF11, which the join's second pair reads: taken, that pair stalls and the ADD.x's MAC
// lands before the FMOR in the B's delay slot; the fall-through path arrives after the result
// and the FMOR sees the MAC from before. A stretch holding a branch keeps the compiled order,
// so superVU's FMOR sees the ADD.x's MAC on both ways. Pinned until mended: then both ways
// match the interpreter and this becomes a plain comparison.
TEST_F(SvuUnitWaits, AnOwnFlagWritePastABranchOnOneWayStillLandsByTheCompiledWay)
{
    constexpr uint32_t kJoin = 0x30;
    for (int vu = 0; vu < 2; ++vu)
        for (bool taken : { true, false }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? " taken" : " not taken"));
            VuDiffProgram p = basics(vu, kJoin / 8 + 10);
            p.pairs[1] = { kNopUpper, lo(0x28, 0, 1, 0, uint32_t((int32_t(kJoin) - 0x10) / 8) & 0x7ff) }; // IBEQ VI1, VI0
            p.pairs[2] = { up(0x28, 0xf, 0, 1, 11), kNopLower }; // ADD VF11 = VF1 + VF0
            p.pairs[kJoin / 8] = { up(0x28, 0x8, 0, 1, 13), kNopLower }; // ADD.x VF13 = VF1 + VF0
            p.pairs[kJoin / 8 + 1] = { up(0x28, 0xf, 0, 11, 14), kNopLower }; // ADD VF14 = VF11 + VF0
            p.pairs[kJoin / 8 + 2] = { kNopUpper, lo(0x20, 0, 0, 0, 2) }; // B +2
            p.pairs[kJoin / 8 + 3] = { kNopUpper, lo(0x1b, 0, 5, 0, 0) }; // FMOR VI5 = MAC | VI0
            p.pairs[kJoin / 8 + 6] = kEnd;
            p.vf[1].f[0] = -1.0f;
            p.vi[1] = taken ? 0 : 1;
            const VuDiffResult ref = vudiff::runProgram(p, vudiff::kInterpBackend);
            const VuDiffResult got = vudiff::runProgram(p, vudiff::kSvuBackend);
            EXPECT_EQ(ref.vi[5], taken ? 0x80u : 0x86u);
            EXPECT_EQ(got.vi[5], 0x80u);
        }
}

} // namespace
