// Flag instances: the producer a read sees, the assignment with the FSSET optimisation,
// the instance search, the look-ahead after a block and its bound, and the emitted
// arrangement and conversions, run natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mvu_analysis_harness.h"
#include "supervu/code_run.h"
#include "support/log_capture.h"
#include "vu/vu_encode.h"

namespace {

using namespace vuenc;
using mvutest::Compiler;
using mvutest::Pair;

constexpr uint32_t kX = 8, kXyzw = 15;

uint32_t addv(uint32_t mask, uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x28, mask, ft, fs, fd); }
uint32_t mulv(uint32_t mask, uint32_t fd, uint32_t fs, uint32_t ft) { return up(0x2a, mask, ft, fs, fd); }
uint32_t fsand(uint32_t it, uint32_t imm12) { return lo(0x16, (imm12 >> 11) & 1, it, 0, imm12 & 0x7ff); }
uint32_t fsset(uint32_t imm12) { return lo(0x15, (imm12 >> 11) & 1, 0, 0, imm12 & 0x7ff); }
uint32_t fmand(uint32_t it, uint32_t is) { return lo(0x1a, 0, it, is, 0); }
uint32_t fcand(uint32_t imm24) { return (0x12u << 25) | imm24; }
uint32_t iadd(uint32_t id, uint32_t is, uint32_t it) { return los(0x30, it, is, id); }
uint32_t ibne(uint32_t it, uint32_t is, int32_t imm11) { return lo(0x29, 0, it, is, uint32_t(imm11)); }
uint32_t bra(int32_t imm11) { return lo(0x20, 0, 0, 0, uint32_t(imm11)); }
uint32_t jr(uint32_t is) { return lo(0x24, 0, 0, is, 0); }

const Pair kNop = {kNopUpper, kNopLower};

std::vector<Pair> ended(std::vector<Pair> pairs)
{
    pairs.push_back({kNopUpper | kE, kNopLower});
    pairs.push_back(kNop);
    return pairs;
}

class MicroFlags : public ::testing::Test {
protected:
    std::unique_ptr<Compiler> c = std::make_unique<Compiler>();

    uint32_t run(const std::vector<Pair>& pairs, bool flagHack = false)
    {
        c->load(pairs);
        return c->compile(0, MicroPipeState{}, flagHack);
    }
    MicroInstInfo& at(uint32_t n) { return c->info(n); }
    uint8_t entryNeed() { return c->entryBlock().pState.needExactMatch; }
    uint8_t endNeed() { return c->mVU.workBlock.pState.needExactMatch; }
};

TEST_F(MicroFlags, StatusReadSeesTheProducerFourCyclesBack)
{
    // ADD at cycle 0, its status visible from cycle 4; stalls count as cycles.
    struct Case {
        std::vector<Pair> pairs;
        uint32_t reader;
        bool seesAdd;
    };
    const Case cases[] = {
        {{{addv(kX, 1, 2, 3), kNopLower}, kNop, kNop, {kNopUpper, fsand(1, 0xfff)}}, 3, false},
        {{{addv(kX, 1, 2, 3), kNopLower}, kNop, kNop, kNop, {kNopUpper, fsand(1, 0xfff)}}, 4, true},
        // The MUL waits 3 cycles for VF1.x: the FSAND of its pair issues at cycle 4.
        {{{addv(kX, 1, 2, 3), kNopLower}, {mulv(kX, 5, 1, 6), fsand(1, 0xfff)}}, 1, true},
    };
    for (const Case& k : cases) {
        run(ended(k.pairs));
        const MicroInstInfo& add = at(0);
        const MicroInstInfo& reader = at(k.reader);
        EXPECT_EQ(reader.lowerFirst, 1);
        EXPECT_EQ(reader.flagRead, 1);
        EXPECT_EQ(add.status.valueNeeded, k.seesAdd ? 1 : 0) << k.reader;
        EXPECT_EQ(reader.status.readInst, k.seesAdd ? add.status.writeInst : add.status.prevInst) << k.reader;
    }
    // ADD and FSAND in one pair: the read is emitted first, from the register the ADD then
    // overwrites, so it sees the previous status.
    run(ended({{addv(kX, 1, 2, 3), fsand(1, 0xfff)}}));
    EXPECT_EQ(at(0).lowerFirst, 1);
    EXPECT_EQ(at(0).status.valueNeeded, 0);
    EXPECT_EQ(at(0).status.readInst, at(0).status.writeInst);
}

