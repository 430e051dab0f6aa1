// The analysis pass: stalls, Q and P instances, the commit's decisions and the end state,
// on hand-made pair tables.
#include <gtest/gtest.h>

#include <memory>

#include "supervu/code_run.h"
#include "support/log_capture.h"

#include "mvu_analysis_harness.h"
#include "vu/vu_encode.h"

namespace {

using namespace vuenc;
using mvutest::Compiler;
using mvutest::Pair;

constexpr uint32_t kX = 8, kY = 4, kZ = 2, kW = 1, kXyzw = 15;

// Upper instructions.
uint32_t addv(uint32_t mask, uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x28, mask, ft, fs, fd); }
uint32_t mulv(uint32_t mask, uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2a, mask, ft, fs, fd); }
// Lower instructions.
uint32_t move(uint32_t mask, uint32_t ft, uint32_t fs) { return lox(0, 0x0c, mask, ft, fs); }
uint32_t divq(uint32_t fs, uint32_t fsf, uint32_t ft, uint32_t ftf) { return lox(0, 0x0e, comps(fsf, ftf), ft, fs); }
uint32_t esadd(uint32_t fs) { return lox(0, 0x1c, 0xe, 0, fs); }
uint32_t ercpr(uint32_t fs, uint32_t fsf) { return lox(2, 0x1e, comps(fsf, 0), 0, fs); }
uint32_t rnext(uint32_t mask, uint32_t ft) { return lox(0, 0x10, mask, ft, 0); }
uint32_t lqi(uint32_t mask, uint32_t ft, uint32_t is) { return lox(0, 0x0d, mask, ft, is); }
uint32_t sq(uint32_t mask, uint32_t fs, uint32_t it) { return lo(0x01, mask, it, fs, 0); }
uint32_t iadd(uint32_t id, uint32_t is, uint32_t it) { return los(0x30, it, is, id); }
uint32_t iaddiu(uint32_t it, uint32_t is, uint32_t imm) { return lo(0x08, (imm >> 11) & 15, it, is, imm & 0x7ff); }
uint32_t ilw(uint32_t it, uint32_t is) { return lo(0x04, 8, it, is, 0); }
uint32_t xgkick(uint32_t is) { return lox(0, 0x1b, 0, 0, is); }
uint32_t waitq() { return lox(3, 0x0e, 0, 0, 0); }

class MicroAnalysis : public ::testing::Test {
protected:
    std::unique_ptr<Compiler> c = std::make_unique<Compiler>();

    uint32_t run(const std::vector<Pair>& pairs, const MicroPipeState& entry = MicroPipeState{})
    {
        c->load(pairs);
        return c->compile(0, entry);
    }
    MicroInstInfo& at(uint32_t n) { return c->info(n); }
};

// A block of NOP pairs ending after an E bit and its delay slot.
std::vector<Pair> ended(std::vector<Pair> pairs)
{
    pairs.push_back({kNopUpper | kE, kNopLower});
    pairs.push_back({kNopUpper, kNopLower});
    return pairs;
}

TEST_F(MicroAnalysis, ReaderStallsPerComponentUntilTheResultLands)
{
    struct Case {
        int nopsBetween;
        uint32_t readMask;
        int stall;
    };
    const Case cases[] = {
        {0, kX, 3}, {1, kX, 2}, {2, kX, 1}, {3, kX, 0}, {0, kY, 0}, {0, kX | kY, 3}, {0, kZ | kW, 0},
    };
    for (const Case& k : cases) {
        std::vector<Pair> pairs = {{addv(kX, 1, 2, 3), kNopLower}};
        pairs.insert(pairs.end(), size_t(k.nopsBetween), Pair{kNopUpper, kNopLower});
        pairs.push_back({mulv(k.readMask, 5, 1, 6), kNopLower});
        run(ended(pairs));
        const MicroInstInfo& reader = at(uint32_t(k.nopsBetween) + 1);
        EXPECT_EQ(reader.stall, k.stall) << k.nopsBetween << " " << k.readMask;
        EXPECT_EQ(reader.upperRead[0].reg, 1);
        EXPECT_EQ(reader.upperRead[0].x, (k.readMask & kX) ? 1 : 0);
    }
}

TEST_F(MicroAnalysis, LowerReadersAndViReadersStallToo)
{
    // SQ of a pending VF1.x; a VI read after ILW (latency 4) and after IADD (latency 1).
    run(ended({{addv(kX, 1, 2, 3), kNopLower}, {kNopUpper, sq(kX, 1, 0)}}));
    EXPECT_EQ(at(1).stall, 3);
    run(ended({{kNopUpper, ilw(4, 0)}, {kNopUpper, iadd(5, 4, 0)}}));
    EXPECT_EQ(at(1).stall, 3);
    run(ended({{kNopUpper, iadd(4, 0, 0)}, {kNopUpper, iadd(5, 4, 0)}}));
    EXPECT_EQ(at(1).stall, 0);
}

