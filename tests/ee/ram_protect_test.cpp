// RAM page protection: page states, and a write to a protected page, from guest code or by
// a host copy as DMA makes it, taken through the host's real fault path.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ee/cpu_provider.h"
#include "ee/ram_protect.h"
#include "ee_ram_store.h"
#include "foundation/pagefault.h"
#include "hw_machine.h"

namespace {

struct Invalidation {
    uint32_t address, words;
    bool operator==(const Invalidation&) const = default;
};
std::vector<Invalidation> invalidated;

void recordInvalidate(uint32_t address, uint32_t words) { invalidated.push_back({address, words}); }

// The interpreter with its invalidate operation recorded.
EeCpuProvider recordingCpu;

class RamProtectTest : public HwMachine {
protected:
    void SetUp() override
    {
        HwMachine::SetUp();
        recordingCpu = eeInterpProvider;
        recordingCpu.invalidateRange = recordInvalidate;
        eeActiveCpu = &recordingCpu;
        invalidated.clear();
        mmapTrackingReset();
    }
    void TearDown() override
    {
        mmapTrackingReset();
        eeActiveCpu = &eeInterpProvider;
        HwMachine::TearDown();
    }
};

#ifndef _WIN32
// The permissions of the host page at p as /proc/self/maps lists them ("rw-p", ...).
std::string hostPerms(const void* p)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        uintptr_t lo, hi;
        char dash;
        std::string perms;
        in >> std::hex >> lo >> dash >> hi >> perms;
        if (a >= lo && a < hi)
            return perms;
    }
    return "";
}
#endif

TEST_F(RamProtectTest, StateQueryTellsRamFromOtherMemory)
{
    for (uint32_t a : {0x00000000u, 0x00001004u, 0x80001000u, 0xa1fff000u, 0x01fffffcu})
        EXPECT_EQ(mmapPageState(a), 0) << std::hex << a;
    for (uint32_t a : {0x1fc00000u, 0x10000000u, 0x1000f000u, 0x12000000u, 0x02000000u})
        EXPECT_EQ(mmapPageState(a), -1) << std::hex << a;
    mmapProtectPage(0x80001000);
    EXPECT_EQ(mmapPageState(0x00001000), 0); // protected counts as 0
    EXPECT_EQ(mmapPageTable[1].state, 1u);
}

TEST_F(RamProtectTest, GuestStoreAndHostCopyUnprotectAndInvalidate)
{
    const Invalidation page{0x80001000, 1024};

    // A guest store: the interpreter's write to the host page faults and is resumed.
    mmapProtectPage(0x80001000);
#ifndef _WIN32
    EXPECT_EQ(hostPerms(memRam + 0x1000), "r--p");
#endif
    std::memcpy(memRam + 0x00100000, guest_ee_ram_store, guest_ee_ram_store_size);
    cpuRegs.pc = 0x00100000;
    for (int i = 0; i < 4 && cpuRegs.GPR[10].UL[0] != 1; ++i)
        eeInterpProvider.runSlice();
    uint32_t word;
    std::memcpy(&word, memRam + 0x1004, 4);
    EXPECT_EQ(word, 0x600d5703u);
    EXPECT_EQ(invalidated, (std::vector<Invalidation>{page}));
    EXPECT_EQ(mmapPageState(0x00001000), 1);
#ifndef _WIN32
    EXPECT_EQ(hostPerms(memRam + 0x1000), "rw-p");
#endif

    // The DMA road: a host copy into the page after it was protected again.
    invalidated.clear();
    mmapProtectPage(0x80001000);
    EXPECT_EQ(mmapPageState(0x00001000), 0);
    const uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    volatile size_t size = sizeof(block); // a real copy, not an inlined store
    std::memcpy(memRam + 0x1004, block, size);
    EXPECT_EQ(std::memcmp(memRam + 0x1004, block, sizeof(block)), 0);
    EXPECT_EQ(invalidated, (std::vector<Invalidation>{page}));
    EXPECT_EQ(mmapPageState(0x80001000), 1);
}

TEST_F(RamProtectTest, FaultInvalidatesFromTheLastProtectAddress)
{
    mmapProtectPage(0x00003000);
    mmapProtectPage(0x80003abc); // already protected: only the address changes
    EXPECT_EQ(mmapPageTable[3].eePage, 0x80003000u);
    memRam[0x3010] = 1;
    EXPECT_EQ(invalidated, (std::vector<Invalidation>{{0x80003000, 1024}}));

    // Faults outside the 32 MB of RAM are not the filter's.
    EXPECT_FALSE(pageFaultDispatch(reinterpret_cast<uintptr_t>(memRam) + kMemRamSize));
    EXPECT_FALSE(pageFaultDispatch(reinterpret_cast<uintptr_t>(memRam) - 1));
    EXPECT_EQ(invalidated.size(), 1u);
}

TEST_F(RamProtectTest, TrackingResetUnprotectsEveryPage)
{
    mmapProtectPage(0x80005000);
    mmapProtectPage(0x00006000);
    mmapTrackingReset();
    EXPECT_EQ(mmapPageTable[5].state, 0u);
    EXPECT_EQ(mmapPageTable[6].eePage, 0u);
    memRam[0x5000] = 1;
    memRam[0x6000] = 1;
    EXPECT_TRUE(invalidated.empty());
}

} // namespace
