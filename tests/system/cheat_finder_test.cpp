// The cheat finder's engine on RAMs of the test's own: value widths and signedness, the first
// search's spacing and its last position, narrowing, the rows and status texts, the progress
// rate, and a result list that cannot grow.
#include <cstring>
#include <fstream>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/resource_limits.h"
#include "system/cheat_finder.h"

namespace {

// Time is set by hand here, so the progress interval is tested without waiting and gives the same
// result on a slow host.
uint64_t fakeNow;
uint64_t fakeClock() { return fakeNow; }
std::vector<std::pair<int, int>> progressCalls;
void recordProgress(int results, int rows) { progressCalls.push_back({results, rows}); }

// The engine keeps its criteria, result list and snapshot in globals, so the fixture gives a test
// a fresh state and puts the old one back. Source 0 is a 4096-byte EE RAM and source 1 a 1024-byte
// IOP RAM, both zeroed.
class CheatFinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = cheatFinder;
        ram_.assign(4096, 0);
        iop_.assign(1024, 0);
        cheatFinder = CheatFinderState{};
        // The engine holds a raw pointer into the vector. A test that makes ram_ larger must set
        // both pointer and size again, because the buffer may move; assigning the same size keeps
        // it valid.
        cheatFinder.ram[0] = ram_.data();
        cheatFinder.ramSize[0] = uint32_t(ram_.size());
        cheatFinder.ram[1] = iop_.data();
        cheatFinder.ramSize[1] = uint32_t(iop_.size());
        fakeNow = 0;
        cheatFinderClock = fakeClock;
        cheatFinderProgressHook = recordProgress;
        progressCalls.clear();
    }
    void TearDown() override
    {
        cheatFinder = saved_;
        cheatFinderResults.clear();
        // clear() alone keeps the capacity, which is large after the tests with many matches.
        cheatFinderResults.shrink_to_fit();
        cheatFinderSnapshot.clear();
        cheatFinderSnapshot.shrink_to_fit();
    }
    // Runs one search step and then renews the snapshot, which a later search with compareTo 0
    // uses as its old values; compareTo 1 compares with the parsed value instead. A failed ASSERT
    // leaves just this helper: the snapshot is not taken and the calling test goes on.
    void search(int sizeIndex, int relation, int compareTo, bool isUnsigned, const char* value = "0")
    {
        cheatFinder.sizeIndex = sizeIndex;
        cheatFinder.relation = relation;
        cheatFinder.compareTo = compareTo;
        cheatFinder.isUnsigned = isUnsigned;
        cheatFinder.specific = cheatFinderParseValue(value);
        ASSERT_TRUE(cheatFinderSearch());
        cheatFinderTakeSnapshot();
    }

    CheatFinderState saved_;
    std::vector<uint8_t> ram_, iop_;
};

TEST_F(CheatFinderTest, ValuesAtAnyOffsetCutAndExtended)
{
    // Nine bytes, so that an 8-byte value can also be read from the odd offset 1. Size index 0 to
    // 3 means 1, 2, 4 or 8 bytes, lowest byte first: index 2 at offset 1 reads FF 7F 01 00, which
    // is 0x00017FFF.
    const uint8_t bytes[] = {0x80, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00, 0x80, 0xAA};
    struct Case {
        int size;
        bool isUnsigned;
        uint32_t offset;
        uint64_t value;
    };
    // Narrow values come back widened to 64 bits. The 16-bit value at offset 0 is 0xFF80; signed,
    // its top bit fills the upper 48 bits.
    const Case cases[] = {
        {0, true, 0, 0x80},
        {0, false, 0, 0xFFFFFFFFFFFFFF80ull},
        {0, false, 2, 0x7F},
        {1, true, 1, 0x7FFF},
        {1, false, 0, 0xFFFFFFFFFFFFFF80ull},
        {2, true, 1, 0x00017FFF},
        {2, false, 4, 0xFFFFFFFF80000000ull},
        {3, true, 1, 0xAA80000000017FFFull},
        {3, false, 0, 0x80000000017FFF80ull},
    };
    for (const Case& c : cases) {
        cheatFinder.sizeIndex = c.size;
        cheatFinder.isUnsigned = c.isUnsigned;
        EXPECT_EQ(cheatFinderValue(bytes, c.offset), c.value) << c.size << " " << c.isUnsigned << " " << c.offset;
    }
}

