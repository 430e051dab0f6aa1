/*
 * Provokes real write faults on read-only pages and checks who repairs each one: the routine
 * registered with the page fault filter, or an outer handler that stands beside it. Either repair
 * makes the page writable again, so the interrupted store runs once more and completes, and two
 * counters tell which side acted. The second test needs no fault: it calls the dispatch directly
 * to check both ends of the range.
 */
#include "foundation/pagefault.h"

#include "foundation/hostmem.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

char* ownBlock = nullptr;   // the registered range
char* otherBlock = nullptr; // outside it
int ownCalls = 0;
int outerCalls = 0;

void ownRoutine(uint32_t offset)
{
    ++ownCalls;
    hostPagesAccess(ownBlock + (offset & ~0xFFFu), 4096, kPagesReadWrite, false);
}

// Stands for whoever handles faults besides the filter: it repairs faults on the other
// block itself.
bool outerRepair(uintptr_t address)
{
    // The subtraction is unsigned, so an address below the block wraps to a huge value and one
    // comparison rejects both sides.
    if (address - reinterpret_cast<uintptr_t>(otherBlock) >= 4096)
        return false;
    ++outerCalls;
    hostPagesAccess(otherBlock, 4096, kPagesReadWrite, false);
    return true;
}

#ifdef _WIN32
LONG CALLBACK outerHandler(EXCEPTION_POINTERS* ep)
{
    const EXCEPTION_RECORD* rec = ep->ExceptionRecord;
    // For an access violation, element 1 holds the address that was accessed; element 0 only tells
    // the kind of access.
    if (rec->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && outerRepair(rec->ExceptionInformation[1]))
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

class OuterHandler {
public:
    OuterHandler() : h(AddVectoredExceptionHandler(0, outerHandler)) {}
    ~OuterHandler() { RemoveVectoredExceptionHandler(h); }

private:
    void* h;
};
#else
void outerHandler(int, siginfo_t* info, void*)
{
    // Returning reruns the faulting instruction. With the default action restored, a fault nobody
    // repairs ends the process instead of looping here forever.
    if (!outerRepair(reinterpret_cast<uintptr_t>(info->si_addr)))
        signal(SIGSEGV, SIG_DFL);
}

// Installed before the filter, so the filter chains to it.
class OuterHandler {
public:
    OuterHandler()
    {
        struct sigaction sa = {};
        sa.sa_sigaction = outerHandler;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &saved);
    }
    ~OuterHandler() { sigaction(SIGSEGV, &saved, nullptr); }

private:
    struct sigaction saved;
};
#endif

} // namespace

TEST(PageFaultFilter, PassesOtherFaultsOn)
{
    ownBlock = static_cast<char*>(hostPagesMap(nullptr, 4096));
    otherBlock = static_cast<char*>(hostPagesMap(nullptr, 4096));
    ASSERT_NE(ownBlock, nullptr);
    ASSERT_NE(otherBlock, nullptr);
    {
        // The inner block bounds the life of the outer handler: it is in place before the filter
        // installs and goes only after pageFaultRemove.
        OuterHandler outer;
        pageFaultInstall();
        pageFaultInstall(); // once only
        pageFaultSetRange(ownBlock, 4096, ownRoutine);
        ownCalls = outerCalls = 0;

        ASSERT_TRUE(hostPagesAccess(ownBlock, 4096, kPagesReadOnly, false));
        ASSERT_TRUE(hostPagesAccess(otherBlock, 4096, kPagesReadOnly, false));
        // Volatile access keeps the compiler from merging or dropping the stores that must fault.
        volatile char* own = ownBlock;
        volatile char* other = otherBlock;
        other[100] = 1;
        EXPECT_EQ(outerCalls, 1);
        EXPECT_EQ(ownCalls, 0);
        EXPECT_EQ(other[100], 1);
        own[100] = 2;
        EXPECT_EQ(ownCalls, 1);
        EXPECT_EQ(outerCalls, 1);
        EXPECT_EQ(own[100], 2);

        // Without a range every fault goes on.
        pageFaultClearRange();
        // The first repair left this page writable, so it is protected again to make the next
        // store fault.
        ASSERT_TRUE(hostPagesAccess(otherBlock, 4096, kPagesReadOnly, false));
        other[200] = 3;
        EXPECT_EQ(outerCalls, 2);
        EXPECT_EQ(ownCalls, 1);
        pageFaultRemove();
    }
    hostPagesUnmap(ownBlock, 4096);
    hostPagesUnmap(otherBlock, 4096);
}

TEST(PageFaultFilter, DispatchChecksTheRange)
{
    static uint32_t seen;
    // No offset into a 64-byte block can have this value, so finding it unchanged proves that the
    // routine did not run.
    seen = 0xFFFFFFFF;
    char block[64];
    pageFaultSetRange(block, sizeof block, [](uint32_t offset) { seen = offset; });
    EXPECT_FALSE(pageFaultDispatch(reinterpret_cast<uintptr_t>(block) - 1));
    EXPECT_FALSE(pageFaultDispatch(reinterpret_cast<uintptr_t>(block) + 64));
    EXPECT_EQ(seen, 0xFFFFFFFFu);
    EXPECT_TRUE(pageFaultDispatch(reinterpret_cast<uintptr_t>(block) + 63));
    EXPECT_EQ(seen, 63u);
    pageFaultClearRange();
    EXPECT_FALSE(pageFaultDispatch(reinterpret_cast<uintptr_t>(block)));
}
