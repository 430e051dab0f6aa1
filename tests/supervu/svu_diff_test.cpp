// superVU on the differential harness: random programs of both units against the micro
// interpreter, the seeds that once failed kept as regression cases, and the differences the
// two sides' rules give by design, each pinned by its own case.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_diff_filters.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <xmmintrin.h>

#include "foundation/cpudetect.h"
#include "foundation/exceptions.h"
#include "foundation/simdstate.h"
#include "debugger/vu_disasm.h"
#include "supervu/supervu.h"
#include "vu/optable.h"

namespace {

using namespace vuenc;
using vudiff::unit;

using vudiff::kSvuBackend;
using vudiff::withoutReadsAfterDividerWaits;
using vudiff::withoutReadsAfterIaluStalls;
using vudiff::withoutReadsAfterStalls;

class SvuDiff : public SvuQuietMachine {
protected:
    // One seed on both back ends: the differences, empty when they agree or when the
    // reference left the exact range (skipped is then set).
    std::vector<std::string> diffSeed(int vu, uint32_t seed, bool* skipped = nullptr, int32_t* cycleDiff = nullptr,
        VuDiffProgram (*variant)(VuDiffProgram) = nullptr)
    {
        VuDiffProgram prog = vudiff::generate(vu, seed);
        if (variant != nullptr)
            prog = variant(std::move(prog));
        const VuDiffResult ref = vudiff::runProgram(prog, vudiff::kInterpBackend);
        if (skipped != nullptr)
            *skipped = vudiff::outOfRange(ref);
        if (vudiff::outOfRange(ref))
            return {};
        VuDiffResult got;
        try {
            got = vudiff::runProgram(prog, kSvuBackend);
        } catch (const Exception::BaseException& ex) {
            return { "superVU threw: " + ex.message };
        }
        if (cycleDiff != nullptr)
            *cycleDiff = int32_t(got.cycles - ref.cycles);
        return vudiff::compare(ref, got);
    }
};

using vudiff::joined;

constexpr auto handProgram = vudiff::quietProgram;

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, imm >> 11, it, is, imm); }
constexpr uint32_t isubiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x09, imm >> 11, it, is, imm); }