TEST_F(CheatFinderTest, CompareRelationsSignedAndUnsigned)
{
    struct Case {
        int size, relation;
        bool isUnsigned;
        uint64_t current, reference;
        bool holds;
    };
    const Case cases[] = {
        {0, kFindEqual, true, 0xFF, 0xFFFFFFFFFFFFFFFFull, true}, // -1 typed, 8-bit unsigned: 255
        {0, kFindEqual, true, 0x1FF, 0xFF, true},                  // cut to the width
        {0, kFindGreater, true, 0x80, 0x7F, true},
        {0, kFindGreater, false, 0x80, 0x7F, false},               // -128 < 127
        {1, kFindSmaller, false, 0xFFFF, 0, true},
        {1, kFindSmaller, true, 0xFFFF, 0, false},
        {2, kFindGreaterOrEqual, false, 5, 5, true},
        {2, kFindSmallerOrEqual, false, 0x80000000, 0x7FFFFFFF, true},
        {2, kFindNotEqual, true, 1, 1, false},
        {3, kFindGreater, false, 0x8000000000000000ull, 1, false},
        {3, kFindGreater, true, 0x8000000000000000ull, 1, true},
        {3, kFindEqual, true, 0x100000000ull, 0, false},
    };
    for (const Case& c : cases) {
        cheatFinder.sizeIndex = c.size;
        cheatFinder.relation = c.relation;
        cheatFinder.isUnsigned = c.isUnsigned;
        // The operands travel as 32-bit halves, low before high. The last case, 0x100000000
        // against 0, differs in the high half alone, so it would wrongly hold if that half were
        // ignored at 64 bits.
        EXPECT_EQ(cheatFinderCompare(uint32_t(c.current), uint32_t(c.current >> 32), uint32_t(c.reference),
                                     uint32_t(c.reference >> 32)),
                  c.holds)
            << c.size << " " << c.relation << " " << std::hex << c.current << " " << c.reference;
    }
    EXPECT_EQ(cheatFinderParseValue("-1"), -1);
    EXPECT_EQ(cheatFinderParseValue("4294967295"), -1); // read as 32 bits
    EXPECT_EQ(cheatFinderParseValue("x"), 0);
}

TEST_F(CheatFinderTest, FirstSearchNeverOverlapsAndReachesTheEnd)
{
    ASSERT_TRUE(cheatFinderReset());
    search(2, kFindEqual, 1, true, "0");
    // Zeroed RAM: positions 4 bytes apart, the last one ending exactly at the end.
    ASSERT_EQ(cheatFinderResults.size(), 1024u);
    for (size_t i = 0; i < cheatFinderResults.size(); ++i)
        ASSERT_EQ(cheatFinderResults[i], 4 * i);
    // The first search uses up the pending flag; until the next reset, searches narrow the
    // existing list.
    EXPECT_EQ(cheatFinder.firstSearchPending, 0);

    // A match moves the scan past its value; a miss moves it one byte.
    ram_.assign(ram_.size(), 0xEE);
    // The filler 0xEE matches neither search. The 8-bit search finds all three sevens, while
    // 0x0707 fits just at 5: position 6 lies inside that match, and 8 is followed by 0xEE.
    ram_[5] = 7;
    ram_[6] = 7;
    ram_[8] = 7;
    ASSERT_TRUE(cheatFinderReset());
    search(0, kFindEqual, 1, true, "7");
    EXPECT_EQ(cheatFinderResults, (std::vector<uint32_t>{5, 6, 8}));
    ASSERT_TRUE(cheatFinderReset());
    search(1, kFindEqual, 1, true, "1799"); // 0x0707
    EXPECT_EQ(cheatFinderResults, (std::vector<uint32_t>{5}));
    // The last byte is a valid 8-bit position, 4095, so the scan's end must be inclusive.
    ram_[ram_.size() - 1] = 7;
    ASSERT_TRUE(cheatFinderReset());
    search(0, kFindEqual, 1, true, "7");
    EXPECT_EQ(cheatFinderResults.back(), ram_.size() - 1);
}

