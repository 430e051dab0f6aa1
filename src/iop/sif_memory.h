// The memory the SIF loops copy between: IOP RAM folded into its 2 MB as the bus does it,
// and EE memory by DMA address with the EE channel's bus-error path.
#pragma once

#include <cstdint>

#include "foundation/simdstate.h"
#include "iop/sif.h"

// Words between the FIFO and IOP RAM at a word address folded into the 2 MB; a run that
// passes the end of RAM goes on at offset 0. Writes drop recompiled IOP code over them.
void sifFifoFromIop(SifFifoState& fifo, uint32_t address, uint32_t words);
void sifFifoToIop(SifFifoState& fifo, uint32_t address, uint32_t words);
void sifIopReadWords(uint32_t address, uint32_t* dst, uint32_t words);

// The host run at an EE DMA address: the scratchpad for bit 31 or a top nibble of 7 (up to
// its end), otherwise the memory behind the physical address up to its region's end. On a
// DMA error: false, DMAC_STAT bit 15 and the channel's bit, STR clear, the DMAC line tested.
bool sifEeRun(uint32_t address, int channel, uint8_t*& host, uint32_t& qwc);

// Hands a block of qwc quadwords at an EE DMA address to take(host, qwords) run by run,
// translating again where a run ends. False after a DMA error.
template <typename Take>
bool sifEeWalk(uint32_t address, uint32_t qwc, int channel, Take&& take)
{
    while (qwc > 0) {
        uint8_t* host;
        uint32_t left;
        if (!sifEeRun(address, channel, host, left))
            return false;
        const uint32_t n = qwc < left ? qwc : left;
        take(host, n);
        address += n * 16;
        qwc -= n;
    }
    return true;
}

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
