#include "dma/spr.h"

#include <cstring>

#include "dma/dma_translate.h"
#include "dma/gif_mfifo.h"
#include "dma/vif.h"
#include "ee/events.h"
#include "ee/memory.h"
#include "foundation/console.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"

SprDmaState sprDmaState;

namespace {

inline bool sprTrace() { return (DevLogFlags & traceMask(kTraceScratchpad)) != 0; }
inline uint32_t ctrl() { return hwImageRead32(kHwDmacCtrl); }
inline uint32_t mfifoDrain() { return (ctrl() >> 2) & 3; }
inline bool mfifoOn() { return mfifoDrain() >= 2; }
inline bool spr0StallSource() { return ((ctrl() >> 4) & 3) == 2; }
inline uint32_t rbor() { return hwImageRead32(kHwDmacRbor); }
inline uint32_t rbsr() { return hwImageRead32(kHwDmacRbsr); }
inline uint32_t ringWrap(uint32_t address) { return rbor() + (address & rbsr()); }

inline DmaChannelRegs& spr0() { return dmaChannel(kDmaSpr0); }
inline DmaChannelRegs& spr1() { return dmaChannel(kDmaSpr1); }

// The scratchpad side: SADR modulo 16 KB, wrapping at the end byte by byte.
void scratchCopy(uint32_t sadr, void* mem, uint32_t size, bool toScratch)
{
    uint8_t* at = static_cast<uint8_t*>(mem);
    while (size != 0) {
        const uint32_t off = sadr & 0x3fff;
        const uint32_t n = size < kMemScratchpadSize - off ? size : kMemScratchpadSize - off;
        if (toScratch)
            std::memmove(memScratchpad + off, at, n);
        else
            std::memmove(at, memScratchpad + off, n);
        at += n;
        sadr += n;
        size -= n;
    }
}

DmaTag scratchTag(uint32_t sadr)
{
    DmaTag tag;
    scratchCopy(sadr, &tag, sizeof tag, false);
    return tag;
}

// The tag quadword under TTE: words × 4 bytes into the scratchpad at SADR.
void spr1WriteWords(void* data, uint32_t words)
{
    scratchCopy(spr1().sadr, data, words * 4, true);
    spr1().sadr += words * 4;
}

// Moves qwc quadwords between memory at MADR and the scratchpad at SADR; both advance by
// what moved. False when the memory side ran out of translatable memory.
bool moveBlock(DmaChannelRegs& r, uint32_t qwc, bool toScratch)
{
    const DmaWalk walk = dmaWalkBlock(r.madr, qwc, [&](uint8_t* host, uint32_t n) {
        scratchCopy(r.sadr, host, n * 16, toScratch);
        r.madr += n * 16;
        r.sadr += n * 16;
        return n;
    });
    return !walk.failed;
}

// Copies size bytes from the scratchpad at sadr into the MFIFO ring at the ring position of
// madr. A ring page without host memory gets the DMA error.
bool ringWriteFromScratch(uint32_t madr, uint32_t sadr, uint32_t size)
{
    while (size != 0) {
        const uint32_t off = sadr & 0x3fff;
        const uint32_t n = size < kMemScratchpadSize - off ? size : kMemScratchpadSize - off;
        if (!mfifoRingWrite(madr, memScratchpad + off, n)) {
            conPrintErr("*KOVRA*: DMA error: %8.8x", 0, ringWrap(madr));
            return false;
        }
        madr += n;
        sadr += n;
        size -= n;
    }
    return true;
}

// A transfer whose memory side cannot be had moves nothing past that point; the bus-error
// bit tells the program that the interrupt it gets is no success.
void spr0Transfer()
{
    DmaChannelRegs& r = spr0();
    const uint32_t qwc = dmaQwc(r);
    if (qwc == 0)
        return;
    if (!mfifoOn()) {
        if (!moveBlock(r, qwc, false))
            dmaSetBusError();
        return;
    }
    if (dmaTranslateAddress(r.madr) == nullptr) {
        dmaSetBusError();
        return;
    }
    const bool inArea = (r.madr & ~rbsr()) == rbor();
    if (!inArea)
        conPutLine("SPR MFIFO Write outside MFIFO area");
    if (!ringWriteFromScratch(r.madr, r.sadr, qwc * 16)) {
        dmaSetBusError();
        return;
    }
    if (inArea)
        sprDmaState.mfifoPendingQwc += qwc;
    r.madr = ringWrap(r.madr + qwc * 16);
    r.sadr += qwc * 16;
}

void spr1Transfer()
{
    DmaChannelRegs& r = spr1();
    const uint32_t qwc = dmaQwc(r);
    if (qwc != 0 && !moveBlock(r, qwc, true))
        dmaSetBusError();
}

void interleave(DmaChannelRegs& r, bool fromScratch, uint32_t& finished)
{
    uint32_t qwc = dmaQwc(r);
    const uint32_t sq = hwImageRead32(kHwDmacSqwc);
    const uint32_t sqwc = sq & 0xff;
    uint32_t tqwc = (sq >> 16) & 0xff;
    if (tqwc == 0)
        tqwc = qwc;
    if (sprTrace())
        traceScratchpad(fromScratch ? "SPR0 interleave size=%d, tqwc=%d, sqwc=%d, addr=%lx sadr=%lx"
                                    : "SPR1 interleave size=%d, tqwc=%d, sqwc=%d, addr=%lx sadr=%lx",
                        int(qwc), int(tqwc), int(sqwc), (unsigned long)r.madr, (unsigned long)r.sadr);
    while (qwc > 0) {
        const uint32_t n = qwc < tqwc ? qwc : tqwc;
        qwc -= n;
        dmaSetQwc(r, n);
        bool moved;
        if (fromScratch && mfifoOn()) {
            moved = dmaTranslateAddress(r.madr) != nullptr && ringWriteFromScratch(r.madr, r.sadr, n * 16);
            if (moved) {
                sprDmaState.mfifoPendingQwc += n;
                r.madr += n * 16;
                r.sadr += n * 16;
            }
        } else {
            moved = moveBlock(r, n, !fromScratch);
        }
        if (!moved) {
            dmaSetBusError();
            break;
        }
        r.madr += sqwc * 16;
    }
    dmaSetQwc(r, 0);
    finished = 1;
}

// The work both channels share: a normal or interleave transfer, or a chain started with
// data, ends at this event. False when a chain tag is to be read.
bool blockStep(DmaChannelRegs& r, bool fromScratch, void (*transfer)(), uint32_t& finished)
{
    switch (chcrMod(r.chcr)) {
    case 2:
    case 3:
        interleave(r, fromScratch, finished);
        return true;
    case 1:
        if (dmaQwc(r) == 0)
            return false;
        break;
    }
    transfer();
    dmaSetQwc(r, 0);
    finished = 1;
    return true;
}

void spr0Step()
{
    DmaChannelRegs& r = spr0();
    if (spr0StallSource())
        conPrintLine("SPR0 stall %d", 0, int((ctrl() >> 6) & 3));
    if (blockStep(r, true, spr0Transfer, sprDmaState.spr0Finished))
        return;
    const DmaTag tag = scratchTag(r.sadr);
    r.sadr += 16;
    dmaTagLoad(&tag, r);
    r.madr = tag.addr;
    const uint32_t id = dmaTagId(&tag);
    if (sprTrace())
        traceScratchpad("spr0 dmaChain %8.8x_%8.8x size=%d, id=%d, addr=%lx spr=%lx", tag.addr, tag.word0,
                        int(dmaQwc(r)), int(id), (unsigned long)r.madr, (unsigned long)r.sadr);
    if (spr0StallSource())
        conPutLine("SPR stall control");
    bool done = false;
    if (id == 0 && spr0StallSource())
        hwReg(kHwDmacStadr) = r.madr + dmaQwc(r) * 16;
    else if (id == 7)
        done = true;
    spr0Transfer();
    dmaSetQwc(r, 0);
    if (chcrTie(r.chcr) && dmaTagIrq(&tag))
        done = true;
    sprDmaState.spr0Finished = done ? 1 : 0;
    if (!done) {
        eeScheduleEvent(kEventSpr0, int32_t((scratchTag(r.sadr).word0 & 0xffff) / 2));
    } else if (sprTrace()) {
        traceScratchpad("spr0 dmaChain complete %8.8x_%8.8x size=%d, id=%d, addr=%lx spr=%lx", tag.addr,
                        tag.word0, int(dmaQwc(r)), int(id), (unsigned long)r.madr, (unsigned long)r.sadr);
    }
}

// Half the QWC of the tag at TADR; an untranslatable TADR (the DMA error is printed) lets
// the next event come at once, where the tag read reports the bus error.
int32_t spr1TagDelay()
{
    const uint8_t* tag = dmaTranslateAddress(spr1().tadr);
    return tag != nullptr ? int32_t((dmaTagAt(tag)->word0 & 0xffff) / 2) : 0;
}

void spr1Step()
{
    DmaChannelRegs& r = spr1();
    if (blockStep(r, false, spr1Transfer, sprDmaState.spr1Finished))
        return;
    const uint8_t* host = dmaTranslateAddress(r.tadr);
    const DmaTag* tag = host != nullptr ? dmaTagAt(host) : nullptr;
    if (!dmaTagLoadChecked(tag, r, "SPR1 Tag")) {
        sprDmaState.spr1Finished = 1;
        return;
    }
    // The tag's words are kept: its quadword may be overwritten by the data it describes.
    DmaTag t = *tag;
    r.madr = t.addr;
    const uint32_t id = dmaTagId(&t);
    if (chcrTte(r.chcr)) {
        if (sprTrace())
            traceScratchpad("SPR TTE: %x_%x\n", t.unused[1], t.unused[0]);
        spr1WriteWords(&t, 4);
    }
    if (sprTrace())
        traceScratchpad("spr1 dmaChain %8.8x_%8.8x size=%d, id=%d, addr=%lx", t.addr, t.word0, int(dmaQwc(r)),
                        int(id), (unsigned long)r.madr);
    bool done = dmacTagStep(r, id);
    spr1Transfer();
    dmaSetQwc(r, 0);
    if (chcrTie(r.chcr) && dmaTagIrq(&t)) {
        if (sprTrace())
            traceScratchpad("dmaIrq Set");
        done = true;
    }
    sprDmaState.spr1Finished = done ? 1 : 0;
    if (!done)
        eeScheduleEvent(kEventSpr1, spr1TagDelay());
}

// SPR0's hand-off of what it wrote into the ring; true when the drain is running and so
// ends SPR0 itself.
bool spr0HandOff()
{
    DmaChannelRegs& r = spr0();
    const uint32_t drain = mfifoDrain();
    if (drain != 2 && drain != 3)
        return false;
    if ((r.madr & ~rbsr()) != rbor())
        conPutLine(drain == 3 ? "GIF MFIFO Write outside MFIFO area" : "VIF MFIFO Write outside MFIFO area");
    r.madr = ringWrap(r.madr);
    const uint32_t qwc = sprDmaState.mfifoPendingQwc;
    sprDmaState.mfifoPendingQwc = 0;
    if (drain == 3) {
        mfifoGIFtransfer(qwc);
        return chcrStr(dmaChannel(kDmaGif).chcr) != 0;
    }
    mfifoVIF1transfer(int(qwc));
    return chcrStr(dmaChannel(kDmaVif1).chcr) != 0;
}

} // namespace

