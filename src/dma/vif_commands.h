// VIF code decoding: the command phase run when a code is read, the data phase fed with the
// words that follow it, the vector-unit waits and program starts, and VIF1's path-3 mask.
#pragma once

#include <cstdint>

// A DIRECT quadword split over blocks: the words received so far.
extern uint32_t vifDirectBuffer[4];
extern uint32_t vifDirectWords;
// Bit 4: a MSKPATH3 value waits to be applied; bit 0: the value.
extern uint8_t vifPendingMskPath3;

// startAddress: byte address in micro memory, or -1 to go on at the unit's PC.
void vifExecMicro(int unit, int32_t startAddress);
void vifApplyMskPath3();
// Applies a MSKPATH3 that the decoder deferred while VIF1 DMA ran.
inline void vifApplyPendingMskPath3()
{
    if (vifPendingMskPath3 & 0x10)
        vifApplyMskPath3();
}

