// Scratchpad DMA: channels 8 (SPR0, from the scratchpad) and 9 (SPR1, to the scratchpad)
// in normal, chain and interleave mode, SPR0 as stall source and as writer of the MFIFO
// ring, their event-slot routines, the unit reset and the savestate section "SPRdma".
#pragma once

#include <cstdint>

struct SprDmaState {
    uint32_t spr0Finished;    // SPR0's work of this event ended the transfer
    uint32_t spr1Finished;
    uint32_t mfifoPendingQwc; // written into the ring, not yet handed to the drain
};
static_assert(sizeof(SprDmaState) == 12);
extern SprDmaState sprDmaState;

void spr0Interrupt();
void spr1Interrupt();
void dmaSPR0();
void dmaSPR1();
void sprUnitReset();

class StateArchive;
void sprDmaFreeze(StateArchive& archive);
