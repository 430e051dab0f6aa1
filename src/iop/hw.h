// IOP hardware register pages 1, 3 and 8 (0x1F801000, 0x1F803000, 0x1F808000): the
// interrupt controller, the DMA channel registers with their start test, the root
// counters, the STDOUT character port and the device units behind them. The register values
// live in iopHwRegs at (address AND 0xFFFF); the generic set is the EE's view of the whole
// segment. Handlers take physical addresses.
#pragma once

#include <cstdint>
#include <cstring>

#include "iop/memory.h"

void iopHwReset();

#define IOP_HW_HANDLERS(page)                                         \
    uint8_t iopHw##page##Read8(uint32_t address);                     \
    uint16_t iopHw##page##Read16(uint32_t address);                   \
    uint32_t iopHw##page##Read32(uint32_t address);                   \
    void iopHw##page##Write8(uint32_t address, uint8_t value);        \
    void iopHw##page##Write16(uint32_t address, uint16_t value);      \
    void iopHw##page##Write32(uint32_t address, uint32_t value);
IOP_HW_HANDLERS(Generic)
IOP_HW_HANDLERS(Page1)
IOP_HW_HANDLERS(Page3)
IOP_HW_HANDLERS(Page8)
#undef IOP_HW_HANDLERS

// Trace names: 8- and 16-bit accesses, and 32-bit accesses.
const char* iopHwRegName(uint32_t address);
const char* iopHwRegName32(uint32_t address);

// DMA completion interrupts: channels 0-6, and channels 7-13 counted from 7.
void iopDmaIrq(int n);
void iopDma2Irq(int k);

// DMA channel start routines by channel, given MADR, BCR and CHCR; null for the channels
// whose CHCR writes only store.
using IopDmaStart = void (*)(uint32_t madr, uint32_t bcr, uint32_t chcr);
extern IopDmaStart iopDmaStartRoutines[14];

// STDOUT line of the character port 0x1F80380C; kept across resets.
extern char iopStdoutLine[1024];
extern uint32_t iopStdoutLength;

// A 32-bit word of the register image by its offset.
inline uint32_t iopHwWord(uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, iopHwRegs + offset, 4);
    return v;
}
inline void iopHwSetWord(uint32_t offset, uint32_t v) { std::memcpy(iopHwRegs + offset, &v, 4); }
