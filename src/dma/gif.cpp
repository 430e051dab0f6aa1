/*
 * Feeds the GS through path 3 from the GIF DMA channel, one step per event. dmaGIFstart reads the
 * first tag if needed and runs gifDmaChain, which waits, reads a tag or sends a block, and
 * normally schedules kEventGif. That event's handler, gsInterrupt, runs the next step until QWC is
 * 0 and dmaDone is set, then closes the channel. The steps share gifDmaState, gifPath3State and
 * the channel registers, so each one picks up where the last one stopped.
 */
#include "dma/gif.h"

#include <cstring>

#include "dma/dma_translate.h"
#include "dma/gif_mfifo.h"
#include "dma/vif.h"
#include "ee/events.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/simdstate.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"

uint32_t gifPath3State = 2;
GifDmaState gifDmaState;

namespace {

constexpr uint32_t kCsrOffset = 0x1000;

inline bool gifTrace() { return (DevLogFlags & traceMask(kTraceGif)) != 0; }
inline DmaChannelRegs& gif() { return dmaChannel(kDmaGif); }
inline uint32_t ctrl() { return hwImageRead32(kHwDmacCtrl); }
inline uint32_t stadr() { return hwImageRead32(kHwDmacStadr); }
inline bool gifStallDrain() { return ((ctrl() >> 6) & 3) == 2; }
inline uint32_t& gifStat() { return hwReg(kHwGifStat); }
inline uint32_t gifMode() { return hwImageRead32(kHwGifMode); }
inline uint32_t vif1Command() { return vif1Unit.cmd & 0x7f; }
inline void clearVif1Vgw() { hwReg(kHwVif1Stat) &= ~8u; }
// The address just past the block, which the stall checks compare with STADR.
inline uint32_t dataEnd(const DmaChannelRegs& r) { return r.madr + dmaQwc(r) * 16; }

void traceTag(const char* fmt, const DmaTag& tag)
{
    if (gifTrace())
        traceGif(fmt, tag.addr, tag.word0, int(dmaQwc(gif())), int(dmaTagId(&tag)), (unsigned long)gif().madr);
}

void printStall()
{
    const uint32_t c = ctrl();
    conPrintLine("GS Stall Control Source = %x, Drain = %x\n MADR = %x, STADR = %x", 0, (c >> 4) & 3, (c >> 6) & 3,
                 gif().madr, stadr());
}

// Loads the tag at TADR and takes its chain step; false after a bus error.
bool gifReadTag(DmaTag& tag, bool countCycles)
{
    // Order matters: the tag load fills QWC and the upper half of CHCR, and MADR gets the tag's
    // address before dmacTagStepStacked applies the tag id. The step's result becomes dmaDone.
    // After a bus error the callers return without scheduling a step.
    DmaChannelRegs& r = gif();
    const uint8_t* host = dmaTranslateAddress(r.tadr);
    const DmaTag* at = host != nullptr ? dmaTagAt(host) : nullptr;
    if (!dmaTagLoadChecked(at, r, "Gif"))
        return false;
    tag = *at;
    r.madr = tag.addr;
    if (countCycles)
        gifDmaState.gsCycles += 2;
    gifDmaState.dmaDone = dmacTagStepStacked(r, dmaTagId(&tag)) ? 1 : 0;
    return true;
}

void gifCheckTagIrq(const DmaTag& tag)
{
    // With TIE set, a tag whose IRQ bit is set ends the chain once its own data is sent, whatever
    // its id.
    if (chcrTie(gif().chcr) && dmaTagIrq(&tag)) {
        if (gifTrace())
            traceGif("dmaIrq Set");
        gifDmaState.dmaDone = 1;
    }
}

// The channel's QWC at MADR to path 3. Memory that cannot be had resets path 3 and drops
// the rest of the block.
int32_t gifChainTransfer()
{
    // gifTransfer moves MADR and QWC on as data is taken, so after a failure the registers
    // describe what is left. If 4 of 10 quadwords went out, the remaining 6 are skipped by adding
    // 96 to MADR and clearing QWC, and 4 is returned. A walk that stops early at a packet end is
    // no failure: the rest stays in QWC for the next step.
    DmaChannelRegs& r = gif();
    const DmaWalk walk =
        dmaWalkBlock(r.madr, dmaQwc(r), [](uint8_t* host, uint32_t n) { return gifTransfer(host, n); });
    if (!walk.failed)
        return int32_t(walk.taken);
    gsGifSoftReset(4);
    r.madr += dmaQwc(r) * 16;
    dmaSetQwc(r, 0);
    conPutWarn("Hackfix - NULL GIFchain");
    return walk.taken > 0 ? int32_t(walk.taken) : -1;
}

void sendData()
{
    // The two stashHostRegs calls must stay paired around the transfer.
    stashHostRegs(true);
    // Counts one cycle per quadword. Callers schedule twice the sum, so 10 quadwords put the next
    // event 20 cycles away.
    gifDmaState.gsCycles += gifChainTransfer();
    stashHostRegs(false);
}

inline void schedule(int32_t delay) { eeScheduleEvent(kEventGif, delay); }

// Path 3 masked by VIF1's MSKPATH3 or by GIF_MODE.M3R: an open packet is finished, then
// the transfer waits.
void maskedStep()
{
    DmaChannelRegs& r = gif();
    // A new tag is read here just when the last block is used up, so a masked channel still holds
    // its next block ready.
    if (dmaQwc(r) == 0 && chcrMod(r.chcr) == 1 && chcrStr(r.chcr)) {
        DmaTag tag;
        if (!gifReadTag(tag, true))
            return;
        traceTag("PTH3 MASK gifdmaChain %8.8x_%8.8x size=%d, id=%d, addr=%lx", tag);
        if (chcrTie(r.chcr) && dmaTagIrq(&tag)) {
            if (gifTrace())
                traceGif("dmaIrq Set");
            gifDmaState.dmaDone = 1;
            if (gifTrace())
                traceGif("PATH3 MSK dmaIrq Set");
        }
    }
    // With no packet open nothing is sent. Without data the step polls again in 16 cycles; with
    // data in hand no event is scheduled here.
    if (gifPath3State == 2) {
        clearVif1Vgw();
        if (dmaQwc(r) == 0)
            schedule(16);
        return;
    }
    sendData();
    schedule(2 * gifDmaState.gsCycles);
}

void chainTagStep()
{
    // Reached in chain mode with QWC 0. It loads the next tag but leaves its data to the step
    // after, so stall control and masking are checked before the data moves.
    DmaChannelRegs& r = gif();
    GifDmaState& g = gifDmaState;
    if (chcrMod(r.chcr) == 1 && g.dmaDone == 0) {
        DmaTag tag;
        if (!gifReadTag(tag, true))
            return;
        traceTag("gifdmaChain %8.8x_%8.8x size=%d, id=%d, addr=%lx", tag);
        // A REFS tag (id 4) whose data ends past STADR must wait for the stall source. TADR goes
        // back one quadword so that the same tag is read again later. The 2 cycles counted for the
        // tag read keep stallCycles non-zero, and that is how gifDmaChain recognises the wait.
        if (gifStallDrain() && g.dmaDone == 0 && dataEnd(r) > stadr() && dmaTagId(&tag) == 4) {
            printStall();
            g.stallCycles = g.gsCycles;
            r.tadr -= 16;
            dmacRaise(13);
            schedule(g.gsCycles);
            g.gsCycles = 0;
            return;
        }
        gifCheckTagIrq(tag);
    }
    g.stallCycles = 0;
    // A tag without data that does not end the chain is followed by another tag read in the same
    // step, which adds no cycles.
    if (g.dmaDone == 0 && dmaQwc(r) == 0) {
        DmaTag tag;
        if (!gifReadTag(tag, false))
            return;
        gifCheckTagIrq(tag);
        traceTag("gifdmaChain %8.8x_%8.8x size=%d, id=%d, addr=%lx", tag);
        schedule(2 * g.gsCycles);
        return;
    }
    schedule(2 * g.gsCycles);
    g.gsCycles = 0;
}

} // namespace

