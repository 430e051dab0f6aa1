/*
 * Drains the MFIFO ring to path 3 in steps driven by kEventGifMfifo. SPR0 reports new quadwords
 * through mfifoGIFtransfer, while the event calls gifMFIFOEvent, which runs a step, starts a wait
 * or ends the transfer. A step reads a tag when QWC is 0 and then sends what data it can. mfifoQwc
 * counts the ring quadwords not yet taken, tags included, and mfifoState tells running, last tag,
 * done and waiting apart.
 */
#include "dma/gif_mfifo.h"

#include "dma/dma_translate.h"
#include "dma/gif.h"
#include "dma/vif.h"
#include "ee/events.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/simdstate.h"
#include "foundation/trace.h"

namespace {

inline bool gifTrace() { return (DevLogFlags & traceMask(kTraceGif)) != 0; }
inline bool sprTrace() { return (DevLogFlags & traceMask(kTraceScratchpad)) != 0; }
inline DmaChannelRegs& gif() { return dmaChannel(kDmaGif); }
inline uint32_t rbor() { return hwImageRead32(kHwDmacRbor); }
inline uint32_t rbsr() { return hwImageRead32(kHwDmacRbsr); }
// RBSR works as a mask over the ring: with RBOR 0x100000 and RBSR 0xff0, address 0x101000 wraps to
// 0x100000.
inline uint32_t ringPos(uint32_t x) { return rbor() + (x & rbsr()); }
inline uint32_t ringNext(uint32_t x) { return rbor() + ((x + 16) & rbsr()); }
inline uint32_t& gifStat() { return hwReg(kHwGifStat); }

uint32_t toPath3(uint8_t* host, uint32_t n) { return gifTransfer(host, n); }

// A piece of ring data to path 3 through the host pages behind it; false when they cannot
// be had. A page without memory gets no DMA error line here.
bool ringPiece(uint32_t address, uint32_t qwc, uint32_t& taken)
{
    // Dropping the top three bits keeps a ring address from being taken for the scratchpad.
    const DmaWalk walk = dmaWalkBlock(address & 0x1fffffff, qwc, toPath3, false);
    taken = walk.taken;
    return !walk.failed;
}

// Ring data as far as SPR0 has written it, split at the ring's end.
bool gifMfifoRingTransfer()
{
    // Sends the smaller of QWC and the quadwords present. With the ring at 0x100000, RBSR 0xff0
    // and MADR 0x100fe0, five quadwords split into 2 up to 0x101000 and 3 from 0x100000.
    DmaChannelRegs& r = gif();
    GifDmaState& g = gifDmaState;
    const uint32_t qwc = dmaQwc(r);
    const uint32_t n = qwc < g.mfifoQwc ? qwc : g.mfifoQwc;
    const uint32_t end = rbor() + rbsr() + 16;
    bool ok;
    if (r.madr + n * 16 > end) {
        const uint32_t s1 = (end - r.madr) / 16;
        const uint32_t s2 = n - s1;
        uint32_t t1 = 0, t2 = 0;
        ok = ringPiece(r.madr, s1, t1);
        // The second piece may go only after the whole first one. gifTransfer can stop at a packet
        // end, and sending on from the ring's start would then skip data.
        if (ok && t1 == s1)
            ok = ringPiece(rbor(), s2, t2);
        g.mfifoQwc -= t1 + t2;
    } else {
        uint32_t t = 0;
        ok = ringPiece(r.madr, n, t);
        g.mfifoQwc -= t;
    }
    // gifTransfer advances MADR in a straight line, so it is wrapped here: 0x100fe0 plus five
    // quadwords is 0x101030, which becomes 0x100030.
    r.madr = ringPos(r.madr);
    return ok;
}

// The channel's QWC to path 3: from the ring, or whole from outside it (a REF tag).
bool gifMfifoChain()
{
    DmaChannelRegs& r = gif();
    if (r.madr >= rbor() && r.madr <= rbor() + rbsr())
        return gifMfifoRingTransfer();
    // Data outside the ring does not lower mfifoQwc, since it takes nothing from the ring.
    const DmaWalk walk = dmaWalkBlock(r.madr, dmaQwc(r), toPath3);
    gifDmaState.mfifoCycles += int32_t(2 * walk.taken);
    return !walk.failed;
}

// Reads the tag at TADR in the ring; false (nothing scheduled) when the ring is empty or
// the tag cannot be had.
bool readRingTag()
{
    DmaChannelRegs& r = gif();
    GifDmaState& g = gifDmaState;
    const uint32_t spr0Madr = dmaChannel(kDmaSpr0).madr;
    // TADR has caught up with SPR0's write address, so the ring is empty. Bit 4 of mfifoState
    // marks the wait, and the next mfifoGIFtransfer call with new quadwords clears it.
    if (r.tadr == spr0Madr) {
        dmacRaise(14);
        g.mfifoState |= 0x10;
        return false;
    }
    r.tadr = ringPos(r.tadr);
    const uint8_t* host = dmaTranslateAddress(r.tadr);
    const DmaTag* at = host != nullptr ? dmaTagAt(host) : nullptr;
    if (!dmaTagLoadChecked(at, r, "Gif"))
        return false;
    const DmaTag tag = *at;
    g.mfifoCycles += 2;
    // Ids 0, 3 and 4 keep this address for their data; ids 1, 2 and 7 replace it below with the
    // quadword after the tag.
    r.madr = tag.addr;
    const uint32_t id = dmaTagId(&tag);
    if (gifTrace())
        traceGif("dmaChain %8.8x_%8.8x size=%d, id=%d, madr=%lx, tadr=%lx mfifo qwc = %x spr0 madr = %x", tag.addr,
                 tag.word0, int(dmaQwc(r)), int(id), (unsigned long)r.madr, (unsigned long)r.tadr, g.mfifoQwc,
                 spr0Madr);
    // The tag itself fills one ring quadword.
    g.mfifoQwc -= 1;
    switch (id) {
    case 0:
        r.tadr = ringNext(r.tadr);
        g.mfifoState = 2;
        break;
    case 1:
    case 7:
        // The data follows the tag and the next tag follows the data, both wrapped. In a ring at
        // 0x100000 with RBSR 0xff0, a tag at 0x100fd0 with QWC 4 gives MADR 0x100fe0 and TADR
        // 0x100020.
        r.madr = ringNext(r.tadr);
        r.tadr = ringPos(r.madr + dmaQwc(r) * 16);
        g.mfifoState = id == 7 ? 2 : 0;
        break;
    case 2:
        // Data follows the tag, but the next tag is at the tag's address field, which is wrapped
        // when it is read.
        r.madr = ringNext(r.tadr);
        r.tadr = tag.addr;
        g.mfifoState = 0;
        break;
    case 3:
    case 4:
        r.tadr = ringNext(r.tadr);
        g.mfifoState = 0;
        break;
    }
    if (chcrTie(r.chcr) && dmaTagIrq(&tag)) {
        if (sprTrace())
            traceScratchpad("dmaIrq Set");
        // Treated like a last tag. mfifoIrqSeen makes the end keep mfifoQwc, because the ring may
        // still hold quadwords for the next start.
        g.mfifoState = 2;
        g.mfifoIrqSeen = 1;
    }
    return true;
}

} // namespace

