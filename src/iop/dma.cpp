/*
 * Carries out IOP DMA transfers once a channel is started. The sound and network channels turn
 * MADR into a host pointer into iopRam and pass it with a length to a plugin, while the ordering
 * table is written here directly. The two SIF channels mark the IOP end busy and run the transfer
 * loop at once only if the EE end is busy too. Channels 6 and 8 finish on the spot, clearing their
 * busy bit before asking for the completion interrupt.
 */
#include "iop/dma.h"

#include <cstring>

#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/counters.h"
#include "iop/cpu_provider.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "iop/sif_memory.h"
#include "plugin_host/plugins.h"

namespace {

constexpr uint32_t kChcrBusy = 0x01000000;

inline bool dmaTrace() { return (DevLogFlags & traceMask(kTraceIopDma)) != 0; }

// The two banks start at 0x1088 and 0x1508 with 0x10 between channels: channel 6 gives 0x10e8,
// channel 8 gives 0x1518.
inline uint32_t chcrOffset(int channel) { return channel < 7 ? 0x1088 + channel * 0x10 : 0x1508 + (channel - 7) * 0x10; }
inline uint32_t madrOffset(int channel) { return chcrOffset(channel) - 8; }

void clearBusy(int channel) { iopHwSetWord(chcrOffset(channel), iopHwWord(chcrOffset(channel)) & ~kChcrBusy); }

// A plugin transfer is a host pointer and a length: it stops at the end of IOP RAM.
uint32_t bytesInRam(uint32_t madr, uint32_t bytes, const char* unit)
{
    // The mask works only for a RAM size that is a power of two. An address 0x100 bytes below the
    // end has room for 0x100 bytes, so a request for 0x180 is cut to that.
    const uint32_t room = kIopRamSize - (madr & (kIopRamSize - 1));
    if (bytes <= room)
        return bytes;
    conPrintWarn("IOP DMA %s: transfer of %x bytes at %x cut at the end of IOP RAM", 0, unit, bytes, madr);
    return room;
}

// Record 6's plugin timer restarts at the transfer: its next call comes words * 3 cycles on.
void rebaseSpu2Timer(uint32_t words)
{
    const uint32_t now = iopCpuState.cycle;
    IopCounter& c = iopCounters[6];
    SPU2async(now - c.startCycle);
    c.asyncPeriod = int32_t(words * 3);
    c.startCycle = now;
    // The deadline stays put while its start moves to now: start 1000 with delta 500, seen at
    // 1200, becomes start 1200 with delta 300. A 64-word transfer then has a period of 192 and
    // shortens the delta to that.
    iopCounterNextDelta += int32_t(iopCounterNextStart - now);
    iopCounterNextStart = now;
    if (c.asyncPeriod < iopCounterNextDelta)
        iopCounterNextDelta = c.asyncPeriod;
    if (uint32_t(iopNextEventCycle - now) > uint32_t(iopCounterNextDelta))
        iopNextEventCycle = now + uint32_t(iopCounterNextDelta);
}

} // namespace

void iopRaiseIrq(int n)
{
    // The bit stays set in IREG even when IMASK hides it, so a later IMASK or ICTRL write can
    // still bring the interrupt about.
    iopHwSetWord(kIopIreg, iopHwWord(kIopIreg) | (1u << n));
    iopTestIntc();
}

void iopDmaSpu2(uint32_t madr, uint32_t bcr, uint32_t chcr, int core, Spu2DmaFn write, Spu2DmaFn read)
{
    const char c = char('0' + core);
    // BCR 0x00040010 means 4 times 16, or 64 words. The timer gets this full count, before the cut
    // at the end of RAM.
    uint32_t words = (bcr & 0xffff) * (bcr >> 16);
    if (SPU2async != nullptr)
        rebaseSpu2Timer(words);
    words = bytesInRam(madr, words * 4, core == 4 ? "4" : "7") / 4;
    uint16_t* mem = reinterpret_cast<uint16_t*>(iopRam + (madr & (kIopRamSize - 1)));
    switch (chcr) {
    case 0x01000200:
        if (dmaTrace())
            traceIopDma("*** DMA %c - spu2mem *** %x addr = %x size = %x", c, chcr, madr, bcr);
        read(mem, int32_t(words * 2));
        // The plugin has just overwritten this RAM, so the CPU must drop what it holds for the
        // range; the other direction only reads RAM.
        iopActiveCpu->invalidateRange(iopHwWord(madrOffset(core)), words);
        break;
    case 0x01000201:
        if (dmaTrace())
            traceIopDma("*** DMA %c - mem2spu *** %x addr = %x size = %x", c, chcr, madr, bcr);
        write(mem, int32_t(words * 2));
        break;
    default:
        conPrintErr("*** DMA %c - SPU unknown *** %x addr = %x size = %x", 0, c, chcr, madr, bcr);
        break;
    }
}

