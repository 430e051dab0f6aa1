// Compiled code whose guest source changes: stores into a protected code page, changed
// words on a page in manual state, the page reset after 65536 executed words, and RAM
// mirrors sharing one block.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recompiler/r5900_asm.h"
#include "recompiler/rec_machine.h"

using namespace recdiff;
using namespace r5900;

namespace {

constexpr uint32_t kSub = kCodeBase + 0x40; // index 16: the routine that gets rewritten

StartState rewriteProgram(int extraLoops)
{
    StartState s;
    std::vector<uint32_t> c = {
        lui(9, 0x0010), ori(9, 9, 0x0040), jal(kSub), NOP, // 0-3: run it once
        lui(10, 0x2402), ori(10, 10, 5), sw(10, 9, 0), jal(kSub), // 4-7: rewrite (protected page)
        NOP, addu(3, 2, 0), lui(10, 0x2402), ori(10, 10, 9), // 8-11
        sw(10, 9, 0), jal(kSub), NOP, j(kCodeBase + 4 * 19), // 12-15: rewrite (manual page)
        addiu(2, 0, 1), jr(31), addu(4, 2, 0), // 16-18: the routine
        ori(5, 0, uint32_t(extraLoops)), // 19
        daddiu(5, 5, 0xffff), addiu(6, 6, 1), bne(5, 0, -3), addu(7, 7, 6), // 20-23: a long loop
    };
    s.code = c;
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    s.checkEvery = 3000;
    return s;
}

} // namespace

TEST(RecInvalidation, RewrittenCodeRunsAsTheInterpreterRunsIt)
{
    const StartState s = rewriteProgram(3);
    const RunResult a = runInterpreted(s);
    const RunResult b = runRecompiled(s);
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(firstDifference(a, b), "");
    EXPECT_EQ(b.gpr[3].UL[0], 5u) << "the store into the protected page dropped the old routine";
    EXPECT_EQ(b.gpr[2].UL[0], 9u) << "the changed word on the manual page was seen";
}

TEST(RecInvalidation, AManualPageIsProtectedAgainAfter65536Words)
{
    // 20000 passes of a four-word loop on the page the rewrites left in manual state.
    const StartState s = rewriteProgram(20000);
    const RunResult a = runInterpreted(s, 2000000);
    const RunResult b = runRecompiled(s, 2000000);
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(firstDifference(a, b), "");
    const uint32_t page = (kCodeBase & 0x1ffffff) >> 12;
    EXPECT_EQ(recPageResets[page], 1) << "one carry out of the page's 16-bit counter";
    EXPECT_EQ(mmapPageState(kCodeBase), 0) << "the page is protected again";
}

TEST(RecInvalidation, MirrorsShareOneBlock)
{
    StartState s;
    s.code = { lui(1, 0x2010), ori(1, 1, 0x0010), jr(1), NOP, addiu(2, 2, 1), lui(5, 0x0010),
        ori(5, 5, 0x0024), jr(5), NOP, addiu(9, 0, 9) };
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    runRecompiled(s);
    const RecBlockInfo* viaMirror = recBlocksEE.blockContaining(0x00100010);
    ASSERT_NE(viaMirror, nullptr);
    EXPECT_EQ(viaMirror->startPc, 0x00100010u) << "blocks are keyed by the physical address";
    EXPECT_EQ(*eeSlotOf(0x20100010), *eeSlotOf(0x80100010));
    EXPECT_EQ(eeSlotOf(0x20100010), eeSlotOf(0x00100010));
}

TEST(RecInvalidation, ARangeStartingInASurvivingBlockLeavesItsSlots)
{
    StartState s;
    // Two blocks: [0x100000, 0x100010) ends at the J's slot; the second starts at 0x100040.
    s.code = { addiu(1, 0, 1), addiu(2, 0, 2), j(kCodeBase + 0x40), NOP };
    s.code.resize(16, NOP);
    s.code.insert(s.code.end(), { addiu(3, 0, 3), addiu(4, 0, 4), j(kCodeBase + 0x80), NOP });
    s.code.resize(32, NOP);
    s.stopPc = kCodeBase + 0x80;
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    runRecompiled(s);
    ASSERT_NE(recBlocksEE.blockContaining(0x00100000), nullptr);
    const uint32_t firstEntry = *eeSlotOf(0x00100000);
    const uint32_t inside = *eeSlotOf(0x00100004);
    eeRecInvalidateRange(0x00100040, 4);
    EXPECT_EQ(recBlocksEE.blockContaining(0x00100040), nullptr);
    EXPECT_EQ(*eeSlotOf(0x00100040), uint32_t(uintptr_t(eeRecJitCompile)));
    EXPECT_EQ(*eeSlotOf(0x00100000), firstEntry);
    EXPECT_EQ(*eeSlotOf(0x00100004), inside);
    // One word in the middle of the first block drops all of it.
    eeRecInvalidateRange(0x00100008, 1);
    EXPECT_EQ(recBlocksEE.blockContaining(0x00100000), nullptr);
    for (uint32_t a = 0x00100000; a < 0x00100010; a += 4)
        EXPECT_EQ(*eeSlotOf(a), uint32_t(uintptr_t(eeRecJitCompile))) << std::hex << a;
}

TEST(RecInvalidation, NoPageResetAfterTheFourth)
{
    // Six times: a store makes the code page manual, then an inner loop runs 68000 words.
    StartState s;
    s.code = {
        ori(1, 0, 6), lui(9, 0x0010), // 0-1
        sw(0, 9, 0x0f00), ori(2, 0, 17000), // 2-3: outer loop
        daddiu(2, 2, 0xffff), addiu(3, 3, 1), bne(2, 0, -3), NOP, // 4-7: inner loop
        daddiu(1, 1, 0xffff), bne(1, 0, -8), NOP, // 8-10
    };
    s.stopPc = kCodeBase + 4u * uint32_t(s.code.size());
    s.code.push_back(kStopLoop);
    s.code.push_back(NOP);
    s.checkEvery = 3000;
    const RunResult a = runInterpreted(s, 4000000);
    const RunResult b = runRecompiled(s, 4000000);
    ASSERT_TRUE(a.finished);
    EXPECT_EQ(firstDifference(a, b), "");
    EXPECT_EQ(recPageResets[(kCodeBase & 0x1ffffff) >> 12], 4);
    EXPECT_EQ(mmapPageState(kCodeBase), 1) << "after the fourth reset the page stays manual";
}
