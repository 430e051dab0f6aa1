// The program cache: the search over cached programs, eviction, the ranges a program's code
// depends on, block keys, ageing and the start-address check.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "microvu/microvu_internal.h"
#include "mvu_machine.h"
#include "x86emit/output.h"

using namespace vuenc;

namespace {

// Checks the cache's bookkeeping mostly without compiling: most tests reset a unit, forge live
// slots with makeProgram, set ages, ranking or memory by hand, then call one cache function and
// read the instance's fields back. The tests share each unit's micro memory, its program slots and
// counters such as cachedCount and vsyncCount. The order matters: a forged slot copies the micro
// memory as it is at that moment, so memory is filled first and changed only afterwards to make a
// copy stale. Three tests run real micro programs instead, for the reset, the start-address mask
// and block linking.
class MvuCache : public MvuMachine {
protected:
    // Slot i of unit vu live with a copy of the current micro memory and the given ranges.
    void makeProgram(int vu, int slot, std::vector<MicroRange> ranges, bool old = false)
    {
        // Forges the fields the tests rely on without going through the search, so neither the
        // ranking nor curProg changes. A test that needs a particular order or current program
        // sets those itself.
        MicroProgram& p = mvu(vu).progs[slot];
        std::memcpy(p.data, unit(vu).microMem, memSize(vu));
        p.isDead = 0;
        p.isOld = old ? 1 : 0;
        // rangeLast is the index of the last range, not a count, so an empty list gives -1.
        p.rangeLast = int32_t(ranges.size()) - 1;
        for (size_t k = 0; k < ranges.size(); ++k)
            p.range[k] = ranges[k];
        // cachedCount is one less than the number of live programs: a reset leaves -1, and filling
        // all eight VU0 slots brings it to 7.
        mvu(vu).cachedCount += 1;
    }
    // Joins the ranges as "start-end" in hex, with a space between them, and gives an empty string
    // when rangeLast is -1. A negative bound prints as its unsigned bits, so -8 reads fffffff8.
    static std::string rangesOf(int vu, int slot)
    {
        const MicroProgram& p = mvu(vu).progs[slot];
        std::string s;
        char buf[32];
        for (int k = 0; k <= p.rangeLast; ++k) {
            std::snprintf(buf, sizeof buf, "%s%x-%x", k != 0 ? " " : "", p.range[k].start, p.range[k].end);
            s += buf;
        }
        return s;
    }
};

TEST_F(MvuCache, TheSearchPrefersFreshProgramsThenTheOneFilledLongestAgo)
{
    // Slots 2, 5 and 6 all match; ranking entry 0 is the newest.
    struct Case {
        const char* name;
        // Among matching programs of the same freshness, the one furthest back wins. With 5, 2, 6
        // in front that is slot 6; once 6 is aged, the last fresh one is slot 2.
        std::vector<int> ranking; // front first; the rest follow in slot order
        std::vector<int> aged;
        int expected;
    } cases[] = {
        {"oldest filled wins", {5, 2, 6}, {}, 6},
        {"another order", {6, 5, 2}, {}, 2},
        {"aged ones come last", {5, 2, 6}, {6}, 2},
        {"all aged: oldest filled", {5, 2, 6}, {2, 5, 6}, 6},
    };
    fill(0, {kNopUpper, kNopLower});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset marks every slot dead, so only the three slots forged below can match, and no
        // use counts carry over from the case before.
        microVUResetState(0);
        for (int slot : {2, 5, 6}) {
            bool old = false;
            for (int a : c.aged)
                old = old || a == slot;
            makeProgram(0, slot, {{0, 0x18}}, old);
        }
        std::vector<int> order = c.ranking;
        // Completes the list to all eight slot numbers, because the ranking must name each slot
        // once. The slots appended here are dead and cannot win.
        for (int s = 0; s <= 7; ++s)
            if (std::find(order.begin(), order.end(), s) == order.end())
                order.push_back(s);
        std::memcpy(mvu(0).ranking, order.data(), sizeof(int32_t) * 8);
        microVUInvalidateRange(0);
        microVUInvalidateRange(0);
        microVUSearchProgram(mvu(0));
        EXPECT_EQ(mvu(0).curProg, c.expected);
        EXPECT_EQ(mvu(0).cleared, 0u);
        // -1 says that only the ranges were compared: the rest of the copy may differ from micro
        // memory. A newly filled program gets 1 instead.
        EXPECT_EQ(mvu(0).isSame, -1);
        // Being chosen makes an aged program fresh again, which the last case, with all three
        // aged, depends on.
        EXPECT_EQ(mvu(0).progs[c.expected].isOld, 0);
        EXPECT_EQ(mvu(0).progs[c.expected].used, 1u);
        // A match does not reorder the ranking.
        EXPECT_EQ(std::vector<int>(mvu(0).ranking, mvu(0).ranking + 8), order);
    }
}

