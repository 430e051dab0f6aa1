#include "foundation/hostmem.h"

#include "foundation/pagefault.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr uintptr_t kLowLimit = 0x80000000u;
char* const kFixedAddress = reinterpret_cast<char*>(0x5A000000);

} // namespace

TEST(HostPages, MapAtAFixedLowAddress)
{
    char* p = static_cast<char*>(hostPagesMap(kFixedAddress, 0x10000));
    ASSERT_EQ(p, kFixedAddress);
    p[0] = 1;
    p[0xFFFF] = 2;
    // The range is taken: a second map there fails instead of moving.
    EXPECT_EQ(hostPagesMap(kFixedAddress, 0x10000), nullptr);
    hostPagesUnmap(p, 0x10000);
    char* again = static_cast<char*>(hostPagesMap(kFixedAddress, 0x10000));
    EXPECT_EQ(again, kFixedAddress);
    EXPECT_EQ(again[0], 0);
    hostPagesUnmap(again, 0x10000);
    hostPagesUnmap(nullptr, 0x10000);
}

// A preferred address that is page-aligned but not on a 64 KB boundary is honoured on both
// hosts, and unmapping with it releases the block.
TEST(HostPages, MapAtAnAddressOffTheAllocationGranularity)
{
    char* const asked = kFixedAddress + 0x3000;
    for (int round = 0; round < 2; ++round) {
        char* p = static_cast<char*>(hostPagesMap(asked, 0x2000));
        ASSERT_EQ(p, asked) << "round " << round;
        p[0] = 1;
        p[0x1FFF] = 2;
        hostPagesUnmap(p, 0x2000);
    }
    char* whole = static_cast<char*>(hostPagesMap(kFixedAddress, 0x10000));
    EXPECT_EQ(whole, kFixedAddress) << "the block was not released";
    hostPagesUnmap(whole, 0x10000);
}

TEST(HostPages, AnywhereStaysLow)
{
    void* blocks[4];
    for (void*& b : blocks) {
        b = hostPagesMap(nullptr, 0x400000);
        ASSERT_NE(b, nullptr);
        EXPECT_LE(reinterpret_cast<uintptr_t>(b) + 0x400000, kLowLimit);
    }
    for (void* b : blocks)
        hostPagesUnmap(b, 0x400000);
    EXPECT_EQ(hostPagesMap(nullptr, 0), nullptr);
    EXPECT_EQ(hostPagesMap(nullptr, 0x80000000u), nullptr);
}

TEST(HostPages, MappedCodeRuns)
{
    unsigned char* p = static_cast<unsigned char*>(hostPagesMap(nullptr, 4096));
    ASSERT_NE(p, nullptr);
    const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
    memcpy(p, code, sizeof code);
    EXPECT_EQ(reinterpret_cast<int (*)()>(p)(), 42);
    // Read and write without execute, then execute again through mode 2.
    EXPECT_TRUE(hostPagesAccess(p, 4096, kPagesReadWrite, false));
    EXPECT_TRUE(hostPagesAccess(p, 4096, kPagesReadWrite, true));
    EXPECT_EQ(reinterpret_cast<int (*)()>(p)(), 42);
    EXPECT_TRUE(hostPagesAccess(p, 4096, kPagesReadOnly, true));
    EXPECT_EQ(reinterpret_cast<int (*)()>(p)(), 42);
    hostPagesUnmap(p, 4096);
}

namespace {

// Write faults on protected pages of this block land in the routine, which
// unprotects the page as the RAM protection will.
char* faultBlock = nullptr;
int faultCalls = 0;
uint32_t faultOffset = 0;

void unprotectRoutine(uint32_t offset)
{
    ++faultCalls;
    faultOffset = offset;
    hostPagesAccess(faultBlock + (offset & ~0xFFFu), 4096, kPagesReadWrite, false);
}

} // namespace

TEST(HostPages, ReadOnlyThenWritableThroughTheFaultFilter)
{
    faultBlock = static_cast<char*>(hostPagesMap(kFixedAddress, 0x4000));
    ASSERT_EQ(faultBlock, kFixedAddress);
    pageFaultInstall();
    pageFaultSetRange(faultBlock, 0x4000, unprotectRoutine);
    faultCalls = 0;

    volatile char* v = faultBlock;
    v[0x1234] = 7;
    ASSERT_TRUE(hostPagesAccess(faultBlock + 0x1000, 0x1000, kPagesReadOnly, false));
    EXPECT_EQ(v[0x1234], 7); // still readable
    v[0x0010] = 1;           // other pages stay writable
    EXPECT_EQ(faultCalls, 0);

    v[0x1234] = 0x5A;
    EXPECT_EQ(faultCalls, 1);
    EXPECT_EQ(faultOffset, 0x1234u);
    EXPECT_EQ(v[0x1234], 0x5A);
    v[0x1FFF] = 3; // writable now: no second fault
    EXPECT_EQ(faultCalls, 1);

    // A mode outside the table fails and leaves the pages as they were.
    ASSERT_TRUE(hostPagesAccess(faultBlock + 0x2000, 0x1000, kPagesReadOnly, false));
    EXPECT_FALSE(hostPagesAccess(faultBlock + 0x2000, 0x1000, 3, false));
    v[0x2008] = 4;
    EXPECT_EQ(faultCalls, 2);
    EXPECT_EQ(faultOffset, 0x2008u);
    EXPECT_EQ(v[0x2008], 4);

    pageFaultClearRange();
    pageFaultRemove();
    hostPagesUnmap(faultBlock, 0x4000);
}

TEST(DynamicLibrary, LoadsTheTestLibrary)
{
    EXPECT_EQ(winDllOpen("no_such_library_here"), nullptr);

    void* lib = winDllOpen(KOVRA_TESTLIB_PATH);
    ASSERT_NE(lib, nullptr) << KOVRA_TESTLIB_PATH;
    void* sym = winDllSymbol(lib, "kovraTestlibAnswer");
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(dllLastError, 0u);
    EXPECT_EQ(reinterpret_cast<int (*)()>(sym)(), 42);
    EXPECT_EQ(winDllError(), nullptr);

    EXPECT_EQ(winDllSymbol(lib, "kovraTestlibMissing"), nullptr);
    EXPECT_NE(dllLastError, 0u);
    const char* text = winDllError();
    ASSERT_NE(text, nullptr);
    EXPECT_GT(strlen(text), 0u);
    EXPECT_EQ(dllLastError, 0u);
    EXPECT_EQ(winDllError(), nullptr);

    // A later successful lookup clears a pending error.
    EXPECT_EQ(winDllSymbol(lib, "kovraTestlibMissing"), nullptr);
    EXPECT_NE(winDllSymbol(lib, "kovraTestlibAnswer"), nullptr);
    EXPECT_EQ(winDllError(), nullptr);
    winDllClose(lib);
}