// Where the two sides' rules give other values by design, each side keeps its own.
TEST_F(SvuDiff, ListedDifferencesKeepEachSidesRule)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // Status bits 6-11: the interpreter keeps there the previous bits 0-3, superVU ORs the
        // sticky zero and sign bits in (an ADD giving -1, 0, 2, 1 sets Z and S).
        VuDiffProgram sticky = handProgram(vu, { { up(0x28, 0xf, 0, 2, 1), kNopLower }, kIdle, kIdle, kIdle,
                                                   { kNopUpper, lo(0x16, 0, 4, 0, 0x7ff) | 1u << 21 },
                                                   { kNopUpper | kE, kNopLower }, kIdle });
        sticky.vf[2].f[0] = -1.0f;
        sticky.vf[2].f[2] = 2.0f;
        const VuDiffResult si = vudiff::runProgram(sticky, vudiff::kInterpBackend);
        const VuDiffResult ss = vudiff::runProgram(sticky, kSvuBackend);
        EXPECT_EQ(si.vi[4], 0x3u);
        EXPECT_EQ(ss.vi[4], 0xc3u);

        // A branch right after the write of its VI operand: superVU's branch compares the
        // value from before the write (VI1 1, so IBNE is taken), the interpreter's the new one.
        VuDiffProgram early = handProgram(vu, { { kNopUpper, isubiu(1, 1, 1) }, { kNopUpper, lo(0x29, 0, 0, 1, 2) },
                                                  kIdle, { kNopUpper, iaddiu(2, 0, 5) },
                                                  { kNopUpper | kE, kNopLower }, kIdle });
        early.vi[1] = 1;
        const VuDiffResult ei = vudiff::runProgram(early, vudiff::kInterpBackend);
        const VuDiffResult es = vudiff::runProgram(early, kSvuBackend);
        EXPECT_EQ(ei.vi[2], 5u);
        EXPECT_EQ(es.vi[2], 0u);
        EXPECT_EQ(ei.vi[1], 0u);
        EXPECT_EQ(es.vi[1], 0u);

        // OPMULA writes x, y and z: the interpreter keeps the w MAC flags of the ADD.w before
        // it (sign, so status sign too), superVU's flags hold only the lanes written.
        VuDiffProgram cross = handProgram(vu, { { up(0x28, 0x1, 3, 2, 1), kNopLower }, kIdle, kIdle, kIdle,
                                                  { upx(2, 0x0b, 0xe, 5, 4), kNopLower }, kIdle, kIdle, kIdle,
                                                  { kNopUpper | kE, kNopLower }, kIdle });
        cross.vf[2].f[3] = -1.0f;
        for (int l = 0; l < 3; ++l)
            cross.vf[4].f[l] = cross.vf[5].f[l] = 1.0f;
        const VuDiffResult ci = vudiff::runProgram(cross, vudiff::kInterpBackend);
        const VuDiffResult cs = vudiff::runProgram(cross, kSvuBackend);
        EXPECT_EQ(ci.vi[kVuRegMac] & 0xff, 0x10u);
        EXPECT_EQ(ci.vi[kVuRegStatus] & 0x3, 0x2u);
        EXPECT_EQ(cs.vi[kVuRegMac] & 0xff, 0x0u);
        EXPECT_EQ(cs.vi[kVuRegStatus] & 0x3, 0x0u);
        EXPECT_TRUE(vudiff::compare(vudiff::runProgram(vudiff::opmulaAsMula(cross), vudiff::kInterpBackend),
            vudiff::runProgram(vudiff::opmulaAsMula(cross), kSvuBackend))
                        .empty());

        // SUB.w stalls on the MUL's VF2: the interpreter retires the MUL's entry, then the
        // idle pair's older one (its MOVE carries the flags from before), so FMOR reads MAC
        // 0; superVU's MUL flags (sign y and w) have landed. With a MOVE beside the MUL, a
        // second entry carries its flags and the two agree.
        for (const uint32_t lower : { iaddiu(3, 0, 1), kNopLower }) {
            VuDiffProgram stall = handProgram(vu, { kIdle, kIdle, kIdle, { up(0x18, 0xf, 2, 26, 2), lower },
                                                      { up(0x2c, 0x1, 3, 2, 2), kNopLower },
                                                      { kNopUpper, lo(0x1b, 0, 8, 9, 0) }, { kNopUpper | kE, kNopLower }, kIdle });
            stall.vf[2].f[0] = 1.25f;
            for (int l = 0; l < 4; ++l)
                stall.vf[26].f[l] = l % 2 == 0 ? 1.0f : -1.0f;
            stall.vi[9] = 9;
            const VuDiffResult ti = vudiff::runProgram(stall, vudiff::kInterpBackend);
            const VuDiffResult ts = vudiff::runProgram(stall, kSvuBackend);
            EXPECT_EQ(ts.vi[8], 0x59u);
            EXPECT_EQ(ti.vi[8], lower == kNopLower ? 0x59u : 0x9u);
            EXPECT_TRUE(vudiff::compare(vudiff::runProgram(withoutReadsAfterStalls(stall), vudiff::kInterpBackend),
                vudiff::runProgram(withoutReadsAfterStalls(stall), kSvuBackend))
                            .empty());
        }

        // WAITQ waits for the DIV beside the ADD giving -1, 0, 0, 0 (Z and S). The interpreter
        // retires the entries due after the wait in slot order: the CLIP's older one, in a
        // higher slot than the ADD's, lands last with the status from before, so FSAND reads
        // 0; superVU's ADD status has landed. The WAITQ pair adds no entry of its own: that
        // status shows until the idle pair after it retires its entry, and an FSAND four pairs
        // after the wait still reads 0. Without the wait (a NOP there) the FSAND two pairs on
        // is too early for both, the one four pairs on late enough for both.
        for (const uint32_t wait : { 0x800003bfu, kNopLower })
            for (const size_t at : { size_t(7), size_t(9) }) {
                SCOPED_TRACE(at);
                std::vector<VuPair> pairs { kIdle, kIdle, kIdle, { upx(3, 0x07, 0xe, 4, 4), kNopLower },
                    { up(0x28, 0xf, 0, 2, 3), lo(0x40, 0, 6, 6, 0x3bc) | 1u << 23 }, { kNopUpper, wait }, kIdle, kIdle,
                    kIdle, kIdle, { kNopUpper | kE, kNopLower }, kIdle };
                pairs[at] = { kNopUpper, lo(0x16, 0, 5, 0, 0x3) };
                VuDiffProgram div = handProgram(vu, pairs);
                div.vf[2].f[0] = -1.0f;
                for (int l = 0; l < 4; ++l) {
                    div.vf[4].f[l] = 1.0f;
                    div.vf[6].f[l] = 2.0f;
                }
                const VuDiffResult di = vudiff::runProgram(div, vudiff::kInterpBackend);
                const VuDiffResult ds = vudiff::runProgram(div, kSvuBackend);
                EXPECT_EQ(di.vi[5], wait == kNopLower && at == 9 ? 0x3u : 0x0u);
                EXPECT_EQ(ds.vi[5], wait == kNopLower && at == 7 ? 0x0u : 0x3u);
                EXPECT_EQ(di.vi[kVuRegQ], ds.vi[kVuRegQ]);
                EXPECT_TRUE(vudiff::compare(vudiff::runProgram(withoutReadsAfterDividerWaits(div), vudiff::kInterpBackend),
                    vudiff::runProgram(withoutReadsAfterDividerWaits(div), kSvuBackend))
                                .empty());
            }

        // IADDIU reads the VI8 that ILW loads a pair before: superVU's model waits for the
        // load, so the ADD's status (Z and S) has landed by the FSAND after it; the
        // interpreter does not wait and FSAND reads 0. With IADDIU in the load's place
        // (no latency) both read 0.
        for (const uint32_t load : { lo(0x04, 0x1, 8, 0, 0), iaddiu(8, 0, 0) }) {
            VuDiffProgram ialu = handProgram(vu, { { up(0x28, 0xf, 0, 2, 1), kNopLower }, { kNopUpper, load },
                                                     { kNopUpper, iaddiu(10, 8, 1) }, { kNopUpper, lo(0x16, 0, 5, 0, 0x3) },
                                                     { kNopUpper | kE, kNopLower }, kIdle });
            ialu.vf[2].f[0] = -1.0f;
            const VuDiffResult ai = vudiff::runProgram(ialu, vudiff::kInterpBackend);
            const VuDiffResult as = vudiff::runProgram(ialu, kSvuBackend);
            EXPECT_EQ(ai.vi[5], 0x0u);
            EXPECT_EQ(as.vi[5], (load >> 25) == 0x04 ? 0x3u : 0x0u);
            EXPECT_TRUE(vudiff::compare(vudiff::runProgram(withoutReadsAfterIaluStalls(ialu), vudiff::kInterpBackend),
                vudiff::runProgram(withoutReadsAfterIaluStalls(ialu), kSvuBackend))
                            .empty());
        }

        // ILW loads VI8 beside the ADD and IADDIU writes VI8 again the pair after: a write
        // without latency leaves superVU's wait for the load, so the reader two pairs on
        // waits there and FSAND reads the ADD's status; the interpreter's reader takes the
        // IADDIU's value at once and FSAND reads 0. Without the load both read 0.
        for (const uint32_t load : { lo(0x04, 0x1, 8, 0, 0), kNopLower }) {
            VuDiffProgram again = handProgram(vu, { { up(0x28, 0xf, 0, 2, 1), load }, { kNopUpper, iaddiu(8, 0, 7) },
                                                      { kNopUpper, iaddiu(10, 8, 1) }, { kNopUpper, lo(0x16, 0, 5, 0, 0x3) },
                                                      { kNopUpper | kE, kNopLower }, kIdle });
            again.vf[2].f[0] = -1.0f;
            const VuDiffResult ai = vudiff::runProgram(again, vudiff::kInterpBackend);
            const VuDiffResult as = vudiff::runProgram(again, kSvuBackend);
            EXPECT_EQ(ai.vi[5], 0x0u);
            EXPECT_EQ(as.vi[5], load == kNopLower ? 0x0u : 0x3u);
            EXPECT_EQ(ai.vi[10], 8u);
            EXPECT_EQ(as.vi[10], 8u);
            EXPECT_TRUE(vudiff::compare(vudiff::runProgram(withoutReadsAfterIaluStalls(again), vudiff::kInterpBackend),
                vudiff::runProgram(withoutReadsAfterIaluStalls(again), kSvuBackend))
                            .empty());
        }

        // MUL of +0 by -1 gives -0 in every lane: the interpreter's MAC has the sign bit
        // with the zero bit, and so its status sign; superVU's sign bits count only the
        // lanes that are not zero.
        VuDiffProgram negZero = handProgram(vu, { { up(0x2a, 0xf, 3, 2, 1), kNopLower }, kIdle, kIdle, kIdle,
                                                    { kNopUpper, lo(0x1b, 0, 4, 0, 0) }, { kNopUpper, lo(0x16, 0, 5, 0, 0x3) },
                                                    { kNopUpper | kE, kNopLower }, kIdle });
        for (int l = 0; l < 4; ++l)
            negZero.vf[3].f[l] = -1.0f;
        const VuDiffResult ni = vudiff::runProgram(negZero, vudiff::kInterpBackend);
        const VuDiffResult ns = vudiff::runProgram(negZero, kSvuBackend);
        EXPECT_EQ(ni.vf[1].u[0], 0x80000000u);
        EXPECT_EQ(ns.vf[1].u[0], 0x80000000u);
        EXPECT_EQ(ni.vi[4], 0xffu);
        EXPECT_EQ(ns.vi[4], 0x0fu);
        EXPECT_EQ(ni.vi[5], 0x3u);
        EXPECT_EQ(ns.vi[5], 0x1u);
        const VuDiffProgram noNegZero = vudiff::withoutNegativeZeroResults(negZero);
        EXPECT_EQ(noNegZero.pairs[0].upper, kNopUpper);
        EXPECT_TRUE(vudiff::compare(vudiff::runProgram(noNegZero, vudiff::kInterpBackend),
            vudiff::runProgram(noNegZero, kSvuBackend))
                        .empty());

        // CLIP: the interpreter's VI 18 has the new bits at once, superVU's four cycles on;
        // from there both read them.
        VuDiffProgram clip = handProgram(vu, { { upx(3, 0x07, 0xe, 2, 1), kNopLower }, { kNopUpper, lo(0x1c, 0, 4, 0, 0) },
                                                 kIdle, kIdle, { kNopUpper, lo(0x1c, 0, 5, 0, 0) },
                                                 { kNopUpper | kE, kNopLower }, kIdle });
        clip.vf[1].f[0] = 2.0f;
        clip.vf[2].f[3] = 1.0f;
        const VuDiffResult li = vudiff::runProgram(clip, vudiff::kInterpBackend);
        const VuDiffResult ls = vudiff::runProgram(clip, kSvuBackend);
        EXPECT_EQ(li.vi[4], 0x1u);
        EXPECT_EQ(ls.vi[4], 0x0u);
        EXPECT_EQ(li.vi[5], 0x1u);
        EXPECT_EQ(ls.vi[5], 0x1u);
        EXPECT_TRUE(vudiff::compare(vudiff::runProgram(vudiff::withoutEarlyClipReads(clip), vudiff::kInterpBackend),
            vudiff::runProgram(vudiff::withoutEarlyClipReads(clip), kSvuBackend))
                        .empty());
    }
}

