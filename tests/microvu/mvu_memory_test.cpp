// The code caches' host memory: what start-up touches, the compare routine's page, a cache
// that cannot be reserved, and a run that would compile past the cache's end.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "foundation/console.h"
#include "foundation/hostmem.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_regalloc.h"
#include "mvu_machine.h"
#include "recompiler/ee_rec.h"
#include "recompiler/iop_rec.h"
#include "supervu/supervu.h"
#include "system/lifecycle.h"

using namespace vuenc;

namespace {

// Checks how the code caches of both units use host memory. The residency and permission tests ask
// the kernel about mappings that SetUp made. The reservation test closes both instances, lets
// AddressSpaceHog hold the address space while sysAllocRecompilers runs, and looks at the state of
// the units that failed. The overflow test shrinks one cache's size field and runs a program too
// big for it. Tests that break an instance start or reset it again before they end, because
// TearDown closes both.
class MvuMemory : public MvuMachine {
protected:
    static uint32_t reservation(int vu) { return (vu == 0 ? 8u : 400u) * 0x80000 + 4096; }
};

#ifndef _WIN32
TEST_F(MvuMemory, StartUpTouchesOnlyTheStubPageOfEachCache)
{
    // The loop below divides by the host's page size, since mincore reports one byte per page.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (int vu = 0; vu < 2; ++vu) {
        SCOPED_TRACE(vu);
        // The spare element covers a last partial page: with 16 KB pages VU0's 4 MB + 4096 bytes
        // fill 256 pages and part of another.
        std::vector<unsigned char> resident(reservation(vu) / page + 1);
        ASSERT_EQ(mincore(mvu(vu).cacheBase, reservation(vu), resident.data()), 0);
        size_t count = 0;
        // Only the lowest bit of a mincore byte says whether the page is resident; the others are
        // reserved.
        for (size_t i = 0; i < reservation(vu) / page; ++i)
            count += resident[i] & 1;
        EXPECT_EQ(resident[0] & 1, 1);
        EXPECT_EQ(count, 4096 / page);
        EXPECT_EQ(mvu(vu).cacheBase[4095], 0xcc);
    }
}

TEST_F(MvuMemory, TheComparePageIsExecutableButNotWritable)
{
    const uintptr_t page = reinterpret_cast<uintptr_t>(microVUStateComparePage());
    std::ifstream maps("/proc/self/maps");
    std::string line, perms;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char p[8] = {};
        // The upper address in a maps line is exclusive. If no line matches, perms stays empty and
        // the comparison fails.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, p) == 3 && lo <= page && page < hi)
            perms = p;
    }
    EXPECT_EQ(perms, "r-xp");
}
#endif

// Takes the process's address space until only what keep leaves is free.
class AddressSpaceHog {
public:
    // holeBytes: one free block of that size; 0: scattered 1 MB holes (24 MB in all).
    explicit AddressSpaceHog(size_t holeBytes)
    {
        // Where the host mapper places the caches (below 2 GB).
        void* hole = holeBytes != 0 ? hostPagesMap(nullptr, holeBytes) : nullptr;
        // Each size is taken until it fails before the next smaller one is tried, so large gaps
        // cost few blocks and what stays free is in pieces under 1 MB.
        for (size_t size = size_t(256) << 20; size >= (size_t(1) << 20); size /= 2)
            while (void* p = take(size))
                blocks_.push_back({p, size});
        if (hole != nullptr) {
            hostPagesUnmap(hole, holeBytes);
        } else {
            int freed = 0;
            // The smallest blocks were pushed last, so going backwards meets the 1 MB ones first.
            // The test comes before the decrement, which lets an unsigned index stop at 0.
            for (size_t i = blocks_.size(); i-- > 0 && freed < 24;) {
                // Taking even indices leaves each freed block's neighbours in the list held, so
                // that holes do not join into one that fits a cache.
                if (blocks_[i].size == (size_t(1) << 20) && i % 2 == 0) {
                    give(blocks_[i].p, blocks_[i].size);
                    // A null pointer marks the block as given back, so the destructor does not
                    // release it twice.
                    blocks_[i].p = nullptr;
                    ++freed;
                }
            }
        }
    }
    ~AddressSpaceHog()
    {
        for (const Block& b : blocks_)
            if (b.p != nullptr)
                give(b.p, b.size);
    }

private:
    struct Block {
        void* p;
        size_t size;
    };
    // Reserves addresses without usable memory behind them. Both platforms report failure as null,
    // which ends the constructor's inner loop; mmap's own failure value is not null and would keep
    // it going.
    static void* take(size_t size)
    {
#ifdef _WIN32
        return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
        void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
#endif
    }
    static void give(void* p, size_t size)
    {
#ifdef _WIN32
        (void)size;
        // MEM_RELEASE requires a size of 0 and the base address that VirtualAlloc returned.
        VirtualFree(p, 0, MEM_RELEASE);
#else
        munmap(p, size);
#endif
    }
    std::vector<Block> blocks_;
};

