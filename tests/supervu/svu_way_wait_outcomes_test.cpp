// A block whose way in moves its pairs and that waits for the EFU or the divider timed at run
// time: the wait's outcome picks the cycles of the pairs after it, and those differ by the way
// in, whose pipelines hold other results in flight. Each way in gets its own copies of the
// stretch after the wait, replayed from that way's pipelines, against the micro interpreter.
#include "vu_diff.h"
#include "svu_diff_backend.h"
#include "svu_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vuenc;

class SvuWayWaitOutcomes : public SvuQuietMachine {};

constexpr VuPair kIdle { kNopUpper, kNopLower };
constexpr VuPair kEnd { kNopUpper | kE, kNopLower };

constexpr uint32_t mfpX(uint32_t ft) { return lox(0, 0x19, 0x8, ft, 0); }         // MFP.x VFft, P
constexpr uint32_t itof0X(uint32_t ft, uint32_t fs) { return upx(0, 0x04, 0x8, ft, fs); } // ITOF0.x VFft = VFfs
constexpr uint32_t ercprX(uint32_t fs) { return lox(2, 0x1e, comps(0, 0), 0, fs); } // ERCPR P = 1 / VFfs.x
constexpr uint32_t ersqrtX(uint32_t fs) { return lox(1, 0x1e, comps(0, 0), 0, fs); } // ERSQRT P = 1 / sqrt(VFfs.x)

// A loop of three passes at the program's start: MFIR of VI4, ITOF0 of VF1 into VF28, ERSQRT
// of VF3.x, and two pairs on an ITOF0 that reads VF28; the delay slot writes VF1. Compiled for
// the way in at the start, the EFU is idle and the VF28 reader stalls two cycles. Round the
// loop the first ITOF0 stalls on the delay slot's VF1 (the loop's way-in correction) and the
// ERSQRT waits for the last pass's, long enough that VF28 is ready as the reader issues: the
// wait takes the stall up. The way-in correction kept the wait's outcome copies out, the stall
// stayed counted, and the MFP after the loop read the last ERSQRT's P (of 4, the pass before
// of 1) before it was due.
TEST_F(SvuWayWaitOutcomes, AStallTheWaitRoundTheLoopTakesUpIsNotCounted)
{
    for (int vu = 0; vu < 2; ++vu)
        for (uint32_t gap = 4; gap <= 14; ++gap) {
            SCOPED_TRACE("VU" + std::to_string(vu) + " MFP " + std::to_string(gap) + " pairs after the loop");
            std::vector<VuPair> pairs(21 + gap, kIdle);
            pairs[0] = { kNopUpper, lox(1, 0x0f, 0x8, 7, 4) }; // loop head: MFIR.x VF7 = VI4
            pairs[1] = { itof0X(28, 1), kNopLower }; // ITOF0.x VF28 = VF1
            pairs[2] = { kNopUpper, ersqrtX(3) }; // ERSQRT P = 1 / sqrt(VF3.x)
            pairs[3] = { itof0X(29, 28), kNopLower }; // ITOF0.x VF29 = VF28
            pairs[4] = { itof0X(3, 7), 0x120f7801u }; // ITOF0.x VF3 = VF7 | ISUBIU VI15 -= 1
            pairs[5] = { kNopUpper, los(0x30, 4, 4, 4) }; // IADD VI4 = VI4 + VI4
            pairs[6] = { kNopUpper, los(0x30, 4, 4, 4) }; // IADD VI4 = VI4 + VI4
            pairs[7] = { kNopUpper, lo(0x29, 0, 0, 15, 0x7f8) }; // IBNE VI15, VI0 to the head
            pairs[8] = { itof0X(1, 9), kNopLower }; // ITOF0.x VF1 = VF9
            pairs[9 + gap] = { kNopUpper, mfpX(30) };
            pairs[19 + gap] = kEnd;
            VuDiffProgram p = vudiff::quietProgram(vu, pairs);
            p.vf[3].f[0] = 16.0f;
            p.vi[4] = 1;
            p.vi[15] = 3;
            const std::vector<std::string> d = vudiff::svuDiff(p);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        }
}

