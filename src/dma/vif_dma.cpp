/*
 * Moves the DMA blocks of the two VIF channels into their decoders and, for VIF1 to memory, reads
 * quadwords back from the GS. dmaVIF0 and dmaVIF1 set up a transfer; the event routines then
 * advance it a step at a time until the unit's done flag lets them clear STR and raise the channel
 * interrupt. A VIF0 tag step moves its block at once, while VIF1 reads a tag in one event and
 * moves the block in a later one, with mfifoFlags bit 0 marking a block still to move. Steps add
 * their cost to vifCycleDebt, which becomes the delay of the next event, so each entry routine
 * clears it first.
 */
#include "dma/vif_dma.h"

#include <algorithm>
#include <cstring>

#include "dma/dma_translate.h"
#include "dma/vif.h"
#include "dma/vif_commands.h"
#include "ee/events.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/simdstate.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "plugin_host/plugins.h"

const DmaTag* vifLastTag0;
const DmaTag* vifLastTag1;

namespace {

constexpr uint32_t kStatStops = kVifStatVss | kVifStatVfs | kVifStatVis;
// The chain-step result for a tag that cannot be read.
constexpr int kTagBusError = -1;

bool traceOn() { return DevLogFlags & traceMask(kTraceVif); }

DmaChannelRegs& vif0Ch() { return dmaChannel(kDmaVif0); }
DmaChannelRegs& vif1Ch() { return dmaChannel(kDmaVif1); }

// The channel registers at a start.
void traceStart(const char* fmt, const DmaChannelRegs& ch)
{
    if (traceOn())
        traceVif(fmt, (unsigned long)ch.chcr, (unsigned long)ch.madr, (unsigned long)ch.qwc, (unsigned long)ch.tadr,
                 (unsigned long)ch.asr0, (unsigned long)ch.asr1);
}

void clearFqc(VifRegisterBlock& regs) { regs.stat.v &= ~kVifStatFqc; }

// Gives up the rest of a block. The decoder's command and size go too, so that a half-read code
// does not take the words of a later block as its data.
void dropBlock(VifUnitState& vif, DmaChannelRegs& ch)
{
    vif.cmd = 0;
    vif.size = 0;
    dmaSetQwc(ch, 0);
    dmaSetBusError();
}

// The tag's words 2-3 through the decoder; stalled resumes after the words consumed before.
int feedTagWords(int (*transfer)(uint32_t*, int, int), const DmaTag* tag, bool stalled, uint32_t irqOffset)
{
    uint32_t* words = const_cast<uint32_t*>(&tag->unused[0]);
    // With irqOffset 1 one word was consumed before the stop, so only the second tag word is sent.
    // The last argument is 1 for tag words and 0 for block data.
    if (stalled && irqOffset < 2)
        return transfer(words + irqOffset, int(2 - irqOffset), 1);
    return transfer(words, 2, 1);
}

// ---- VIF0 ----------------------------------------------------------------------------------

int vif0ChainStep()
{
    if (dmaQwc(vif0Ch()) == 0 && vif0Unit.stalled == 0)
        return 0;
    return vifFeedBlock(kDmaVif0, VIF0transfer, vif0Unit.stalled != 0);
}

// 1 when the chain is finished, 0 when it goes on, -1 bus error, -2 stopped.
int vif0ChainTagStep()
{
    DmaChannelRegs& ch = vif0Ch();
    VifUnitState& vif = vif0Unit;
    const uint8_t* host = dmaTranslateAddress(ch.tadr);
    const DmaTag* tag = host != nullptr ? dmaTagAt(host) : nullptr;
    vifLastTag0 = tag;
    // tag is null when TADR has no host memory, so this check has to fail for null before
    // tag->addr is read below.
    if (!dmaTagLoadChecked(tag, ch, "Vif0 Tag"))
        return kTagBusError;
    ch.madr = tag->addr;
    vifCycleDebt += 1;
    const uint32_t id = dmaTagId(tag);
    if (traceOn())
        traceVif("dmaChain %8.8x_%8.8x size=%d, id=%d, madr=%lx, tadr=%lx", tag->addr, tag->word0, int(dmaQwc(ch)),
                 int(id), (unsigned long)ch.madr, (unsigned long)ch.tadr);
    if (ch.chcr & kChcrTte) {
        // A stop inside the tag words leaves before dmacTagStepStacked and the block step; the
        // resumed tag step comes back here and goes on at irqOffset.
        if (feedTagWords(VIF0transfer, tag, vif.stalled != 0, vif.irqOffset) == -2)
            return -2;
    }
    // The flag is only added to, never cleared here, so an end found earlier is kept.
    vif.done |= dmacTagStepStacked(ch, id) ? 1 : 0;
    vif0ChainStep();
    // A tag interrupt ends the chain after this tag's block, whatever the tag id says.
    if ((ch.chcr & kChcrTie) && dmaTagIrq(tag)) {
        if (traceOn())
            traceVif("dmaIrq Set\n");
        vif.done = 1;
    }
    return vif.done;
}

// ---- VIF1 ----------------------------------------------------------------------------------

// False when the tag could not be read.
bool vif1ChainTag()
{
    DmaChannelRegs& ch = vif1Ch();
    VifUnitState& vif = vif1Unit;
    // Normal mode has no tag. The step only marks one block to move and the transfer as its last,
    // and the next event, two cycles on, moves it.
    if (vif.dmaMode < 2) {
        vif.mfifoFlags |= 1;
        vif.done = 1;
        vifCycleDebt = 2;
        return true;
    }
    const uint8_t* host = dmaTranslateAddress(ch.tadr);
    const DmaTag* tag = host != nullptr ? dmaTagAt(host) : nullptr;
    vifLastTag1 = tag;
    if (!dmaTagLoadChecked(tag, ch, "Vif1 Tag"))
        return false;
    ch.madr = tag->addr;
    vifCycleDebt += 1;
    const uint32_t id = dmaTagId(tag);
    if (traceOn())
        traceVif("VIF1 Tag %8.8x_%8.8x size=%d, id=%d, madr=%lx, tadr=%lx\n", tag->addr, tag->word0,
                 int(dmaQwc(ch)), int(id), (unsigned long)ch.madr, (unsigned long)ch.tadr);
    const uint32_t ctrl = hwReg(kHwDmacCtrl);
    // Stall control: a tag with id 4 whose block ends at or past STADR is held back. MADR 0x1000
    // with QWC 4 ends at 0x1040, so it waits while STADR is 0x1040 or lower. Bit 0 of mfifoFlags
    // stays clear, so a later event comes back to the tag step instead of moving the block.
    if (vif.done == 0 && ((ctrl >> 6) & 3) == 1 && id == 4 &&
        ch.madr + 16 * dmaQwc(ch) >= hwReg(kHwDmacStadr)) {
        dmacRaise(13);
        return true;
    }
    vif.mfifoFlags |= 1;
    if (ch.chcr & kChcrTte) {
        const int result = feedTagWords(VIF1transfer, tag, vif.stalled != 0, vif.irqOffset);
        // Stopped with tag words still unread: the block must not start, and returning here keeps
        // the tag from being stepped past before those words are decoded.
        if (result < 0 && vif.irqOffset < 2) {
            vif.mfifoFlags = 0;
            return true;
        }
    }
    // The tag's words are used up: a resume moves its data, it does not read the tag again.
    vif.irqOffset = 0;
    vif.stallOnTag = 0;
    vif.done |= dmacTagStepStacked(ch, id) ? 1 : 0;
    if ((ch.chcr & kChcrTie) && dmaTagIrq(tag)) {
        if (traceOn())
            traceVif("dmaIrq Set");
        vif.done = 1;
    }
    return true;
}

void vif1ScheduleDebt() { eeScheduleEvent(kEventVif1, vifCycleDebt); }

// One VIF1 event. The order matters: waits on the GIF come first, then a counted i-bit, then a
// pending block, then the next tag, and only then the end of the transfer.
void vif1InterruptBody()
{
    VifUnitState& vif = vif1Unit;
    VifRegisterBlock& regs = vif1Regs();
    DmaChannelRegs& ch = vif1Ch();
    if (traceOn())
        traceVif("vif1Interrupt: %8.8x", cpuRegs.cycle);
    vifCycleDebt = 0;
    vifApplyPendingMskPath3();
    // While the GIF channel runs, VIF1 only looks again later, two cycles per GIF quadword left:
    // 10 quadwords give 20 cycles.
    if (regs.stat.v & kVifStatVgw) {
        const DmaChannelRegs& gif = dmaChannel(kDmaGif);
        if (gif.chcr & kChcrStr) {
            eeScheduleEvent(kEventVif1, int32_t(2 * dmaQwc(gif)));
            return;
        }
        regs.stat.v &= ~kVifStatVgw;
    }
    if (!(ch.chcr & kChcrStr))
        conPrintLine("Vif1 running when CHCR == %x", 0, ch.chcr);
    // The i-bit interrupt waits until the code that carried it has no data left. If no stop bit is
    // set, the interrupted tag or block is resumed in this same event.
    if (vif.irq != 0 && vif.size == 0) {
        if (vifRaiseIbit(vif, regs, ch, 5))
            return;
        if (dmaQwc(ch) > 0 || vif.irqOffset > 0) {
            if (vif.stallOnTag) {
                if (!vif1ChainTag())
                    return;
            } else {
                vif1ChainStep();
            }
        }
    }
    // Tested before done, because the tag step may already have set done for the last tag while
    // its block has yet to move. The bit is cleared by a later vif1ChainStep that finds QWC 0.
    if (vif.mfifoFlags & 1) {
        vif1ChainStep();
        vif1ScheduleDebt();
        return;
    }
    if (vif.done == 0) {
        // With the DMAC disabled the channel stays as it is and no event is scheduled from here.
        if (!(hwReg(kHwDmacCtrl) & 1)) {
            conPrintLine("vif1 dma masked", 0);
            return;
        }
        if (vif1ChainTag())
            vif1ScheduleDebt();
        return;
    }
    // An i-bit is still to be raised, so the transfer may not end yet; come back at once.
    if (vif.stalled && vif.irq != 0) {
        eeScheduleEvent(kEventVif1, 0);
        return;
    }
    if (dmaQwc(ch) > 0)
        conPrintLine("VIF1 Ending with %x QWC left", 0, dmaQwc(ch));
    if (vif.cmd != 0)
        conPrintLine("vif1.cmd still set %x tag size %x", 0, vif.cmd, vif.size);
    regs.stat.v &= ~kVifStatVps;
    chcrClearStr(ch.chcr);
    vifCycleDebt = 0;
    dmacRaise(kDmaVif1);
    // FQC is kept for a transfer to memory while the path-3 mask is set; otherwise the FIFO reads
    // as empty at the end.
    if (!(regs.mskpath3.v != 0 && (ch.chcr & kChcrDir) == 0))
        clearFqc(regs);
}

// One GS quadword into the FIFO window.
void readFifoQword(uint8_t* window)
{
    // GS work already queued must be finished before its data is read back.
    mtgsWaitIdle();
    if (GSreadFIFO != nullptr)
        GSreadFIFO(reinterpret_cast<uint64_t*>(window));
}

} // namespace

