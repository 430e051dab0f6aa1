// SIF, the EE-IOP link: two 128-word FIFOs, SIF0 from the IOP to the EE (EE channel 5, IOP
// channel 9) and SIF1 from the EE to the IOP (EE channel 6, IOP channel 10). Each end marks
// itself busy when its channel starts; the end that starts second runs the direction's
// transfer loop, and each end's completion comes through its event slot afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

class StateArchive;

inline constexpr int kSifFifoWords = 128;

// One direction's FIFO and the state of its two ends. Saved raw: the layout is a file format,
// and SIF1, which has no IOP tag of its own, is saved without the last field.
struct SifFifoState {
    uint32_t fifoData[kSifFifoWords];
    int32_t fifoReadPos;  // next word to read, 0-127
    int32_t fifoWritePos; // next word to write, 0-127
    int32_t fifoSize;     // words held, 0-128
    int32_t chainActive;  // the EE side has read a tag
    int32_t chainEnd;     // the EE side's chain has ended
    int32_t iopTagFlags;  // SIF1: bits 24-31 of the last IOP tag's word 0
    int32_t iopWordsLeft; // words still to move for the current IOP tag (taken unsigned)
    uint32_t iopTag[4];   // SIF0: word 0 address and end/interrupt bits, word 1 count rounded up to 4
};
static_assert(sizeof(SifFifoState) == 556 && offsetof(SifFifoState, iopTag) == 0x21c);
inline constexpr size_t kSif0SavedSize = sizeof(SifFifoState);
inline constexpr size_t kSif1SavedSize = offsetof(SifFifoState, iopTag);

extern SifFifoState sif0;
extern SifFifoState sif1;
// Index 0 SIF0, 1 SIF1: 1 while that end is started and not finished.
extern uint32_t sifEeBusy[2];
extern uint32_t sifIopBusy[2];
// The EE tag last taken from the SIF0 FIFO.
extern uint32_t sif0EeTag[4];

// The EE SIF control word (0x1000F240) and its start marks.
inline constexpr uint32_t kSifControl = 0xf240;
inline constexpr uint32_t kSifCtrlSif0Mark = 0x2000;
inline constexpr uint32_t kSifCtrlSif1Mark = 0x4000;
void sifControlSet(uint32_t bits);
void sifControlClear(uint32_t bits);

// FIFO operations; the callers bound n by the space or the words held.
void sif0FifoWrite(const uint32_t* src, int n);
void sif0FifoRead(uint32_t* dst, int n);
void sif1FifoWrite(const uint32_t* src, int n);
void sif1FifoRead(uint32_t* dst, int n);

// The transfer loops, run by the second of the two starts.
void sif0IopTransfer();
void sif1IopTransfer();

// EE event slots 5 and 6, IOP event slots 9 and 10.
void sif0EeDmaEnd();
void sif1EeDmaEnd();
void sif0IopDmaEnd();
void sif1IopDmaEnd();

// The EE side's channel start routines (DMA channels 5, 6 and 7) and the link's reset.
void dmaSIF0();
void dmaSIF1();
void dmaSIF2();
void sifClearState();

// Savestate section "SIFdma"; a loaded state with positions or sizes out of range throws
// BadSavedState.
void freezeSifDma(StateArchive& archive);