TEST_F(MicroFlags, ReadsInTheFirstFourPairsDependOnTheEntryInstances)
{
    for (uint32_t reader = 0; reader < 6; ++reader) {
        std::vector<Pair> pairs(reader, kNop);
        pairs.push_back({kNopUpper, fsand(1, 1)});
        run(ended(pairs));
        EXPECT_EQ(entryNeed() & 1, reader < 4 ? 1 : 0) << reader;
    }
    std::vector<Pair> pairs(2, kNop);
    pairs.push_back({kNopUpper, fmand(1, 2)});
    pairs.push_back({kNopUpper, fcand(1)});
    run(ended(pairs));
    EXPECT_EQ(entryNeed(), 6);
}

TEST_F(MicroFlags, FlagHackKeepsStatusInstancesUntilAStatusRead)
{
    const std::vector<Pair> adds = {{addv(kX, 1, 2, 3), kNopLower}, {addv(kX, 4, 2, 3), kNopLower},
                                    {addv(kX, 5, 2, 3), kNopLower}};
    run(ended(adds), true);
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(at(n).status.writeInst, 0) << n;
    EXPECT_EQ(c->mVU.workBlock.pState.flags & 3, 0);

    std::vector<Pair> withRead = adds;
    withRead.push_back(kNop);
    withRead.push_back(kNop);
    withRead.push_back({kNopUpper, fsand(1, 1)});
    run(ended(withRead), true);
    EXPECT_EQ(c->mVU.flagHack, 0u);
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(at(n).status.writeInst, n) << n;
    EXPECT_EQ(c->mVU.workBlock.pState.flags & 3, 3);
    // Off, the same as with a read.
    run(ended(adds), false);
    EXPECT_EQ(c->mVU.workBlock.pState.flags & 3, 3);
}

TEST_F(MicroFlags, FssetKeepsOnlyTheNearestUpdate)
{
    // Three ADDs nobody reads, then FSSET: the nearest ADD keeps its update and must compute
    // its current bits; the earlier two are dropped.
    run(ended({{addv(kX, 1, 2, 3), kNopLower}, {addv(kX, 4, 2, 3), kNopLower}, {addv(kX, 5, 2, 3), kNopLower},
               kNop, {kNopUpper, fsset(0)}}));
    EXPECT_EQ(at(0).status.updates, 0);
    EXPECT_EQ(at(1).status.updates, 0);
    EXPECT_EQ(at(2).status.updates, 1);
    EXPECT_EQ(at(2).status.valueNeeded, 1);

    // The FSSET pair's own ADD is the nearest: every earlier one goes.
    run(ended({{addv(kX, 1, 2, 3), kNopLower}, {addv(kX, 4, 2, 3), kNopLower}, {addv(kX, 5, 2, 3), fsset(0)}}));
    EXPECT_EQ(at(0).status.updates, 0);
    EXPECT_EQ(at(1).status.updates, 0);
    EXPECT_EQ(at(2).status.updates, 1);
    EXPECT_EQ(at(2).status.valueNeeded, 1);

    // A read stops the walk: the ADD it sees and those before it stay.
    run(ended({{addv(kX, 1, 2, 3), kNopLower}, kNop, kNop, kNop, {addv(kX, 4, 2, 3), fsand(1, 1)},
               {addv(kX, 5, 2, 3), kNopLower}, kNop, {kNopUpper, fsset(0)}}));
    EXPECT_EQ(at(0).status.updates, 1);
    EXPECT_EQ(at(0).status.valueNeeded, 1);
    EXPECT_EQ(at(4).status.updates, 0) << "read by nobody: its FSAND reads before it";
    EXPECT_EQ(at(5).status.updates, 1);
    EXPECT_EQ(at(5).status.valueNeeded, 1);
}