// Two of the rules where the run, not the program's order, brings a reader near its writer.
TEST_F(SvuDiff, ReadsTheRunBringsNearKeepEachSidesRule)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // CLIP in the delay slot of a B over three pairs, FCGET at the target: the pair run next
        // after the CLIP, four on in the program. The interpreter's VI 18 has the new bits at
        // once, superVU's four cycles on.
        VuDiffProgram clip = handProgram(vu, { { kNopUpper, lo(0x20, 0, 0, 0, 4) }, { upx(3, 0x07, 0xe, 2, 1), kNopLower },
                                                 kIdle, kIdle, kIdle, { kNopUpper, lo(0x1c, 0, 4, 0, 0) },
                                                 { kNopUpper | kE, kNopLower }, kIdle });
        clip.vf[1].f[0] = 2.0f;
        clip.vf[2].f[3] = 1.0f;
        EXPECT_EQ(vudiff::runProgram(clip, vudiff::kInterpBackend).vi[4], 0x1u);
        EXPECT_EQ(vudiff::runProgram(clip, kSvuBackend).vi[4], 0x0u);
        EXPECT_EQ(vudiff::withoutEarlyClipReads(clip).pairs[5].lower, clip.pairs[5].lower);
        const VuDiffProgram asRun = vudiff::withoutEarlyClipReadsAsRun(clip);
        EXPECT_EQ(asRun.pairs[5].lower, kNopLower);
        EXPECT_TRUE(vudiff::compare(vudiff::runProgram(asRun, vudiff::kInterpBackend), vudiff::runProgram(asRun, kSvuBackend))
                        .empty());
    }

    // VU1's XGKICK the pair after a DIV, MULq by Q the pair after the kick: the interpreter's
    // kick lands the divide's Q first (1.5), superVU's lands six cycles on and the MULq takes
    // the Q from before (2). Without the kick both take the Q from before.
    for (const uint32_t kick : { lox(0, 0x1b, 0, 0, 2), kNopLower }) {
        SCOPED_TRACE(kick);
        VuDiffProgram div = handProgram(1, { { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 1) }, { kNopUpper, kick },
                                               { up(0x1c, 0xf, 0, 4, 5), kNopLower }, { kNopUpper | kE, kNopLower }, kIdle });
        div.vf[1].f[0] = 3.0f;
        div.vf[3].f[0] = 2.0f;
        div.vf[4].f[0] = 1.0f;
        div.q = 0x40000000; // 2.0
        div.vi[2] = 0x300;
        const uint32_t tag[4] = { 0x8000u | 1u, 1u << 28, 0xe, 0 };
        std::memcpy(&div.data[0x3000], tag, 16);
        const VuDiffResult di = vudiff::runProgram(div, vudiff::kInterpBackend);
        const VuDiffResult ds = vudiff::runProgram(div, kSvuBackend);
        EXPECT_EQ(di.vf[5].f[0], kick == kNopLower ? 2.0f : 1.5f);
        EXPECT_EQ(ds.vf[5].f[0], 2.0f);
        EXPECT_EQ(di.vi[kVuRegQ], ds.vi[kVuRegQ]);
        const VuDiffProgram out = vudiff::withoutQReadsAfterKickFlushes(div);
        EXPECT_EQ(out.pairs[2].upper, kick == kNopLower ? div.pairs[2].upper : kNopUpper);
        EXPECT_TRUE(vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend))
                        .empty());
    }
}

// A loop that branches back a pair into its block splits superVU's block, and the block
// after the loop is entered at the end the loop's block charges, the split's gap cycle
// included. The ADD in the branch's delay slot then looks a cycle older there: the ADD.x
// reading its VF3 stalls a cycle on the interpreter and not on superVU, so it and the SUB
// after it giving -1 issue a cycle early, until the ADD reading the ABS's VF8 waits that
// cycle back. FSAND of the sign bit three pairs after the SUB reads 0 on the interpreter and
// the SUB's sign on superVU. A loop back to the program's first pair splits nothing: both
// read 0. The variant takes the read out.
TEST_F(SvuDiff, ReadsAfterAStallOnALoopsDelaySlotKeepEachSidesRule)
{
    for (const size_t head : { size_t(0), size_t(1) })
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << "loop from pair " << head << " VU" << vu);
            std::vector<VuPair> pairs(head + 14, kIdle);
            auto at = [&pairs, head](size_t k) -> VuPair& { return pairs[head + k]; };
            at(0) = { kNopUpper, isubiu(vudiff::kLoop, vudiff::kLoop, 1) };
            at(2) = { kNopUpper, lo(0x29, 0, 0, vudiff::kLoop, 0x7ff & uint32_t(-3)) }; // IBNE back to pair 0
            at(3) = { up(0x28, 0x8, 2, 1, 3), kNopLower }; // ADD.x VF3 = VF1 + VF2
            at(5) = { upx(1, 0x07, 0x8, 8, 9), kNopLower }; // ABS.x VF8 = |VF9|
            at(6) = { up(0x28, 0x8, 1, 3, 4), kNopLower }; // ADD.x VF4 = VF3 + VF1
            at(7) = { up(0x2c, 0x8, 1, 0, 5), kNopLower }; // SUB.x VF5 = VF0 - VF1
            at(8) = { up(0x28, 0x8, 8, 8, 6), kNopLower }; // ADD.x VF6 = VF8 + VF8
            at(10) = { kNopUpper, lo(0x16, 0, 5, 0, 0x2) }; // FSAND VI5, sign
            at(11) = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vi[vudiff::kLoop] = 2;
            prog.vf[1].f[0] = prog.vf[2].f[0] = prog.vf[9].f[0] = 1.0f;
            prog.vi[5] = 7;
            EXPECT_EQ(vudiff::runProgram(prog, vudiff::kInterpBackend).vi[5], 0x0u);
            EXPECT_EQ(vudiff::runProgram(prog, kSvuBackend).vi[5], head == 0 ? 0x0u : 0x2u);
            const VuDiffProgram out = vudiff::withoutReadsAfterStallsOnLoopExits(prog);
            EXPECT_EQ(out.pairs[head + 10].lower, kNopLower);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// Running off the end of micro memory without an E bit: superVU's scan takes the end of
