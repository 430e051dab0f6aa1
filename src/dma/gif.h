// GIF DMA (channel 2) on path 3: the channel start, the step that reads chain tags and hands
// data to the GS, path-3 masking and arbitration against paths 1 and 2, the GIF as stall
// drain, the end of a transfer and the savestate section "GIFdma".
#pragma once

#include <cstdint>

#include "dma/gif_mfifo.h"

// Path-3 packet progress: 0 inside an IMAGE packet, 1 inside another packet, 2 no packet open.
extern uint32_t gifPath3State;

struct GifDmaState {
    uint32_t mfifoState; // 0 running, 1 done, 2 last tag seen, bit 4 waiting for ring data
    uint32_t dmaDone;    // no further tag is to be read
    int32_t gsCycles;    // cycles counted by the current step
    int32_t stallCycles; // gsCycles kept while waiting for the stall address
    int32_t mfifoCycles;
    uint32_t mfifoQwc;   // ring quadwords not yet taken
    uint8_t mfifoIrqSeen;
};
extern GifDmaState gifDmaState;

// Emulator word in VIF1's register block: path 3 masked by MSKPATH3 while not 0.
inline constexpr uint32_t kHwVif1Path3Mask = 0x3cf0;

void dmaGIFstart();
// EE event slot 2.
void gsInterrupt();
void gifDmaChain();
// Hands qwc quadwords at data to path 3 and advances the channel; returns the quadwords
// taken, which through the GS thread end with the first GS packet that ends in them.
uint32_t gifTransfer(const uint8_t* data, uint32_t qwc);
// CSR bits 14-15 of the GS register copy: 2 (almost full) or 1 (empty).
void gifSetCsrFifo(bool full);

class StateArchive;
void gifDmaFreeze(StateArchive& archive);