TEST_F(MicroFlags, FindTakesTheNewestVisibleInstance)
{
    struct Case {
        int32_t cycles[4];
        int32_t cycle;
        int inst;
    };
    const Case cases[] = {
        {{-1, -1, -1, -1}, 0, 0}, {{5, 6, 7, 8}, 4, 0}, {{0, 1, 2, 3}, 2, 2},   {{3, 3, 1, 2}, 5, 0},
        {{-1, 2, 2, -1}, 2, 1},   {{0, -1, 4, 4}, 4, 2}, {{-1, -1, -1, 0}, 100, 3}, {{9, 4, 6, -1}, 8, 2},
    };
    for (const Case& k : cases)
        EXPECT_EQ(mvuFindFlagInst(k.cycles, k.cycle), k.inst) << k.cycles[0] << k.cycles[1] << k.cycles[2] << k.cycles[3];

    const int32_t twoRuns[4] = {-1, -1, 0, 2};
    int out[4];
    EXPECT_EQ(mvuSortFlagInsts(twoRuns, out, 0), 2);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 3);
}

TEST_F(MicroFlags, SuccessorReadingMacMakesTheBlockRotateItsInstances)
{
    // The block ends with B to pair 8, whose first pair produces and reads MAC.
    std::vector<Pair> pairs = {{addv(kX, 1, 2, 3), kNopLower}, {addv(kX, 4, 2, 3), bra(6)}, kNop};
    c->load(pairs);
    c->place({{addv(kXyzw, 7, 2, 3), fmand(1, 2)}, kNop, kNop, kNop}, 8 * 8);
    c->compile(0);
    EXPECT_EQ(endNeed(), 2);
    EXPECT_EQ(at(0).mac.updates, 1);
    EXPECT_EQ(at(1).mac.updates, 1);
    // ADDs at cycles 0 and 1, visible from 4 and 5; the block is 3 cycles long, so instance
    // i must hold what is visible at 3 + i: the value from before the block (instance 3, the
    // one before the first write), the first ADD's, the second's twice.
    int out[4];
    mvuSortFlagInsts(c->cycles.macCycle, out, c->cycles.cycleCount);
    EXPECT_EQ(c->cycles.cycleCount, 3);
    EXPECT_EQ(out[0], 3) << "the successor's first read sees the value from before the block";
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 1);
    EXPECT_EQ(out[3], 1);
}

TEST_F(MicroFlags, LookAheadResultsAtBranches)
{
    // A JR through a register nobody set: all three flags are needed.
    run({{kNopUpper, jr(5)}, kNop});
    EXPECT_EQ(endNeed(), 7);
    // B to code that produces flags for four pairs and reads none: nothing needed.
    c->load({{kNopUpper, bra(6)}, kNop});
    c->place({{addv(kXyzw, 7, 2, 3), kNopLower}, kNop, kNop, kNop}, 7 * 8);
    c->compile(0);
    EXPECT_EQ(endNeed(), 0);
    // The same code without the producer proves nothing before the E bit.
    c->load({{kNopUpper, bra(6)}, kNop});
    c->place(ended({kNop, kNop}), 7 * 8);
    c->compile(0);
    EXPECT_EQ(endNeed(), 7);
    // A conditional branch: the clip read on the fall-through path counts.
    c->load({{kNopUpper, ibne(1, 2, 6)}, kNop, {addv(kXyzw, 7, 2, 3), fcand(1)}, kNop, kNop, kNop});
    c->place({{addv(kXyzw, 7, 2, 3), kNopLower}, kNop, kNop, kNop}, 7 * 8);
    c->compile(0);
    EXPECT_EQ(endNeed(), 4);
}