// ERSQRT in pair 0, IBEQ in pair 1 to the join, ITOF0 of VF9 in its delay slot. The join
// writes VF28, then issues an ERCPR beside an ITOF0 that reads VF9, and two pairs on an ITOF0
// that reads VF28; an MFP follows in the next block. Compiled for the branch way, the ERCPR
// waits long for the ERSQRT and the VF28 reader issues without a stall. The fall-through runs
// twenty pairs more: the ERSQRT is done, the ERCPR waits nothing and the VF28 reader stalls a
// cycle. The fall-through's way-in correction kept the wait's outcome copies out, the stall
// was missed, and the ERCPR's P came a cycle late against the MFP.
TEST_F(SvuWayWaitOutcomes, AShortWaitOnTheOtherWayBringsAStall)
{
    // The fall-through's pairs, the last an RSQRT: with four the ERSQRT is still busy at the
    // join, and the ERCPR waits there from two cycles earlier than compiled (the VF9 stall is
    // the branch way's). That way's correction comes before the wait's code, which counts
    // from it; after it, the count fell two cycles behind and the ADDq readers after the wait
    // took Q before the RSQRT's was due.
    for (const uint32_t fall : { 20u, 4u })
        for (int vu = 0; vu < 2; ++vu)
            for (const bool taken : { false, true })
                for (uint32_t gap = 0; gap <= 20; ++gap) {
                    SCOPED_TRACE("VU" + std::to_string(vu) + ", " + std::to_string(fall) + " pairs falling through"
                        + (taken ? ", taken" : ", not taken") + ", MFP " + std::to_string(gap)
                        + " pairs into the next block");
                    const uint32_t join = 3 + fall;
                    std::vector<VuPair> pairs(join + gap + 19, kIdle);
                    pairs[0] = { kNopUpper, ersqrtX(3) }; // ERSQRT P = 1 / sqrt(VF3.x)
                    pairs[1] = { kNopUpper, lo(0x28, 0, 2, 1, join - 2) }; // IBEQ VI1, VI2 to the join
                    pairs[2] = { itof0X(9, 8), kNopLower }; // ITOF0.x VF9 = VF8
                    pairs[join] = { itof0X(28, 5), kNopLower }; // ITOF0.x VF28 = VF5
                    pairs[join + 1] = { itof0X(10, 9), ercprX(3) }; // ITOF0.x VF10 = VF9 | ERCPR VF3.x
                    pairs[join + 3] = { itof0X(29, 28), kNopLower }; // ITOF0.x VF29 = VF28
                    pairs[join - 1] = { kNopUpper, lox(2, 0x0e, comps(0, 0), 12, 11) }; // RSQRT Q = VF11.x / sqrt(VF12.x)
                    pairs[join + 4] = { up(0x20, 0x8, 0, 0, 31), kNopLower }; // ADDq.x VF31 = VF0 + Q
                    pairs[join + 5] = { up(0x20, 0x4, 0, 0, 31), kNopLower }; // ADDq.y
                    pairs[join + 6] = { up(0x20, 0x2, 0, 0, 31), lo(0x29, 0, 0, 0, 0) }; // ADDq.z | IBNE VI0, VI0: never taken
                    pairs[join + 7] = { up(0x20, 0x1, 0, 0, 31), kNopLower }; // ADDq.w
                    pairs[join + 8 + gap] = { kNopUpper, mfpX(30) };
                    pairs[join + gap + 17] = kEnd;
                    VuDiffProgram p = vudiff::quietProgram(vu, pairs);
                    p.vf[3].f[0] = 4.0f;
                    p.vf[11].f[0] = 1.0f;
                    p.vf[12].f[0] = 4.0f;
                    p.vi[1] = taken ? 7 : 5;
                    p.vi[2] = 7;
                    const std::vector<std::string> d = vudiff::svuDiff(p);
                    EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
                }
}