TEST_F(MicroAnalysis, DivideAndEfuStallsFollowTheirUnits)
{
    // DIV (latency 7) three cycles after DIV: 4. ESADD (11) then an E instruction three
    // cycles later: one less than what is left, 7. WAITQ waits for all of the divider.
    run(ended({{kNopUpper, divq(1, 0, 2, 0)}, {kNopUpper, kNopLower}, {kNopUpper, kNopLower},
               {kNopUpper, divq(3, 0, 4, 0)}}));
    EXPECT_EQ(at(3).stall, 4);
    run(ended({{kNopUpper, esadd(1)}, {kNopUpper, kNopLower}, {kNopUpper, kNopLower}, {kNopUpper, ercpr(2, 0)}}));
    EXPECT_EQ(at(3).stall, 7);
    run(ended({{kNopUpper, divq(1, 0, 2, 0)}, {kNopUpper, waitq()}}));
    EXPECT_EQ(at(1).stall, 6);
}

TEST_F(MicroAnalysis, QFlipsWhenTheResultLandsAlsoInsideAStall)
{
    // DIV at cycle 1 lands at 8. The second DIV stalls 4 (cycles 5-8): the first result
    // lands inside the stall, so the pair already reads the new instance and writes the other.
    run(ended({{kNopUpper, divq(1, 0, 2, 0)}, {kNopUpper, kNopLower}, {kNopUpper, kNopLower},
               {kNopUpper, divq(3, 0, 4, 0)}}));
    EXPECT_EQ(at(0).qRead, 0u);
    EXPECT_EQ(at(0).qWrite, 1u);
    EXPECT_EQ(at(2).qRead, 0u);
    EXPECT_EQ(at(3).qRead, 1u);
    EXPECT_EQ(at(3).qWrite, 0u);
    // The division flags are merged where q falls from above 4 to 4 or less: the pair
    // entered with 5 left, which advances to 4.
    for (uint32_t n = 0; n < 4; ++n)
        EXPECT_EQ(at(n).divFlagNow, n == 3 ? 1 : 0) << n;

    // Without a stall: a DIV and NOPs; q is 7 after pair 0, 4 at pair 3, 0 at pair 7.
    std::vector<Pair> pairs = {{kNopUpper, divq(1, 0, 2, 0)}};
    pairs.insert(pairs.end(), 8, Pair{kNopUpper, kNopLower});
    run(ended(pairs));
    for (uint32_t n = 0; n < 9; ++n) {
        EXPECT_EQ(at(n).qRead, n >= 7 ? 1u : 0u) << n;
        EXPECT_EQ(at(n).divFlagNow, n == 3 ? 1 : 0) << n;
    }
}

TEST_F(MicroAnalysis, PFlipsWhenItLandsOrWhenAnEInstructionIssuesWhilePending)
{
    // ERCPR (12): P lands at pair 12 without another E instruction.
    std::vector<Pair> pairs = {{kNopUpper, ercpr(1, 0)}};
    pairs.insert(pairs.end(), 13, Pair{kNopUpper, kNopLower});
    run(ended(pairs));
    for (uint32_t n = 0; n < 14; ++n)
        EXPECT_EQ(at(n).pRead, n >= 12 ? 1u : 0u) << n;

    // A second E instruction two pairs later stalls and flips at once, while P is pending.
    run(ended({{kNopUpper, ercpr(1, 0)}, {kNopUpper, kNopLower}, {kNopUpper, ercpr(2, 0)}, {kNopUpper, kNopLower}}));
    EXPECT_EQ(at(2).stall, 9);
    EXPECT_EQ(at(1).pRead, 0u);
    EXPECT_EQ(at(2).pRead, 1u);
    EXPECT_EQ(at(2).pWrite, 0u);
}

TEST_F(MicroAnalysis, XgkickLandsAtTheNextPairUnlessItsLatencyIsLonger)
{
    run(ended({{kNopUpper, xgkick(1)}, {kNopUpper, kNopLower}, {kNopUpper, kNopLower}}));
    EXPECT_EQ(at(0).xgkickNow, 0);
    EXPECT_EQ(at(1).xgkickNow, 1);
    EXPECT_EQ(at(2).xgkickNow, 0);
    EXPECT_EQ(at(0).viRead[0].reg, 1);
}