TEST_F(CheatFinderTest, NarrowingWithOldValuesKeepsOrder)
{
    ASSERT_TRUE(cheatFinderReset());
    ram_[0x100] = 10;
    ram_[0x200] = 20;
    ram_[0x300] = 30;
    // This search leaves 10, 20 and 30 in the snapshot, against which the next one tests 11, 20
    // and 31.
    search(0, kFindNotEqual, 1, true, "0");
    EXPECT_EQ(cheatFinderResults, (std::vector<uint32_t>{0x100, 0x200, 0x300}));
    // Two values grow, one stays: "Greater" than the old value keeps the grown ones.
    ram_[0x100] = 11;
    ram_[0x300] = 31;
    search(0, kFindGreater, 0, true);
    EXPECT_EQ(cheatFinderResults, (std::vector<uint32_t>{0x100, 0x300}));
    // The snapshot was renewed: without a change nothing is greater.
    search(0, kFindGreater, 0, true);
    EXPECT_TRUE(cheatFinderResults.empty());
    EXPECT_EQ(cheatFinderStatusText(), "0 matches found.");
}

TEST_F(CheatFinderTest, RowsShowSnapshotAndCurrentValues)
{
    ASSERT_TRUE(cheatFinderReset());
    ram_[0x11] = 0xFE;
    search(0, kFindEqual, 1, false, "-2");
    ASSERT_EQ(cheatFinderResults, (std::vector<uint32_t>{0x11}));
    ram_[0x11] = 0xFD;
    CheatFinderRow row = cheatFinderRow(0);
    EXPECT_EQ(row.address, "00000011");
    EXPECT_EQ(row.oldValue, "-2");
    EXPECT_EQ(row.newValue, "-3");
    // Rows are formatted with the settings of the moment, without a new search: the same byte 0xFE
    // reads -2 signed and 254 unsigned.
    cheatFinder.isUnsigned = 1;
    row = cheatFinderRow(0);
    EXPECT_EQ(row.oldValue, "254");
    EXPECT_EQ(row.newValue, "253");
    cheatFinder.sizeIndex = 3;
    cheatFinder.isUnsigned = 0;
    // Eight bytes of 0xFF fill the whole 64-bit value, the widest text a row has to show.
    std::memset(&ram_[0x11], 0xFF, 8);
    EXPECT_EQ(cheatFinderRow(0).newValue, "-1");
    cheatFinder.isUnsigned = 1;
    EXPECT_EQ(cheatFinderRow(0).newValue, "18446744073709551615");
    EXPECT_EQ(cheatFinderPatchName("00000011"), "patch=0,EE,00000011,double,<value>");
    cheatFinder.source = 1;
    cheatFinder.sizeIndex = 0;
    // The address text goes into the patch line unchanged, neither padded nor put in upper case.
    EXPECT_EQ(cheatFinderPatchName("000abc"), "patch=0,IOP,000abc,char,<value>");
}