// Through the GS thread the tag walk takes the data up to the end of a GS packet, and it is
// the walk that moves the channel's MADR and QWC on, so that path 3 can be masked or
// interleaved between packets.
uint32_t gifTransfer(const uint8_t* data, uint32_t qwc)
{
    // These bits stay set while a packet is open; gsInterrupt clears them once gifPath3State is 2.
    gifStat() |= 0xe00;
    if (gsRingThread != nullptr) {
        return gsRingSendGifPacket(2, data, qwc);
    }
    gsPath3Transfer(data, qwc);
    // Without the GS thread nothing else moves the channel on, so MADR and QWC are advanced here
    // by the whole block.
    DmaChannelRegs& r = gif();
    r.madr += qwc * 16;
    dmaSetQwc(r, dmaQwc(r) - qwc);
    return qwc;
}

void gifSetCsrFifo(bool full)
{
    uint32_t csr;
    std::memcpy(&csr, gsRegisterCopy + kCsrOffset, 4);
    csr = (csr & ~0xc000u) | (full ? 0x8000u : 0x4000u);
    std::memcpy(gsRegisterCopy + kCsrOffset, &csr, 4);
}

void gifDmaChain()
{
    DmaChannelRegs& r = gif();
    GifDmaState& g = gifDmaState;
    // Starts from the cycles kept by a stall wait, or from 0 when there was none.
    g.gsCycles = g.stallCycles;
    if (hwImageRead32(kHwGifCtrl) & 8) {
        conPutLine("Gif dma temp paused?");
        return;
    }
    // The waiting tag's QWC is still loaded, so the end of its data can be tested again. Once
    // STADR has reached it, QWC is cleared to force a fresh read of the tag that TADR was moved
    // back to; keeping it would send the block and then read that tag a second time.
    if (gifStallDrain() && g.stallCycles != 0) {
        printStall();
        if (dataEnd(r) > stadr()) {
            schedule(g.gsCycles);
            g.gsCycles = 0;
            return;
        }
        dmaSetQwc(r, 0);
        g.stallCycles = 0;
    }
    gifSetCsrFifo(true);
    gifStat() |= 0x10000000;
    // Path 3 gives way just inside an IMAGE packet, when GIF_MODE bit 2 is set and either GIF_STAT
    // bit 8 is set or VIF1 holds command 0x50. It asks again every 16 cycles and leaves the
    // channel registers alone.
    if (((gifStat() & 0x100) || vif1Command() == 0x50) && (gifMode() & 4) && gifPath3State == 0) {
        if (gifTrace())
            traceGif("Waiting VU %x, PATH2 %x, GIFMODE %x Progress %x", gifStat() & 0x100, vif1Command(), gifMode(),
                     gifPath3State);
        schedule(16);
        return;
    }
    if (hwImageRead32(kHwVif1Path3Mask) != 0 || (gifMode() & 1)) {
        maskedStep();
        return;
    }
    if (chcrMod(r.chcr) != 0 && dmaQwc(r) == 0) {
        chainTagStep();
        return;
    }
    if (gifStallDrain() && chcrMod(r.chcr) == 0)
        conPutLine("DMA Stall Control on GIF normal");
    sendData();
    schedule(2 * g.gsCycles);
}