TEST_F(MicroFlags, ScanOverCodeThatNeverEndsStopsAndNeedsEverything)
{
    // Integer instructions and conditional branches back onto themselves, all over micro
    // memory: no producer, no E bit, no unconditional branch.
    std::vector<Pair> pairs;
    for (int n = 0; n < 0x800; ++n)
        pairs.push_back({kNopUpper, (n % 2) ? ibne(1, 2, -1) : iadd(3, 1, 2)});
    c->load(pairs);
    MicroVuInstance& mVU = c->mVU;
    mVU.workBlock.pState.needExactMatch = 0;
    mVU.iPC = 0x123;
    mVU.count = 9;
    mvuScanFlagUse(mVU, 0x100, 4);
    EXPECT_EQ(mVU.workBlock.pState.needExactMatch & 7, 7);
    EXPECT_EQ(mVU.iPC, 0x123u);
    EXPECT_EQ(mVU.count, 9u);
    // Producers and integer instructions only: the scan ends by its count, nothing is read.
    for (Pair& p : pairs) {
        p.upper = addv(kXyzw, 7, 2, 3);
        p.lower = iadd(3, 1, 2);
    }
    c->load(pairs);
    mVU.workBlock.pState.needExactMatch = 0;
    mvuScanFlagUse(mVU, 0x100, 4);
    EXPECT_EQ(mVU.workBlock.pState.needExactMatch & 7, 0);
}

// --- Emitted code -------------------------------------------------------------------------

// The instance tuples a sort can give: runs of distinct instances, 1-4 of them.
std::vector<std::vector<int>> flagTuples()
{
    std::vector<std::vector<int>> tuples;
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            for (int c = 0; c < 4; ++c) {
                for (int d = 0; d < 4; ++d) {
                    const int w[4] = {a, b, c, d};
                    bool valid = true;
                    // Runs may not come back: a value reappears only right after itself.
                    for (int i = 1; i < 4 && valid; ++i) {
                        for (int j = 0; j + 1 < i && valid; ++j) {
                            if (w[j] == w[i] && w[i - 1] != w[i])
                                valid = false;
                        }
                    }
                    if (valid)
                        tuples.push_back({a, b, c, d});
                }
            }
        }
    }
    return tuples;
}

// Cycles for which the sort at cycleCount gives the tuple, with noise that never wins.
void cyclesFor(const std::vector<int>& w, int32_t cycleCount, std::mt19937& rng, int32_t cycles[4])
{
    for (int j = 0; j < 4; ++j)
        cycles[j] = -1;
    for (int i = 3; i >= 0; --i)
        cycles[w[i]] = cycleCount + i;
    cycles[w[0]] = std::max(0, cycleCount - int32_t(rng() % 4));
    for (int j = 0; j < 4; ++j) {
        bool used = false;
        for (int i = 0; i < 4; ++i)
            used |= w[i] == j;
        if (!used && rng() % 2 && cycles[w[0]] > 0)
            cycles[j] = int32_t(rng() % uint32_t(cycles[w[0]])); // older than the first run
    }
}

class MicroFlagEmit : public MicroFlags {
protected:
    CodeRunner runner;
};