TEST_F(MicroAnalysis, EndStateDropsResidueOfOneAndKeepsTheKick)
{
    // A MOVE whose result lands in the cycle after the block (count 1) leaves the same end
    // state as no MOVE at all; one with 2 left does not.
    auto endState = [&](const std::vector<Pair>& pairs) {
        run(pairs);
        return c->mVU.workBlock.pState;
    };
    const MicroPipeState a = endState(ended({{kNopUpper, kNopLower}, {kNopUpper, move(kX, 1, 2)}, {kNopUpper, kNopLower}}));
    const MicroPipeState b = endState(ended({{kNopUpper, kNopLower}, {kNopUpper, kNopLower}, {kNopUpper, kNopLower}}));
    EXPECT_EQ(a.vf[1][0], 0) << "a count of 1 is dropped";
    EXPECT_EQ(std::memcmp(&a, &b, kMicroPipeCompareBytes), 0);
    const MicroPipeState d = endState(ended({{kNopUpper, move(kX, 1, 2)}}));
    EXPECT_EQ(d.vf[1][0], 2);

    // Q with 1 left lands at the drop, which flips the instance with it; a kick of 1 stays.
    std::vector<Pair> pairs = {{kNopUpper, divq(1, 0, 2, 0)}};
    pairs.insert(pairs.end(), 4, Pair{kNopUpper, kNopLower});
    pairs.push_back({kNopUpper | kE, kNopLower});
    pairs.push_back({kNopUpper, xgkick(2)}); // q 1 at the delay slot
    const MicroPipeState q = endState(pairs);
    EXPECT_EQ(q.q, 0);
    EXPECT_EQ(c->mVU.qFlip, 1u);
    EXPECT_EQ(q.xgkick, 1);
    // P the same: ERCPR (12) with 1 left at the delay slot.
    pairs = {{kNopUpper, ercpr(1, 0)}};
    pairs.insert(pairs.end(), 9, Pair{kNopUpper, kNopLower});
    pairs.push_back({kNopUpper | kE, kNopLower});
    pairs.push_back({kNopUpper, kNopLower});
    const MicroPipeState p = endState(pairs);
    EXPECT_EQ(p.p, 0);
    EXPECT_EQ(c->mVU.pFlip, 1u);
    EXPECT_EQ(c->info(11).pRead, 0u) << "the last pair still read the old instance";
}

TEST_F(MicroAnalysis, SameDestinationKeepsTheUpperResult)
{
    struct Case {
        uint32_t lower;
        bool lowerNop;
        bool noVfWrite;
    };
    const Case cases[] = {
        {move(kXyzw, 1, 4), true, false}, // nothing else to do
        {rnext(kX, 1), false, true}, // R still advances
        {lqi(kXyzw, 1, 3), false, true}, // VI3 still increments
    };
    for (const Case& k : cases) {
        run(ended({{addv(kX, 1, 2, 3), k.lower}}));
        EXPECT_EQ(at(0).lowerNop, k.lowerNop ? 1 : 0) << std::hex << k.lower;
        EXPECT_EQ(at(0).lowerNoVfWrite, k.noVfWrite ? 1 : 0) << std::hex << k.lower;
    }
}

TEST_F(MicroAnalysis, MoveOntoItselfIsNotEmittedYetDelaysAReader)
{
    run(ended({{kNopUpper, move(kXyzw, 2, 2)}, {mulv(kY, 5, 2, 6), kNopLower}}));
    EXPECT_EQ(at(0).lowerNop, 1);
    EXPECT_EQ(at(0).lowerWrite.reg, 2);
    EXPECT_EQ(at(1).stall, 3);
}

TEST_F(MicroAnalysis, LowerFirstAndBackupFollowTheSharedComponents)
{
    struct Case {
        Pair pair;
        bool lowerFirst;
        bool backup;
    };
    const Case cases[] = {
        // ADD writes VF2.y, MOVE.y VF3, VF2 reads it: the lower half goes first.
        {{addv(kY, 2, 4, 5), move(kY, 3, 2)}, true, false},
        // No shared component: in order.
        {{addv(kY, 2, 4, 5), move(kX, 3, 2)}, false, false},
        // The lower MOVE also writes VF4, which the ADD reads: backup.
        {{addv(kY, 2, 4, 5), move(kY, 4, 2)}, true, true},
        // Lower writes what the upper reads, without lower first: no backup.
        {{addv(kY, 2, 4, 5), move(kY, 4, 6)}, false, false},
    };
    for (const Case& k : cases) {
        run(ended({k.pair}));
        EXPECT_EQ(at(0).lowerFirst, k.lowerFirst ? 1 : 0) << std::hex << k.pair.upper << " " << k.pair.lower;
        EXPECT_EQ(at(0).backupVf, k.backup ? 1 : 0) << std::hex << k.pair.upper << " " << k.pair.lower;
    }
}