void mfifoGIFtransfer(uint32_t qwc)
{
    DmaChannelRegs& r = gif();
    GifDmaState& g = gifDmaState;
    g.mfifoCycles = 0;
    g.mfifoIrqSeen = 0;
    if (qwc > 0) {
        // While the channel is not waiting, the new quadwords are just counted: the event already
        // scheduled will find them. Running a step here as well would start a second one.
        g.mfifoQwc += qwc;
        // A wait on an empty ring resumes whatever it interrupted, the last tag's data too.
        if ((g.mfifoState & 0x10) == 0)
            return;
        g.mfifoState &= ~0x10u;
    }
    if (gifTrace())
        traceGif("mfifoGIFtransfer %x madr %x, tadr %x", r.chcr, r.madr, r.tadr);
    // QWC left from an earlier step is sent before another tag is read, which would overwrite it.
    if (dmaQwc(r) == 0 && !readRingTag())
        return;
    stashHostRegs(true);
    if (dmaQwc(r) != 0 && !gifMfifoChain()) {
        conPrintLine("GIF dmaChain error size=%d, madr=%lx, tadr=%lx", 0, int(dmaQwc(r)), (unsigned long)r.madr,
                     (unsigned long)r.tadr);
        g.mfifoState = 1;
    }
    stashHostRegs(false);
    // The last tag's data is gone, so the state moves to done. The event scheduled below then
    // closes the channel.
    if (dmaQwc(r) == 0 && g.mfifoState == 2)
        g.mfifoState = 1;
    eeScheduleEvent(kEventGifMfifo, g.mfifoCycles);
    if (sprTrace())
        traceScratchpad("mfifoGIFtransfer end %x madr %x, tadr %x", r.chcr, r.madr, r.tadr);
}

void gifMFIFOEvent()
{
    DmaChannelRegs& r = gif();
    GifDmaState& g = gifDmaState;
    g.mfifoCycles = 0;
    if (gifPath3State == 2)
        gifStat() &= ~0xe00u;
    // SPR0 has moved all its data but still has STR set, so its end is signalled from here.
    DmaChannelRegs& spr0 = dmaChannel(kDmaSpr0);
    if (chcrStr(spr0.chcr) && dmaQwc(spr0) == 0) {
        chcrClearStr(spr0.chcr);
        dmacRaise(kDmaSpr0);
    }
    if (!chcrStr(r.chcr)) {
        conPutLine("WTF GIFMFIFO");
        cpuRegs.pendingEvents &= ~(1u << kEventGifMfifo);
        return;
    }
    if (((gifStat() & 0x100) || (vif1Unit.cmd & 0x7f) == 0x50) && (hwImageRead32(kHwGifMode) & 4) &&
        gifPath3State == 0) {
        eeScheduleEvent(kEventGifMfifo, g.mfifoCycles);
        return;
    }
    if (g.mfifoState != 1) {
        // Tags or data are still due but the ring is empty. No event is scheduled: the wait lasts
        // until SPR0 adds quadwords.
        if (g.mfifoQwc == 0) {
            g.mfifoState |= 0x10;
            gifStat() &= ~0xe00u;
            dmacRaise(14);
            return;
        }
        mfifoGIFtransfer(0);
        return;
    }
    if (dmaQwc(r) > 0) {
        conPrintErr("gifMFIFO Panic > Shouldn't go here!", 0);
        return;
    }
    // After a normal end the count starts again from 0; after an end by a tag interrupt it carries
    // over.
    if (g.mfifoIrqSeen == 0)
        g.mfifoQwc = 0;
    g.dmaDone = 0;
    g.gsCycles = 0;
    gifStat() &= ~(0xe00u | 0x40u | 0x1f000000u);
    hwReg(kHwVif1Stat) &= ~8u;
    chcrClearStr(r.chcr);
    g.mfifoState = 0;
    dmacRaise(kDmaGif);
    gifSetCsrFifo(false);
}
