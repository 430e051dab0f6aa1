// IOP DMA channels 4, 6, 7, 8, 9 and 10 (sound, ordering table, network adapter and the IOP
// ends of SIF) and the raising of IOP interrupts.
#pragma once

#include <cstdint>

// IREG bit n, then the interrupt-controller check.
void iopRaiseIrq(int n);

// Start routines, called with the channel's MADR, BCR and CHCR.
void iopDma4(uint32_t madr, uint32_t bcr, uint32_t chcr);
void iopDma6(uint32_t madr, uint32_t bcr, uint32_t chcr);
void iopDma7(uint32_t madr, uint32_t bcr, uint32_t chcr);
void iopDma8(uint32_t madr, uint32_t bcr, uint32_t chcr);
void iopDma9(uint32_t madr, uint32_t bcr, uint32_t chcr);
void iopDma10(uint32_t madr, uint32_t bcr, uint32_t chcr);

// A sound-processor transfer of core 4 or 7 through the plugin's routines; sizes in 16-bit
// units. The plugin ends the channel through its completion callback.
using Spu2DmaFn = void (*)(uint16_t* mem, int32_t size);
void iopDmaSpu2(uint32_t madr, uint32_t bcr, uint32_t chcr, int core, Spu2DmaFn write, Spu2DmaFn read);