bool vifRaiseIbit(VifUnitState& vif, VifRegisterBlock& regs, DmaChannelRegs& ch, int line)
{
    regs.stat.v |= kVifStatInt;
    intcRaise(line);
    // Counted down before the stop test, so a parked channel does not raise the same i-bit again
    // when it resumes. Callers check that irq is not zero.
    --vif.irq;
    if (!(regs.stat.v & kStatStops))
        return false;
    clearFqc(regs);
    chcrClearStr(ch.chcr);
    return true;
}

int vifFeedBlock(int channel, int (*transfer)(uint32_t*, int, int), bool stalled)
{
    DmaChannelRegs& ch = dmaChannel(channel);
    VifUnitState& vif = channel == kDmaVif0 ? vif0Unit : vif1Unit;
    // Applies to the first run only; it is zeroed after the first transfer.
    uint32_t skip = stalled ? vif.irqOffset : 0;
    while (dmaQwc(ch) > 0) {
        const DmaRun run = dmaTranslateRun(ch.madr, dmaQwc(ch));
        if (run.host == nullptr) {
            dropBlock(vif, ch);
            return 0;
        }
        // What QWC must read once this run is fully consumed. With QWC 8 and a run of 5, left is
        // 3; a skip of 2 sends 18 words. The loop writes neither QWC nor MADR on this path and
        // relies on transfer to advance them.
        const uint32_t left = dmaQwc(ch) - run.qwc;
        const int words = std::max(0, int(4 * run.qwc) - int(skip));
        const int result = transfer(reinterpret_cast<uint32_t*>(run.host) + skip, words, 0);
        skip = 0;
        if (result == -2)
            return -2;
        // The decoder took less than the run, so the rest waits for a later step.
        if (dmaQwc(ch) > left)
            return result;
        // The host memory ends inside the block, and what lies beyond cannot be fetched.
        if (run.cut && left > 0) {
            dropBlock(vif, ch);
            return 0;
        }
    }
    return 0;
}

