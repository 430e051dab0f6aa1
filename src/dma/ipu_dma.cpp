#include "dma/ipu_dma.h"

#include <cstring>

#include "dma/dma_translate.h"
#include "dma/gif.h"
#include "dma/ipu.h"
#include "dma/vif.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/trace.h"

uint32_t g_nDMATransfer;

namespace {

inline bool ipuTrace() { return (DevLogFlags & traceMask(kTraceIpu)) != 0; }

inline DmaChannelRegs& ipu0() { return dmaChannel(kDmaIpu0); }
inline DmaChannelRegs& ipu1() { return dmaChannel(kDmaIpu1); }

inline bool slotPending(int slot) { return (cpuRegs.pendingEvents & (1u << slot)) != 0; }
inline bool chainMode(const DmaChannelRegs& r) { return chcrMod(r.chcr) != 0; }
inline uint32_t chcrTagId(const DmaChannelRegs& r) { return dmaTagId(r.chcr); }

enum TagId : uint32_t { kRefe = 0, kCnt = 1, kNext = 2, kRef = 3, kRefs = 4, kCall = 5, kRet = 6, kEnd = 7 };

inline void schedule1(int32_t cycles) { eeScheduleEvent(kEventIpu1, cycles); }

// Moves what fits of the current IPU1 block into the input FIFO, no further than the end of
// the host region MADR lies in (a scratchpad block goes on at its start on the next call);
// -1 when MADR has no host memory behind it.
int moveBlock(DmaChannelRegs& r)
{
    const DmaRun run = dmaTranslateRun(r.madr, dmaQwc(r));
    if (run.host == nullptr) {
        conPutErr("ipu1dma NULL!");
        return -1;
    }
    const int n = ipuInFifoWrite(run.host, int(run.qwc));
    r.madr += 16 * uint32_t(n);
    dmaSetQwc(r, dmaQwc(r) - uint32_t(n));
    return n;
}

// Copies bits 16-31 of the tag at TADR into CHCR and applies the end step of its id;
// nothing when TADR cannot be translated.
void reloadTagAtTadr(DmaChannelRegs& r)
{
    const DmaTag* tag = dmaTagAt(dmaTranslateAddress(r.tadr));
    if (tag == nullptr)
        return;
    switch (chcrTagId(r)) {
    case kRefe: r.tadr += 16; break;
    case kEnd: r.tadr = r.madr; break;
    }
    dmaTagSetChcr(tag, r);
}

void tieStop(int32_t cycles)
{
    conPutLine("IPU1 TIE");
    schedule1(cycles);
    g_nDMATransfer &= ~(ipuDmaIpu1Active | ipuDmaIpu1TagIrq);
    g_nDMATransfer |= ipuDmaIpu1Tie;
}

// The GIF's data in flight goes to the GS before IPU input moves. A step that changes
// nothing of the channel (a masked DMAC reschedules) ends the flush.
void flushGif()
{
    const DmaChannelRegs& gif = dmaChannel(kDmaGif);
    while (chcrStr(gif.chcr) && hwReg(kHwVif1Path3Mask) == 0) {
        if (DevLogFlags & traceMask(kTraceGif))
            traceGif("Flushing gif chcr %x tadr %x madr %x qwc %x", gif.chcr, gif.tadr, gif.madr, gif.qwc);
        const DmaChannelRegs before = gif;
        gsInterrupt();
        if (std::memcmp(&before, &gif, sizeof(before)) == 0)
            break;
    }
}

// The end of a block that needed more than one call (the flag ipuDmaIpu1Active was set).
// Returns true when the call ends here; false to go on reading tags.
bool finishOpenBlock(DmaChannelRegs& r, int n)
{
    if (chcrTie(r.chcr) && (g_nDMATransfer & ipuDmaIpu1TagIrq)) {
        tieStop(2 * n);
        return true;
    }
    if (!chainMode(r)) {
        schedule1(2 * n);
        return true;
    }
    if (chcrTie(r.chcr) && dmaTagIrq(r.chcr)) {
        reloadTagAtTadr(r);
        if (ipuTrace())
            traceIpu("IPU dmaIrq Set");
        schedule1(2 * n);
        g_nDMATransfer |= ipuDmaIpu1Tie;
        return true;
    }
    switch (chcrTagId(r)) {
    case kRefe:
        r.tadr += 16;
        schedule1(2 * n + 2);
        return true;
    case kEnd:
        r.tadr = r.madr;
        schedule1(2 * n + 2);
        return true;
    }
    g_nDMATransfer &= ~(ipuDmaIpu1Active | ipuDmaIpu1TagIrq);
    return false;
}

// Reads the tag at TADR into the channel; false on a bus error. final: REFE or END.
bool readTag(DmaChannelRegs& r, bool& final)
{
    const DmaTag* tag = dmaTagAt(dmaTranslateAddress(r.tadr));
    if (!dmaTagLoadChecked(tag, r, "IPU1"))
        return false;
    final = false;
    switch (dmaTagId(tag)) {
    case kRefe:
        r.madr = tag->addr;
        final = true;
        break;
    case kCnt:
        r.madr = r.tadr + 16;
        r.tadr += (dmaQwc(r) + 1) * 16;
        break;
    case kNext:
        r.madr = r.tadr + 16;
        r.tadr = tag->addr;
        break;
    case kRef:
        r.madr = tag->addr;
        r.tadr += 16;
        break;
    case kEnd:
        r.madr = r.tadr + 16;
        final = true;
        break;
    default:
        conPrintErr("IPU ERROR: different transfer mode!, Please report to KOVRA Team", 0);
    }
    if (ipuTrace())
        traceIpu("dmaIPU1 dmaChain %8.8x_%8.8x size=%d, addr=%lx, fifosize=%x", tag->addr, tag->word0, dmaQwc(r),
                 (unsigned long)r.madr, 8 - g_BP.IFC);
    if (chcrTie(r.chcr) && dmaTagIrq(tag))
        g_nDMATransfer |= ipuDmaIpu1TagIrq;
    else
        g_nDMATransfer &= ~ipuDmaIpu1TagIrq;
    return true;
}

// Tags until the FIFO is full, the chain ends or stops with TIE, or the per-call limit is
// reached. A block that completes goes on to the next tag unless its tag ends the chain.
int runChain(DmaChannelRegs& r, int total)
{
    for (int tags = 0; tags < kIpu1TagsPerCall; ++tags) {
        bool final;
        if (!readTag(r, final))
            return total;
        const bool irq = (g_nDMATransfer & ipuDmaIpu1TagIrq) != 0;
        if (dmaQwc(r) == 0) {
            if (irq) {
                conPutLine("IPU1 TIE");
                if (final)
                    reloadTagAtTadr(r);
                schedule1(2 * total + 1);
                g_nDMATransfer |= ipuDmaIpu1Tie;
                return total;
            }
            if (!final)
                continue;
            switch (chcrTagId(r)) {
            case kRefe: r.tadr += 16; break;
            case kEnd: r.tadr = r.madr; break;
            }
            schedule1(2 * total + 2);
            return total;
        }
        const int n = moveBlock(r);
        if (n < 0)
            return total;
        total += n;
        if (dmaQwc(r) > 0) {
            g_nDMATransfer |= ipuDmaIpu1Active;
            return total;
        }
        if (irq && !final) {
            tieStop(2 * total + 2);
            return total;
        }
        if (final) {
            schedule1(2 * total + 2);
            return total;
        }
    }
    return total;
}

} // namespace

