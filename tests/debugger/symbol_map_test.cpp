/*
 * Checks the debugger's address-to-name table: exact lookup, lookup of the nearest lower address,
 * appending a name to a string, growth, and what a failed allocation leaves behind. The table is
 * global, so the fixture empties it before and after each test. Some tests look straight at the
 * entry array, count and capacity, which ties them to the growth rule as well as to the lookups.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debugger/symbol_map.h"

namespace {

class SymbolMap : public ::testing::Test {
protected:
    void SetUp() override { symbolMapClear(); }
    void TearDown() override
    {
        // The real allocator goes back before the clear, so a test that swapped it cannot affect
        // the next one.
        symbolMapRealloc = std::realloc;
        symbolMapClear();
    }
};

std::string appended(uint32_t address)
{
    // The leading "x" shows that the name is appended and not assigned; an address without a
    // symbol leaves "x" alone.
    std::string s = "x";
    symbolMapAppendName(s, address);
    return s;
}

TEST_F(SymbolMap, EmptyTableFindsNothing)
{
    EXPECT_EQ(symbolMapFind(0x100), nullptr);
    EXPECT_EQ(symbolMapFindBelow(0x100), nullptr);
    EXPECT_EQ(appended(0x100), "x");
}

TEST_F(SymbolMap, NamesAreCutAt32AndNotTerminated)
{
    symbolMapAdd(0x100, std::string(40, 'a').c_str());
    symbolMapAdd(0x200, "short");
    ASSERT_EQ(symbolMapCount, 2);
    // The stored name fills all 32 bytes with no terminator, so the string is built with an
    // explicit length.
    EXPECT_EQ(std::string(symbolMapEntries[0].name, 32), std::string(32, 'a'));
    EXPECT_EQ(appended(0x100), "x" + std::string(32, 'a')) << "readers take at most 32 characters";
    EXPECT_EQ(appended(0x200), "xshort");
}

TEST_F(SymbolMap, FirstOfEqualAddressesWins)
{
    symbolMapAdd(0x100, "first");
    symbolMapAdd(0x100, "second");
    symbolMapAdd(0x300, "far");
    symbolMapAdd(0x300, "farther");
    EXPECT_STREQ(symbolMapFind(0x100), "first");
    EXPECT_STREQ(symbolMapFindBelow(0x400), "far");
    EXPECT_EQ(symbolMapFind(0x104), nullptr) << "exact matches only";
}

TEST_F(SymbolMap, FindBelowTakesTheGreatestLowerAddressAboveZero)
{
    symbolMapAdd(0x200, "two");
    symbolMapAdd(0, "zero");
    symbolMapAdd(0x100, "one");
    symbolMapAdd(0xF0000000, "high"); // unsigned comparison
    // The bound is strict: 0x200 gives "one", not "two". For 0x100 only the entry at 0 lies below,
    // and address 0 never counts as a match.
    const struct {
        uint32_t address;
        const char* name;
    } cases[] = {
        {0x1FF, "one"}, {0x200, "one"}, {0x201, "two"}, {0x100, nullptr}, {0x50, nullptr}, {0xFFFFFFFF, "high"},
    };
    for (const auto& c : cases) {
        const char* got = symbolMapFindBelow(c.address);
        if (c.name == nullptr)
            EXPECT_EQ(got, nullptr) << std::hex << c.address;
        else
            EXPECT_STREQ(got, c.name) << std::hex << c.address;
    }
}

TEST_F(SymbolMap, GrowsByAQuarterPlus64WhenFull)
{
    for (int i = 0; i < 63; ++i)
        symbolMapAdd(0x1000 + i * 4, "s");
    EXPECT_EQ(symbolMapCapacity, 64) << "63 entries fit the first growth";
    symbolMapAdd(0x2000, "s");
    // The quarter is taken from the 63 entries and not from the capacity: 64 + 15 + 64 = 143,
    // where 64 / 4 would give 144. Growth comes while one slot is still free.
    EXPECT_EQ(symbolMapCapacity, 64 + 63 / 4 + 64);
    EXPECT_EQ(symbolMapCount, 64);
    for (int i = 0; i < 300; ++i)
        symbolMapAdd(0x3000 + i * 4, "t");
    EXPECT_EQ(symbolMapCount, 364);
    EXPECT_STREQ(symbolMapFind(0x1000), "s") << "growth keeps the entries";
    EXPECT_STREQ(symbolMapFind(0x3000 + 299 * 4), "t");
    symbolMapClear();
    EXPECT_EQ(symbolMapCount, 0);
    EXPECT_EQ(symbolMapCapacity, 0);
    EXPECT_EQ(symbolMapFind(0x1000), nullptr);
}

// A failed growth loses the table until the next clear: adds do nothing, lookups find nothing.
TEST_F(SymbolMap, FailedGrowthLosesTheTable)
{
    // With 63 entries in 64 slots, the next add is the one that has to grow the table.
    for (int i = 0; i < 63; ++i)
        symbolMapAdd(0x1000 + i * 4, "kept");
    symbolMapRealloc = [](void*, size_t) -> void* { return nullptr; };
    symbolMapAdd(0x2000, "lost");
    // The allocator works again from here, so the add of "after" is refused because of the table's
    // lost state and not because of a second failed allocation.
    symbolMapRealloc = std::realloc;
    EXPECT_EQ(symbolMapFind(0x1000), nullptr);
    EXPECT_EQ(symbolMapFindBelow(0x2000), nullptr);
    symbolMapAdd(0x3000, "after");
    EXPECT_EQ(symbolMapFind(0x3000), nullptr) << "adds do nothing until the next clear";
    symbolMapClear();
    symbolMapAdd(0x3000, "after");
    EXPECT_STREQ(symbolMapFind(0x3000), "after");
}

} // namespace