int vif1ChainStep()
{
    VifUnitState& vif = vif1Unit;
    DmaChannelRegs& ch = vif1Ch();
    // An empty block clears the flag, which sends the next event on to the next tag or to the end.
    if (dmaQwc(ch) == 0) {
        vif.mfifoFlags = 0;
        return 0;
    }
    if (vif.dmaMode == 1) {
        vif1FifoRead();
        vif.mfifoFlags = 0;
        return 0;
    }
    if (traceOn())
        traceVif("VIF1chain size=%d, madr=%lx, tadr=%lx", int(dmaQwc(ch)), (unsigned long)ch.madr,
                 (unsigned long)ch.tadr);
    return vifFeedBlock(kDmaVif1, VIF1transfer, vif.stalled != 0);
}

// The destination takes at most the quadwords of the host region it lies in; with
// GSreadFIFO alone every quadword, the last one too, is read from the GS.
void vif1FifoRead()
{
    DmaChannelRegs& ch = vif1Ch();
    VifUnitState& vif = vif1Unit;
    uint8_t* dest = dmaTranslateAddress(ch.madr);
    // The channel still has to finish: QWC 0, done and an immediate event let it end with its
    // interrupt instead of hanging.
    if (dest == nullptr) {
        conPrintLine("Vif1 Tag BUSERR", 0);
        dmaSetBusError();
        vif.done = 1;
        clearFqc(vif1Regs());
        dmaSetQwc(ch, 0);
        eeScheduleEvent(kEventVif1, 0);
        return;
    }
    const uint32_t qwc = dmaQwc(ch);
    // Only the write is clamped. With QWC 10 and room for 6, six quadwords are stored, yet MADR
    // moves by 160 bytes and the debt grows by 20 cycles.
    const uint32_t fits = std::min(qwc, dmaHostRegionQwc(dest));
    uint8_t* window = memHw + kHwVif1Fifo;
    const bool stash = eeRecCodeActive != 0;
    if (stash)
        stashXmmRegs(true);
    if (GSreadFIFO2 != nullptr) {
        mtgsWaitIdle();
        // Guards fits - 1 against wrapping. The copy leaves the last quadword in the FIFO window,
        // as the one-by-one path does.
        if (fits > 0) {
            GSreadFIFO2(reinterpret_cast<uint64_t*>(dest), int32_t(fits));
            std::memcpy(window, dest + 16 * (fits - 1), 16);
        }
    } else {
        for (uint32_t i = 0; i < fits; ++i) {
            readFifoQword(window);
            std::memcpy(dest + 16 * i, window, 16);
        }
    }
    if (stash)
        stashXmmRegs(false);
    vifCycleDebt += int32_t(2 * qwc);
    ch.madr += 16 * qwc;
    dmaSetQwc(ch, 0);
}