TEST_F(MicroFlagEmit, FlagSetupLeavesInstanceIVisibleAtTheCycleCountPlusI)
{
    ASSERT_TRUE(runner.ready());
    MicroVuInstance& mVU = c->mVU;
    const uint32_t vi9 = uint32_t(reinterpret_cast<uintptr_t>(&mVU.regs->vi[9]));
    const int statusRegs[4] = {3, 5, 6, 7};
    const auto tuples = flagTuples();
    EXPECT_EQ(tuples.size(), 136u);
    std::mt19937 rng(60);
    int byRuns[5] = {};
    for (size_t t = 0; t < tuples.size(); ++t) {
        const std::vector<int>& status = tuples[t];
        const std::vector<int>& mac = tuples[(t * 7 + 3) % tuples.size()];
        const std::vector<int>& clip = tuples[(t * 13 + 5) % tuples.size()];
        MicroFlagCycles cycles{};
        cycles.cycleCount = int32_t(rng() % 20);
        cyclesFor(status, cycles.cycleCount, rng, cycles.statusCycle);
        cyclesFor(mac, cycles.cycleCount, rng, cycles.macCycle);
        cyclesFor(clip, cycles.cycleCount, rng, cycles.clipCycle);
        int out[4];
        const int runs = mvuSortFlagInsts(cycles.statusCycle, out, cycles.cycleCount);
        byRuns[runs] += 1;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(out[i], status[size_t(i)]) << t;

        mVU.workBlock.pState.needExactMatch = 7;
        RegImage image{};
        for (uint32_t& g : image.gpr)
            g = rng();
        image.gpr[2] = vi9;
        uint32_t macBefore[4], clipBefore[4];
        for (int i = 0; i < 4; ++i) {
            mVU.macFlag[i] = macBefore[i] = rng();
            mVU.clipFlag[i] = clipBefore[i] = rng();
        }
        const RegImage before = image;
        runner.run(image, [&] { mvuEmitFlagSetup(mVU, cycles); });
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(image.gpr[statusRegs[i]], before.gpr[statusRegs[status[size_t(i)]]]) << t << " " << i;
            EXPECT_EQ(mVU.macFlag[i], macBefore[mac[size_t(i)]]) << t << " " << i;
            EXPECT_EQ(mVU.clipFlag[i], clipBefore[clip[size_t(i)]]) << t << " " << i;
        }
        EXPECT_EQ(image.gpr[2], vi9) << t;
    }
    EXPECT_EQ(byRuns[1], 4);
    EXPECT_EQ(byRuns[2], 36);
    EXPECT_EQ(byRuns[3], 72);
    EXPECT_EQ(byRuns[4], 24);

    // Only the flags whose bit is set are arranged.
    mVU.workBlock.pState.needExactMatch = 2;
    MicroFlagCycles cycles{};
    cyclesFor({3, 2, 1, 0}, 0, rng, cycles.statusCycle);
    cyclesFor({3, 2, 1, 0}, 0, rng, cycles.macCycle);
    cyclesFor({3, 2, 1, 0}, 0, rng, cycles.clipCycle);
    RegImage image{};
    for (uint32_t& g : image.gpr)
        g = rng();
    const RegImage before = image;
    for (int i = 0; i < 4; ++i)
        mVU.macFlag[i] = mVU.clipFlag[i] = uint32_t(i);
    runner.run(image, [&] { mvuEmitFlagSetup(mVU, cycles); });
    for (int r : {2, 3, 5, 6, 7})
        EXPECT_EQ(image.gpr[r], before.gpr[r]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mVU.macFlag[i], uint32_t(3 - i));
        EXPECT_EQ(mVU.clipFlag[i], uint32_t(i));
    }
}

TEST_F(MicroFlagEmit, BlockEndRotatesMacForASuccessorThatReadsIt)
{
    ASSERT_TRUE(runner.ready());
    c->load({{addv(kX, 1, 2, 3), kNopLower}, {addv(kX, 4, 2, 3), bra(6)}, kNop});
    c->place({{addv(kXyzw, 7, 2, 3), fmand(1, 2)}, kNop, kNop, kNop}, 8 * 8);
    c->compile(0);
    MicroVuInstance& mVU = c->mVU;
    for (int i = 0; i < 4; ++i) {
        mVU.macFlag[i] = 10u + uint32_t(i);
        mVU.clipFlag[i] = 20u + uint32_t(i);
    }
    RegImage image{};
    for (int r = 0; r < 8; ++r)
        image.gpr[r] = 0x100u * uint32_t(r);
    const RegImage before = image;
    runner.run(image, [&] { mvuEmitFlagSetup(mVU, c->cycles); });
    const uint32_t mac[4] = {13, 10, 11, 11};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mVU.macFlag[i], mac[i]) << i;
        EXPECT_EQ(mVU.clipFlag[i], 20u + uint32_t(i)) << i;
    }
    EXPECT_EQ(std::memcmp(image.gpr, before.gpr, sizeof image.gpr), 0) << "status is not needed";
}