void gsInterrupt()
{
    if (gifTrace())
        traceGif("gsInterrupt: %8.8x", cpuRegs.cycle);
    // An event that arrives after STR was cleared does nothing.
    DmaChannelRegs& r = gif();
    if (!chcrStr(r.chcr))
        return;
    if (vif1Command() == 0x51 && gifPath3State != 0)
        clearVif1Vgw();
    if (gifPath3State == 2)
        gifStat() &= ~0xe00u;
    GifDmaState& g = gifDmaState;
    // Both conditions are needed to end: a chain may have QWC 0 between tags, and the last tag
    // sets dmaDone before its data is gone.
    if (dmaQwc(r) > 0 || g.dmaDone == 0) {
        // While DMAC_CTRL bit 0 is clear the step is only put off by 64 cycles, so no data is
        // lost.
        if ((ctrl() & 1) == 0) {
            conPutWarn("gs dma masked, re-scheduling...");
            schedule(64);
        } else {
            gifDmaChain();
        }
        return;
    }
    // Transfer state, STR and the status bits are put back before dmacRaise, so whatever reacts to
    // the channel's end finds it stopped.
    g.dmaDone = 0;
    g.gsCycles = 0;
    chcrClearStr(r.chcr);
    clearVif1Vgw();
    gifStat() &= ~(0xe00u | 0x40u | 0x1f000000u);
    gifSetCsrFifo(false);
    dmacRaise(kDmaGif);
    if (gifTrace())
        traceGif("GIF DMA end");
}

void dmaGIFstart()
{
    DmaChannelRegs& r = gif();
    GifDmaState& g = gifDmaState;
    if (gifTrace())
        traceGif("dmaGIFstart chcr = %lx, madr = %lx, qwc  = %lx\n tadr = %lx, asr0 = %lx, asr1 = %lx",
                 (unsigned long)r.chcr, (unsigned long)r.madr, (unsigned long)r.qwc, (unsigned long)r.tadr,
                 (unsigned long)r.asr0, (unsigned long)r.asr1);
    gifPath3State = 2;
    g.dmaDone = 0;
    gifStat() |= 0x40 | 0x10000000;
    gifSetCsrFifo(true);
    // A value of 3 in bits 2 and 3 of DMAC_CTRL hands the channel to the MFIFO code, which reads
    // its own tags from the ring.
    if (((ctrl() >> 2) & 3) == 3) {
        gifMFIFOEvent();
        return;
    }
    // QWC is sampled before a tag load can change it. Data already there counts as the whole
    // transfer: dmaDone is set and no tag is read.
    const bool hadData = dmaQwc(r) > 0;
    if (!hadData && chcrMod(r.chcr) != 0) {
        DmaTag tag;
        if (!gifReadTag(tag, false))
            return;
        traceTag("gifdmaChain %8.8x_%8.8x size=%d, id=%d, addr=%lx", tag);
        gifCheckTagIrq(tag);
    }
    if (hadData)
        g.dmaDone = 1;
    gifDmaChain();
}

void gifDmaFreeze(StateArchive& archive)
{
    // The order and the 4-byte sizes are the section's layout, used for saving and loading alike,
    // so fields cannot be moved or resized without changing the format.
    archive.freezeSection("GIFdma");
    archive.freezeBytes(&gifDmaState.mfifoState, 4);
    archive.freezeBytes(&gifDmaState.mfifoQwc, 4);
    archive.freezeBytes(&gifDmaState.dmaDone, 4);
    archive.freezeBytes(&gifDmaState.gsCycles, 4);
}
