/*
 * Starts and finishes the transfers between EE and IOP, and moves their words between the FIFOs
 * and memory. An EE start sets its busy flag and runs the direction's loop only when the IOP end
 * is already busy; otherwise the loop waits for the second start. The loop's copies fold IOP
 * addresses into RAM here and translate EE addresses through sifEeRun. When an end is done the
 * loop schedules an event, whose routine here clears the channel's start bit and raises its
 * interrupt.
 */
#include "iop/sif.h"

#include <algorithm>
#include <cstring>

#include "dma/dma_translate.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/memory.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "iop/cpu_provider.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "iop/sif_memory.h"

SifFifoState sif0;
SifFifoState sif1;
uint32_t sifEeBusy[2];
uint32_t sifIopBusy[2];
uint32_t sif0EeTag[4];

namespace {


// The EE end of a start: trace, mark and busy flag; true when the IOP end already waits.
bool eeStart(int n, const char* name)
{
    const DmaChannelRegs& r = dmaChannel(n == 0 ? kDmaSif0 : kDmaSif1);
    const SifFifoState& fifo = n == 0 ? sif0 : sif1;
    if (sifTraceOn()) {
        traceSif("EE: %s chcr = %lx, madr = %lx, qwc  = %lx, tadr = %lx", name, (unsigned long)r.chcr,
                 (unsigned long)r.madr, (unsigned long)dmaQwc(r), (unsigned long)r.tadr);
        if (fifo.fifoReadPos != fifo.fifoWritePos)
            traceSif("warning, sif%c.fifoReadPos != sif%c.fifoWritePos", sifFifoName(fifo), sifFifoName(fifo));
    }
    sifControlSet(n == 0 ? kSifCtrlSif0Mark : kSifCtrlSif1Mark);
    // Set before the loop can run, since the loop gives a pass only to an end whose flag is 1.
    sifEeBusy[n] = 1;
    return sifIopBusy[n] == 1;
}

// Positions stop at 127 but the size may be 128: a full ring and an empty one both have equal
// positions, and only the size tells them apart.
bool validFifo(const SifFifoState& f)
{
    return f.fifoReadPos >= 0 && f.fifoReadPos < kSifFifoWords && f.fifoWritePos >= 0 &&
           f.fifoWritePos < kSifFifoWords && f.fifoSize >= 0 && f.fifoSize <= kSifFifoWords;
}

} // namespace

void sifControlSet(uint32_t bits) { hwReg(kSifControl) |= bits; }
void sifControlClear(uint32_t bits) { hwReg(kSifControl) &= ~bits; }

void sif0FifoWrite(const uint32_t* src, int n) { sifFifoWrite(sif0, src, n); }
void sif0FifoRead(uint32_t* dst, int n) { sifFifoRead(sif0, dst, n); }
void sif1FifoWrite(const uint32_t* src, int n) { sifFifoWrite(sif1, src, n); }
void sif1FifoRead(uint32_t* dst, int n) { sifFifoRead(sif1, dst, n); }

// Pieces never pass the end of IOP RAM: the address goes on at offset 0 there.
void sifFifoFromIop(SifFifoState& fifo, uint32_t address, uint32_t words)
{
    while (words > 0) {
        // The mask also drops the low two address bits. Four words at 0x1ffff8 go as two up to the
        // end of RAM, then two from offset 0.
        const uint32_t off = address & (kIopRamSize - 4);
        const uint32_t n = std::min(words, (kIopRamSize - off) / 4);
        sifFifoWrite(fifo, reinterpret_cast<const uint32_t*>(iopRam + off), int(n));
        address = off + n * 4;
        words -= n;
    }
}

void sifFifoToIop(SifFifoState& fifo, uint32_t address, uint32_t words)
{
    while (words > 0) {
        const uint32_t off = address & (kIopRamSize - 4);
        const uint32_t n = std::min(words, (kIopRamSize - off) / 4);
        sifFifoRead(fifo, reinterpret_cast<uint32_t*>(iopRam + off), int(n));
        // Recompiled code made from the old words would be stale, so each piece is invalidated at
        // its folded offset.
        iopActiveCpu->invalidateRange(off, n);
        address = off + n * 4;
        words -= n;
    }
}