TEST_F(MicroFlags, FssetOptimizeAloneWalksTheBlockBeforeThePair)
{
    // Records of a block from pair 2: updates at pairs 2, 3 and 4, FSSET at pair 5.
    MicroVuInstance& mVU = c->mVU;
    for (uint32_t n = 0; n < 8; ++n)
        mVU.info[n] = MicroInstInfo{};
    for (uint32_t n : {1u, 2u, 3u, 4u})
        mVU.info[n].status.updates = 1;
    mVU.startIPC = 2 * 2;
    mVU.iPC = 5 * 2 + 1;
    mvuFssetOptimize(mVU);
    EXPECT_EQ(mVU.info[1].status.updates, 1) << "before the block";
    EXPECT_EQ(mVU.info[2].status.updates, 0);
    EXPECT_EQ(mVU.info[3].status.updates, 0);
    EXPECT_EQ(mVU.info[4].status.updates, 1);
    EXPECT_EQ(mVU.info[4].status.valueNeeded, 1);
}

TEST_F(MicroFlagEmit, InstanceMovesReachTheirRegisterOrSlot)
{
    ASSERT_TRUE(runner.ready());
    MicroVuInstance& mVU = c->mVU;
    const int statusRegs[4] = {3, 5, 6, 7};
    for (int inst = 0; inst < 4; ++inst) {
        for (int i = 0; i < 4; ++i) {
            mVU.macFlag[i] = 0xabcd0000u | uint32_t(0x100 * i + 0x11);
            mVU.clipFlag[i] = 0x00c00000u | uint32_t(i);
        }
        RegImage image{};
        for (int r = 0; r < 8; ++r)
            image.gpr[r] = 0x1000u * uint32_t(r + 1);
        const RegImage before = image;
        runner.run(image, [&] {
            mvuEmitCopyStatusInst(0, inst);
            mvuEmitLoadMacInst(mVU, 1, inst);
            mvuEmitStoreMacInst(mVU, 0, (inst + 1) & 3);
            mvuEmitLoadClipInst(mVU, 2, inst);
            mvuEmitStoreClipInst(mVU, 0, (inst + 2) & 3);
        });
        EXPECT_EQ(image.gpr[0], before.gpr[statusRegs[inst]]) << inst;
        EXPECT_EQ(image.gpr[1], uint32_t(0x100 * inst + 0x11)) << "MAC loads zero-extend its 16 bits";
        EXPECT_EQ(image.gpr[2], 0x00c00000u | uint32_t(inst));
        EXPECT_EQ(mVU.macFlag[(inst + 1) & 3], before.gpr[statusRegs[inst]]);
        EXPECT_EQ(mVU.clipFlag[(inst + 2) & 3], before.gpr[statusRegs[inst]]);
    }
}

uint32_t statusOut(uint32_t internal)
{
    return ((internal & 0x0f00) ? 1u : 0u) | ((internal & 0xf000) ? 2u : 0u) | ((internal & 0x000f) ? 0x40u : 0u) |
           ((internal & 0x00f0) ? 0x80u : 0u) | ((internal & 0xffff0000u) >> 14);
}

TEST_F(MicroFlagEmit, StatusConversionMatchesTheVuLayout)
{
    ASSERT_TRUE(runner.ready());
    const int statusRegs[4] = {3, 5, 6, 7};
    std::mt19937 rng(1060);
    for (int n = 0; n < 200; ++n) {
        RegImage image{};
        for (uint32_t& g : image.gpr)
            g = rng() & (n % 3 ? 0x03cfffffu : 0xffffffffu);
        if (n % 5 == 0)
            image.gpr[statusRegs[n % 4]] &= 0xffff0000u; // no current bits at all
        const int inst = n % 4;
        const RegImage before = image;
        runner.run(image, [&] { mvuEmitStatusToVu(0, 1, inst); });
        EXPECT_EQ(image.gpr[0], statusOut(before.gpr[statusRegs[inst]])) << std::hex << before.gpr[statusRegs[inst]];
        for (int r : statusRegs)
            EXPECT_EQ(image.gpr[r], before.gpr[r]);
    }
    // An impossible instance is reported and read from EBX.
    LogCapture capture;
    RegImage image{};
    image.gpr[3] = 0x0f00;
    image.gpr[5] = 0xf000;
    runner.run(image, [&] { mvuEmitStatusToVu(0, 1, 5); });
    EXPECT_EQ(image.gpr[0], 1u);
    EXPECT_NE(capture.text().find("microVU Error: fInst = 5"), std::string::npos);
}