// At namespace scope because the message hook is a plain function pointer: the lambda put there
// cannot capture anything.
std::vector<std::string> shownMessages;

TEST_F(MvuMemory, ACacheThatCannotBeReservedFallsBackToTheInterpreter)
{
    struct Case {
        const char* name;
        size_t hole;
        // Bit 2 << vu stands for a unit: 2 is VU0, 4 is VU1, 6 both. A 150 MB hole holds VU0's 4
        // MB but not VU1's 200 MB.
        uint8_t failMask;
    } cases[] = {
        {"room for the VU0 cache only", size_t(150) << 20, 4},
        {"no room for either cache", 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp's instances must give up their caches first, or sysAllocRecompilers would not have
        // to reserve them.
        microVUClose(0);
        microVUClose(1);
        // superVU's area is taken first, so that only microVU's reservation can fail.
        SuperVUAlloc(0);
        SuperVUAlloc(1);
        shownMessages.clear();
        auto* savedHook = showMsgBoxHook;
        showMsgBoxHook = [](const char* text, const char*) { shownMessages.emplace_back(text); };
        emuSettings.Options |= optVu0Rec | optVu1Rec;
        sysRecFailMask = 0;
        {
            // The inner scope returns the address space as soon as the allocation is over, before
            // the checks and the new start below need memory.
            AddressSpaceHog hog(c.hole);
            sysAllocRecompilers();
        }
        showMsgBoxHook = savedHook;
        eeRecProvider.release();
        iopRecProvider.release();

        // The mask leaves out the bits of the other recompilers, whose outcome this test does not
        // judge.
        EXPECT_EQ(sysRecFailMask & 6, c.failMask);
        int shown = 0;
        for (const std::string& m : shownMessages) {
            for (const char* unitText : {"The VU0 recompiler failed", "The VU1 recompiler failed"}) {
                if (m.find(unitText) == std::string::npos)
                    continue;
                ++shown;
                EXPECT_NE(m.find("microVU Error: Failed to allocate recompiler memory!"), std::string::npos) << m;
            }
        }
        EXPECT_EQ(shown, c.failMask == 6 ? 2 : 1);
        // The failed units were released to nothing.
        for (int vu = 0; vu < 2; ++vu) {
            if ((c.failMask & (2 << vu)) == 0)
                continue;
            EXPECT_EQ(mvu(vu).cacheBase, nullptr);
            EXPECT_EQ(mvu(vu).progs, nullptr);
            EXPECT_EQ(mvu(vu).ranking, nullptr);
            EXPECT_EQ(mvu(vu).allocator, nullptr);
        }
        SuperVUFree(-1);
        sysRecFailMask = 0;
        // Both instances are started again because the next case and TearDown close them.
        for (int vu = 0; vu < 2; ++vu)
            microVUInit(unit(vu), vu);
    }
}

TEST_F(MvuMemory, ACompileThatWouldPassTheCacheEndStopsTheRunAndResetsTheInstance)
{
    // I-bit pairs compile to a store each; without an E bit the block covers all 2048.
    fill(1, {kNopUpper | kI, 0x3f800000});
    MicroVuInstance& m = mvu(1);
    const uint32_t fullSize = m.cacheSize;
    // Only the size field shrinks; the reservation stays, so the bytes past the new end can still
    // be read. 0x6000 bytes leave 12 for each of the 2048 pairs.
    m.cacheSize = 0x6000;
    uint8_t* const end = m.cacheStart + m.cacheSize;
    unit(1).vi[kVuRegTpc].u = 0x40;
    LogCapture log;
    bool threw = false;
    try {
        run(1, 0x40, 1000);
    } catch (const Exception::OutOfMemory&) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_NE(log.text().find("microVU1 Error: Program cache overflow!"), std::string::npos) << log.text();
    EXPECT_EQ(m.curProg, -1);
    EXPECT_EQ(m.cachedCount, -1);
    EXPECT_EQ(m.codeCursor, m.cacheStart);
    EXPECT_EQ(unit(1).vi[kVuRegTpc].u, 0x40u);
    // The exception cut the run short, so the unit is still marked busy.
    EXPECT_NE(vpuStat & 0x100, 0u);
    // Untouched pages of the cache read as zero, so a nonzero byte in the 128 KB after the end
    // would be code written past it.
    size_t written = 0;
    for (size_t i = 0; i < 0x20000; ++i)
        written += end[i] != 0;
    EXPECT_EQ(written, 0u);

    // The instance works again once the cache has its size back.
    m.cacheSize = fullSize;
    microVUResetState(1);
    run(1, 0x40, 1000);
    EXPECT_EQ(vpuStat & 0x100, 0u);
    EXPECT_EQ(unit(1).vi[kVuRegTpc].u, 0x40u);
}

} // namespace
