// The IPU's two DMA channels: IPU1 feeds the input FIFO from memory when the guest starts
// it and whenever a decoder finds the FIFO empty; IPU0 drains the output FIFO to memory
// whenever the IPU writes it. Their end events (slots 3 and 4) raise the DMAC lines.
#pragma once

#include <cstdint>

// g_nDMATransfer flags.
inline constexpr uint32_t ipuDmaGifWait = 0x01;
inline constexpr uint32_t ipuDmaIpu0Tie = 0x02;
inline constexpr uint32_t ipuDmaIpu1Tie = 0x04;
inline constexpr uint32_t ipuDmaIpu1Active = 0x08;
inline constexpr uint32_t ipuDmaIpu1TagIrq = 0x10;
inline constexpr uint32_t ipuDmaIpu0Intc = 0x20;
inline constexpr uint32_t ipuDmaIpu1Intc = 0x40;
inline constexpr uint32_t ipuDmaVif1Wait = 0x80;

extern uint32_t g_nDMATransfer;

// A chain call reads at most this many tags; the channel keeps running for the next pull.
inline constexpr int kIpu1TagsPerCall = 256;

int dmaIPU0();
int dmaIPU1();
void ipu0DmaStart();
void ipu1DmaStart();
void ipu0Interrupt();
void ipu1Interrupt();