TEST_F(CheatFinderTest, ManyMatchesShowAtMost32768Rows)
{
    ram_.assign(160000, 0);
    cheatFinder.ramSize[0] = uint32_t(ram_.size());
    cheatFinder.ram[0] = ram_.data();
    ASSERT_TRUE(cheatFinderReset());
    search(2, kFindEqual, 1, true, "0");
    ASSERT_EQ(cheatFinderResults.size(), 40000u);
    EXPECT_EQ(cheatFinderRowCount(), 32768);
    EXPECT_EQ(cheatFinderStatusText(), "40000 matches found (32768 shown).");
    // Exactly 32768 results all fit, so the text drops its "shown" part; this pins the boundary.
    cheatFinderResults.resize(32768);
    EXPECT_EQ(cheatFinderStatusText(), "32768 matches found.");
}

TEST_F(CheatFinderTest, IopRamIsSearchedWithItsOwnSize)
{
    cheatFinder.source = 1;
    // The match sits on the last IOP byte, and the same value in EE RAM must not turn up.
    iop_[1023] = 9;
    ram_[100] = 9;
    ASSERT_TRUE(cheatFinderReset());
    search(0, kFindEqual, 1, true, "9");
    EXPECT_EQ(cheatFinderResults, (std::vector<uint32_t>{1023}));
}

TEST_F(CheatFinderTest, ProgressAtMostEvery250Ms)
{
    ASSERT_TRUE(cheatFinderReset());
    struct Tick {
        uint64_t now;
        bool reported;
    };
    // The clock starts past the first interval, then moves in small steps.
    const Tick ticks[] = {{1000, true}, {1100, false}, {1250, false}, {1251, true}, {1400, false}, {1502, true}};
    for (const Tick& t : ticks) {
        fakeNow = t.now;
        const size_t before = progressCalls.size();
        cheatFinderProgress(7);
        EXPECT_EQ(progressCalls.size() - before, t.reported ? 1u : 0u) << t.now;
    }
    ASSERT_FALSE(progressCalls.empty());
    EXPECT_EQ(progressCalls.back().second, 7);
}

#ifndef _WIN32
// An 8-bit search of zeroed EE RAM wants 32 million results (128 MB): with the address space
// capped the list stops growing, the search reports it and keeps what it found.
TEST_F(CheatFinderTest, ResultListThatCannotGrowEndsTheSearch)
{
    // The RAM is allocated before the cap is set, so the remaining headroom is left to the result
    // list.
    ram_.assign(0x2000000, 0);
    cheatFinder.ram[0] = ram_.data();
    cheatFinder.ramSize[0] = uint32_t(ram_.size());
    ASSERT_TRUE(cheatFinderReset());
    struct rlimit now;
    getrlimit(RLIMIT_AS, &now);
    // The first field of statm is the process's total virtual size in pages, the quantity
    // RLIMIT_AS limits.
    std::ifstream status("/proc/self/statm");
    size_t pages = 0;
    status >> pages;
    const rlim_t used = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    // 48 MB of headroom is well below the 128 MB a full list needs. The destructor lifts the cap
    // when the test body ends, also after a skip or a failed assertion.
    ResourceCap cap(RLIMIT_AS, used + 48u * 1024 * 1024);
    if (!cap.applied())
        GTEST_SKIP() << "cannot cap the address space";
    // The criteria are set directly because the search() helper asserts success, and here failure
    // is expected.
    cheatFinder.sizeIndex = 0;
    cheatFinder.relation = kFindEqual;
    cheatFinder.compareTo = 1;
    cheatFinder.specific = 0;
    EXPECT_FALSE(cheatFinderSearch());
    EXPECT_GT(cheatFinderResults.size(), 0u);
    EXPECT_LT(cheatFinderResults.size(), 0x2000000u);
    // All bytes are zero, so result i must be address i; a sample at steps of 4096 shows that the
    // partial list is intact.
    for (size_t i = 0; i < cheatFinderResults.size(); i += 4096)
        ASSERT_EQ(cheatFinderResults[i], i);
    EXPECT_EQ(cheatFinder.firstSearchPending, 0);
}
#endif

} // namespace