void iopDma4(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    iopDmaSpu2(madr, bcr, chcr, 4, SPU2writeDMA4Mem, SPU2readDMA4Mem);
}

void iopDma7(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    iopDmaSpu2(madr, bcr, chcr, 7, SPU2writeDMA7Mem, SPU2readDMA7Mem);
}

// Each entry links to the word below it; the lowest one ends the list. Every address is
// folded into IOP RAM as the bus does, so a table longer than the RAM below madr wraps.
void iopDma6(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    if (dmaTrace())
        traceIopDma("*** DMA 6 - OT *** %lx addr = %lx size = %lx", (unsigned long)chcr, (unsigned long)madr,
                    (unsigned long)bcr);
    if (chcr == 0x11000002) {
        uint32_t at = madr;
        // With madr 0x1000 and bcr 4, the words at 0x1000, 0xffc, 0xff8 and 0xff4 each get the
        // address 4 below. The loop leaves at 0xff0, so the end marker goes to at + 4 and replaces
        // the link in 0xff4.
        for (uint32_t i = 0; i < bcr; ++i, at -= 4) {
            const uint32_t link = (at - 4) & 0xffffff;
            std::memcpy(iopRam + (at & (kIopRamSize - 4)), &link, 4);
        }
        const uint32_t end = 0xffffff;
        std::memcpy(iopRam + ((at + 4) & (kIopRamSize - 4)), &end, 4);
    } else if (dmaTrace()) {
        traceIopDma("*** DMA 6 - OT unknown *** %lx addr = %lx size = %lx", (unsigned long)chcr,
                    (unsigned long)madr, (unsigned long)bcr);
    }
    clearBusy(6);
    iopDmaIrq(6);
}

void iopDma8(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    const uint32_t size = (bcr >> 16) * (bcr & 0xffff) * 8;
    uint32_t* mem = reinterpret_cast<uint32_t*>(iopRam + (madr & (kIopRamSize - 1)));
    // Other CHCR bits are ignored here, and a value that matches neither case moves nothing but
    // still completes the channel.
    switch (chcr & 0x01000201) {
    case 0x01000200:
        if (dmaTrace())
            traceIopDma("*** DMA 8 - DEV9 dev9mem *** %lx addr = %lx size = %lx", (unsigned long)chcr,
                        (unsigned long)madr, (unsigned long)bcr);
        DEV9readDMA8Mem(mem, int32_t(bytesInRam(madr, size, "8")));
        break;
    case 0x01000201:
        if (dmaTrace())
            traceIopDma("*** DMA 8 - DEV9 mem2dev9 *** %lx addr = %lx size = %lx", (unsigned long)chcr,
                        (unsigned long)madr, (unsigned long)bcr);
        DEV9writeDMA8Mem(mem, int32_t(bytesInRam(madr, size, "8")));
        break;
    default:
        if (dmaTrace())
            traceIopDma("*** DMA 8 - DEV9 unknown *** %lx addr = %lx size = %lx", (unsigned long)chcr,
                        (unsigned long)madr, (unsigned long)bcr);
        break;
    }
    clearBusy(8);
    iopDma2Irq(1);
}

void iopDma9(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    if (sifTraceOn())
        traceSif("IOP: dmaSIF0 chcr = %lx, madr = %lx, bcr = %lx, tadr = %lx", (unsigned long)chcr,
                 (unsigned long)madr, (unsigned long)bcr, (unsigned long)iopHwWord(0x152c));
    // Busy is set before the EE end is looked at, so the request stays recorded when this returns
    // early.
    sifIopBusy[0] = 1;
    sifControlSet(kSifCtrlSif0Mark);
    if (sifEeBusy[0] != 1)
        return;
    sif0RunLoop(false);
}

void iopDma10(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    if (sifTraceOn())
        traceSif("IOP: dmaSIF1 chcr = %lx, madr = %lx, bcr = %lx", (unsigned long)chcr, (unsigned long)madr,
                 (unsigned long)bcr);
    sifIopBusy[1] = 1;
    sifControlSet(kSifCtrlSif1Mark);
    if (sifEeBusy[1] != 1)
        return;
    sif1RunLoop();
}