// memory as the end of the program and the unit stops; VU1's interpreter wraps to 0 and goes
// on (here to the E bit at 0), VU0's stops as superVU does.
TEST_F(SvuDiff, TheEndOfMicroMemoryStopsSuperVuWhereVu1sInterpreterWraps)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        const uint32_t size = svuMicroSize[vu];
        std::vector<VuPair> pairs(size / 8, kIdle);
        pairs[0] = { kNopUpper | kE, iaddiu(3, 0, 9) };
        pairs[size / 8 - 2] = { kNopUpper, iaddiu(1, 1, 1) };
        pairs[size / 8 - 1] = { kNopUpper, iaddiu(1, 1, 1) };
        VuDiffProgram prog = handProgram(vu, pairs);
        const VuDiffBackend* backends[] = { &vudiff::kInterpBackend, &kSvuBackend };
        VuDiffResult res[2];
        for (int b = 0; b < 2; ++b) {
            VuDiffBackend from = *backends[b];
            from.run = b == 0 ? [](int u, uint32_t) { vudiff::interpRun(u, svuMicroSize[u] - 16); }
                              : [](int u, uint32_t) { vudiff::svuRun(u, svuMicroSize[u] - 16); };
            res[b] = vudiff::runProgram(prog, from);
            EXPECT_FALSE(res[b].running) << from.name;
            EXPECT_EQ(res[b].vi[1], 2u) << from.name;
        }
        EXPECT_EQ(res[1].vi[3], 0u);
        EXPECT_EQ(res[1].vi[kVuRegTpc], size);
        if (vu == 0) {
            EXPECT_EQ(res[0].vi[3], 0u);
            EXPECT_EQ(res[0].vi[kVuRegTpc], size);
        } else {
            EXPECT_EQ(res[0].vi[3], 9u);
            EXPECT_EQ(res[0].vi[kVuRegTpc], 0x10u);
        }
    }
}

// Two passes of a loop from the program's second pair. The first pass's MUL.zw stalls a cycle
// for the ADDi's VF17 on both sides, and its FMOR reads the MUL's MAC (sign w). In the second,
// the LQI in the branch's delay slot loads VF12, which the MR32 beside the MUL reads three
// pairs on: the interpreter stalls that pair a cycle; superVU's block, cut at the loop's head,
// counts the gap across the cut, the load is done there and the pair issues a cycle earlier.
// The CLIP's stall for the MINI's VF21.w takes that cycle back, so the FMOR issues at the same
// cycle on both: the interpreter's reads the MUL's MAC again, superVU's that of the ADD after
// it (sign y and z). Without the load (a NOP in the delay slot) the second pass's CLIP stalls
// on both and both read the ADD's. The variant takes the FMOR out where the load is.
TEST_F(SvuDiff, AStallAcrossASplitLoopKeepsEachSidesRule)
{
    for (const uint32_t slot : { 0x81ec137cu, kNopLower }) // LQI.xyzw VF12, (VI2++)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << (slot == kNopLower ? "no load" : "LQI") << " VU" << vu);
            std::vector<VuPair> pairs(14, kIdle);
            pairs[0] = { 0x0140a462u, kNopLower }; // ADDi.xz VF17, VF20, I
            pairs[2] = { 0x0164ad57u, kNopLower }; // MINIw.xzw VF21, VF21, VF4w
            pairs[3] = { 0x00608d9eu, 0x81cb633du }; // MULi.zw VF22, VF17, I; MR32.xyz VF11, VF12
            pairs[4] = { 0x00d04341u, kNopLower }; // ADDy.yz VF13, VF8, VF16y
            pairs[5] = { 0x01d549ffu, kNopLower }; // CLIP.xyz VF9, VF21w
            pairs[7] = { kNopUpper, 0x36093800u }; // FMOR VI9, VI7
            pairs[8] = { kNopUpper, isubiu(vudiff::kLoop, vudiff::kLoop, 1) };
            pairs[10] = { kNopUpper, 0x520077f6u }; // IBNE VI14, VI0 back to pair 1
            pairs[11] = { kNopUpper, slot };
            pairs[12] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vi[vudiff::kLoop] = 2;
            prog.i = vudiff::floatBits(1.0f);
            for (int l = 0; l < 4; ++l) {
                prog.vf[17].f[l] = l == 3 ? -1.0f : 1.0f;
                prog.vf[8].f[l] = -1.0f;
                prog.vf[16].f[l] = -1.0f;
            }
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vi[9], slot == kNopLower ? 0x60u : 0x10u);
            EXPECT_EQ(rs.vi[9], 0x60u);
            const VuDiffProgram out = vudiff::withoutReadsAfterStallsAcrossLoopPasses(prog);
            EXPECT_EQ(out.pairs[7].lower, slot == kNopLower ? pairs[7].lower : kNopLower);
            if (slot != kNopLower) {
                EXPECT_EQ(vudiff::withoutReadsAfterStalls(prog).pairs[7].lower, pairs[7].lower);
            }
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// One pass of a loop with a DIV (3 / 2, Q at cycle 6 after it) in the branch's delay slot,
// the branch not taken, and an ADDq six pairs after the DIV: the interpreter's ADDq adds the
// Q from before (3); where the loop starts a pair into the program, superVU's block is split
// there, the gap cycle makes the run a cycle longer and the ADDq adds the DIV's 1.5. A loop
// back to the program's first pair splits nothing: both add 3. The same where the DIV comes
// just before the loop and is in flight across its pass. The variant takes the ADDq out.
TEST_F(SvuDiff, QReadsAfterASplitLoopKeepEachSidesRule)
{
    struct Case {
        size_t head; // the loop's first pair
        bool divideBefore; // the DIV in the pair before the loop, not in the delay slot
        float svu;
    };
    const Case cases[] = { { 0, false, 4.0f }, { 1, false, 2.5f }, { 1, true, 2.5f } };
    for (const Case& c : cases)
        for (int vu = 0; vu < 2; ++vu) {
            SCOPED_TRACE(testing::Message() << "loop from pair " << c.head << (c.divideBefore ? ", DIV before it" : "")
                                            << " VU" << vu);
            const size_t head = c.head, div = c.divideBefore ? head - 1 : head + 3;
            std::vector<VuPair> pairs(head + 12, kIdle);
            pairs[head] = { kNopUpper, isubiu(vudiff::kLoop, vudiff::kLoop, 1) };
            pairs[head + 2] = { kNopUpper, lo(0x29, 0, 0, vudiff::kLoop, 0x7ff & uint32_t(-3)) }; // IBNE back to head
            pairs[div] = { kNopUpper, lox(0, 0x0e, comps(0, 0), 3, 1) }; // DIV Q = VF1.x / VF3.x
            pairs[div + 6] = { up(0x20, 0xf, 0, 5, 4), kNopLower }; // ADDq VF4 = VF5 + Q
            pairs[head + 10] = { kNopUpper | kE, kNopLower };
            VuDiffProgram prog = handProgram(vu, pairs);
            prog.vi[vudiff::kLoop] = 1;
            prog.vf[1].f[0] = 3.0f;
            prog.vf[3].f[0] = 2.0f;
            prog.vf[5].f[0] = 1.0f;
            prog.q = 0x40400000; // 3.0
            const VuDiffResult ri = vudiff::runProgram(prog, vudiff::kInterpBackend);
            const VuDiffResult rs = vudiff::runProgram(prog, kSvuBackend);
            EXPECT_EQ(ri.vf[4].f[0], 4.0f);
            EXPECT_EQ(rs.vf[4].f[0], c.svu);
            EXPECT_EQ(ri.vi[kVuRegQ], rs.vi[kVuRegQ]);
            const VuDiffProgram out = vudiff::withoutQReadsAcrossLoopPasses(prog);
            EXPECT_EQ(out.pairs[div + 6].upper, kNopUpper);
            EXPECT_EQ(withoutReadsAfterDividerWaits(prog).pairs[div + 6].upper, pairs[div + 6].upper);
            const std::vector<std::string> d
                = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
            EXPECT_TRUE(d.empty()) << joined(d);
        }
}

