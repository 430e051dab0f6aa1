// The EE DMA controller: channel register blocks and source-chain tags, the start rules of
// a store to a channel's CHCR, starts queued while the DMAC is disabled, the DMAC page
// registers, the DMAC interrupt line, the tag steps of chain transfers and the MFIFO ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ee/hw_page.h"

// One channel's registers inside the hardware page: the first word of each 16-byte slot.
struct DmaChannelRegs {
    uint32_t chcr, pad0[3];
    uint32_t madr, pad1[3];
    uint32_t qwc, pad2[3];
    uint32_t tadr, pad3[3];
    uint32_t asr0, pad4[3];
    uint32_t asr1, pad5[3];
    uint32_t pad6[8];
    uint32_t sadr, pad7[3];
};
static_assert(offsetof(DmaChannelRegs, qwc) == 0x20 && offsetof(DmaChannelRegs, sadr) == 0x80);

// A source-chain tag: word 0 QWC (bits 0-15), PCE (26-27), ID (28-30), IRQ (31); word 1 ADDR.
struct DmaTag {
    uint32_t word0;
    uint32_t addr;
    uint32_t unused[2];
};
static_assert(sizeof(DmaTag) == 16);

// CHCR bits.
inline constexpr uint32_t kChcrDir = 0x001;
inline constexpr uint32_t kChcrMod = 0x00c;
inline constexpr uint32_t kChcrModChain = 0x004;
inline constexpr uint32_t kChcrAsp = 0x030;
inline constexpr uint32_t kChcrTte = 0x040;
inline constexpr uint32_t kChcrTie = 0x080;
inline constexpr uint32_t kChcrStr = 0x100;

enum DmaChannel : int {
    kDmaVif0 = 0, kDmaVif1 = 1, kDmaGif = 2, kDmaIpu0 = 3, kDmaIpu1 = 4,
    kDmaSif0 = 5, kDmaSif1 = 6, kDmaSif2 = 7, kDmaSpr0 = 8, kDmaSpr1 = 9,
};
inline constexpr int kDmaChannelCount = 10;

// Page offset of each channel's block (its CHCR).
inline constexpr uint32_t kDmaChannelBase[kDmaChannelCount] = {
    0x8000, 0x9000, 0xa000, 0xb000, 0xb400, 0xc000, 0xc400, 0xc800, 0xd000, 0xd400,
};

inline DmaChannelRegs& dmaChannel(int n)
{
    return *reinterpret_cast<DmaChannelRegs*>(memHw + kDmaChannelBase[n]);
}

// The channel whose register block holds the physical address, else -1.
int dmaChannelAt(uint32_t address);
// The channel whose CHCR is at the physical address, else -1.
int dmaChannelAtChcr(uint32_t address);

// Channel n's start routine; the table starts with the units' own routines.
using DmaStartRoutine = void (*)();
extern DmaStartRoutine dmaStartRoutines[kDmaChannelCount];

// Bit n: channel n was started while DMAE was clear. Survives the page reset.
extern uint16_t dmaPendingStarts;

// The store and start of a CHCR write at each width.
void DMAExec32(DmaStartRoutine start, uint32_t chcrAddress, uint32_t value);
void DMAExec16(DmaStartRoutine start, uint32_t chcrAddress, uint16_t value);
void DMAExec8(DmaStartRoutine start, uint32_t byteAddress, uint8_t value);

// The start rules of a guest store to channel n's CHCR (8-bit: the byte at CHCR + 1).
void dmaChcrWrite32(int n, uint32_t value);
void dmaChcrWrite16(int n, uint16_t value);
void dmaChcrWrite8(int n, uint8_t value);
// The GIF's 64-bit CHCR store: no disabled warning and no queued start.
void dmaGifChcrWrite64(uint32_t low);

void hwDmacPageWrite32(uint32_t address, uint32_t value);
void hwDmacPageWrite64(uint32_t address, const uint64_t* src);

void dmacRaise(int n);
void dmacRunPendingStarts();
// EE event slot 31.
void dmacInterrupt();

// One tag step of a source chain; true when the chain ends.
bool dmacTagStepStacked(DmaChannelRegs& r, uint32_t id);
bool dmacTagStep(DmaChannelRegs& r, uint32_t id);

// Writes size bytes into the MFIFO ring (base DMAC_RBOR, mask DMAC_RBSR) at the ring offset
// of address, wrapping at the ring's end. False when a part would land outside EE RAM or
// the scratchpad; then nothing is written.
bool mfifoRingWrite(uint32_t address, const void* src, uint32_t size);
