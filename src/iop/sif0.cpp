// SIF0, IOP to EE: the IOP side reads its tags from IOP memory and pushes the EE tag ahead of
// each block; the EE side takes the EE tags from the FIFO as a destination chain.
#include <algorithm>
#include <cstring>

#include "dma/dma_translate.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "foundation/trace.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/sif.h"
#include "iop/sif_memory.h"

namespace {

constexpr uint32_t kMadr9 = 0x1520;
constexpr uint32_t kTadr9 = 0x152c;

// One pass of the IOP end; true when it changed anything.
bool iopPass(uint32_t& iopCycles, bool& done)
{
    SifFifoState& f = sif0;
    uint32_t& left = reinterpret_cast<uint32_t&>(f.iopWordsLeft);
    if (left == 0 && (f.iopTag[0] & 0xc0000000) != 0) {
        if (sifTraceOn())
            traceSif(" IOP SIF Stopped");
        sifIopBusy[0] = 0;
        iopScheduleEvent(kIopEventSif0, int32_t(iopCycles));
        f.iopTag[0] = 0;
        done = true;
        return true;
    }
    if (left == 0) {
        // The EE tag goes in only with room for all four words: the EE side drains first.
        if (f.fifoSize > kSifFifoWords - 4)
            return false;
        uint32_t tadr = iopHwWord(kTadr9);
        sifIopReadWords(tadr, f.iopTag, 4);
        f.iopTag[1] = (f.iopTag[1] + 3) & ~3u;
        sifFifoFromIop(f, tadr + 8, 4);
        const uint32_t madr = f.iopTag[0] & 0xffffff;
        iopHwSetWord(kMadr9, madr);
        tadr += 16;
        iopHwSetWord(kTadr9, tadr);
        left = f.iopTag[1] & 0xffffff;
        if (sifTraceOn()) {
            traceSif(" SIF0 Tag: madr=%lx, tadr=%lx, counter=%lx (%08X_%08X)", (unsigned long)madr,
                     (unsigned long)tadr, (unsigned long)left, f.iopTag[1], f.iopTag[0]);
            if (f.iopTag[0] & 0x40000000)
                traceSif("   END");
            else
                traceSif("   CNT %08X, %08X", f.iopTag[0], f.iopTag[1]);
        }
        done = false;
        return true;
    }
    const uint32_t n = std::min(left, uint32_t(kSifFifoWords - f.fifoSize));
    if (sifTraceOn())
        traceSif("+++++++++++ %lX of %lX", (unsigned long)n, (unsigned long)left);
    if (n == 0)
        return false;
    const uint32_t madr = iopHwWord(kMadr9);
    sifFifoFromIop(f, madr, n);
    iopHwSetWord(kMadr9, madr + 4 * n);
    left -= n;
    iopCycles += (n / 4) * 2;
    return true;
}

void eeFinish(uint32_t eeQwc)
{
    sifEeBusy[0] = 0;
    sif0.chainActive = sif0.chainEnd = 0;
    eeScheduleEvent(kEventSif0, int32_t(eeQwc * 2));
}

enum class EePass { idle, moved, finished, failed };

// One pass of the EE end: idle, moved something, finished, or stopped by a DMA error.
EePass eePass(SifEeRunCache& cache, uint32_t& eeQwc, bool& done)
{
    SifFifoState& f = sif0;
    DmaChannelRegs& r = dmaChannel(kDmaSif0);
    const uint32_t ctrl = hwReg(kHwDmacCtrl);
    EePass result = EePass::idle;
    if (sifTraceOn() && (ctrl & 0x30) == 0x10)
        traceSif("SIF0 stall control");
    if (dmaQwc(r) > 0) {
        const uint32_t n = std::min(uint32_t(f.fifoSize / 4), dmaQwc(r));
        if (sifTraceOn())
            traceSif("----------- %lX of %lX", (unsigned long)(n * 4), (unsigned long)(dmaQwc(r) * 4));
        const bool ok = sifEeWalk(cache, r.madr, n, kDmaSif0, [&](uint8_t* host, uint32_t q) {
            sifFifoRead(f, reinterpret_cast<uint32_t*>(host), int(q * 4));
            dmaSetQwc(r, dmaQwc(r) - q);
            r.madr += 16 * q;
            eeQwc += q;
        });
        if (!ok) {
            // The end stops here; the IOP end keeps its state for a new EE start.
            sifEeBusy[0] = 0;
            f.chainActive = f.chainEnd = 0;
            return EePass::failed;
        }
        if (n > 0)
            result = EePass::moved;
    }
    if (dmaQwc(r) != 0)
        return result;
    if ((r.chcr & 0x80000080) == 0x80000080 || f.chainEnd) {
        if (sifTraceOn())
            traceSif(f.chainEnd ? " EE SIF end" : " EE SIF interrupt");
        eeFinish(eeQwc);
        return EePass::finished;
    }
    if (f.fifoSize < 4)
        return result;
    uint32_t* tag = sif0EeTag;
    sifFifoRead(f, tag, 4);
    if (sifTraceOn())
        traceSif(" EE SIF read tag: %x %x %x %x", tag[0], tag[1], tag[2], tag[3]);
    dmaSetQwc(r, tag[0]);
    r.madr = tag[1];
    r.chcr = (r.chcr & 0xffff) | (tag[0] & 0xffff0000);
    if (sifTraceOn())
        traceSif(" EE SIF dest chain tag madr:%08X qwc:%04X id:%X irq:%d(%08X_%08X)", r.madr, dmaQwc(r),
                 (tag[0] >> 28) & 3, int(tag[0] >> 31), tag[1], tag[0]);
    if ((ctrl & 0x30) != 0 && (tag[0] & 0x30000000) == 0)
        hwReg(kHwDmacStadr) = r.madr + dmaQwc(r) * 16;
    f.chainActive = 1;
    if (tag[0] & 0x40000000)
        f.chainEnd = 1;
    done = false;
    return EePass::moved;
}

} // namespace

void sif0IopTransfer()
{
    if (sifTraceOn())
        traceSif("SIF0 DMA start...");
    SifEeRunCache cache;
    uint32_t eeQwc = 0;
    uint32_t iopCycles = 0;
    bool done = false;
    for (;;) {
        bool moved = false;
        if (sifIopBusy[0] == 1)
            moved = iopPass(iopCycles, done);
        if (sifEeBusy[0] == 1) {
            const EePass ee = eePass(cache, eeQwc, done);
            if (ee == EePass::failed)
                return;
            // An IOP end whose last block has crossed would otherwise wait for the next
            // EE start to see its end.
            if (ee == EePass::finished) {
                if (sifIopBusy[0] == 1 && sif0.iopWordsLeft == 0 && (sif0.iopTag[0] & 0xc0000000) != 0)
                    iopPass(iopCycles, done);
                return;
            }
            moved = moved || ee == EePass::moved;
        }
        // A pass that changed nothing would repeat forever: the ends wait for a new start.
        if (done || !moved)
            return;
    }
}
