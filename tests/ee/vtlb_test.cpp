/*
 * Exercises guest memory access from end to end: a virtual address resolves to host memory, to a
 * handler that is given the physical address, or to an exception. Tests that need more than the
 * reset state first tie a physical range to a host block or handler set, then map a virtual range
 * onto it and access that. The order matters, because a virtual mapping keeps the target its
 * physical page had when it was made. An unmapped virtual page raises TLBMiss with the virtual
 * address; a mapping beyond physical space raises BusError with the physical one.
 */
#include <gtest/gtest.h>

#include "support/log_capture.h"

#include "ee/exceptions.h"
#include "ee/vtlb.h"
#include "ee_machine.h"

namespace {

class Vtlb : public ::testing::Test {
protected:
    void SetUp() override { eeTestReset(); }
};

TEST_F(Vtlb, KernelSegmentsAndLowAliasReachTheSameRam)
{
    testRam()[0x1234] = 0x5a;
    EXPECT_EQ(vtlbRead8(0x00001234), 0x5a);
    EXPECT_EQ(vtlbRead8(0x80001234), 0x5a);
    EXPECT_EQ(vtlbRead8(0xa0001234), 0x5a);

    vtlbWrite32(0x80000100, 0x11223344);
    // Storage is little-endian, so the halfword at offset 2 is the upper half of the word, 0x1122.
    EXPECT_EQ(vtlbRead16(0xa0000102), 0x1122);
    uint64_t q[2] = {0x0123456789abcdefull, 0xfedcba9876543210ull};
    vtlbWrite128(0x00000200, q);
    uint64_t back[2] = {};
    vtlbRead128(0xa0000200, back);
    EXPECT_EQ(back[0], q[0]);
    EXPECT_EQ(back[1], q[1]);
    uint64_t d = 0;
    // 0x208 is the upper half of the quadword written at 0x200, hence q[1].
    vtlbRead64(0x80000208, &d);
    EXPECT_EQ(d, q[1]);
}

TEST_F(Vtlb, UnmappedVirtualPagesRaiseTlbMissWithAddressAndDirection)
{
    struct Case {
        uint32_t address;
        bool store;
        const char* message;
    } cases[] = {
        {0x20000000, false, "(EE) Tlb Miss, addr=0x20000000 [load]"},
        {0xc0000010, true, "(EE) Tlb Miss, addr=0xc0000010 [store]"},
        {0x7ffffffc, false, "(EE) Tlb Miss, addr=0x7ffffffc [load]"},
    };
    for (const Case& c : cases) {
        try {
            if (c.store)
                vtlbWrite32(c.address, 1);
            else
                vtlbRead32(c.address);
            // Reached only when the access returns normally. The checks sit in the catch block, so
            // without this line a missing fault would pass unnoticed.
            ADD_FAILURE() << "no fault at " << std::hex << c.address;
        } catch (const R5900Exception::TLBMiss& e) {
            EXPECT_EQ(e.faultAddress, c.address);
            EXPECT_EQ(e.isStore, c.store ? 1 : 0);
            EXPECT_EQ(e.message, c.message);
        }
    }
}

TEST_F(Vtlb, TopPageFaultsDoNotWrapIntoHostMemory)
{
    // Handler targets on the last page plus a high offset carry past 2^32.
    for (uint32_t address : {0xfffff000u, 0xffffffffu, 0xfffffff0u}) {
        EXPECT_THROW(vtlbRead8(address), R5900Exception::TLBMiss) << std::hex << address;
        try {
            uint64_t q[2];
            // Rounding down to 16 turns 0xffffffff into 0xfffffff0, and that rounded address is
            // the one the fault must report.
            vtlbRead128(address & ~15u, q);
            ADD_FAILURE();
        } catch (const R5900Exception::TLBMiss& e) {
            EXPECT_EQ(e.faultAddress, address & ~15u);
        }
    }
    // The same for a mapping onto the last physical page and onto 0x7ffff000.
    vtlbMapVirtToPhys(0x40000000, 0xfffff000, 0x1000);
    vtlbMapVirtToPhys(0x40001000, 0x7ffff000, 0x1000);
    try {
        // Page offset 0xfff on 0xfffff000 gives 0xffffffff, the last address before the sum would
        // wrap to 0. The virtual page is mapped here, so the fault is a BusError.
        vtlbWrite8(0x40000fff, 1);
        ADD_FAILURE();
    } catch (const R5900Exception::BusError& e) {
        EXPECT_EQ(e.faultAddress, 0xffffffffu);
        EXPECT_EQ(e.isStore, 1);
    }
    try {
        vtlbRead8(0x40001ffe);
        ADD_FAILURE();
    } catch (const R5900Exception::BusError& e) {
        EXPECT_EQ(e.faultAddress, 0x7ffffffeu);
    }
}

TEST_F(Vtlb, MappingBeyondPhysicalSpaceRaisesBusError)
{
    // The mapping call stands outside the try, so it has to succeed; the fault belongs to the
    // access. Offset 0x1008 into the range gives 0x30000000 + 0x1008 = 0x30001008.
    vtlbMapVirtToPhys(0x40000000, 0x30000000, 0x2000);
    try {
        vtlbRead32(0x40001008);
        ADD_FAILURE();
    } catch (const R5900Exception::BusError& e) {
        EXPECT_EQ(e.faultAddress, 0x30001008u);
        EXPECT_EQ(e.message, "(EE) Bus Error, addr=0x30001008 [load]");
    }
}

TEST_F(Vtlb, UnmappedPhysicalPageUsesTheDefaultHandlers)
{
    // Physical 0x02000000 is the first address past 32 MB. It is within physical space but has
    // nothing behind it, so reads give all ones and accesses are logged instead of raising an
    // exception.
    vtlbMapVirtToPhys(0x40000000, 0x02000000, 0x1000);
    captureLogBegin();
    uint32_t v = vtlbRead32(0x40000000);
    uint16_t h = vtlbRead16(0x40000004);
    vtlbWrite8(0x40000008, 3);
    std::string out = captureLogEnd();
    EXPECT_EQ(v, 0xffffffffu);
    EXPECT_EQ(h, 0xffff);
    EXPECT_NE(out.find("vtlbDefaultPhyRead32: 0x2000000"), std::string::npos) << out;
    EXPECT_NE(out.find("vtlbDefaultPhyWrite8: 0x2000008"), std::string::npos) << out;
}

TEST_F(Vtlb, HandlerSetsReceiveThePhysicalAddress)
{
    // Static because the handlers are lambdas without captures, which cannot reach automatic
    // locals.
    static uint32_t lastAddress, lastValue;
    // Reads fill the first five slots and writes the last five; the third and eighth serve the
    // 32-bit accesses made below.
    int id = vtlbAddHandlerSet(
        nullptr, nullptr, [](uint32_t a) -> uint32_t { lastAddress = a; return 0xabcd; }, nullptr, nullptr,
        nullptr, nullptr, [](uint32_t a, uint32_t v) { lastAddress = a; lastValue = v; }, nullptr, nullptr);
    EXPECT_EQ(id, 5);
    vtlbMapHandlerRange(id, 0x10000000, 0x10000);
    vtlbMapVirtToPhys(0xb0000000, 0x10000000, 0x10000);
    EXPECT_EQ(vtlbRead32(0xb0008010), 0xabcdu);
    EXPECT_EQ(lastAddress, 0x10008010u);
    vtlbWrite32(0xb000fffc, 7);
    EXPECT_EQ(lastAddress, 0x1000fffcu);
    EXPECT_EQ(lastValue, 7u);
    // Only host-backed pages have a host pointer: a handler page and an address beyond physical
    // space both give null.
    EXPECT_EQ(vtlbPhysToHost(0x10000000), nullptr);
    EXPECT_EQ(vtlbPhysToHost(0x20000000), nullptr);
    EXPECT_EQ(vtlbPhysToHost(0x1000), testRam() + 0x1000);
}

TEST_F(Vtlb, MirrorsRepeatTheBlockAndOldVirtualMappingsKeepTheirTargets)
{
    // The 8 MB range repeats a 2 MB block, so the loop below reads the same RAM byte at
    // 0x50000010, 0x50200010, 0x50400010 and 0x50600010.
    vtlbMapHostRange(testRam(), 0x04000000, 0x800000, 0x200000);
    vtlbMapVirtToPhys(0x50000000, 0x04000000, 0x800000);
    testRam()[0x10] = 0x77;
    for (uint32_t n = 0; n < 4; ++n)
        EXPECT_EQ(vtlbRead8(0x50000010 + 0x200000 * n), 0x77);

    // Only the physical side is replaced. The virtual pages still hold their RAM target, so a
    // caller who wants the new one must map the virtual range again.
    vtlbMapHandlerRange(vtlbDefaultId, 0x04000000, 0x800000);
    EXPECT_EQ(vtlbRead8(0x50000010), 0x77);
}

// Host ranges need only 16-byte alignment (the VU data memories sit inside their block), and
// must lie below 0x80000000.
TEST_F(Vtlb, HostRangesAt16ByteBoundariesMapAndOthersAreRefused)
{
    uint8_t* host = testRam() + 0x10010;
    vtlbMapHostRange(host, 0x11004000, 0x4000, 0x1000);
    vtlbMapVirtToPhys(0x51004000, 0x11004000, 0x4000);
    // Offset 0x1ffc falls in the second repeat of the 0x1000-byte block, so the word lands at host
    // + 0xffc.
    vtlbWrite32(0x51005ffc, 0xcafef00d);
    uint32_t w;
    std::memcpy(&w, host + 0xffc, 4);
    EXPECT_EQ(w, 0xcafef00du);
    EXPECT_EQ(vtlbPhysToHost(0x11004010), host + 0x10);
    vtlbMapVirtToHost(0x52000000, host + 0x20, 0x1000);
    // This mapping starts 0x20 into the block: 0x20 + 0xfdc = 0xffc, the word just written.
    EXPECT_EQ(vtlbRead32(0x52000fdc), 0xcafef00du);

    EXPECT_THROW(vtlbMapHostRange(host + 8, 0x11004000, 0x1000, 0), Exception::AssertionFailure);
    EXPECT_THROW(vtlbMapVirtToHost(0x52000000, host + 4, 0x1000), Exception::AssertionFailure);
    EXPECT_THROW(vtlbMapHostRange(reinterpret_cast<void*>(0x80000000u), 0x11004000, 0x1000, 0),
                 Exception::AssertionFailure);
}

TEST(VtlbBuffer, AllocationPastTheBufferEndIsRefused)
{
    testRam();
    uint32_t used = vtlbBufferUsed;
    EXPECT_THROW(vtlbBufferAlloc(kVtlbBufferSize, 4096), Exception::OutOfMemory);
    // Adding this size to the bytes in use could wrap in 32 bits and look small, so the limit
    // check has to hold for it too.
    EXPECT_THROW(vtlbBufferAlloc(0xffffffffu, 16), Exception::OutOfMemory);
    EXPECT_EQ(vtlbBufferUsed, used);
    uint8_t* a = vtlbBufferAlloc(100, 16);
    uint8_t* b = vtlbBufferAlloc(16, 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4096, 0u);
    EXPECT_GE(b, a + 100);
    // The whole buffer has to end below 0x80000000, since host ranges at or above that address are
    // refused for mapping.
    EXPECT_LT(reinterpret_cast<uintptr_t>(vtlbBuffer) + kVtlbBufferSize, 0x80000000u);
}

} // namespace
