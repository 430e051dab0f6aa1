// The analysis passes on programs made for them: which delayed flag writes survive, the XMM
// registers chosen per operand and the VI registers a block group shares.
#include <gtest/gtest.h>

#include "svu_program.h"
#include "x86emit/output.h"

namespace {

using namespace svuenc;

class SvuPasses : public SvuProgramTest {
protected:
    void load(int vu, const std::vector<std::pair<uint32_t, VuPair>>& pairs)
    {
        fill(vu, kIdle);
        for (const auto& [at, p] : pairs)
            write(vu, { p }, at);
    }
    // The pseudo-instructions of a block whose producer is at parentPc.
    static std::vector<uint16_t> writebacksOf(const SvuBlock* b, int32_t parentPc)
    {
        std::vector<uint16_t> types;
        for (const SvuInst& inst : b->insts)
            if (inst.isPseudo() && inst.parentPc == parentPc)
                types.push_back(inst.type);
        return types;
    }
};

using Types = std::vector<uint16_t>;

// The end marker makes every flag live: a third ADD before it overwrites the flags first.
TEST_F(SvuPasses, StatusWriteReadInASuccessorSurvives)
{
    // The first ADD's flags land after its block ends; FSAND in the successor reads them.
    load(1, { { 0, { add(1, 2, 3), kNopLower } }, { 8, { kNopUpper, b(8, 24) } }, { 32, { kNopUpper, fsand(1, 1) } },
                { 40, { add(5, 2, 3), kNopLower } }, { 48, kEnd } });
    build(1, 0, true);
    SvuBlock* succ = blockAt(24);
    ASSERT_NE(succ, nullptr);
    EXPECT_EQ(writebacksOf(blockAt(0), 0), Types {});
    // The MAC half is dead and goes; the status write stays and returns to the ADD.
    EXPECT_EQ(writebacksOf(succ, 0), Types { kSvuStatusWrite });
    const SvuInst& addInst = instAt(blockAt(0), 0);
    EXPECT_EQ(addInst.regs[1].viWrite & (kVuUseStatus | kVuUseMac), kVuUseStatus);
    EXPECT_EQ(writebacksOf(succ, 40), Types { kSvuStatusWrite | kSvuMacWrite });
}

TEST_F(SvuPasses, StatusWriteOverwrittenBeforeAnyReadDisappears)
{
    // Two ADDs one cycle apart; FSAND of a non-sticky bit reads only the second's status.
    load(1, { { 0, { add(1, 2, 3), kNopLower } }, { 8, { add(4, 2, 3), kNopLower } }, { 48, { kNopUpper, fsand(1, 1) } },
                { 56, { add(5, 2, 3), kNopLower } }, { 64, kEnd } });
    build(1, 0, true);
    SvuBlock* blk = blockAt(0);
    EXPECT_EQ(writebacksOf(blk, 0), Types {});
    EXPECT_EQ(writebacksOf(blk, 8), Types { kSvuStatusWrite });
    EXPECT_EQ(instAt(blk, 0).regs[1].viWrite & (kVuUseStatus | kVuUseMac), 0u);
    EXPECT_EQ(instAt(blk, 8).regs[1].viWrite & (kVuUseStatus | kVuUseMac), kVuUseStatus);
}

TEST_F(SvuPasses, FmacWithoutDestinationKeepsItsDeadFlagWriteOnlyMidBlock)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, VuPair>> pairs;
        uint32_t start;
        Types kept;
        uint32_t parentFlags; // in both halves of the ADD
    } cases[] = {
        { "mid-block", { { 0, { add(0, 2, 3), kNopLower } }, { 16, { add(5, 2, 3), kNopLower } }, { 64, kEnd } }, 0,
            { kSvuStatusWrite | kSvuMacWrite }, kVuUseStatus | kVuUseMac },
        { "with a destination", { { 0, { add(1, 2, 3), kNopLower } }, { 16, { add(5, 2, 3), kNopLower } }, { 64, kEnd } },
            0, {}, 0 },
        // The block at 0 falls into the loop block at 24, which lands the write mid-block.
        { "carried into the block it falls into", { { 0, { add(0, 2, 3), kNopLower } }, { 32, { kNopUpper, b(32, 0) } } },
            24, {}, kVuUseStatus | kVuUseMac },
        // The write is still in flight at the end of the short block at 16, which relays it
        // on: it lands in the end block ahead of the ADD there, mid-block.
        { "relayed through a short block",
            { { 0, { add(0, 2, 3), b(0, 16) } }, { 16, { kNopUpper, b(16, 40) } }, { 40, { add(5, 2, 3) | kE, kNopLower } } },
            0, {}, kVuUseStatus | kVuUseMac },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(1, c.pairs);
        build(1, c.start, true);
        SvuBlock* blk = blockAt(0);
        ASSERT_NE(blk, nullptr);
        EXPECT_EQ(writebacksOf(blk, 0), c.kept);
        EXPECT_EQ(instAt(blk, 0).regs[1].viWrite & (kVuUseStatus | kVuUseMac), c.parentFlags);
        EXPECT_EQ(instAt(blk, 0).regs[0].viWrite & (kVuUseStatus | kVuUseMac), c.parentFlags);
    }
}