// A loop head whose ERCPR waits for the ERCPR before the loop on the way in, and not round the
// loop, whose pass is longer than the EFU's latency. The MUL.x at the head sets MAC x four
// cycles after it issues: before the FMOR behind the ERCPR on the way in, after it round the
// loop, where the FMOR reads the SUB's MAC (x sign) from the last pass. The ADD's MAC write in
// the delay slot of a branch before the one-pair block ahead of the head lands at the head
// too, handed on by that block's relay: it held the copies of the pairs after the wait out, and
// the FMOR read the MUL's MAC on every pass.
TEST_F(SvuWayWaitOutcomes, AWriteHandedOnByARelayKeepsTheWaitsOutcomes)
{
    constexpr uint32_t kHead = 4;
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE("VU" + std::to_string(vu));
        std::vector<VuPair> pairs(32, kIdle);
        pairs[0] = { kNopUpper, ercprX(3) }; // ERCPR P = 1 / VF3.x
        pairs[1] = { kNopUpper, lo(0x29, 0, 0, 0, 26) }; // IBNE VI0, VI0: never taken
        pairs[2] = { up(0x28, 0x8, 22, 21, 20), kNopLower }; // ADD.x VF20 = VF21 + VF22
        pairs[3] = { kNopUpper, 0x100f0003u }; // IADDIU VI15 = 3
        pairs[kHead] = { up(0x2a, 0x8, 25, 24, 23), kNopLower }; // MUL.x VF23 = VF24 * VF25
        pairs[kHead + 2] = { kNopUpper, ercprX(3) };
        pairs[kHead + 3] = { kNopUpper, lo(0x1b, 0, 5, 4, 0) }; // FMOR VI5 = VI4 | MAC
        pairs[kHead + 5] = { up(0x2c, 0x8, 27, 0, 26), 0x120f7801u }; // SUB.x VF26 = VF0 - VF27 | ISUBIU VI15 -= 1
        pairs[kHead + 6] = { kNopUpper, los(0x30, 5, 7, 7) }; // IADD VI7 = VI7 + VI5: each pass's FMOR
        pairs[kHead + 15] = { kNopUpper, lo(0x29, 0, 0, 15, 0x7f0) }; // IBNE VI15, VI0 to the head
        pairs[28] = kEnd;
        VuDiffProgram p = vudiff::quietProgram(vu, pairs);
        p.vf[3].f[0] = 2.0f;
        p.vf[21].f[0] = 1.0f;
        p.vf[24].f[0] = 2.0f;
        p.vf[25].f[0] = 3.0f;
        p.vf[27].f[0] = 1.0f;
        VuDiffResult ref;
        const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
        EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        EXPECT_EQ(ref.vi[7], 0x100u); // the SUB's sign on the two passes round the loop
    }
}

