// IOP DMA channels and the raising of IOP interrupts. The channel start routines are
// stand-ins until the DMA unit arrives: they take the channel's registers and move nothing.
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