TEST_F(MvuCache, ProgramsMatchOnTheirRangesOnly)
{
    fill(1, {kNopUpper, kNopLower});
    struct Case {
        const char* name;
        std::vector<MicroRange> ranges;
        // A range's end is the address of its last pair, not the address past it. An end of 0x80
        // therefore covers the bytes 0x80 to 0x87, and a change at 0x87 must break the match;
        // 0x3fff is likewise the last byte of the pair at 0x3ff8. 0xffffffff means that nothing is
        // changed.
        uint32_t writeAt; // a byte changed after the copy
        bool matches;
        bool negativeLine;
    } cases[] = {
        {"no ranges", {}, 0x100, true, false},
        {"change outside", {{0x40, 0x80}}, 0x100, true, false},
        {"change in the last pair", {{0x40, 0x80}}, 0x87, false, false},
        {"change in the second range", {{0x0, 0x8}, {0x200, 0x3ff8}}, 0x3fff, false, false},
        {"negative end: whole memory", {{0x0, -8}}, 0x3ff0, false, true},
        {"negative start: whole memory", {{-1, 0x10}}, 0x2000, false, true},
        {"negative, nothing changed", {{0x0, -8}}, 0xffffffff, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the byte the previous case changed before makeProgram takes its copy.
        fill(1, {kNopUpper, kNopLower});
        microVUResetState(1);
        makeProgram(1, 0, c.ranges);
        if (c.writeAt != 0xffffffff)
            unit(1).microMem[c.writeAt] ^= 0x55;
        LogCapture log;
        EXPECT_EQ(microVUProgramMatches(mvu(1), 0), c.matches);
        EXPECT_EQ(log.text().find("microVU1: Negative Range![0][0]") != std::string::npos, c.negativeLine);
    }
}

// Each miss on a full cache frees two of the eight slots: the first takes the new program and the
// second stays dead. The next eviction starts two slots further on.
TEST_F(MvuCache, AFullVu0CacheEvictsAQuarterOfItsSlotsRoundRobin)
{
    fill(0, {kNopUpper, kNopLower});
    for (int slot = 0; slot < 8; ++slot)
        makeProgram(0, slot, {{0, 0x8}});
    unit(0).microMem[0] ^= 1; // none matches now
    int previous = -1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LogCapture log;
        microVUInvalidateRange(0);
        microVUSearchProgram(mvu(0));
        const int slot = mvu(0).curProg;
        // The first round may start at any slot; only the step between rounds is fixed, for
        // example from slot 6 to slot 0.
        if (previous >= 0) {
            EXPECT_EQ(slot, (previous + 2) % 8);
        }
        previous = slot;
        EXPECT_EQ(mvu(0).progs[slot].isDead, 0);
        EXPECT_EQ(mvu(0).progs[(slot + 1) % 8].isDead, 1);
        EXPECT_EQ(mvu(0).isSame, 1);
        EXPECT_EQ(mvu(0).ranking[0], slot);
        EXPECT_EQ(std::memcmp(mvu(0).progs[slot].data, unit(0).microMem, 0x1000), 0);
        char line[64];
        // Both numbers in the message are one-based. Eight live programs less two evicted plus one
        // new leave seven, so cachedCount is 6 and the line shows 007.
        std::snprintf(line, sizeof line, "microVU0: Cached MicroPrograms = [%03d] [%03d]", slot + 1,
            mvu(0).cachedCount + 1);
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        // The new program depends on pair 0; refill the evicted neighbour so that the next
        // round evicts again.
        mvu(0).progs[slot].rangeLast = 0;
        mvu(0).progs[slot].range[0] = {0, 0x8};
        makeProgram(0, (slot + 1) % 8, {{0, 0x8}});
        // Changes pair 0 once more, after both copies were taken. The older slots differ from
        // memory by two bits and the two newest by one, so nothing matches and the second round
        // has to evict.
        unit(0).microMem[0] ^= 2;
        EXPECT_EQ(mvu(0).cachedCount, 7);
    }
    // Every slot number is still in the ranking exactly once.
    std::vector<int> sorted(mvu(0).ranking, mvu(0).ranking + 8);
    // Sorting shows a lost or doubled slot number, whichever order the evictions left.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int> {0, 1, 2, 3, 4, 5, 6, 7}));
}

