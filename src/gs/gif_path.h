// The GIF tag walk of data queued for the GS thread: tag state per path that survives
// between transfers, cutting path 1 and path 3 at their packet ends, and the SIGNAL, FINISH
// and LABEL register writes, which act on the EE side at once.
#pragma once

#include <cstdint>

#include "dma/gif.h"

// The current GIF tag (word 0 bits 0-14 NLOOP still to come, bit 15 EOP; word 1 bits 26-27
// FLG, 28-31 NREG), the index of the current register descriptor and the descriptors.
struct GifPathState {
    uint32_t tag[4];
    uint32_t regIndex;
    uint8_t regs[16];

    uint32_t nloop() const { return tag[0] & 0x7FFF; }
    bool eop() const { return (tag[0] & 0x8000) != 0; }
    uint32_t flg() const { return (tag[1] >> 26) & 3; }
    // NREG with 0 meaning 16.
    uint32_t nreg() const { return ((tag[1] >> 28) & 0xF) ? (tag[1] >> 28) & 0xF : 16; }
    void setNloop(uint32_t n) { tag[0] = (tag[0] & ~0x7FFFu) | (n & 0x7FFF); }
};
static_assert(sizeof(GifPathState) == 36);

inline constexpr uint32_t kGifFlgPacked = 0;
inline constexpr uint32_t kGifFlgReglist = 1;
inline constexpr uint32_t kGifFlgImage = 2;

// Walks qwc quadwords at data for path (0-2) and gives the number of quadwords that belong
// to the packet to queue. Path 3 also moves the GIF DMA channel's MADR and QWC on.
uint32_t gifPathWalk(GifPathState& state, int path, const uint8_t* data, uint32_t qwc);