int dmaIPU0()
{
    DmaChannelRegs& r = ipu0();
    if (!chcrStr(r.chcr) || slotPending(kEventIpu0) || dmaQwc(r) == 0)
        return 0;
    if (ipuTrace())
        traceIpu("dmaIPU0 chcr = %lx, madr = %lx, qwc  = %lx", (unsigned long)r.chcr, (unsigned long)r.madr,
                 (unsigned long)r.qwc);
    // No further than the end of the destination's host region, as for IPU1.
    const DmaRun run = dmaTranslateRun(r.madr, std::min<uint32_t>(ipuCtrlOfc(), dmaQwc(r)));
    if (run.host == nullptr)
        return 0;
    const int n = int(run.qwc);
    ipuOutFifoReadN(run.host, n);
    r.madr += 16 * uint32_t(n);
    dmaSetQwc(r, dmaQwc(r) - uint32_t(n));
    if (dmaQwc(r) == 0) {
        const uint32_t dmacCtrl = hwReg(kHwDmacCtrl);
        if (((dmacCtrl >> 4) & 3) == 3) {
            hwReg(kHwDmacStadr) = r.madr;
            switch ((dmacCtrl >> 6) & 3) {
            case 1: g_nDMATransfer |= ipuDmaVif1Wait; break;
            case 2: g_nDMATransfer |= ipuDmaGifWait; break;
            }
        }
        eeScheduleEvent(kEventIpu0, 2 * n);
    }
    return n;
}

