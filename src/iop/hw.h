// IOP hardware register pages as the EE reaches them at 0x1F800000: the common set and
// the sets of pages 1, 3 and 8.
#pragma once

#include <cstdint>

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