TEST_F(MicroFlagEmit, DivisionFlagsMergeIntoTheWrittenInstance)
{
    ASSERT_TRUE(runner.ready());
    MicroVuInstance& mVU = c->mVU;
    mVU.iPC = 1;
    MicroInstInfo& info = mvuCurInfo(mVU);
    info = MicroInstInfo{};
    info.divFlagNow = 1;
    info.status.writeInst = 2; // ESI
    info.status.prevInst = 1; // EBP
    mVU.divFlag = 0x2080000;
    for (int updates = 0; updates < 2; ++updates) {
        info.status.updates = uint8_t(updates);
        RegImage image{};
        image.gpr[5] = 0x01c4ffff; // EBP: invalid and divide bits set, to be replaced
        image.gpr[6] = 0x000c1234; // ESI
        runner.run(image, [&] { mvuEmitDivFlagMerge(mVU); });
        const uint32_t base = updates ? 0x000c1234u : 0x01c4ffffu;
        EXPECT_EQ(image.gpr[6], (base & 0xfff3ffffu) | 0x2080000u) << updates;
        EXPECT_EQ(image.gpr[5], 0x01c4ffffu);
    }
    info.divFlagNow = 0;
    EXPECT_TRUE(runner.bytesOf([&] { mvuEmitDivFlagMerge(mVU); }).empty());
}

TEST_F(MicroFlags, FssetInTheTailKeepsUpdatesTheNextBlockReads)
{
    // ADD, ADD, NOP, FSSET, then B to code that reads status: the FSSET lies in the tail
    // whose status the successor needs, so nothing is dropped and nothing is reported.
    const std::vector<Pair> block = {{addv(kX, 1, 2, 3), kNopLower}, {addv(kX, 4, 2, 3), kNopLower}, kNop,
                                     {kNopUpper, fsset(0)}, {kNopUpper, bra(5)}, kNop};
    const std::vector<Pair> readsStatus = {{addv(kXyzw, 7, 2, 3), fsand(1, 1)}, kNop, kNop, kNop};
    const std::vector<Pair> readsNothing = {{addv(kXyzw, 7, 2, 3), kNopLower}, kNop, kNop, kNop};
    for (bool needed : {true, false}) {
        c->load(block);
        c->place(needed ? readsStatus : readsNothing, 10 * 8);
        LogCapture capture;
        c->compile(0);
        EXPECT_EQ(endNeed(), needed ? 1 : 0);
        EXPECT_EQ(at(0).status.updates, needed ? 1 : 0);
        EXPECT_EQ(at(1).status.updates, 1);
        EXPECT_EQ(at(1).status.valueNeeded, 1);
        EXPECT_EQ(capture.text().find("microVU1: FSSET Optimization") != std::string::npos, !needed);
    }
}

TEST_F(MicroFlags, InstancesContinueFromTheEntryStateAndDivisionsWriteStatus)
{
    // Entry: status write counter 2, clip 3. A read before any producer sees the instance
    // written last, (counter - 1) & 3.
    MicroPipeState entry{};
    entry.flags = 2 | 3 << 2;
    c->load(ended({kNop, kNop, kNop, kNop, {kNopUpper, fsand(1, 1)}, {kNopUpper, fcand(1)},
                   {addv(kX, 1, 2, 3), lox(0, 0x0e, 0, 2, 1)}, kNop, kNop, kNop, kNop}));
    c->compile(0, entry);
    EXPECT_EQ(at(4).status.readInst, 1);
    EXPECT_EQ(at(5).clip.readInst, 2);
    EXPECT_EQ(at(6).status.writeInst, 2);
    // The DIV issued at pair 6 merges its flags at pair 9 (q from 5 to 4), which writes
    // the next status instance; the block end carries the counters on.
    EXPECT_EQ(at(9).divFlagNow, 1);
    EXPECT_EQ(at(9).status.writeInst, 3);
    EXPECT_EQ(c->mVU.workBlock.pState.flags, 0 | 3 << 2);
}

} // namespace