TEST_F(MicroAnalysis, CommitTakesTheStallFirstAndMergesWritesAsMaxima)
{
    // The MUL waits 3 cycles for VF1.x; its own result counts from after the stall, so the
    // next reader of VF5.x waits the whole 3 again.
    run(ended({{addv(kX, 1, 2, 3), kNopLower}, {mulv(kX, 5, 1, 6), kNopLower}, {addv(kX, 7, 5, 6), kNopLower}}));
    EXPECT_EQ(at(1).stall, 3);
    EXPECT_EQ(at(2).stall, 3);
    // A shorter write does not shorten a pending longer one: ILW's 4 (3 left) stays over
    // the IADD's 1.
    run(ended({{kNopUpper, ilw(4, 0)}, {kNopUpper, iadd(4, 0, 0)}, {kNopUpper, iadd(5, 4, 0)}}));
    EXPECT_EQ(at(2).stall, 2);
}

TEST_F(MicroAnalysis, RegisterZeroIsNeverRecorded)
{
    run(ended({{addv(kXyzw, 0, 0, 1), iadd(0, 1, 2)}}));
    EXPECT_EQ(at(0).upperWrite.reg, 0);
    EXPECT_EQ(at(0).upperRead[0].reg, 0);
    EXPECT_EQ(at(0).upperRead[1].reg, 1);
    EXPECT_EQ(at(0).lowerNop, 1);
    EXPECT_EQ(at(0).viWrite.reg, 0);
    const MicroPipeState& st = c->mVU.workBlock.pState;
    for (int comp = 0; comp < 4; ++comp)
        EXPECT_EQ(st.vf[0][comp], 0);
}

TEST_F(MicroAnalysis, ViConstantsResolveAJumpTarget)
{
    const uint32_t jr = lo(0x24, 0, 0, 3, 0);
    run({{kNopUpper, iaddiu(3, 0, 0x40)}, {kNopUpper, jr}, {kNopUpper, kNopLower}});
    EXPECT_EQ(at(1).branchType, 9u);
    EXPECT_EQ(at(1).constJump, 1);
    EXPECT_EQ(at(1).jumpTarget, 0x40u);
    EXPECT_EQ(at(2).inBranchDelay, 1);
    // Any later write to the register forgets the constant.
    run({{kNopUpper, iaddiu(3, 0, 0x40)}, {kNopUpper, iadd(3, 3, 1)}, {kNopUpper, jr}, {kNopUpper, kNopLower}});
    EXPECT_EQ(at(2).constJump, 0);
}

TEST_F(MicroAnalysis, ControlBitsAreReportedWhenAPairBegins)
{
    LogCapture capture;
    run(ended({{kNopUpper | kM, kNopLower}, {kNopUpper | kD | kT, kNopLower}}));
    const std::string text = capture.text();
    EXPECT_NE(text.find("microVU1: M-bit set!"), std::string::npos);
    EXPECT_NE(text.find("microVU1: D-bit set!"), std::string::npos);
    EXPECT_NE(text.find("microVU1: T-bit set!"), std::string::npos);
    EXPECT_EQ(at(0).mBit, 1);
}

// The Q and P instances in xmm7, run natively.
TEST(MicroQp, SetQWritesOneLaneAndGetBroadcastsOne)
{
    CodeRunner runner;
    ASSERT_TRUE(runner.ready());
    const uint32_t pq[4] = {0x11, 0x22, 0x33, 0x44};
    for (bool sse41 : {false, true}) {
        if (sse41 && !hostHasSse41())
            continue;
        Sse41Override force(sse41);
        for (int inst = 0; inst < 2; ++inst) {
            RegImage image{};
            std::memcpy(image.xmm[7], pq, sizeof pq);
            image.xmm[3][0] = 0x99;
            image.xmm[3][1] = 0x98;
            runner.run(image, [&] { mvuEmitSetQ(3, inst); });
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_EQ(image.xmm[7][lane], lane == inst ? 0x99u : pq[lane]) << sse41 << inst << lane;
        }
    }
    auto c = std::make_unique<Compiler>();
    c->mVU.iPC = 0;
    for (uint32_t pRead = 0; pRead < 2; ++pRead) {
        mvuCurInfo(c->mVU).pRead = pRead;
        RegImage image{};
        std::memcpy(image.xmm[7], pq, sizeof pq);
        runner.run(image, [&] { mvuEmitGetP(c->mVU, 2); });
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(image.xmm[2][lane], pq[2 + pRead]);
        EXPECT_EQ(std::memcmp(image.xmm[7], pq, sizeof pq), 0);
    }
    RegImage image{};
    std::memcpy(image.xmm[7], pq, sizeof pq);
    runner.run(image, [&] { mvuEmitGetLane(0, 1); });
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(image.xmm[0][lane], pq[1]);
}

} // namespace