// IBEQ in pair 1 to the join at pair 6, RGET of VF9 in its delay slot beside a MULA; the
// fall-through issues an EATAN. The join's MULA sets MAC and status, then a MAXx writes VF19,
// an ESADD of |VF9| follows and an ADDy on VF19 after it. Compiled for the branch way the
// EFU is idle and the ADDy stalls two cycles on the MAXx; falling through, the ESADD waits
// long for the EATAN, which takes the stall up, and the MULA's flags land before the ESADD:
// the join gets a copy for the fall-through that orders them so. That copy kept the wait's
// outcome copies out, the stall stayed counted, and the MFP ran two cycles late on the
// fall-through, reading the ESADD's P where the EATAN's was due.
TEST_F(SvuWayWaitOutcomes, AWayThatOrdersTheFlagsOtherwiseTakesTheWaitsOutcomes)
{
    constexpr uint32_t kJoin = 6;
    for (int vu = 0; vu < 2; ++vu)
        for (const bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? ", taken" : ", not taken"));
            std::vector<VuPair> pairs(21, kIdle);
            pairs[1] = { kNopUpper, lo(0x28, 0, 2, 1, kJoin - 2) }; // IBEQ VI1, VI2 to the join
            pairs[2] = { 0x01c41abeu, 0x8109043du }; // MULA.xyz ACC = VF4 * VF3 | RGET.x VF9 = R
            pairs[5] = { kNopUpper, 0x81800f7cu }; // EATANxy P = atan(VF1.y / VF1.x)
            pairs[kJoin] = { 0x01fa49fdu, kNopLower }; // ABS VF26 = |VF9|
            pairs[kJoin + 1] = { 0x01c62abeu, kNopLower }; // MULA.xyz ACC = VF6 * VF5
            pairs[kJoin + 3] = { 0x01ac74d0u, kNopLower }; // MAXx.xyw VF19 = max(VF14, VF12.x)
            pairs[kJoin + 4] = { kNopUpper, 0x81c0d73cu }; // ESADD P = VF26.x^2 + VF26.y^2 + VF26.z^2
            pairs[kJoin + 5] = { 0x01919a41u, kNopLower }; // ADDy.xy VF9 = VF19 + VF17.y
            pairs[kJoin + 9] = { 0x01dde93cu, kNopLower }; // ITOF0.xyz VF29 = VF29
            pairs[kJoin + 10] = { 0x01bce93du, kNopLower }; // ITOF4.xyw VF28 = VF29
            pairs[kJoin + 11] = { kNopUpper, 0x803b067cu }; // MFP.w VF27 = P
            pairs[20] = kEnd;
            VuDiffProgram p = vudiff::quietProgram(vu, pairs);
            p.r = 0x3f800000u; // 1.0
            p.vf[1] = VuVector { .f = { 1.0f, 1.0f, 0.0f, 0.0f } };
            p.vf[9] = VuVector { .f = { 0.0f, 1.0f, 2.0f, 0.0f } };
            p.vi[1] = taken ? 7 : 5;
            p.vi[2] = 7;
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            // The ESADD's sum on the branch way; falling through, the EATAN's P.
            EXPECT_EQ(ref.vf[27].f[3] == 6.0f, taken) << ref.vf[27].f[3];
        }
}

// IBLTZ in pair 1 to the join at pair 7, a MULq.yz of VF5 in its delay slot; the fall-through
// ends in an ADDx.w. The join's MULi.x sets MAC x, a SUBA.z on VF5 beside a WAITP follows, then
// an FMOR that reads MAC. The fall-through moves the join's pairs two cycles earlier, so the
// WAITP is timed at run time, and the join gets copies for that way. There the ADDx's MAC
// lands after the FMOR, but the compiled order holds it back behind the MULi's write, ahead of
// the FMOR: the wait's copies for the fall-through took its cycle from that place, between
// two pairs a cycle apart, and the FMOR read the ADDx's MAC where the delay slot's was due.
TEST_F(SvuWayWaitOutcomes, AParentsWriteLandsByItsWaysOrderInTheWaitsCopies)
{
    constexpr uint32_t kJoin = 7;
    for (int vu = 0; vu < 2; ++vu)
        for (const bool taken : { false, true }) {
            SCOPED_TRACE("VU" + std::to_string(vu) + (taken ? ", taken" : ", not taken"));
            std::vector<VuPair> pairs(20, kIdle);
            pairs[1] = { kNopUpper, lo(0x2c, 0, 0, 3, kJoin - 2) }; // IBLTZ VI3 to the join
            pairs[2] = { 0x00c0c95cu, kNopLower }; // MULq.yz VF5 = VF25 * Q
            pairs[kJoin - 1] = { 0x00253dc0u, kNopLower }; // ADDx.w VF23 = VF7 + VF5.x
            pairs[kJoin] = { 0x010092deu, kNopLower }; // MULi.x VF11 = VF18 * I
            pairs[kJoin + 1] = { 0x004a2afcu, 0x800007bfu }; // SUBA.z ACC = VF5 - VF10 | WAITP
            pairs[kJoin + 2] = { kNopUpper, lo(0x1b, 0, 7, 3, 0) }; // FMOR VI7 = VI3 | MAC
            pairs[19] = kEnd;
            VuDiffProgram p = vudiff::quietProgram(vu, pairs);
            p.vi[3] = taken ? 0x8000u : 0u;
            VuDiffResult ref;
            const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
            EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
            // Falling through, the MULq's zero y and z.
            if (!taken) {
                EXPECT_EQ(ref.vi[7] & 0xfu, 0x6u);
            }
        }
}

