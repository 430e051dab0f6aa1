// The memory the SIF loops copy between: IOP RAM folded into its 2 MB as the bus does it,
// and EE memory by DMA address with the EE channel's bus-error path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/simdstate.h"
#include "foundation/trace.h"
#include "iop/sif.h"

inline bool sifTraceOn() { return (DevLogFlags & traceMask(kTraceSif)) != 0; }
inline char sifFifoName(const SifFifoState& fifo) { return &fifo == &sif0 ? '0' : '1'; }

// Writes n words into the ring, in two copies where it wraps.
inline void sifFifoWrite(SifFifoState& f, const uint32_t* src, int n)
{
    const int first = std::min(n, kSifFifoWords - f.fifoWritePos);
    std::memcpy(&f.fifoData[f.fifoWritePos], src, size_t(first) * 4);
    if (n > first)
        std::memcpy(&f.fifoData[0], src + first, size_t(n - first) * 4);
    f.fifoSize += n;
    f.fifoWritePos = (f.fifoWritePos + n) & 0x7f;
    if (sifTraceOn())
        traceSif("  SIF%c + %d = %d (pos=%d)", sifFifoName(f), n, f.fifoSize, f.fifoWritePos);
}

inline void sifFifoRead(SifFifoState& f, uint32_t* dst, int n)
{
    const int first = std::min(n, kSifFifoWords - f.fifoReadPos);
    std::memcpy(dst, &f.fifoData[f.fifoReadPos], size_t(first) * 4);
    if (n > first)
        std::memcpy(dst + first, &f.fifoData[0], size_t(n - first) * 4);
    f.fifoSize -= n;
    f.fifoReadPos = (f.fifoReadPos + n) & 0x7f;
    if (sifTraceOn())
        traceSif("  SIF%c - %d = %d (pos=%d)", sifFifoName(f), n, f.fifoSize, f.fifoReadPos);
}

// Words between the FIFO and IOP RAM at a word address folded into the 2 MB; a run that
// passes the end of RAM goes on at offset 0. Writes drop recompiled IOP code over them.
void sifFifoFromIop(SifFifoState& fifo, uint32_t address, uint32_t words);
void sifFifoToIop(SifFifoState& fifo, uint32_t address, uint32_t words);
void sifIopReadWords(uint32_t address, uint32_t* dst, uint32_t words);

// The host run at an EE DMA address: the scratchpad for bit 31 or a top nibble of 7 (up to
// its end), otherwise the memory behind the physical address up to its region's end. On a
// DMA error: false, DMAC_STAT bit 15 and the channel's bit, STR clear, the DMAC line tested.
bool sifEeRun(uint32_t address, int channel, uint8_t*& host, uint32_t& qwc);

// The last EE run a loop translated; a loop starts with an empty one, since the memory map
// may change between loops.
struct SifEeRunCache {
    uint32_t base = 0;        // DMA address of the run's first quadword
    uint8_t* host = nullptr;  // null: empty
    uint32_t qwc = 0;
};

// Hands a block of qwc quadwords at an EE DMA address to take(host, qwords) run by run,
// translating again where a run ends. False after a DMA error.
template <typename Take>
bool sifEeWalk(SifEeRunCache& cache, uint32_t address, uint32_t qwc, int channel, Take&& take)
{
    while (qwc > 0) {
        const uint32_t off = (address & ~15u) - (cache.base & ~15u);
        uint8_t* host = cache.host + off;
        uint32_t left = cache.qwc - off / 16;
        if (cache.host == nullptr || off >= cache.qwc * 16) {
            if (!sifEeRun(address, channel, cache.host, cache.qwc)) {
                cache.host = nullptr;
                return false;
            }
            cache.base = address;
            host = cache.host;
            left = cache.qwc;
        }
        const uint32_t n = qwc < left ? qwc : left;
        take(host, n);
        address += n * 16;
        qwc -= n;
    }
    return true;
}

// The loop of the second start, between the vector-register saves, and the control-word
// marks cleared after it. An EE start of SIF0 also raises INTC bit 1.
void sif0RunLoop(bool eeStarted);
void sif1RunLoop();

// Recompiled EE code keeps guest state in the host's vector registers, which the copies of a
// loop may use: saved for the guard's life while that code is active.
struct SifXmmGuard {
    const bool active = eeRecCodeActive != 0;
    SifXmmGuard()
    {
        if (active)
            stashXmmRegs(true);
    }
    ~SifXmmGuard()
    {
        if (active)
            stashXmmRegs(false);
    }
    SifXmmGuard(const SifXmmGuard&) = delete;
    SifXmmGuard& operator=(const SifXmmGuard&) = delete;
};