void VIF0chain() { vif0ChainStep(); }
void vif0ChainTag() { vif0ChainTagStep(); }

void dmaVIF0()
{
    DmaChannelRegs& ch = vif0Ch();
    VifUnitState& vif = vif0Unit;
    VifRegisterBlock& regs = vif0Regs();
    traceStart("dmaVIF0 chcr = %lx, madr = %lx, qwc  = %lx\n        tadr = %lx, asr0 = %lx, asr1 = %lx\n", ch);
    vifCycleDebt = 0;
    // FQC starts at bit 24, so this value reports 8 quadwords; VIF1 below uses 16.
    regs.stat.v |= 0x8000000;
    // With no block to move first, the event reads the first tag.
    if ((ch.chcr & kChcrModChain) && dmaQwc(ch) == 0) {
        vif.done = 0;
        eeScheduleEvent(kEventVif0, 0);
        return;
    }
    if (vif0ChainStep() == -2) {
        conPrintLine("Stall on normal %x", 0, regs.stat.v);
        vif.stalled = 1;
        return;
    }
    // The block has already been fed, so the event only has to end the transfer.
    vif.done = 1;
    eeScheduleEvent(kEventVif0, vifCycleDebt);
}

void vif0Interrupt()
{
    DmaChannelRegs& ch = vif0Ch();
    VifUnitState& vif = vif0Unit;
    VifRegisterBlock& regs = vif0Regs();
    vifCycleDebt = 0;
    if (traceOn())
        traceVif("vif0Interrupt: %8.8x", cpuRegs.cycle);
    if (vif.irq != 0 && vif.size == 0) {
        if (vifRaiseIbit(vif, regs, ch, 4))
            return;
        if (dmaQwc(ch) > 0 || vif.irqOffset > 0) {
            // The comma expression makes a block step count as success; only an unreadable tag
            // returns without a new event.
            if (vif.stallOnTag ? vif0ChainTagStep() == kTagBusError : (vif0ChainStep(), false))
                return;
            eeScheduleEvent(kEventVif0, vifCycleDebt);
            return;
        }
    }
    if (!(ch.chcr & kChcrStr))
        conPrintLine("Vif0 running when CHCR = %x", 0, ch.chcr);
    // Any block left over is moved before another tag is read, one step per event.
    if (chcrMod(ch.chcr) == 1 && vif.done == 0 && vif.stalled == 0) {
        if (!(hwReg(kHwDmacCtrl) & 1)) {
            conPrintLine("vif0 dma masked", 0);
            return;
        }
        // A tag that cannot be read leaves the channel as it is, with no further event.
        if (dmaQwc(ch) > 0)
            vif0ChainStep();
        else if (vif0ChainTagStep() == kTagBusError)
            return;
        eeScheduleEvent(kEventVif0, vifCycleDebt);
        return;
    }
    if (dmaQwc(ch) > 0)
        conPrintLine("VIF0 Ending with QWC left", 0);
    if (vif.cmd != 0)
        conPrintLine("vif0.cmd still set %x", 0, vif.cmd);
    chcrClearStr(ch.chcr);
    dmacRaise(kDmaVif0);
    clearFqc(regs);
}

