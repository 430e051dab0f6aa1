/*
 * Keeps one table entry per 4 KB page of main RAM and steers the host's page protection with it.
 * Protecting a page makes it read-only and sets state 1; the write fault that follows lands in
 * mmapUnprotectPage, which opens the page, sets state 2 and invalidates its code. The table and
 * the host protection must change together.
 */
#include "ee/ram_protect.h"

#include <cstring>

#include "ee/cpu_provider.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/hostmem.h"
#include "foundation/pagefault.h"

mmapPageEntry mmapPageTable[kMmapPageCount];

namespace {

constexpr uint32_t kPageSize = 0x1000;

// The RAM offset of the page behind an EE address, or -1 when it is not main RAM.
int32_t ramOffsetOf(uint32_t address)
{
    // Bits 29 to 31 are dropped, so 0x80100000 and 0x00100000 reach the same table entry.
    const uint8_t* host = static_cast<const uint8_t*>(vtlbPhysToHost(address & 0x1ffff000));
    if (host == nullptr || memRam == nullptr || host < memRam || host >= memRam + kMemRamSize)
        return -1;
    return int32_t(host - memRam);
}

} // namespace

int mmapPageState(uint32_t address)
{
    int32_t offset = ramOffsetOf(address);
    if (offset < 0)
        return -1;
    return mmapPageTable[uint32_t(offset) >> 12].state == 2 ? 1 : 0;
}

void mmapProtectPage(uint32_t address)
{
    const uint32_t page = address & ~(kPageSize - 1);
    int32_t offset = ramOffsetOf(page);
    if (offset < 0)
        return;
    mmapPageEntry& e = mmapPageTable[uint32_t(offset) >> 12];
    e.eePage = page;
    // A page already in state 1 only gets its new eePage, which saves the host call; state 2 goes
    // back to 1.
    if (e.state != 1) {
        e.state = 1;
        hostPagesAccess(memRam + (uint32_t(offset) & ~(kPageSize - 1)), kPageSize, kPagesReadOnly, false);
    }
}

void mmapUnprotectPage(uint32_t ramOffset)
{
    const uint32_t offset = ramOffset & ~(kPageSize - 1);
    hostPagesAccess(memRam + offset, kPageSize, kPagesReadWrite, false);
    mmapPageEntry& e = mmapPageTable[offset >> 12];
    e.state = 2;
    eeActiveCpu->invalidateRange(e.eePage, 1024);
}

void mmapTrackingReset()
{
    conPutLine("vtlb/mmap: Block Tracking reset...");
    std::memset(mmapPageTable, 0, sizeof(mmapPageTable));
    hostPagesAccess(memRam, kMemRamSize, kPagesReadWrite, false);
}

void mmapFaultFilterInstall()
{
    pageFaultInstall();
    pageFaultSetRange(memRam, kMemRamSize, mmapUnprotectPage);
}

void mmapFaultFilterRemove() { pageFaultClearRange(); }