// A CMSAR1 start is a byte address: one inside a pair runs from that pair, through the
// provider as a VIF or COP2 start would.
TEST_F(SvuDiff, AnUnalignedCmsar1StartRunsFromItsPair)
{
    program(*vu1State, { kIdle, kIdle, { kNopUpper, iaddiu(1, 0, 7) }, { kNopUpper | kE, iaddiu(2, 1, 1) }, kIdle });
    emuSettings.Options |= optVu1Rec;
    vuSelectMicroProviders();
    ASSERT_EQ(vu1ActiveProvider.runSlice, vu1RecProvider.runSlice);
    for (const uint32_t start : { 0x13u, 0x17u, 0x11u, 0x3ffdu }) {
        SCOPED_TRACE(start);
        vu1State->vi[1].u = vu1State->vi[2].u = 0;
        SuperVUClearAll(1);
        vu1ExecMicro(start);
        for (int n = 0; n < 100 && (vpuStat & 0x100) != 0; ++n)
            vu1ActiveProvider.runSlice();
        EXPECT_EQ(vpuStat & 0x100, 0u);
        if (start < 0x18) {
            EXPECT_EQ(vu1State->vi[1].u & 0xffff, 7u);
            EXPECT_EQ(vu1State->vi[2].u & 0xffff, 8u);
        }
    }
}

// Seed 78 multiplies a lane that comes out +0 by its VF18.w, -0.53: the -0 products' sign
// flags are the difference. With the scale positive the products are +0.
VuDiffProgram withPositiveVf18w(VuDiffProgram p)
{
    p.vf[18].f[3] = std::fabs(p.vf[18].f[3]);
    return p;
}

// Seed 63 also reads the invalid bit two pairs after an RSQRT of a negative root: superVU sets
// it at issue, the interpreter with the Q result.
VuDiffProgram withoutEarlyClipAndDivideStatusReads(VuDiffProgram p)
{
    return vudiff::withoutStatusReadsInDivides(vudiff::withoutEarlyClipReads(std::move(p)));
}

// Flag readers after an FMAC stall, after a wait for the divider and after superVU's wait for
// an integer load, in one program.
VuDiffProgram withoutReadsAfterStallsAndWaits(VuDiffProgram p)
{
    return withoutReadsAfterIaluStalls(vudiff::withoutReadsAfterDividerWaits(withoutReadsAfterStalls(std::move(p))));
}

// A variant after the one that takes out the clip readers within three pairs of a CLIP.
template <VuDiffProgram (*Variant)(VuDiffProgram)> VuDiffProgram withoutEarlyClipReadsAnd(VuDiffProgram p)
{
    return Variant(vudiff::withoutEarlyClipReads(std::move(p)));
}

