/*
 * Turns guest DMA addresses into host pointers for the DMA units and limits a block to the host
 * memory behind it. Scratchpad addresses are computed directly, while others go through
 * vtlbPhysToHost. dmaTranslateRun builds on both, using dmaHostRegionQwc to find where a region
 * ends, and dmaWalkBlock calls it once per run. Failures are printed, and the Fault and Checked
 * variants also record them in DMAC_STAT.
 */
#include "dma/dma_translate.h"

#include "ee/memory.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "iop/memory.h"
#include "vu/vumicro.h"

namespace {

inline bool isScratchpad(uint32_t address) { return (address & 0x80000000) || (address & 0x70000000) == 0x70000000; }

// The mask keeps a quadword-aligned offset inside 16 KB, so addresses wrap: 0x80004010 gives
// offset 0x10.
inline uint8_t* scratchpadAt(uint32_t address) { return memScratchpad + (address & 0x3ff0); }

void printDmaError(uint32_t address) { conPrintErr("*KOVRA*: DMA error: %8.8x", 0, address); }

// Quadwords from p to base + size when p lies in that block.
inline bool regionLeft(const uint8_t* p, const uint8_t* base, uint32_t size, uint32_t& qwc)
{
    if (base == nullptr || p < base || p >= base + size)
        return false;
    // Counts whole quadwords: a pointer 40 bytes before the end gives 2.
    qwc = uint32_t(base + size - p) / 16;
    return true;
}

} // namespace

uint8_t* dmaTranslateAddress(uint32_t address)
{
    if (isScratchpad(address))
        return scratchpadAt(address);
    uint8_t* p = static_cast<uint8_t*>(vtlbPhysToHost(address & 0x1ffffff0));
    if (p == nullptr)
        printDmaError(address);
    return p;
}

uint8_t* dmaTranslateAddressOrFault(uint32_t address, DmaChannelRegs& regs, int n)
{
    uint8_t* p = dmaTranslateAddress(address);
    if (p == nullptr) {
        hwReg(kHwDmacStat) |= 0x8000 | (1u << n);
        chcrClearStr(regs.chcr);
    }
    return p;
}

uint8_t* iopMemPointer(uint32_t address) { return iopRam + (address & 0x1fffff); }

uint32_t dmaHostRegionQwc(const uint8_t* p)
{
    uint32_t qwc = 0;
    if (regionLeft(p, memRam, kMemRamSize, qwc) || regionLeft(p, memScratchpad, kMemScratchpadSize, qwc) ||
        regionLeft(p, vu1State->dataMem, kVu1MemSize, qwc) || regionLeft(p, vu0State.dataMem, kVu0MemSize, qwc) ||
        regionLeft(p, iopRam, kIopRamSize, qwc) || regionLeft(p, memRom, kMemRomSize, qwc) ||
        regionLeft(p, memRom1, kMemRom1Size, qwc) || regionLeft(p, memRom2, kMemRom2Size, qwc) ||
        regionLeft(p, memErom, kMemEromSize, qwc))
        return qwc;
    return 0;
}

DmaRun dmaTranslateRun(uint32_t address, uint32_t qwc, bool reportNull)
{
    if (isScratchpad(address)) {
        // The run stops at the scratchpad's end. At offset 0x3fe0 of 16 KB two quadwords are left,
        // so a block of 5 gives a run of 2. The cut flag stays false because the walk goes on at
        // offset 0.
        const uint32_t left = (kMemScratchpadSize - (address & 0x3ff0)) / 16;
        return {scratchpadAt(address), qwc < left ? qwc : left, false};
    }
    uint8_t* p = static_cast<uint8_t*>(vtlbPhysToHost(address & 0x1ffffff0));
    if (p == nullptr) {
        if (reportNull)
            printDmaError(address);
        return {nullptr, 0, false};
    }
    // The common case, a block inside EE RAM, costs two compares.
    if (p >= memRam && p < memRam + kMemRamSize && qwc <= uint32_t(memRam + kMemRamSize - p) / 16)
        return {p, qwc, false};
    // A pointer into no known region gives 0 here, so a block with data becomes an empty run
    // marked cut, which dmaWalkBlock reports as failed.
    const uint32_t left = dmaHostRegionQwc(p);
    if (qwc <= left)
        return {p, qwc, false};
    printDmaError(address + left * 16);
    return {p, left, true};
}

bool dmaTagLoadChecked(const DmaTag* tag, DmaChannelRegs& regs, const char* name)
{
    if (tag == nullptr) {
        conPrintErr("%s BUSERR", 0, name);
        dmaSetBusError();
        return false;
    }
    dmaTagLoad(tag, regs);
    return true;
}