void dmaVIF1()
{
    DmaChannelRegs& ch = vif1Ch();
    VifUnitState& vif = vif1Unit;
    VifRegisterBlock& regs = vif1Regs();
    traceStart("dmaVIF1 chcr = %lx, madr = %lx, qwc  = %lx\n        tadr = %lx, asr0 = %lx, asr1 = %lx", ch);
    vifCycleDebt = 0;
    vif.mfifoFlags = 0;
    const uint32_t ctrl = hwReg(kHwDmacCtrl);
    // The MFIFO drain runs in its own event slot; mfifoFlags was cleared above so that it does not
    // begin with a block marked as pending.
    if (((ctrl >> 2) & 3) == 2) {
        if (chcrMod(ch.chcr) == 0)
            conPrintLine("MFIFO mode is normal (which isn't normal here)! %x", 0, ch.chcr);
        vifMFIFOEvent();
        return;
    }
    // dmaMode is 2 for a chain, 0 for a plain block to VIF1 and 1 for one to memory; vif1ChainTag
    // and vif1ChainStep branch on it.
    if (chcrMod(ch.chcr) != 0 && dmaQwc(ch) == 0) {
        vif.dmaMode = 2;
        regs.stat.v |= 0x10000000;
    } else {
        if (((ctrl >> 6) & 3) == 1)
            conPrintLine("DMA Stall Control on VIF1 normal", 0);
        if (ch.chcr & kChcrDir) {
            vif.dmaMode = 0;
            regs.stat.v |= 0x10000000;
        } else {
            vif.dmaMode = 1;
            // FQC shows at most 16 quadwords: QWC 5 gives 0x05000000, QWC 40 gives 0x10000000.
            regs.stat.v |= std::min<uint32_t>(dmaQwc(ch), 16) << 24;
        }
    }
    vif.done = 0;
    vif1InterruptBody();
}

void vif1Interrupt() { vif1InterruptBody(); }