// Seeds whose programs differ by the two sides' rules (pinned above): each matches once the
// difference is taken out of its program, and the rest of it is compared that way.
struct ListedSeed {
    int vu;
    uint32_t seed;
    VuDiffProgram (*variant)(VuDiffProgram);
};
const ListedSeed kListedSeeds[] = {
    // OPMULA's w MAC flags
    { 0, 23, vudiff::opmulaAsMula }, { 0, 35, vudiff::opmulaAsMula }, { 0, 96, vudiff::opmulaAsMula },
    { 0, 108, vudiff::opmulaAsMula }, { 0, 190, vudiff::opmulaAsMula }, { 0, 209, vudiff::opmulaAsMula },
    { 0, 210, vudiff::opmulaAsMula }, { 0, 214, vudiff::opmulaAsMula }, { 1, 58, vudiff::opmulaAsMula },
    { 1, 74, vudiff::opmulaAsMula }, { 1, 108, vudiff::opmulaAsMula }, { 1, 129, vudiff::opmulaAsMula },
    { 1, 131, vudiff::opmulaAsMula }, { 1, 153, vudiff::opmulaAsMula }, { 1, 181, vudiff::opmulaAsMula },
    { 1, 235, vudiff::opmulaAsMula }, { 1, 242, vudiff::opmulaAsMula }, { 1, 257, vudiff::opmulaAsMula },
    { 1, 288, vudiff::opmulaAsMula }, { 1, 294, vudiff::opmulaAsMula },
    // a clip reader within three pairs of a CLIP
    { 0, 7, vudiff::withoutEarlyClipReads }, { 0, 63, withoutEarlyClipAndDivideStatusReads },
    { 0, 121, vudiff::withoutEarlyClipReads }, { 0, 131, vudiff::withoutEarlyClipReads },
    { 0, 132, vudiff::withoutEarlyClipReads }, { 0, 138, vudiff::withoutEarlyClipReads },
    { 0, 148, vudiff::withoutEarlyClipReads }, { 0, 180, vudiff::withoutEarlyClipReads },
    { 0, 199, vudiff::withoutEarlyClipReads }, { 0, 295, vudiff::withoutEarlyClipReads },
    { 1, 1, vudiff::withoutEarlyClipReads }, { 1, 17, vudiff::withoutEarlyClipReads },
    { 1, 21, vudiff::withoutEarlyClipReads }, { 1, 25, vudiff::withoutEarlyClipReads },
    { 1, 39, vudiff::withoutEarlyClipReads }, { 1, 66, vudiff::withoutEarlyClipReads },
    { 1, 73, vudiff::withoutEarlyClipReads }, { 1, 75, vudiff::withoutEarlyClipReads },
    { 1, 130, vudiff::withoutEarlyClipReads }, { 1, 165, vudiff::withoutEarlyClipReads },
    { 1, 170, vudiff::withoutEarlyClipReads }, { 1, 182, vudiff::withoutEarlyClipReads },
    { 1, 200, vudiff::withoutEarlyClipReads }, { 1, 225, vudiff::withoutEarlyClipReads },
    { 1, 230, vudiff::withoutEarlyClipReads }, { 1, 232, vudiff::withoutEarlyClipReads },
    { 1, 247, vudiff::withoutEarlyClipReads }, { 1, 287, vudiff::withoutEarlyClipReads },
    { 1, 85, vudiff::withoutEarlyClipReads },
    // flag readers at and just after an FMAC stall
    { 0, 18, withoutReadsAfterStalls }, { 0, 116, withoutReadsAfterStalls }, { 0, 156, withoutReadsAfterStalls },
    { 0, 178, withoutReadsAfterStalls }, { 0, 181, withoutReadsAfterStalls }, { 0, 270, withoutReadsAfterStalls },
    { 1, 67, withoutReadsAfterStalls }, { 1, 186, withoutReadsAfterStalls }, { 1, 212, withoutReadsAfterStalls },
    // the same with the branch in the stalled pair taken: the reader is the third pair run after
    { 0, 1523, withoutReadsAfterStalls },
    // flag readers just after a wait for the divider
    { 0, 229, withoutReadsAfterDividerWaits }, { 1, 208, withoutReadsAfterDividerWaits },
    // sign flags of a -0 result
    { 1, 78, withPositiveVf18w },
    // flag readers just after superVU's wait for an integer load
    { 1, 273, withoutReadsAfterIaluStalls },
    // ABS of a denormal, and readers after stalls and waits together, from the later seeds
    { 0, 3151, vudiff::withoutAbsOfDenormals }, { 0, 5227, vudiff::withoutAbsOfDenormals },
    { 0, 5960, withoutReadsAfterStallsAndWaits },
    // a clip reader run just after a CLIP in a branch's delay slot, four pairs on in the program
    { 1, 2030, vudiff::withoutEarlyClipReadsAsRun },
    // a Q reader after VU1's XGKICK with a divide in flight
    { 1, 7526, vudiff::withoutQReadsAfterKickFlushes },
    // flag readers after a stall on a result in flight at a loop's exit, the loop splitting
    // superVU's block
    { 1, 450, vudiff::withoutReadsAfterStallsOnLoopExits },
    // a flag reader after a stall for a result in flight across a split loop's branch back
    { 1, 10572, vudiff::withoutReadsAfterStallsAcrossLoopPasses },
    // a clip reader just after a CLIP, where an FMOR before a join's own MAC write, on the way
    // in that stalls less than compiled, reads the flags of the block before
    { 0, 20697, vudiff::withoutEarlyClipReads },
    // flag readers after a stall on a result in flight at a loop's exit, where the reader comes
    // before the block's own status write on superVU
    { 0, 18931, vudiff::withoutReadsAfterStallsOnLoopExits },
    // a Q reader after a split loop's exit with a divide in flight at the branch back
    { 1, 26176, vudiff::withoutQReadsAcrossLoopPasses },
    // flag readers after superVU's stall on a result VU1's XGKICK landed on the interpreter
    { 1, 32243, vudiff::withoutReadsAfterStallsOnKickFlushedResults },
    { 1, 49076, vudiff::withoutReadsAfterStallsOnKickFlushedResults },
    // a Q reader after a split loop's exit with an RSQRT in flight at the branch back
    { 1, 82038, vudiff::withoutQReadsAcrossLoopPasses },
    // a Q reader after superVU's wait for an integer load with an RSQRT in flight across it
    { 1, 88398, vudiff::withoutQReadsAcrossWaits },
    // the same, VU0's and VU1's, the load read three pairs on or in a B's delay slot
    { 0, 111969, vudiff::withoutQReadsAcrossWaits }, { 0, 145195, vudiff::withoutQReadsAcrossWaits },
    { 1, 126418, vudiff::withoutQReadsAcrossWaits },
    // a Q reader after a split loop's exit with an RSQRT in flight at the branch back
    { 1, 124824, vudiff::withoutQReadsAcrossLoopPasses },
    // a Q reader after superVU's wait for an integer load at an IBNE on the loaded register,
    // an RSQRT in flight across it, the reader in a JR's delay slot after a BAL
    { 0, 181343, vudiff::withoutQReadsAcrossWaits },
    // a run whose last divider wait has no FMAC entry after it ends with the flags that wait
    // retired in slot order on the interpreter, with the last write in issue order on superVU
    { 0, 192152, vudiff::withoutDividerWaitsAtTheEnd }, { 0, 195824, vudiff::withoutDividerWaitsAtTheEnd },
    { 0, 198066, vudiff::withoutDividerWaitsAtTheEnd },
    // a run that ends after a WAITQ with no FMAC entry added after it
    { 1, 116956, vudiff::withoutDividerWaitsAtTheEnd },
    // flag readers after superVU's stall on a result VU1's XGKICK landed on the interpreter
    { 1, 152262, vudiff::withoutReadsAfterStallsOnKickFlushedResults },
    { 1, 161755, vudiff::withoutReadsAfterStallsOnKickFlushedResults },
    // a Q reader after a split loop's exit with an RSQRT in flight at its branch, and a clip
    // reader just after a CLIP as run
    { 1, 196520,
        [](VuDiffProgram p) { return vudiff::withoutQReadsAcrossLoopPasses(vudiff::withoutEarlyClipReadsAsRun(std::move(p))); } },
    // sign flags of a -0 result: +0, or a denormal loaded from a word that ISW wrote, times a
    // negative
    { 0, 103486, vudiff::withoutNegativeZeroResults }, { 0, 207146, vudiff::withoutNegativeZeroResults },
    { 0, 223164, vudiff::withoutNegativeZeroResults }, { 0, 231104, vudiff::withoutNegativeZeroResults },
    { 0, 233108, vudiff::withoutNegativeZeroResults }, { 0, 284401, vudiff::withoutNegativeZeroResults },
    { 1, 210283, vudiff::withoutNegativeZeroResults }, { 1, 211393, vudiff::withoutNegativeZeroResults },
    { 1, 218041, vudiff::withoutNegativeZeroResults }, { 1, 250275, vudiff::withoutNegativeZeroResults },
    { 1, 254555, vudiff::withoutNegativeZeroResults }, { 1, 259984, vudiff::withoutNegativeZeroResults },
    { 1, 260207, vudiff::withoutNegativeZeroResults }, { 1, 260916, vudiff::withoutNegativeZeroResults },
    { 1, 273768, vudiff::withoutNegativeZeroResults },
    // the same with a flag reader just after superVU's wait for an integer load, with OPMULA's
    // w MAC flags, and with a clip reader within three pairs of a CLIP
    { 1, 212680,
        [](VuDiffProgram p) { return vudiff::withoutNegativeZeroResults(withoutReadsAfterIaluStalls(std::move(p))); } },
    { 0, 255688,
        [](VuDiffProgram p) { return vudiff::withoutNegativeZeroResults(vudiff::opmulaAsMula(std::move(p))); } },
    { 0, 257706, withoutEarlyClipReadsAnd<vudiff::withoutNegativeZeroResults> },
    // a broadcast product whose fs holds a loaded denormal in a dest lane: superVU's clamp of
    // fs leaves a zero in the register. Taking the product out takes the rest of the second's
    // and third's difference too (the -0 it gives, a flag reader after a stall); the first two
    // also read the clip flags just after a CLIP
    { 0, 100319, withoutEarlyClipReadsAnd<vudiff::withoutBroadcastProductsOfDenormals> },
    { 0, 105696, withoutEarlyClipReadsAnd<vudiff::withoutBroadcastProductsOfDenormals> },
    { 0, 229716, vudiff::withoutBroadcastProductsOfDenormals },
    // flag readers across the passes of a loop that splits superVU's block, and after its exit
    { 0, 208895, vudiff::withoutReadsAcrossLoopPasses }, { 0, 290812, vudiff::withoutReadsAcrossLoopPasses },
    { 1, 104825, vudiff::withoutReadsAcrossLoopPasses }, { 0, 214410, vudiff::withoutReadsAcrossLoopPassesAndExits },
    { 1, 221582, vudiff::withoutReadsAcrossLoopPassesAndExits },
    { 1, 259702, vudiff::withoutReadsAcrossLoopPassesAndExits },
    { 1, 268381, vudiff::withoutReadsAcrossLoopPassesAndExits },
    // the first of those with a clip reader within three pairs of a CLIP
    { 0, 251818, withoutEarlyClipReadsAnd<vudiff::withoutReadsAcrossLoopPasses> },
    // a Q reader in a pair whose FMAC stall ends as the divide's result lands, the first with
    // a clip reader within three pairs of a CLIP
    { 0, 287735, withoutEarlyClipReadsAnd<vudiff::withoutQReadsInStalls> },
    { 1, 236966, vudiff::withoutQReadsInStalls },
    // a divide whose Q result is the run's last status write
    { 0, 282445, vudiff::withoutDividesLandingLast },
};
bool isListed(int vu, uint32_t seed)
{
    for (const ListedSeed& l : kListedSeeds)
        if (l.vu == vu && l.seed == seed)
            return true;
    return false;
}