void sifIopReadWords(uint32_t address, uint32_t* dst, uint32_t words)
{
    for (uint32_t i = 0; i < words; ++i)
        std::memcpy(dst + i, iopRam + ((address + 4 * i) & (kIopRamSize - 4)), 4);
}

bool sifEeRun(uint32_t address, int channel, uint8_t*& host, uint32_t& qwc)
{
    DmaChannelRegs& r = dmaChannel(channel);
    host = dmaTranslateAddressOrFault(address, r, channel);
    if (host != nullptr) {
        const bool scratch = (address & 0x80000000) || (address & 0x70000000) == 0x70000000;
        // At 0x80003ff0 one quadword is left before the scratchpad's 16 KB end.
        qwc = scratch ? (kMemScratchpadSize - (address & 0x3ff0)) / 16 : dmaHostRegionQwc(host);
        if (qwc > 0)
            return true;
        conPrintErr("*KOVRA*: DMA error: %8.8x", 0, address);
        hwReg(kHwDmacStat) |= 0x8000 | (1u << channel);
        chcrClearStr(r.chcr);
    }
    dmacCheckPending();
    return false;
}

void sif0RunLoop(bool eeStarted)
{
    SifXmmGuard guard;
    if (eeStarted)
        intcRaise(1);
    sif0IopTransfer();
    // The marks go even when the loop stopped with an end still busy: the busy flags, not the
    // marks, decide whether the next start runs the loop.
    sifControlClear(0x20 | kSifCtrlSif0Mark);
}

void sif1RunLoop()
{
    SifXmmGuard guard;
    sif1IopTransfer();
    sifControlClear(0x40 | 0x100 | kSifCtrlSif1Mark);
}

void dmaSIF0()
{
    if (eeStart(0, "dmaSIF0"))
        sif0RunLoop(true);
}

void dmaSIF1()
{
    if (eeStart(1, "dmaSIF1"))
        sif1RunLoop();
}

void dmaSIF2()
{
    DmaChannelRegs& r = dmaChannel(kDmaSif2);
    if (sifTraceOn())
        traceSif("dmaSIF2 chcr = %lx, madr = %lx, qwc  = %lx", (unsigned long)r.chcr, (unsigned long)r.madr,
                 (unsigned long)dmaQwc(r));
    chcrClearStr(r.chcr);
    dmacRaise(kDmaSif2);
    conPutLine("*KOVRA*: dmaSIF2");
}

void sif0EeDmaEnd()
{
    dmacRaise(kDmaSif0);
    chcrClearStr(dmaChannel(kDmaSif0).chcr);
}

void sif1EeDmaEnd()
{
    dmacRaise(kDmaSif1);
    chcrClearStr(dmaChannel(kDmaSif1).chcr);
}

void sif0IopDmaEnd()
{
    // The second DMA bank counts from channel 7, so channel 9 is number 2 here and channel 10 is
    // number 3 below.
    iopHwSetWord(0x1528, iopHwWord(0x1528) & ~0x01000000u);
    iopDma2Irq(2);
}

void sif1IopDmaEnd()
{
    iopHwSetWord(0x1538, iopHwWord(0x1538) & ~0x01000000u);
    iopDma2Irq(3);
}

// sif0EeTag is left as it is, because the SIF0 loop fills it from the FIFO before reading it.
void sifClearState()
{
    std::memset(&sif0, 0, sizeof sif0);
    std::memset(&sif1, 0, sizeof sif1);
    std::memset(sifEeBusy, 0, sizeof sifEeBusy);
    std::memset(sifIopBusy, 0, sizeof sifIopBusy);
}

void freezeSifDma(StateArchive& archive)
{
    archive.freezeSection("SIFdma");
    archive.freezeBytes(&sif0, int32_t(kSif0SavedSize));
    archive.freezeBytes(&sif1, int32_t(kSif1SavedSize));
    archive.freezeBytes(sifEeBusy, sizeof sifEeBusy);
    archive.freezeBytes(sifIopBusy, sizeof sifIopBusy);
    if (archive.isWriting())
        return;
    // The loops index the ring by these and trust the sizes to bound their copies.
    if (!validFifo(sif0) || !validFifo(sif1)) {
        // The bytes were loaded straight into the live FIFOs, so they are cleared before the throw
        // and no bad index survives it.
        sifClearState();
        throw Exception::BadSavedState("SIFdma", "Savestate data is corrupted or incomplete");
    }
}