// Feeds pairs of opening and closing addresses to microVUSetupRange and compares the resulting
// list as text. An opening joins an earlier range when it lies inside it or on the pair right
// after its end: 0x48 follows an end of 0x40 and merges, but leaves a gap after 0x38 and starts a
// new range.
TEST_F(MvuCache, RangesOpenCloseMergeWrapAndOverflow)
{
    struct Step {
        int32_t pc;
        bool start;
    };
    struct Case {
        const char* name;
        std::vector<MicroRange> before;
        std::vector<Step> steps;
        // A close below its opening means that the code wrapped: the open range is extended to the
        // last pair, 0xff8, and a second one runs from 0 to the close. With a close of -8 that
        // second range has a negative end, which makes the program match on the whole memory.
        const char* after;
        const char* line;
    } cases[] = {
        {"open and close", {}, {{0x10, true}, {0x40, false}}, "10-40", nullptr},
        {"start inside a closed range", {{0x0, 0x80}}, {{0x20, true}, {0x40, false}}, "0-80", nullptr},
        {"merged with an earlier end", {{0x0, 0x40}}, {{0x48, true}, {0x80, false}}, "0-80", nullptr},
        {"earlier end below the merge window", {{0x0, 0x38}}, {{0x48, true}, {0x80, false}}, "0-38 48-80", nullptr},
        {"wrapped past the end", {}, {{0xf00, true}, {0x10, false}}, "f00-ff8 0-10",
         "microVU0: Prog Range Wrap [0f00] [-1]"},
        {"a block end at the wrapped last pair", {}, {{0x0, true}, {-8, false}}, "0-ff8 0-fffffff8",
         "microVU0: Prog Range Wrap [0000] [-1]"},
    };
    fill(0, {kNopUpper, kNopLower});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        microVUResetState(0);
        makeProgram(0, 0, c.before);
        mvu(0).curProg = 0;
        mvu(0).isSame = 1;
        LogCapture log;
        for (const Step& s : c.steps)
            microVUSetupRange(mvu(0), s.pc, s.start);
        EXPECT_EQ(rangesOf(0, 0), c.after);
        if (c.line != nullptr) {
            EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        }
    }

    // All 128 entries in use: the next opening makes the program depend on everything.
    microVUResetState(0);
    std::vector<MicroRange> many;
    // Single-pair ranges with a gap of one pair between them. The last ends at 0x7f0, so the
    // opening at 0x808 is not inside or next to any of them and needs an entry of its own.
    for (int k = 0; k < 128; ++k)
        many.push_back({k * 16, k * 16});
    makeProgram(0, 0, many);
    mvu(0).curProg = 0;
    LogCapture log;
    microVUSetupRange(mvu(0), 0x808, true);
    EXPECT_EQ(rangesOf(0, 0), "0-ff8");
    EXPECT_NE(log.text().find("microVU0: Prog Range List Full"), std::string::npos);
}