// Seeds whose programs still differ. They are open superVU faults; each seed that comes
// right must leave this table.
struct OpenSeeds {
    std::vector<uint32_t> seeds[2];
    bool has(int vu, uint32_t seed) const
    {
        return std::find(seeds[vu].begin(), seeds[vu].end(), seed) != seeds[vu].end();
    }
};
const OpenSeeds kOpenSeeds { { {}, {} } };

TEST_F(SvuDiff, OpenSeedsStillDiffer)
{
    for (int vu = 0; vu < 2; ++vu)
        for (const uint32_t seed : kOpenSeeds.seeds[vu]) {
            bool skipped = false;
            const std::vector<std::string> d = diffSeed(vu, seed, &skipped);
            EXPECT_FALSE(skipped) << "VU" << vu << " seed " << seed;
            EXPECT_FALSE(d.empty()) << "VU" << vu << " seed " << seed << " matches now: move it to the kept seeds";
        }
}

// VU0 seed 202130 loads VF27.w with LQI from a word that an ISW wrote, a denormal, then
// multiplies VF27.yw by VF13.z: the two-lane clamp of fs is MINSS without SSE4.1, which leaves
// a zero in VF27.w, and integer minima with it, which keep the denormal. The seed differs on
// the first form only, and matches once the variant takes the product out.
TEST_F(SvuDiff, ABroadcastProductOfALoadedDenormalSeedDiffersWithoutSse41)
{
    const HostCpuInfo saved = hostCpu;
    x86DetectCpu();
    const bool hostSse41 = hostCpu.hasSse41 != 0;
    const VuDiffProgram out = vudiff::withoutBroadcastProductsOfDenormals(vudiff::generate(0, 202130));
    for (const bool sse41 : { false, true }) {
        if (sse41 && !hostSse41)
            continue;
        SCOPED_TRACE(sse41 ? "SSE4.1" : "no SSE4.1");
        hostCpu.hasSse41 = sse41 ? 1 : 0;
        const std::vector<std::string> seed = diffSeed(0, 202130);
        EXPECT_EQ(seed.empty(), sse41) << joined(seed);
        if (!sse41) {
            EXPECT_NE(std::find_if(seed.begin(), seed.end(), [](const std::string& l) { return l.find("VF27w") == 0; }),
                seed.end());
        }
        const std::vector<std::string> d
            = vudiff::compare(vudiff::runProgram(out, vudiff::kInterpBackend), vudiff::runProgram(out, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
    hostCpu = saved;
}

TEST_F(SvuDiff, ListedSeedsDifferOnlyByTheirListedRule)
{
    for (const ListedSeed& l : kListedSeeds) {
        EXPECT_FALSE(diffSeed(l.vu, l.seed).empty())
            << "VU" << l.vu << " seed " << l.seed << " matches now: take it off the listed table";
        const std::vector<std::string> d = diffSeed(l.vu, l.seed, nullptr, nullptr, l.variant);
        EXPECT_TRUE(d.empty()) << "VU" << l.vu << " seed " << l.seed << joined(d);
    }
}

TEST_F(SvuDiff, RandomProgramsMatchTheInterpreter)
{
    constexpr uint32_t kSeeds = 300;
    for (int vu = 0; vu < 2; ++vu) {
        int compared = 0, skipped = 0, cycleRuns = 0, open = 0, listed = 0;
        int32_t worst = 0;
        for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
            bool skip = false;
            int32_t cd = 0;
            const std::vector<std::string> d = diffSeed(vu, seed, &skip, &cd);
            if (skip) {
                ++skipped;
                continue;
            }
            ++compared;
            if (cd != 0) {
                ++cycleRuns;
                if (std::abs(cd) > std::abs(worst))
                    worst = cd;
            }
            if (isListed(vu, seed)) {
                ++listed;
                continue;
            }
            if (kOpenSeeds.has(vu, seed)) {
                ++open;
                EXPECT_FALSE(d.empty()) << "VU" << vu << " seed " << seed << " matches now: take it off the open list";
                continue;
            }
            EXPECT_TRUE(d.empty()) << "VU" << vu << " seed " << seed << joined(d);
        }
        EXPECT_GE(compared, int(kSeeds * 9 / 10)) << "VU" << vu;
        // Cycle counts follow each side's own timing rules (superVU's IALU stalls, the
        // divider wait's extra cycle): reported, not compared.
        std::printf("VU%d: %d programs compared (%d still open, %d listed), %d out of range; cycles differ in %d "
                    "(largest %+d)\n",
            vu, compared, open, listed, skipped, cycleRuns, worst);
    }
}

// MUL.y VF1 in the upper half and RSQRT of VF1.z in the lower half: the divider reads VF1
// from before the pair, through a copy that the divide's own scratch register must leave
// alone.
TEST_F(SvuDiff, ADivideReadsItsOperandFromBeforeTheUpperWrite)
{
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        std::vector<VuPair> pairs(16, kIdle);
        pairs[1] = { up(0x2a, 0x4, 1, 9, 1), lox(2, 0x0e, comps(2, 1), 18, 1) };
        pairs[14] = { kNopUpper | kE, kNopLower };
        VuDiffProgram p = handProgram(vu, pairs);
        for (int k = 1; k < 28; ++k)
            for (int l = 0; l < 4; ++l)
                p.vf[k].f[l] = 1.0f + float(k) + 0.25f * float(l);
        const VuDiffResult ref = vudiff::runProgram(p, vudiff::kInterpBackend);
        EXPECT_NE(ref.vi[kVuRegQ], 0u);
        const std::vector<std::string> d = vudiff::compare(ref, vudiff::runProgram(p, kSvuBackend));
        EXPECT_TRUE(d.empty()) << joined(d);
    }
}

// Not a check: shrinks one seed's program to the pairs its difference needs and prints them.
// SVU_REDUCE=vu,seed picks the seed (vu,seed,1 or vu,seed,2 one of the wide mixes, EFU ops
// exact or all); a pair's upper or lower word becomes a NOP while the difference stays and
// is none of the listed ones.
TEST_F(SvuDiff, DISABLED_ReduceSeed)
{
    const char* arg = std::getenv("SVU_REDUCE");
    int vu = 0;
    unsigned seed = 0;
    int efu = 0;
    if (arg == nullptr || std::sscanf(arg, "%d,%u,%d", &vu, &seed, &efu) < 2)
        GTEST_SKIP() << "SVU_REDUCE=vu,seed[,efu]";
    const vudiff::GenOptions wide { efu, true, true, true, true };
    const uint32_t pUlps = efu == 2 ? 4 : 0;
    // Short runs: a variant that loops for long is not kept.
    static constexpr VuDiffBackend interpShort { "interpreter", vudiff::interpPrepare, [](int u, uint32_t start) {
        if (u == 0)
            vu0ExecMicro(start);
        else
            vu1ExecMicro(start);
        for (int n = 0; n < 64 && (vpuStat & vudiff::runBit(u)) != 0; ++n)
            (u == 0 ? vu0InterpProvider : vu1InterpProvider).runSlice();
    } };
    static constexpr VuDiffBackend svuShort { "superVU", vudiff::svuPrepare, [](int u, uint32_t start) {
        unit(u).vi[kVuRegTpc].u = start;
        vpuStat |= vudiff::runBit(u);
        for (int n = 0; n < 64 && (vpuStat & vudiff::runBit(u)) != 0; ++n)
            SuperVUExecuteProgram(unit(u).vi[kVuRegTpc].u & (svuMicroSize[u] - 1), u);
    } };
    auto differs = [&](const VuDiffProgram& p) {
        VuDiffProgram q = vudiff::withoutEarlyClipReads(vudiff::opmulaAsMula(p));
        const VuDiffResult ref0 = vudiff::runProgram(q, interpShort);
        if (vudiff::outOfRange(ref0) || ref0.running)
            return std::vector<std::string> {};
        q = withoutReadsAfterIaluStalls(withoutReadsAfterDividerWaits(withoutReadsAfterStalls(std::move(q))));
        q = vudiff::withoutReadsAfterEfuWaits(std::move(q));
        q = vudiff::withoutEfuWaitsAtTheEnd(vudiff::withoutReadsAfterOperandWaits(std::move(q)));
        q = vudiff::withoutPReadsAcrossWaits(std::move(q));
        const VuDiffResult ref = vudiff::runProgram(q, interpShort);
        if (vudiff::outOfRange(ref) || ref.running)
            return std::vector<std::string> {};
        // A jump whose target the shrinking took out can run off the end of micro memory,
        // where superVU stops and VU1's interpreter wraps: not the difference looked for.
        const VuDiffResult got = vudiff::runProgram(q, svuShort);
        if (got.vi[kVuRegTpc] >= svuMicroSize[q.vu])
            return std::vector<std::string> {};
        return vudiff::compareNear(ref, got, pUlps);
    };
    VuDiffProgram prog = efu != 0 ? vudiff::generate(vu, seed, wide) : vudiff::generate(vu, seed);
    ASSERT_FALSE(differs(prog).empty());
    auto keeps = [](uint32_t lower) {
        const uint32_t op = lower >> 25;
        const uint32_t it = (lower >> 16) & 31;
        return (op >= 0x20 && op <= 0x2f) || ((op == 0x08 || op == 0x09) && it == vudiff::kLoop);
    };
    // The ABS that leaves the EFU operand's absolute values: without it a negative root
    // operand gives the listed edge instead of the difference looked for.
    auto keepsUpper = [efu](uint32_t upper) {
        return efu != 0 && (upper & 0x7ffu) == 0x1fdu && ((upper >> 16) & 31) == vudiff::kEfuOperand;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = prog.pairs.size(); k-- > 0;) {
            for (int half = 0; half < 2; ++half) {
                const VuPair was = prog.pairs[k];
                VuPair t = was;
                if ((was.upper & kI) != 0)
                    t = { kNopUpper | (was.upper & kE), kNopLower };
                else if (half == 0 && !keepsUpper(was.upper))
                    t.upper = kNopUpper | (was.upper & kE);
                else if (!keeps(was.lower))
                    t.lower = kNopLower;
                if (t.upper == was.upper && t.lower == was.lower)
                    continue;
                prog.pairs[k] = t;
                if (differs(prog).empty())
                    prog.pairs[k] = was;
                else
                    changed = true;
            }
        }
    }
    std::printf("VU%d seed %u:\n", vu, seed);
    for (size_t k = 0; k < prog.pairs.size(); ++k) {
        const VuPair& q = prog.pairs[k];
        if (q.upper == kNopUpper && q.lower == kNopLower)
            continue;
        std::printf("  %04zx: %08x %08x  %s", 8 * k, q.upper, q.lower, vu1DisasmUpper(q.upper, uint32_t(8 * k)));
        if ((q.upper & kI) == 0)
            std::printf(" | %s", vu1DisasmLower(q.lower, uint32_t(8 * k)));
        std::printf("\n");
    }
    std::printf("%s\n", joined(differs(prog)).c_str());
}

