// VIF1 draining the MFIFO ring: tag steps and block steps alternate in EE event slot 10;
// an empty ring puts the drain to sleep until SPR0 hands over new data.
#include <algorithm>

#include "dma/dma_translate.h"
#include "dma/vif.h"
#include "dma/vif_commands.h"
#include "dma/vif_dma.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/trace.h"

uint16_t vifMfifoQwc;

namespace {

bool sprTraceOn() { return DevLogFlags & traceMask(kTraceScratchpad); }

DmaChannelRegs& vif1Ch() { return dmaChannel(kDmaVif1); }
uint32_t rbor() { return hwReg(kHwDmacRbor); }
uint32_t rbsr() { return hwReg(kHwDmacRbsr); }
uint32_t ring(uint32_t x) { return rbor() + (x & rbsr()); }
bool inRing(uint32_t address) { return address >= rbor() && address <= rbor() + rbsr(); }
void clearFqc() { vif1Regs().stat.v &= ~kVifStatFqc; }

// The next slot-10 event: at once inside the ring, else after the block's transfer time.
void scheduleAfterTag()
{
    const DmaChannelRegs& ch = vif1Ch();
    eeScheduleEvent(kEventVifMfifo, inRing(ch.madr) ? 0 : int32_t(2 * dmaQwc(ch)));
}

uint32_t* ringHost(uint32_t address) { return static_cast<uint32_t*>(vtlbPhysToHost(address & 0x1fffffff)); }

// Ring words at MADR through the decoder; nothing when the ring has no host memory there.
// A ring placed across the end of its host region is read up to that end only: the rest of
// the block is dropped with the bus error, as a block outside the ring is.
int feedRing(uint32_t skip, uint32_t words)
{
    DmaChannelRegs& ch = vif1Ch();
    uint32_t* p = ringHost(ch.madr);
    if (p == nullptr || words <= skip)
        return 0;
    const uint32_t fits = 4 * dmaHostRegionQwc(reinterpret_cast<const uint8_t*>(p));
    if (words <= fits)
        return VIF1transfer(p + skip, int(words - skip), 0);
    conPrintErr("*KOVRA*: DMA error: %8.8x", 0, ch.madr + 4 * fits);
    const int result = fits > skip ? VIF1transfer(p + skip, int(fits - skip), 0) : 0;
    if (result != -2) {
        vif1Unit.cmd = 0;
        vif1Unit.size = 0;
        dmaSetQwc(ch, 0);
        dmaSetBusError();
    }
    return result;
}

void ringBlockStep()
{
    DmaChannelRegs& ch = vif1Ch();
    VifUnitState& vif = vif1Unit;
    const uint32_t before = dmaQwc(ch);
    const uint32_t n = std::min<uint32_t>(vifMfifoQwc, before);
    if (n == 0) {
        // The ring holds none of the block yet: sleep until SPR0 adds data.
        vif.mfifoFlags |= 0x10;
        clearFqc();
        return;
    }
    const uint32_t skip = vif.stalled ? vif.irqOffset : 0;
    const uint32_t ringEnd = rbor() + rbsr() + 16;
    if (ch.madr + 16 * n > ringEnd) {
        if (sprTraceOn())
            traceScratchpad("Split MFIFO");
        const uint32_t first = (ringEnd - ch.madr) / 4;
        if (feedRing(skip, first) != -2 && dmaQwc(ch) == before - first / 4) {
            ch.madr = rbor();
            feedRing(0, 4 * n - first);
        }
    } else {
        if (sprTraceOn())
            traceScratchpad("Direct MFIFO");
        feedRing(skip, 4 * n);
    }
    vifMfifoQwc = uint16_t(vifMfifoQwc - std::min<uint32_t>(vifMfifoQwc, before - dmaQwc(ch)));
    eeScheduleEvent(kEventVifMfifo, 0);
}

enum class TagStep { failed, stopped, read };

// Reads the tag at TADR in the ring.
TagStep mfifoTagStep()
{
    DmaChannelRegs& ch = vif1Ch();
    VifUnitState& vif = vif1Unit;
    const uint8_t* host = dmaTranslateAddress(ch.tadr);
    if (host == nullptr) {
        dmaSetBusError();
        return TagStep::failed;
    }
    const DmaTag* tag = dmaTagAt(host);
    vifLastTag1 = tag;
    if (ch.chcr & kChcrTte) {
        uint32_t* words = const_cast<uint32_t*>(&tag->unused[0]);
        const uint32_t skip = vif.stallOnTag && vif.irqOffset < 2 ? vif.irqOffset : 0;
        if (VIF1transfer(words + skip, int(2 - skip), 1) == -2) {
            if (DevLogFlags & traceMask(kTraceVif))
                traceVif("MFIFO Stallon tag");
            vif.stallOnTag = 1;
            return TagStep::stopped;
        }
    }
    dmaTagLoad(tag, ch);
    ch.madr = tag->addr;
    --vifMfifoQwc;
    const uint32_t id = dmaTagId(tag);
    if (sprTraceOn())
        traceScratchpad("dmaChain %8.8x_%8.8x size=%d, id=%d, madr=%lx, tadr=%lx mfifo qwc = %x spr0 madr = %x",
                        tag->addr, tag->word0, int(dmaQwc(ch)), int(id), (unsigned long)ch.madr,
                        (unsigned long)ch.tadr, unsigned(vifMfifoQwc), dmaChannel(kDmaSpr0).madr);
    switch (id) {
    case 0:
        ch.tadr = ring(ch.tadr + 16);
        vif.done = 1;
        break;
    case 1:
    case 7:
        ch.madr = ring(ch.tadr + 16);
        ch.tadr = ring(ch.madr + 16 * dmaQwc(ch));
        vif.done = id == 7;
        break;
    case 2:
        ch.madr = ring(ch.tadr + 16);
        ch.tadr = tag->addr;
        if ((ch.tadr & ~rbsr()) != rbor())
            conPrintLine("Next tag = %x outside ring %x size %x", 0, ch.tadr, rbor(), rbsr());
        vif.done = 0;
        break;
    case 3:
    case 4:
        ch.tadr = ring(ch.tadr + 16);
        vif.done = 0;
        break;
    default: break;
    }
    if ((ch.chcr & kChcrTie) && dmaTagIrq(tag)) {
        if (DevLogFlags & traceMask(kTraceVif))
            traceVif("dmaIrq Set");
        vif.done = 1;
    }
    return TagStep::read;
}

// The next tag when the block is used up and the ring holds one, then the block flag;
// false when the tag cannot be read (the drain then gets no further event).
bool mfifoHandOffTag()
{
    if (dmaQwc(vif1Ch()) == 0 && vifMfifoQwc > 0) {
        const TagStep step = mfifoTagStep();
        if (step == TagStep::failed)
            return false;
        if (step == TagStep::stopped)
            return true;
    }
    vif1Unit.mfifoFlags |= 1;
    if (sprTraceOn())
        traceScratchpad("mfifoVIF1transfer end %x madr %x, tadr %x vifqwc %x", vif1Ch().chcr, vif1Ch().madr,
                        vif1Ch().tadr, unsigned(vifMfifoQwc));
    return true;
}

} // namespace