void spr0Interrupt()
{
    spr0Step();
    if (sprDmaState.mfifoPendingQwc != 0 && spr0HandOff())
        return;
    if (sprDmaState.spr0Finished == 1) {
        chcrClearStr(spr0().chcr);
        dmacRaise(kDmaSpr0);
    }
}

void spr1Interrupt()
{
    spr1Step();
    if (sprDmaState.spr1Finished == 1) {
        chcrClearStr(spr1().chcr);
        dmacRaise(kDmaSpr1);
    }
}

void dmaSPR0()
{
    DmaChannelRegs& r = spr0();
    if (sprTrace())
        traceScratchpad("dmaSPR0 chcr = %lx, madr = %lx, qwc  = %lx, sadr = %lx", (unsigned long)r.chcr,
                        (unsigned long)r.madr, (unsigned long)r.qwc, (unsigned long)r.sadr);
    const bool firstTag = chcrMod(r.chcr) == 1 && dmaQwc(r) == 0;
    const uint32_t qwc = firstTag ? scratchTag(r.sadr).word0 & 0xffff : dmaQwc(r);
    eeScheduleEvent(kEventSpr0, int32_t(qwc / 2));
}

void dmaSPR1()
{
    DmaChannelRegs& r = spr1();
    if (sprTrace())
        traceScratchpad("dmaSPR1 chcr = 0x%x, madr = 0x%x, qwc  = 0x%x\n        tadr = 0x%x, sadr = 0x%x", r.chcr,
                        r.madr, r.qwc, r.tadr, r.sadr);
    if (chcrMod(r.chcr) == 1 && dmaQwc(r) == 0)
        eeScheduleEvent(kEventSpr1, spr1TagDelay());
    else
        eeScheduleEvent(kEventSpr1, int32_t(dmaQwc(r) / 2));
}

void sprUnitReset() {}

void sprDmaFreeze(StateArchive& archive)
{
    archive.freezeSection("SPRdma");
    archive.freezeBytes(&sprDmaState.spr0Finished, 4);
    archive.freezeBytes(&sprDmaState.spr1Finished, 4);
    archive.freezeBytes(&sprDmaState.mfifoPendingQwc, 4);
}