// E branches to P2 and falls into P1; P1 branches to P3 and falls into Z; P2 and P3 jump to
// Z. Z's three parents form one group whose entry blocks are Z and P3.
TEST_F(SvuPasses, GroupOfThreeParentsSharesOnlyTheCommonViRegisters)
{
    load(1, {
                { 0, { kNopUpper, ibne(1, 2, 0, 56) } }, // E
                { 16, { kNopUpper, ibne(2, 1, 16, 80) } }, // P1
                { 32, { kNopUpper, iadd(5, 3, 4) } }, // Z reads VI3, VI4
                { 40, kEnd },
                { 56, { kNopUpper, iadd(8, 3, 4) } }, // P2
                { 64, { kNopUpper, b(64, 32) } },
                { 80, { kNopUpper, iadd(6, 3, 7) } }, // P3 reads VI3, VI7
                { 88, { kNopUpper, b(88, 32) } },
            });
    build(1, 0, true);
    SvuBlock* z = blockAt(32);
    SvuBlock* p1 = blockAt(16);
    SvuBlock* p2 = blockAt(56);
    SvuBlock* p3 = blockAt(80);
    ASSERT_TRUE(z && p1 && p2 && p3);
    ASSERT_EQ(z->parents.size(), 3u);

    auto regsOf = [](int32_t run) {
        std::vector<int> regs;
        for (uint32_t i = 0; i < 8; ++i)
            regs.push_back(svuX86States[uint32_t(run) + i].inUse != 0 ? svuX86States[uint32_t(run) + i].reg : -1);
        return regs;
    };
    EXPECT_EQ(regsOf(z->x86OwnState), (std::vector<int> { 3, 4, -1, -1, -1, -1, -1, -1 }));
    // P3 also keeps what its parent P1 starts with: the end marker keeps every VI live.
    EXPECT_EQ(regsOf(p3->x86OwnState), (std::vector<int> { 1, 2, 3, 7, -1, -1, -1, -1 }));
    // Only VI3 is in both: it goes to ECX.
    EXPECT_EQ(regsOf(z->x86StartState), (std::vector<int> { -1, 3, -1, -1, -1, -1, -1, -1 }));
    const X86CacheSlot& ecx = svuX86States[uint32_t(z->x86StartState) + 1];
    EXPECT_EQ(ecx.mode, kModeRead);
    EXPECT_EQ(ecx.kind, kX86Vi | kX86Vu1);
    EXPECT_EQ(p3->x86StartState, z->x86StartState);
    for (SvuBlock* p : { p1, p2, p3 })
        EXPECT_EQ(p->x86EndState, z->x86StartState);
    // The entry block has no parents: nothing is kept at its start.
    EXPECT_EQ(blockAt(0)->x86StartState, -1);
}

