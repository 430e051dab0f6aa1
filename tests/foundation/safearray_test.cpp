/*
 * Exercises the growable array through its public block, size and name, covering construction,
 * bounds checks, resizing, failure and duplication. ProbedArray overrides the reallocation hook to
 * count calls or force a failure, and messageOf turns a thrown exception into text, so that tests
 * can compare exact wording. Failure tests check the array again afterwards, because a failed
 * resize must leave block, size and contents as they were.
 */
#include "foundation/safearray.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Qword {
    uint32_t w[4];
};

// Counts reallocations and can be told to fail the next one.
class ProbedArray : public SafeArray<uint8_t> {
public:
    using SafeArray<uint8_t>::SafeArray;

    // Resizing reaches this override through virtual dispatch. Returning null without calling the
    // base leaves the old block untouched, as a failed realloc would.
    uint8_t* reallocBlock(int32_t count) override
    {
        ++reallocCalls;
        if (failNext)
            return nullptr;
        return SafeArray<uint8_t>::reallocBlock(count);
    }

    // Calls made while the base constructor runs cannot reach the override, so construction is not
    // counted.
    int reallocCalls = 0;
    // Nothing clears this flag after a failure, so reallocations keep failing until the test
    // resets it.
    bool failNext = false;
};

// E must be named by the caller, while F is deduced. An exception of another type is not caught
// here and fails the test, and a call that throws nothing returns a text that no expected message
// matches.
template <typename E, typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.message;
    }
    return "(nothing thrown)";
}

} // namespace

TEST(SafeArray, ConstructorsAndDefaults)
{
    SafeArray<uint8_t> bytes(10, "bytes");
    EXPECT_EQ(bytes.size, 10);
    EXPECT_NE(bytes.block, nullptr);
    EXPECT_EQ(bytes.chunkSize, 4096);
    EXPECT_STREQ(bytes.name, "bytes");

    SafeArray<Qword> quads(0, "quads");
    EXPECT_EQ(quads.block, nullptr);
    EXPECT_EQ(quads.chunkSize, 65536);

    SafeArray<char> empty("empty");
    EXPECT_EQ(empty.size, 0);
    EXPECT_EQ(empty.block, nullptr);

    // The test never frees this buffer itself. Getting the same address back shows that the array
    // works on the buffer it was given, not on a copy.
    auto* raw = static_cast<uint8_t*>(std::malloc(8));
    SafeArray<uint8_t> adopted("adopted", raw, 8);
    EXPECT_EQ(adopted.elementAddress(0), raw);
}

TEST(SafeArray, AllocationFailuresInConstructors)
{
    EXPECT_EQ(messageOf<Exception::OutOfMemory>([] { SafeArray<uint8_t> a("null", nullptr, 4); }), "Out of memory!");
    EXPECT_EQ(messageOf<Exception::OutOfMemory>([] { SafeArray<Qword> a(0x7FFFFFFF, "huge"); }), "Out of memory!");
    EXPECT_EQ(messageOf<Exception::OutOfMemory>([] { SafeArray<uint8_t> a(-1, "negative"); }), "Out of memory!");
}

TEST(SafeArray, BoundsFaultsNameTheArray)
{
    SafeArray<uint8_t> a(10, "IniFileLoader Workspace");
    EXPECT_EQ(a.elementAddress(9), a.block + 9);
    // The index is printed as unsigned 32-bit, so -1 appears as 4294967295.
    EXPECT_EQ(messageOf<Exception::IndexBoundsFault>([&] { a.elementAddress(-1); }),
              "Index out of bounds on SafeArray: IniFileLoader Workspace (index=4294967295, size=10)");
    EXPECT_EQ(messageOf<Exception::IndexBoundsFault>([&] { a.elementAddress(10); }),
              "Index out of bounds on SafeArray: IniFileLoader Workspace (index=10, size=10)");
    SafeArray<uint8_t> empty("Memory");
    EXPECT_EQ(messageOf<Exception::IndexBoundsFault>([&] { empty.elementAddress(0); }),
              "Index out of bounds on SafeArray: Memory (index=0, size=0)");
}

TEST(SafeArray, GrowsToExactlyTheSizeAskedAndKeepsContents)
{
    ProbedArray a(4, "grow");
    std::memcpy(a.elementAddress(0), "abcd", 4);

    // Asking for the current size or less must not touch the block: makeRoomFor only grows, so 3
    // leaves the size at 4.
    a.resize(4);
    EXPECT_EQ(a.reallocCalls, 0);
    a.makeRoomFor(3);
    a.makeRoomFor(4);
    EXPECT_EQ(a.reallocCalls, 0);
    EXPECT_EQ(a.size, 4);

    // The size becomes exactly 1000 and is not rounded up to the chunk size of 4096.
    a.makeRoomFor(1000);
    EXPECT_EQ(a.size, 1000);
    EXPECT_EQ(a.reallocCalls, 1);
    EXPECT_EQ(std::memcmp(a.elementAddress(0), "abcd", 4), 0);
    *a.elementAddress(999) = 1;

    // Unlike makeRoomFor, resize also shrinks, and index 2 is out of bounds at once.
    a.resize(2);
    EXPECT_EQ(a.size, 2);
    EXPECT_EQ(std::memcmp(a.elementAddress(0), "ab", 2), 0);
    EXPECT_THROW(a.elementAddress(2), Exception::IndexBoundsFault);
}

