// SIF1, EE to IOP: the EE side follows a source chain (or one normal block) into the FIFO;
// the IOP side takes 4-word IOP tags and their data from it.
#include <algorithm>
#include <cstring>

#include "dma/dma_translate.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/sif.h"
#include "iop/sif_memory.h"

namespace {

constexpr uint32_t kMadr10 = 0x1530;

// The end stops at a DMA error; the IOP end keeps its state for a new EE start.
void eeFault()
{
    sifEeBusy[1] = 0;
    sif1.chainActive = sif1.chainEnd = 0;
}

// Reads the tag at TADR and steps the chain; false after a DMA error.
bool eeTag(DmaChannelRegs& r, bool& moved)
{
    SifFifoState& f = sif1;
    uint8_t* host;
    uint32_t qwcLeft;
    if (!sifEeRun(r.tadr, kDmaSif1, host, qwcLeft))
        return false;
    uint32_t tag[4];
    std::memcpy(tag, host, sizeof tag);
    r.chcr = (r.chcr & 0xffff) | (tag[0] & 0xffff0000);
    dmaSetQwc(r, tag[0]);
    if (r.chcr & kChcrTte) {
        conPutLine("SIF1 TTE");
        sifFifoWrite(f, tag + 2, 2);
    }
    f.chainActive = 1;
    const uint32_t before = r.tadr;
    switch (dmaTagId(tag[0])) {
    case 0:
        if (sifTraceOn())
            traceSif("   REFE %08X", tag[1]);
        r.madr = tag[1];
        r.tadr += 16;
        f.chainEnd = 1;
        break;
    case 1:
        if (sifTraceOn())
            traceSif("   CNT");
        r.madr = r.tadr + 16;
        r.tadr = r.madr + dmaQwc(r) * 16;
        break;
    case 2:
        if (sifTraceOn())
            traceSif("   NEXT %08X", tag[1]);
        r.madr = r.tadr + 16;
        r.tadr = tag[1];
        break;
    case 3:
    case 4:
        if (sifTraceOn())
            traceSif("   REF %08X", tag[1]);
        r.madr = tag[1];
        r.tadr += 16;
        break;
    case 5:
    case 6:
        conPutLine("Bad addr1 source chain");
        break;
    default:
        if (sifTraceOn())
            traceSif("   END");
        r.madr = r.tadr + 16;
        r.tadr = r.madr + dmaQwc(r) * 16;
        f.chainEnd = 1;
        break;
    }
    if ((r.chcr & kChcrTie) && dmaTagIrq(tag[0])) {
        conPutLine("SIF1 TIE");
        f.chainEnd = 1;
    }
    // A CALL or RET tag without data leaves the chain where it was.
    moved = r.tadr != before || dmaQwc(r) > 0 || f.chainEnd || (r.chcr & kChcrTte);
    return true;
}

enum class EePass { idle, moved, failed };

EePass eePass(SifEeRunCache& cache, uint32_t& eeQwc, bool& done)
{
    SifFifoState& f = sif1;
    DmaChannelRegs& r = dmaChannel(kDmaSif1);
    bool moved = false;
    if (sifTraceOn() && (hwReg(kHwDmacCtrl) & 0xc0) == 0xc0)
        traceSif("SIF1 stall control");
    if (dmaQwc(r) == 0 && chcrMod(r.chcr) != 0 && f.chainEnd == 0) {
        // With TTE the tag's words 2-3 go into the FIFO: only with room for them.
        if ((r.chcr & kChcrTte) && f.fifoSize > kSifFifoWords - 2)
            return EePass::idle;
        if (!eeTag(r, moved)) {
            eeFault();
            return EePass::failed;
        }
    } else if (dmaQwc(r) == 0) {
        if (sifTraceOn())
            traceSif("EE SIF1 End %x", f.chainEnd);
        sifEeBusy[1] = 0;
        done = true;
        eeScheduleEvent(kEventSif1, int32_t(eeQwc * 2));
        f.chainActive = f.chainEnd = 0;
        return EePass::moved;
    }
    if (dmaQwc(r) > 0) {
        const uint32_t n = std::min(dmaQwc(r), uint32_t(kSifFifoWords - f.fifoSize) / 4);
        const bool ok = sifEeWalk(cache, r.madr, n, kDmaSif1, [&](uint8_t* host, uint32_t q) {
            sifFifoWrite(f, reinterpret_cast<const uint32_t*>(host), int(q * 4));
            eeQwc += q;
            r.madr += 16 * q;
            dmaSetQwc(r, dmaQwc(r) - q);
        });
        if (!ok) {
            eeFault();
            return EePass::failed;
        }
        moved = moved || n > 0;
    }
    return moved ? EePass::moved : EePass::idle;
}

enum class IopPass { idle, moved, finished };

IopPass iopPass(uint32_t& iopCycles, bool& done)
{
    SifFifoState& f = sif1;
    uint32_t& left = reinterpret_cast<uint32_t&>(f.iopWordsLeft);
    bool moved = false;
    if (left > 0) {
        const uint32_t n = std::min(left, uint32_t(f.fifoSize));
        const uint32_t madr = iopHwWord(kMadr10);
        if (sifTraceOn())
            traceSif(" IOP SIF doing transfer %04X to %08X", n, madr);
        sifFifoToIop(f, madr, n);
        iopCycles += n / 4;
        left -= n;
        iopHwSetWord(kMadr10, madr + 4 * n);
        moved = n > 0;
        if (left > 0)
            return moved ? IopPass::moved : IopPass::idle;
    }
    if (f.iopTagFlags & 0xc0) {
        if (sifTraceOn())
            traceSif((f.iopTagFlags & 0x40) ? " IOP SIF end" : " IOP SIF interrupt");
        sifIopBusy[1] = 0;
        iopScheduleEvent(kIopEventSif1, int32_t(iopCycles));
        f.iopTagFlags = 0;
        return IopPass::finished;
    }
    if (f.fifoSize < 4)
        return moved ? IopPass::moved : IopPass::idle;
    uint32_t tag[4];
    sifFifoRead(f, tag, 4);
    if (sifTraceOn())
        traceSif(" IOP SIF dest chain tag madr:%08X wc:%04X id:%X irq:%d", tag[0] & 0xffffff, tag[1],
                 (tag[0] >> 28) & 7, int(tag[0] >> 31));
    iopHwSetWord(kMadr10, tag[0] & 0xffffff);
    left = tag[1];
    f.iopTagFlags = int32_t(tag[0] >> 24);
    done = false;
    return IopPass::moved;
}

} // namespace

void sif1IopTransfer()
{
    SifEeRunCache cache;
    uint32_t eeQwc = 0;
    uint32_t iopCycles = 0;
    bool done = false;
    for (;;) {
        bool moved = false;
        if (sifEeBusy[1] == 1) {
            const EePass ee = eePass(cache, eeQwc, done);
            if (ee == EePass::failed)
                return;
            moved = ee == EePass::moved;
        }
        if (sifIopBusy[1] == 1) {
            const IopPass iop = iopPass(iopCycles, done);
            // An EE end that has sent its last block would otherwise wait for the next IOP
            // start to see its end.
            if (iop == IopPass::finished) {
                const DmaChannelRegs& r = dmaChannel(kDmaSif1);
                if (sifEeBusy[1] == 1 && dmaQwc(r) == 0 && (chcrMod(r.chcr) == 0 || sif1.chainEnd != 0))
                    eePass(cache, eeQwc, done);
                return;
            }
            moved = moved || iop == IopPass::moved;
        }
        // A pass that changed nothing would repeat forever: the ends wait for a new start.
        if (done || !moved)
            return;
    }
}