TEST_F(SvuPasses, EntryBlockOfALoopKeepsAnEmptyRegisterState)
{
    load(1, { { 0, { kNopUpper, iadd(5, 3, 4) } }, { 8, { kNopUpper, ibne(5, 3, 8, 0) } }, { 24, kEnd } });
    build(1, 0, true);
    SvuBlock* entry = blockAt(0);
    ASSERT_FALSE(entry->parents.empty());
    EXPECT_EQ(entry->x86StartState, -1);
    EXPECT_EQ(entry->x86EndState, -1);
}

TEST_F(SvuPasses, XmmChoices)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, VuPair>> pairs;
        bool writeTakesRead0; // upper destination in the first source's register
        bool flush; // the lower half gets a copy of its source
    } cases[] = {
        { "full write over a dying source", { { 0, { add(1, 2, 3), kNopLower } }, { 8, kEnd } }, true, false },
        { "source read again", { { 0, { add(1, 2, 3), kNopLower } }, { 8, { add(4, 2, 2), kNopLower } }, { 16, kEnd } },
            false, false },
        { "partial write", { { 0, { add(1, 2, 3, 0xe), kNopLower } }, { 8, kEnd } }, false, false },
        { "upper writes VF5, lower reads it", { { 0, { add(5, 2, 3), move(6, 5) } }, { 8, kEnd } }, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(1, c.pairs);
        xmmCacheReset();
        uint8_t code[64];
        uint8_t* const saved = emitGetOutPtr();
        emitSetOutPtr(code);
        build(1, 0, true);
        EXPECT_EQ(emitGetOutPtr(), code); // a simulation: nothing is emitted
        emitSetOutPtr(saved);
        const SvuInst& inst = instAt(blockAt(0), 0);
        EXPECT_GE(inst.xmmRead0[1], 0);
        EXPECT_GE(inst.xmmWrite[1], 0);
        EXPECT_EQ(inst.xmmWrite[1] == inst.xmmRead0[1], c.writeTakesRead0);
        EXPECT_NE(inst.xmmRead0[1], inst.xmmRead1[1]);
        EXPECT_EQ(inst.xmmFlush[1], -1);
        EXPECT_EQ(inst.xmmFlush[0] >= 0, c.flush);
        if (c.flush) {
            EXPECT_EQ(inst.xmmRead0[0], inst.xmmWrite[1]);
            EXPECT_NE(inst.xmmFlush[0], inst.xmmWrite[1]);
        }
        // The upper half always has a first temporary.
        EXPECT_EQ(inst.xmmTemps[1] & 0x80000000u, 0u);
    }
}

} // namespace

namespace {

using namespace svuenc;

// Eight registers in use when the fourth ADD needs its temporary: the one evicted is the
// register whose next use lies farthest. VF5 is never read again, unless the same pair's
// lower half reads it, which counts as a use right there; then VF6 goes.
TEST_F(SvuPasses, XmmEvictionFollowsTheNextUse)
{
    struct Case {
        const char* name;
        uint32_t lower; // of the fourth pair
        uint32_t victimPc; // the pair whose first source is evicted
        int victimHalf;
    } cases[] = {
        { "VF5 unused", kNopLower, 16, 0 },
        { "VF5 read by the lower half", move(9, 5), 16, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(1, { { 0, { add(0, 1, 2), kNopLower } }, { 8, { add(0, 3, 4), kNopLower } }, { 16, { add(0, 5, 6), kNopLower } },
                    { 24, { add(0, 7, 8), c.lower } }, { 32, { add(0, 1, 2), kNopLower } },
                    { 40, { add(0, 3, 4), kNopLower } }, { 48, { add(0, 6, 7), kNopLower } },
                    { 56, { add(0, 8, 8), kNopLower } }, { 64, kEnd } });
        build(1, 0, true);
        SvuBlock* blk = blockAt(0);
        const SvuInst& victim = instAt(blk, c.victimPc);
        const int reg = c.victimHalf == 0 ? victim.xmmRead0[1] : victim.xmmRead1[1];
        ASSERT_GE(reg, 0);
        EXPECT_EQ(int(instAt(blk, 24).xmmTemps[1] & 15), reg);
    }
}

} // namespace