// Seeds that once differ, kept: each found a superVU fault that is mended.
TEST_F(SvuDiff, KeptSeedsMatchTheInterpreter)
{
    struct Kept {
        int vu;
        uint32_t seed;
        const char* fault;
    };
    const Kept kept[] = {
        { 0, 9, "a Q result stamped at run time took a scratch register with a load from no home" },
        { 0, 3, "IBEQ/IBNE with neither operand cached took a scratch register the same way" },
        { 1, 92, "a pending XGKICK's address register was spilled by the next pair's lower half" },
        { 0, 8, "a flag write in a block without flag cells cleared the unit's own MAC and status" },
        // Flags still in flight at a block edge:
        { 0, 115, "an FMAC op's MAC flag in a B's delay slot was visible at once in the target" },
        { 1, 14, "a CLIP's flag left at a block end reached the next block's reader early" },
        { 0, 204, "a flag write carried into a block from one parent overwrote the flags on the other ways in" },
        { 0, 78, "a flag write carried into the program's last block landed after its end" },
        { 0, 139, "a flag write carried into a block landed after that block's own later writes" },
        { 0, 110, "a CLIP in flight at a block end lost its bits to the next block's CLIP shift" },
        { 0, 129, "a clip write that a split block carried on was lost" },
        { 0, 169, "a flag write passed through a subroutine call landed too early" },
        { 0, 281, "RSQRT's scratch register was the copy of its operand from before the upper write" },
        { 0, 52, "a flag write in flight past a block shorter than its latency landed at that block's end" },
        { 1, 20, "the same on VU1: the write landed a cycle early in the block the short one fell into" },
        { 1, 270, "CLIPs in flight past a loop were lost in the second half of a block split later" },
        { 0, 4859, "a flag write falling into a block built before, shorter than its latency, landed at its end" },
        { 1, 4216, "a flag write relayed into a join landed by the cycles of the other way in" },
        { 1, 4435, "the same" },
        { 1, 4527, "a flag write carried through a block built before landed after the later one of that block's delay slot" },
        { 1, 3874, "a write relayed into a block on two ways landed on both, the later one of the other way after its own" },
        { 0, 8980, "a clip write carried into a split block's first half was measured without the wait before the second" },
        { 1, 4797, "a clip write placed by its way in, after a WAITQ timed at run time, landed after the next reader" },
        { 0, 6652, "the same" },
        { 0, 17255, "flags from before a join were dropped as dead where a way in that moves its pairs lands the "
                    "join's own write after the reader" },
        { 0, 38541, "the same" },
        { 0, 38863, "the same" },
        { 1, 34153, "the same" },
        { 1, 262386, "a write moved by its way in went after a short parent's own write placed as compiled, "
                     "which lands later" },
        { 0, 108302, "a join's own flag write landing just as the first half of its cut block ends on the way in "
                     "that does not stall kept its compiled place before a reader" },
        { 1, 149892, "a write relayed through a split block's first half, which its way in ends sooner than "
                     "compiled, was lost in the second half" },
        { 1, 194906, "a join's own MAC write landing past its end later on the way in that ends sooner than "
                     "compiled kept its compiled place in the next block before the FMOR" },
    };
    for (const Kept& k : kept) {
        const std::vector<std::string> d = diffSeed(k.vu, k.seed);
        EXPECT_TRUE(d.empty()) << k.fault << ": VU" << k.vu << " seed " << k.seed << joined(d);
    }
}

} // namespace