int dmaIPU1()
{
    DmaChannelRegs& r = ipu1();
    if (!chcrStr(r.chcr) || slotPending(kEventIpu1))
        return 0;
    flushGif();

    int total = 0;
    if ((g_nDMATransfer & ipuDmaIpu1Active) && dmaQwc(r) > 0) {
        const int n = moveBlock(r);
        if (n < 0)
            return 0;
        total = n;
        if (dmaQwc(r) > 0 || finishOpenBlock(r, n))
            return total;
    }
    if (!chainMode(r) && dmaQwc(r) == 0)
        return total;

    if (dmaQwc(r) > 0) {
        if (ipuTrace())
            traceIpu("dmaIPU1 Normal size=%d, addr=%lx, fifosize=%x", dmaQwc(r), (unsigned long)r.madr, 8 - g_BP.IFC);
        const int n = moveBlock(r);
        if (n < 0)
            return total;
        total += n;
        if (dmaQwc(r) > 0) {
            g_nDMATransfer |= ipuDmaIpu1Active;
            return total;
        }
        schedule1(2 * total);
        return total;
    }
    return runChain(r, total);
}

void ipu0DmaStart()
{
    if (ipuReg(kIpuCtrl) & kIpuCtrlBusy)
        ipuContinuePending();
}

void ipu1DmaStart()
{
    dmaIPU1();
    if (ipuReg(kIpuCtrl) & kIpuCtrlBusy)
        ipuContinuePending();
}

namespace {

// Clears a flag of g_nDMATransfer; true when it was set.
bool takeFlag(uint32_t flag)
{
    const bool set = (g_nDMATransfer & flag) != 0;
    g_nDMATransfer &= ~flag;
    return set;
}

inline bool running(int channel) { return (dmaChannel(channel).chcr & kChcrStr) != 0; }

} // namespace

void ipu0Interrupt()
{
    if (ipuTrace())
        traceIpu("ipu0Interrupt: %x", cpuRegs.cycle);
    if (takeFlag(ipuDmaIpu0Intc))
        intcRaise(8);
    if (takeFlag(ipuDmaGifWait) && running(kDmaGif))
        gifDmaChain();
    if (takeFlag(ipuDmaVif1Wait) && running(kDmaVif1))
        dmaVIF1();
    takeFlag(ipuDmaIpu0Tie);
    ipu0().chcr &= ~kChcrStr;
    dmacRaise(3);
}

void ipu1Interrupt()
{
    if (ipuTrace())
        traceIpu("ipu1Interrupt %x:", cpuRegs.cycle);
    if (takeFlag(ipuDmaIpu1Intc))
        intcRaise(8);
    // After a TIE stop the channel keeps running.
    if (!takeFlag(ipuDmaIpu1Tie))
        ipu1().chcr &= ~kChcrStr;
    dmacRaise(4);
}