TEST(SafeArray, ShrinkingToZeroAndGrowingAgainKeepsTheArrayUsable)
{
    SafeArray<uint8_t> a(16, "zero");
    // Size zero is a valid state and not an allocation failure, so the array must accept a later
    // resize.
    a.resize(0);
    EXPECT_EQ(a.size, 0);
    EXPECT_THROW(a.elementAddress(0), Exception::IndexBoundsFault);
    a.resize(8);
    *a.elementAddress(7) = 5;
    EXPECT_EQ(*a.elementAddress(7), 5);
}

TEST(SafeArray, FailedResizeKeepsTheOldBlock)
{
    ProbedArray a(10, "Memory Savestate Recovery");
    std::memcpy(a.elementAddress(0), "0123456789", 10);
    // Kept to prove that the failed resize neither moved nor replaced the block.
    uint8_t* before = a.block;
    a.failNext = true;
    EXPECT_EQ(messageOf<Exception::OutOfMemory>([&] { a.resize(20); }),
              "Out-of-memory on block re-allocation. Old size: 10 bytes, New size: 20 bytes");
    EXPECT_EQ(a.block, before);
    EXPECT_EQ(a.size, 10);
    EXPECT_EQ(std::memcmp(a.elementAddress(0), "0123456789", 10), 0);
}

TEST(SafeArray, SizesBeyondTheAddressSpaceFailInsteadOfWrapping)
{
    // 0x10000001 elements of 16 bytes would wrap to a 16-byte block in 32 bits.
    SafeArray<Qword> a(2, "ring");
    a.elementAddress(1)->w[3] = 0x1234;
    for (int32_t huge : {0x10000001, 0x7FFFFFFF}) {
        EXPECT_EQ(messageOf<Exception::OutOfMemory>([&] { a.resize(huge); }),
                  "Out-of-memory on block re-allocation. Old size: 2 bytes, New size: " + strFromInt(huge) + " bytes");
        EXPECT_EQ(a.size, 2);
        EXPECT_EQ(a.elementAddress(1)->w[3], 0x1234u);
    }
    // A negative count is reported as out of memory too, and the size stays at 2.
    EXPECT_THROW(a.resize(-3), Exception::OutOfMemory);
    EXPECT_EQ(a.size, 2);
}

TEST(SafeArray, DuplicateCopiesUnderANewName)
{
    SafeArray<uint8_t> a(300, "source");
    // The product is cut to a byte, so element 37 holds 259 - 256 = 3.
    for (int i = 0; i < 300; ++i)
        *a.elementAddress(i) = static_cast<uint8_t>(i * 7);
    // The caller owns the returned array, so it goes straight into a unique_ptr.
    std::unique_ptr<SafeArray<uint8_t>> copy(a.duplicate());
    EXPECT_STREQ(copy->name, "Unnamed");
    ASSERT_EQ(copy->size, 300);
    EXPECT_NE(copy->block, a.block);
    EXPECT_EQ(std::memcmp(copy->block, a.block, 300), 0);

    SafeArray<uint8_t> empty("empty");
    // The message names "Unnamed", so the fault comes from the new copy and not from the source:
    // duplicating an empty array throws.
    EXPECT_EQ(messageOf<Exception::IndexBoundsFault>([&] { delete empty.duplicate(); }),
              "Index out of bounds on SafeArray: Unnamed (index=0, size=0)");
}

TEST(AlignedSafeArray, BlocksStayAlignedThroughGrowthAndDuplicate)
{
    AlignedSafeArray<Qword> ring(3, "ring");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.block) % 16, 0u);
    EXPECT_EQ(ring.chunkSize, 65536);
    for (int i = 0; i < 3; ++i)
        ring.elementAddress(i)->w[0] = 100 + i;

    // Growing to 5000 elements of 16 bytes needs 80000 bytes, so the block may move. Both the
    // alignment and the first three elements must survive that.
    ring.resize(5000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.block) % 16, 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ring.elementAddress(i)->w[0], 100u + i);

    std::unique_ptr<SafeArray<Qword>> copy(ring.duplicate());
    // The static type is the base class, so the cast proves that duplicate built an aligned array,
    // whose later resizes keep the alignment.
    EXPECT_NE(dynamic_cast<AlignedSafeArray<Qword>*>(copy.get()), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->block) % 16, 0u);
    EXPECT_EQ(copy->size, 5000);
    EXPECT_EQ(copy->elementAddress(2)->w[0], 102u);

    EXPECT_THROW(ring.resize(0x10000001), Exception::OutOfMemory);
    EXPECT_EQ(ring.size, 5000);
}