// A program found by its ranges can hold old bytes outside them. Before code from a new area is
// compiled, the copy has to be brought up to date, or later matches would compare memory with
// bytes the code was not made from.
TEST_F(MvuCache, OpeningARangeRefreshesAStaleCopy)
{
    fill(0, {kNopUpper, kNopLower});
    microVUResetState(0);
    makeProgram(0, 0, {});
    mvu(0).curProg = 0;
    // The value a search leaves after a match, set by hand because no search runs here.
    mvu(0).isSame = -1;
    unit(0).microMem[0x300] = 0x77;
    microVUSetupRange(mvu(0), 0x300, true);
    EXPECT_EQ(mvu(0).isSame, 1);
    EXPECT_EQ(mvu(0).progs[0].data[0x300], 0x77);
}

// Starts from an all-zero block, so that only the fields set by edit can decide a comparison.
MicroBlock blockWith(void (*edit)(MicroPipeState&))
{
    MicroBlock b {};
    edit(b.pState);
    return b;
}

// A key with needExactMatch 0 is loose: it ignores the vf, vi and r counts but still compares q,
// flags and viBackup. It must not find a block that needs exact status (1) or clip (4), while a
// need for exact MAC alone (2) does not stop it. A key with needExactMatch set is compared byte by
// byte.
TEST_F(MvuCache, LooseKeysSkipCycleCountsAndExactKeysCompareTheFirst160Bytes)
{
    struct Case {
        const char* name;
        void (*block)(MicroPipeState&);
        void (*key)(MicroPipeState&);
        bool found;
    } cases[] = {
        {"loose: vf counts differ", [](MicroPipeState& s) { s.vf[3][1] = 2; }, [](MicroPipeState&) {}, true},
        {"loose: r and vi differ", [](MicroPipeState& s) { s.r = 1, s.vi[4] = 3; }, [](MicroPipeState&) {}, true},
        {"loose: q differs", [](MicroPipeState& s) { s.q = 2; }, [](MicroPipeState&) {}, false},
        {"loose: flags differ", [](MicroPipeState& s) { s.flags = 1; }, [](MicroPipeState&) {}, false},
        {"loose: viBackup differs", [](MicroPipeState& s) { s.viBackup = 0x80000001; }, [](MicroPipeState&) {}, false},
        {"loose: block needs exact status", [](MicroPipeState& s) { s.needExactMatch = 1; }, [](MicroPipeState&) {}, false},
        {"loose: block needs exact clip", [](MicroPipeState& s) { s.needExactMatch = 4; }, [](MicroPipeState&) {}, false},
        {"loose: block needs exact MAC only", [](MicroPipeState& s) { s.needExactMatch = 2; }, [](MicroPipeState&) {}, true},
        {"exact: equal", [](MicroPipeState& s) { s.needExactMatch = 2, s.vf[31][3] = 4; },
         [](MicroPipeState& s) { s.needExactMatch = 2, s.vf[31][3] = 4; }, true},
        {"exact: vf differs", [](MicroPipeState& s) { s.needExactMatch = 1; },
         [](MicroPipeState& s) { s.needExactMatch = 1, s.vf[31][3] = 4; }, false},
        {"exact: byte 159 differs", [](MicroPipeState& s) { s.needExactMatch = 1; },
         [](MicroPipeState& s) { s.needExactMatch = 1, s.reserved[3] = 1; }, false},
        {"exact: byte 160 is not compared", [](MicroPipeState& s) { s.needExactMatch = 1; },
         [](MicroPipeState& s) { s.needExactMatch = 1, s.reserved[4] = 1; }, true},
        {"exact: first 32 bytes differ", [](MicroPipeState& s) { s.needExactMatch = 1; },
         [](MicroPipeState& s) { s.needExactMatch = 1, s.vi[5] = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicroBlockManager manager;
        const MicroBlock b = blockWith(c.block);
        MicroBlock* added = manager.add(b);
        MicroPipeState key {};
        c.key(key);
        // When nothing should be found, the second check also rules out a pointer to some other
        // block.
        EXPECT_EQ(manager.search(key) == added, c.found);
        EXPECT_EQ(manager.search(key) != nullptr, c.found);
    }

    // The first matching block is found; add hands back a match instead of a copy.
    MicroBlockManager manager;
    MicroBlock first = blockWith([](MicroPipeState& s) { s.vf[1][0] = 1; });
    // needExactMatch makes add look for this state exactly, so its count of 2 keeps it apart from
    // the first block's 1. As a loose state it would have been taken for the first block and not
    // added.
    MicroBlock second = blockWith([](MicroPipeState& s) { s.vf[1][0] = 2, s.needExactMatch = 2; });
    MicroBlock* a = manager.add(first);
    MicroBlock* b = manager.add(second);
    EXPECT_NE(a, b);
    EXPECT_EQ(manager.count(), 2);
    // The zero key is loose and fits both blocks, so the one added first is returned.
    EXPECT_EQ(manager.search(MicroPipeState {}), a);
    EXPECT_EQ(manager.add(second), b);
    EXPECT_EQ(manager.count(), 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    manager.reset();
    EXPECT_EQ(manager.count(), 0);
    EXPECT_EQ(manager.search(MicroPipeState {}), nullptr);
}

// Age is vsyncCount less lastFrame. An unused program turns old at 30 and is dropped at 3600,
// unless it is the current one, which only turns old. A used program has its use count cleared and
// its age started again, however long ago its last frame was.
TEST_F(MvuCache, AgeingMarksOldProgramsAndDropsDeadOnesButNotTheCurrent)
{
    struct Case {
        uint32_t age;
        bool used;
        bool current;
        bool old;
        bool dead;
    } cases[] = {
        {29, false, false, false, false},
        {30, false, false, true, false},
        {3599, false, false, true, false},
        {3600, false, false, false, true},
        {3600, false, true, true, false},
        {5000, true, false, false, false},
    };
    fill(0, {kNopUpper, kNopLower});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        SCOPED_TRACE(c.current ? "current" : c.used ? "used" : "idle");
        microVUResetState(0);
        makeProgram(0, 3, {{0, 8}});
        MicroProgram& p = mvu(0).progs[3];
        p.used = c.used ? 1 : 0;
        p.lastFrame = 100;
        // With lastFrame at 100 this makes the age exactly c.age. The call judges by this value
        // and increments it afterwards, so a used program's lastFrame becomes 100 + c.age while
        // the counter ends at 101 + c.age.
        mvu(0).vsyncCount = 100 + c.age;
        mvu(0).curProg = c.current ? 3 : -1;
        LogCapture log;
        microVUVsyncAge(0);
        EXPECT_EQ(mvu(0).vsyncCount, 101 + c.age);
        EXPECT_EQ(p.isDead != 0, c.dead);
        if (!c.dead) {
            EXPECT_EQ(p.isOld != 0, c.old);
        }
        // The message counts slots from one, so slot 3 appears as 004.
        EXPECT_EQ(log.text().find("microVU0: Killing Dead Program [004]") != std::string::npos, c.dead);
        EXPECT_EQ(mvu(0).cachedCount, c.dead ? -1 : 0);
        if (c.used) {
            EXPECT_EQ(p.used, 0u);
            EXPECT_EQ(p.lastFrame, 100 + c.age);
        }
    }
}

TEST_F(MvuCache, AResetEmptiesEverySlot)
{
    fill(1, {kNopUpper, kNopLower});
    program(unit(1), {{kNopUpper | kE, kNopLower}}, 0x20);
    run(1, 0, 1000);
    // The run must really have filled slot 0 and compiled a block at pair 0; otherwise the null
    // check after the reset would prove nothing.
    ASSERT_EQ(mvu(1).curProg, 0);
    ASSERT_NE(mvu(1).progs[0].block[0], nullptr);
    microVUResetState(1);
    const MicroVuInstance& m = mvu(1);
    EXPECT_EQ(m.cachedCount, -1);
    EXPECT_EQ(m.curProg, -1);
    EXPECT_EQ(m.cleared, 1u);
    // Generated code starts 4096 bytes into the cache, and the reset moves the cursor back to that
    // point rather than to the base.
    EXPECT_EQ(m.codeCursor, m.cacheBase + 4096);
    EXPECT_EQ(m.cacheStart, m.cacheBase + 4096);
    EXPECT_EQ(uint32_t(m.cacheEnd - m.cacheStart), 199229440u);
    EXPECT_EQ(uint32_t(mvu(0).cacheEnd - mvu(0).cacheStart), 3984588u);
    for (int i = 0; i <= m.maxSlot; ++i) {
        ASSERT_EQ(m.ranking[i], i);
        ASSERT_EQ(m.progs[i].isDead, 1);
        ASSERT_EQ(m.progs[i].isOld, 1);
        ASSERT_EQ(m.progs[i].rangeLast, -1);
    }
    EXPECT_EQ(m.progs[0].block[0], nullptr);
}

TEST_F(MvuCache, AStartBeyondTheLastPairIsReportedAndMasked)
{
    fill(1, {kNopUpper, kNopLower});
    program(unit(1), {{kNopUpper | kE, kNopLower}}, 0x8);
    LogCapture log;
    run(1, 0x4000, 1000);
    EXPECT_NE(log.text().find("microVU1: invalid startPC [4000]"), std::string::npos) << log.text();
    // 0x4000 is the size of VU1's micro memory and is masked to 0. The program then runs from pair
    // 0 through the E bit at 0x8 and its delay slot at 0x10, and leaves TPC at 0x18.
    EXPECT_EQ(unit(1).vi[kVuRegTpc].u, 0x18u);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_NE(mvu(1).progs[mvu(1).curProg].block[0], nullptr);
}

} // namespace

namespace {

TEST_F(MvuCache, LinkingJumpsToAnExistingBlockOrCompilesItInPlace)
{
    fill(1, {kNopUpper, kNopLower});
    program(unit(1), {{kNopUpper | kE, kNopLower}}, 0x48);
    run(1, 0x40, 1000);
    MicroVuInstance& m = mvu(1);
    const uint8_t* target = m.progs[m.curProg].block[0x40 / 8]->blockList.block->x86Start;
    // A zeroed state has needExactMatch 0, so the block compiled by the run above is looked up
    // with a loose key.
    std::memset(&m.workBlock.pState, 0, sizeof m.workBlock.pState);

    // Found: one jump to it.
    uint8_t* const saved = emitGetOutPtr();
    uint8_t* const at = m.codeCursor;
    emitSetOutPtr(at);
    microVULinkBlock(m, 0x40);
    uint8_t* const after = emitGetOutPtr();
    ASSERT_EQ(at[0], 0xe9);
    int32_t disp;
    std::memcpy(&disp, at + 1, 4);
    // An 0xe9 jump takes five bytes, one for the opcode and four for a displacement counted from
    // the end of the instruction. That is why the target is after + disp and not at + disp.
    EXPECT_EQ(after, at + 5);
    EXPECT_EQ(after + disp, target);

    // Not found: compiled right here, so that the code falls through into it.
    microVULinkBlock(m, 0x80);
    // Puts the emitter's output pointer back where it was before the test moved it to this unit's
    // code cursor.
    emitSetOutPtr(saved);
    ASSERT_NE(m.progs[m.curProg].block[0x80 / 8], nullptr);
    // The new block begins at the very address where linking was asked for, so no jump was written
    // in front of it.
    EXPECT_EQ(m.progs[m.curProg].block[0x80 / 8]->blockList.block->x86Start, after);
}

} // namespace