void mfifoVIF1transfer(int qwc)
{
    DmaChannelRegs& ch = vif1Ch();
    VifUnitState& vif = vif1Unit;
    vifCycleDebt = 0;
    if (qwc > 0) {
        vifMfifoQwc = uint16_t(vifMfifoQwc + qwc);
        if (sprTraceOn())
            traceScratchpad("Added %x qw to mfifo, total now %x - Vif CHCR %x Stalled %x done %x", unsigned(qwc),
                            unsigned(vifMfifoQwc), ch.chcr, unsigned(vif.stalled), unsigned(vif.done));
        if (vif.mfifoFlags & 0x10) {
            scheduleAfterTag();
            vif1Regs().stat.v |= 0x10000000;
        }
        vif.mfifoFlags &= ~0x10u;
        return;
    }
    mfifoHandOffTag();
}

void vifMFIFOEvent()
{
    DmaChannelRegs& ch = vif1Ch();
    VifUnitState& vif = vif1Unit;
    VifRegisterBlock& regs = vif1Regs();
    vifCycleDebt = 0;
    vifApplyPendingMskPath3();
    if (regs.stat.v & kVifStatVgw) {
        if (dmaChannel(kDmaGif).chcr & kChcrStr) {
            eeScheduleEvent(kEventVifMfifo, 16);
            return;
        }
        regs.stat.v &= ~kVifStatVgw;
    }
    DmaChannelRegs& spr0 = dmaChannel(kDmaSpr0);
    if ((spr0.chcr & kChcrStr) && dmaQwc(spr0) == 0) {
        chcrClearStr(spr0.chcr);
        dmacRaise(kDmaSpr0);
    }
    if (vif.irq != 0 && vif.size == 0 && vifRaiseIbit(vif, regs, ch, 5))
        return;
    if (vif.done && dmaQwc(ch) == 0) {
        vif.done = 1;
        vifCycleDebt = 0;
        chcrClearStr(ch.chcr);
        dmacRaise(kDmaVif1);
        if (DevLogFlags & traceMask(kTraceVif))
            traceVif("vif mfifo dma end");
        clearFqc();
        return;
    }
    if ((vif.mfifoFlags & 1) == 0) {
        if (ch.tadr == spr0.madr) {
            vif.mfifoFlags |= 0x10;
            vifMfifoQwc = 0;
            clearFqc();
            dmacRaise(14);
            return;
        }
        if (mfifoHandOffTag())
            scheduleAfterTag();
        return;
    }
    if (dmaQwc(ch) == 0 && !vif.stalled) {
        vif.mfifoFlags &= ~1u;
        eeScheduleEvent(kEventVifMfifo, 0);
        return;
    }
    if (inRing(ch.madr)) {
        ringBlockStep();
        return;
    }
    if (DevLogFlags & traceMask(kTraceScratchpad))
        traceScratchpad("Non-MFIFO Location");
    vifFeedBlock(kDmaVif1, VIF1transfer, vif.stalled != 0);
    eeScheduleEvent(kEventVifMfifo, 0);
}