// A CLIP, an IBGTZ over five pairs to a one-pair join, and a loop of three passes after it:
// at the head a MULz.y of VF12 into VF5, an ERCPR, a SUBA on VF5 and, after an FMAC stall, an
// MFP; the delay slot writes VF12 beside another ERCPR. The CLIP's write relayed in gives the
// head flag cells. Compiled for the way in, the EFU is idle and the SUBA stalls a cycle on
// the MULz; round the loop the MULz stalls on the delay slot's VF12 (the loop edge's
// correction), its flags land before the ERCPR, which the head's copy for that edge orders
// so, and the ERCPR waits for the delay slot's, taking the SUBA's stall up. That copy kept
// the wait's outcome copies out, the stall stayed counted on every pass back, and the MFP
// read the head's P (of 2) where the delay slot's (of 4) was due.
TEST_F(SvuWayWaitOutcomes, ALoopEdgeThatOrdersTheFlagsOtherwiseTakesTheWaitsOutcomes)
{
    constexpr uint32_t kHead = 8;
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE("VU" + std::to_string(vu));
        std::vector<VuPair> pairs(30, kIdle);
        pairs[0] = { 0x01c389ffu, kNopLower }; // CLIP.xyz VF17, VF3.w
        pairs[1] = { kNopUpper, 0x5a002805u }; // IBGTZ VI5 to pair 7: not taken
        pairs[kHead - 1] = { kNopUpper, 0x100f0003u }; // IADDIU VI15 = 3
        pairs[kHead + 1] = { 0x0098615au, kNopLower }; // MULz.y VF5 = VF12 * VF24.z
        pairs[kHead + 3] = { kNopUpper, ercprX(15) }; // ERCPR P = 1 / VF15.x
        pairs[kHead + 4] = { 0x01b22afcu, kNopLower }; // SUBA.xyw ACC = VF5 - VF18
        pairs[kHead + 5] = { 0x016eba2au, kNopLower }; // MUL.xzw VF8 = VF23 * VF14
        pairs[kHead + 6] = { 0x00b0452bu, kNopLower }; // MAX.yw VF20 = max(VF8, VF16)
        pairs[kHead + 7] = { 0x01346afcu, kNopLower }; // SUBA.xw ACC = VF13 - VF20
        pairs[kHead + 8] = { kNopUpper, 0x8051067cu }; // MFP.z VF17 = P
        pairs[kHead + 13] = { kNopUpper, 0x120f7801u }; // ISUBIU VI15 -= 1
        pairs[kHead + 15] = { kNopUpper, lo(0x29, 0, 0, 15, 0x7f0) }; // IBNE VI15, VI0 to the head
        pairs[kHead + 16] = { 0x00c8c32fu, 0x806017beu }; // MINI.yz VF12 = min(VF24, VF8) | ERCPR P = 1 / VF2.w
        pairs[29] = kEnd;
        VuDiffProgram p = vudiff::quietProgram(vu, pairs);
        p.vf[15].f[0] = 2.0f;
        p.vf[2].f[3] = 4.0f;
        VuDiffResult ref;
        const std::vector<std::string> d = vudiff::svuDiff(p, &ref);
        EXPECT_TRUE(d.empty()) << vudiff::joined(d, d.size());
        EXPECT_EQ(ref.vf[17].f[2], 0.25f);
    }
}

} // namespace
