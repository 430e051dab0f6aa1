/*
 * Decides what a guest store to the EE DMA controller does, and steps the source chains of its
 * transfers. A CHCR store goes through dmaChcrWrite, which queues a start made while DMAE is
 * clear, and then DMAExec, which stores the register and calls the start routine if the stored STR
 * and DMAE are both set. Setting DMAE through DMAC_CTRL later runs the queue. Changes to DMAC_STAT
 * lead to dmacCheckPending, which may schedule dmacInterrupt, the step that enters the guest's
 * handler.
 */
#include "ee/dmac.h"

#include "dma/gif.h"
#include "dma/ipu.h"
#include "dma/spr.h"
#include "dma/vif.h"
#include "ee/events.h"
#include "ee/exceptions.h"
#include "ee/registers.h"
#include "foundation/blockcopy.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/sif.h"
#include "settings/settings.h"

DmaStartRoutine dmaStartRoutines[kDmaChannelCount] = {
    dmaVIF0, dmaVIF1, dmaGIFstart, ipu0DmaStart, ipu1DmaStart, dmaSIF0, dmaSIF1, dmaSIF2, dmaSPR0, dmaSPR1,
};

uint16_t dmaPendingStarts;

namespace {

struct ChannelText {
    const char* name;
    const char* start8;
    const char* start16;
    const char* start32;
};

const ChannelText kChannelText[kDmaChannelCount] = {
    {"VIF0", "VIF0dma EXECUTE, value=0x%x", "VIF0dma %lx", "VIF0dma EXECUTE, value=0x%x"},
    {"VIF1", "VIF1dma EXECUTE, value=0x%x", "VIF1dma CHCR %lx", "VIF1dma EXECUTE, value=0x%x"},
    {"GIF", "GSdma EXECUTE, value=0x%x", nullptr, "GIFdma EXECUTE, value=0x%x"},
    {"IPU0", "IPU0dma EXECUTE, value=0x%x", "IPU0dma %lx", "IPU0dma EXECUTE, value=0x%x\n"},
    {"IPU1", "IPU1dma EXECUTE, value=0x%x", "IPU1dma %lx", "IPU1dma EXECUTE, value=0x%x\n"},
    {"SIF0", "SIF0dma EXECUTE, value=0x%x", "SIF0dma %lx", "SIF0dma EXECUTE, value=0x%x"},
    {"SIF1", "SIF1dma EXECUTE, value=0x%x", "SIF1dma %lx", "SIF1dma EXECUTE, value=0x%x"},
    {"SIF2", "SIF2dma EXECUTE, value=0x%x", "SIF2dma %lx", "SIF2dma EXECUTE, value=0x%x"},
    {"SPR0", "fromSPRdma8 EXECUTE, value=0x%x", "fromSPRdma %lx", "SPR0dma EXECUTE (fromSPR), value=0x%x"},
    {"SPR1", "toSPRdma8 EXECUTE, value=0x%x", "toSPRdma %lx", "SPR1dma EXECUTE (toSPR), value=0x%x"},
};

inline bool dmaTrace() { return (DevLogFlags & traceMask(kTraceEeDma)) != 0; }
inline bool hwTrace() { return (DevLogFlags & traceMask(kTraceEeHw)) != 0; }
inline bool dmae() { return (hwImageRead32(kHwDmacCtrl) & 1) != 0; }

inline DmaChannelRegs& regsAt(uint32_t chcrAddress)
{
    return *reinterpret_cast<DmaChannelRegs*>(memHw + (chcrAddress & 0xfff0));
}

inline uint32_t chcrAddressOf(int n) { return 0x10000000 + kDmaChannelBase[n]; }

// Steps shared by the guest start rules: the disabled warning with its queued start, and
// the VIF1 done flag.
void noteStart(int n, bool str, int width)
{
    // The bit only queues the start: DMAExec still stores CHCR, and dmacRunPendingStarts calls the
    // routine once DMAE is set.
    if (str && !dmae()) {
        conPrintColor(kColorYellow, "%d bit %s DMA Start while DMAC Disabled\n", 0, width, kChannelText[n].name);
        dmaPendingStarts |= uint16_t(1u << n);
    }
    if (n == kDmaVif1 && str)
        vif1Unit.done = 0;
}

// The upper half of QWC is not part of the register: a start clears a stray one.
void clearQwcUpper(uint32_t chcrAddress, DmaChannelRegs& r)
{
    if ((r.qwc >> 16) == 0)
        return;
    if (dmaTrace())
        traceEeDma("DMA QWC (%x) upper 16bits set to %x\n", chcrAddress + 0x20, r.qwc >> 16);
    // The whole word goes to zero, low half included: 0x00010008 becomes 0, not 8.
    r.qwc = 0;
}

// DMAE is needed too, because a start queued while it was clear leaves STR set with nothing
// running.
inline bool alreadyRunning(bool str, const DmaChannelRegs& r) { return str && (r.chcr & kChcrStr) && dmae(); }

inline void startIfEnabled(DmaStartRoutine start, const DmaChannelRegs& r)
{
    if ((r.chcr & kChcrStr) && dmae())
        start();
}

void ctrlWrite(uint32_t low, const uint64_t* wide)
{
    // Sampled before the store, as only a change of DMAE from 0 to 1 releases the queued starts.
    const bool was = dmae();
    if (wide)
        hwImageWrite<uint64_t>(kHwDmacCtrl, *wide);
    else
        hwReg(kHwDmacCtrl) = low;
    if (!was && (low & 1) && dmaPendingStarts != 0)
        dmacRunPendingStarts();
}

void statWrite(uint32_t v)
{
    uint32_t& stat = hwReg(kHwDmacStat);
    // In the low half a written 1 clears a status bit, in the high half it flips a mask bit. With
    // stat 0x00020006, storing 0x00040002 gives 0x00060004.
    uint32_t status = (stat & 0xffff) & ~(v & 0xffff);
    uint32_t mask = (stat ^ v) & 0xffff0000;
    stat = mask | status;
    dmacCheckPending();
}

// A DMAC page store of 32 bits (wide null) or 64 bits (low = the low word of *wide).
void dmacPageWrite(uint32_t address, uint32_t low, const uint64_t* wide)
{
    switch (address & 0xffff) {
    case kHwDmacCtrl:
        if (hwTrace())
            traceEeHw(wide ? "DMAC_CTRL Write 64bit %x" : "DMAC_CTRL Write 32bit %x", low);
        ctrlWrite(low, wide);
        return;
    case kHwDmacStat:
        if (hwTrace())
            traceEeHw(wide ? "DMAC_STAT Write 64bit %x" : "DMAC_STAT Write 32bit %x", low);
        statWrite(low);
        return;
    }
    if (wide)
        hwImageWrite<uint64_t>(address, *wide);
    else
        hwImageWrite<uint32_t>(address, low);
}

// True when [p, p + size) lies inside EE RAM or the scratchpad.
bool inEeMemory(const uint8_t* p, uint32_t size)
{
    auto inside = [&](const uint8_t* base, uint32_t length) {
        return base != nullptr && p >= base && p < base + length && size <= uint32_t(base + length - p);
    };
    return p != nullptr && (inside(memRam, kMemRamSize) || inside(memScratchpad, kMemScratchpadSize));
}

uint8_t* ringHost(uint32_t address, uint32_t size)
{
    uint8_t* p = static_cast<uint8_t*>(vtlbPhysToHost(address & 0x1fffffff));
    return inEeMemory(p, size) ? p : nullptr;
}

} // namespace

int dmaChannelAt(uint32_t address)
{
    if ((address & 0xffff0000) != 0x10000000)
        return -1;
    // The subtraction is unsigned, so an address below a base wraps to a huge value and fails the
    // size test. 0x1000b410 is 0x10 past 0xb400, so it belongs to channel 4.
    for (int n = kDmaChannelCount - 1; n >= 0; --n)
        if ((address & 0xffff) - kDmaChannelBase[n] < sizeof(DmaChannelRegs))
            return n;
    return -1;
}

int dmaChannelAtChcr(uint32_t address)
{
    int n = dmaChannelAt(address);
    return n >= 0 && address == chcrAddressOf(n) ? n : -1;
}

void DMAExec32(DmaStartRoutine start, uint32_t chcrAddress, uint32_t value)
{
    DmaChannelRegs& r = regsAt(chcrAddress);
    if (alreadyRunning(value & kChcrStr, r)) {
        if (dmaTrace())
            traceEeDma("DMAExec32 Attempt to run DMA while one is already active mem = %x", chcrAddress);
        // With the fix on, the store is dropped whole; otherwise CHCR is rewritten and the start
        // routine is called again.
        if (emuSettings.GameFixes & fixDmaExec)
            return;
    }
    clearQwcUpper(chcrAddress, r);
    // A chain-mode value that fits in 16 bits keeps the old upper half: 0x145 stored over
    // 0x70000000 gives 0x70000145. Other values replace the whole word.
    if ((value & kChcrMod) == kChcrModChain && value < 0x10000)
        r.chcr = (r.chcr & 0xffff0000) | value;
    else
        r.chcr = value;
    startIfEnabled(start, r);
}

void DMAExec16(DmaStartRoutine start, uint32_t chcrAddress, uint16_t value)
{
    DmaChannelRegs& r = regsAt(chcrAddress);
    if (alreadyRunning(value & kChcrStr, r) && dmaTrace())
        traceEeDma("DMAExec16 Attempt to run DMA while one is already active mem = %x", chcrAddress);
    clearQwcUpper(chcrAddress, r);
    r.chcr = (r.chcr & 0xffff0000) | value;
    startIfEnabled(start, r);
}

void DMAExec8(DmaStartRoutine start, uint32_t byteAddress, uint8_t value)
{
    // The store hits the byte at CHCR + 1, so STR, bit 8 of the register, is bit 0 of value.
    const uint32_t chcrAddress = byteAddress - 1;
    DmaChannelRegs& r = regsAt(chcrAddress);
    if (alreadyRunning(value & 1, r) && dmaTrace())
        traceEeDma("DMAExec8 Attempt to run DMA while one is already active mem = %x", byteAddress);
    clearQwcUpper(chcrAddress, r);
    r.chcr = (r.chcr & ~0xff00u) | uint32_t(value) << 8;
    startIfEnabled(start, r);
}

void dmaChcrWrite32(int n, uint32_t value)
{
    if (dmaTrace())
        traceEeDma(kChannelText[n].start32, value);
    // Comes before DMAExec32, so that vif1Unit.done is already clear when the start routine is
    // called.
    noteStart(n, value & kChcrStr, 32);
    DMAExec32(dmaStartRoutines[n], chcrAddressOf(n), value);
}

void dmaChcrWrite16(int n, uint16_t value)
{
    if (dmaTrace()) {
        if (n == kDmaGif)
            traceEeDma("0x%8.8x hwWrite32: GSdma %lx", cpuRegs.cycle, (unsigned long)value);
        else
            traceEeDma(kChannelText[n].start16, (unsigned long)value);
    }
    noteStart(n, value & kChcrStr, 16);
    DMAExec16(dmaStartRoutines[n], chcrAddressOf(n), value);
}

void dmaChcrWrite8(int n, uint8_t value)
{
    if (dmaTrace())
        traceEeDma(kChannelText[n].start8, value);
    noteStart(n, value & 1, 8);
    DMAExec8(dmaStartRoutines[n], chcrAddressOf(n) + 1, value);
}

void dmaGifChcrWrite64(uint32_t low)
{
    if (dmaTrace())
        traceEeDma("0x%8.8x hwWrite64: GSdma %x", cpuRegs.cycle, low);
    DMAExec32(dmaStartRoutines[kDmaGif], chcrAddressOf(kDmaGif), low);
}

void hwDmacPageWrite32(uint32_t address, uint32_t value) { dmacPageWrite(address, value, nullptr); }

void hwDmacPageWrite64(uint32_t address, const uint64_t* src) { dmacPageWrite(address, uint32_t(src[0]), src); }

void dmacRaise(int n)
{
    // The status bit is set even when masked, so unmasking it later through statWrite can still
    // raise the interrupt.
    hwReg(kHwDmacStat) |= 1u << n;
    dmacCheckPending();
}

void dmacRunPendingStarts()
{
    for (int n = 0; n < kDmaChannelCount; ++n) {
        uint16_t bit = uint16_t(1u << n);
        if (dmaPendingStarts & bit) {
            // Cleared before the call, so a start queued again from inside the routine is kept.
            // The caller must have set DMAE; neither it nor STR is tested here.
            dmaPendingStarts &= uint16_t(~bit);
            dmaStartRoutines[n]();
        }
    }
}

void dmacInterrupt()
{
    // Status may have changed since the line was marked, so the bits testDmacLine wanted are
    // tested again: 0, 11 and 16 set, 1 and 2 clear.
    if ((cpuRegs.CP0[cop0Status] & 0x10807) != 0x10801)
        return;
    const uint32_t stat = hwImageRead32(kHwDmacStat);
    const uint32_t s = stat & 0xffff;
    const uint32_t m = stat >> 16;
    // Bit 15 raises the interrupt without needing a mask bit.
    if ((s & m) == 0 && (s & 0x8000) == 0)
        return;
    if (!dmae())
        return;
    if (hwTrace())
        traceEeHw("dmacInterrupt %x", 1);
    cpuException(kCauseDmac, cpuRegs.branchPending);
}

namespace {

// Depth of the CALL stack, from CHCR bits 4 and 5: 0 is empty, 1 has asr0 in use, 2 has asr0 and
// asr1 in use.
inline uint32_t asp(const DmaChannelRegs& r) { return (r.chcr & kChcrAsp) >> 4; }
inline void setAsp(DmaChannelRegs& r, uint32_t level) { r.chcr = (r.chcr & ~kChcrAsp) | level << 4; }
inline uint32_t qwcBytes(const DmaChannelRegs& r) { return (r.qwc & 0xffff) * 16; }

// The steps both tag walkers share: REFE, CNT, NEXT, REF, REFS and END. False for the ids
// they do not cover (CALL and RET), with ends left false.
bool commonStep(DmaChannelRegs& r, uint32_t id, bool& ends)
{
    // Expects the tag's ADDR already in madr and its QWC in qwc.
    ends = false;
    switch (id) {
    case 0:
        ends = true;
        return true;
    case 1:
        // The data follows the tag and the next tag follows the data: tadr 0x1000 with qwc 4 gives
        // madr 0x1010 and tadr 0x1050.
        r.madr = r.tadr + 16;
        r.tadr = r.madr + qwcBytes(r);
        return true;
    case 2: {
        // ADDR is the next tag here, and must be saved before madr moves to the data behind this
        // tag.
        uint32_t addr = r.madr;
        r.madr = r.tadr + 16;
        r.tadr = addr;
        return true;
    }
    case 3:
    case 4:
        r.tadr += 16;
        return true;
    case 7:
        r.madr = r.tadr + 16;
        ends = true;
        return true;
    }
    return false;
}

} // namespace

bool dmacTagStepStacked(DmaChannelRegs& r, uint32_t id)
{
    bool ends;
    if (commonStep(r, id & 7, ends))
        return ends;
    const uint32_t addr = r.madr;
    r.madr = r.tadr + 16;
    if ((id & 7) == 5) {
        switch (asp(r)) {
        case 0:
            // The return address is the tag after this one's data: tadr 0x2000 with qwc 2 saves
            // 0x2030.
            r.asr0 = r.madr + qwcBytes(r);
            setAsp(r, 1);
            r.tadr = addr;
            return false;
        case 1:
            r.asr1 = r.madr + qwcBytes(r);
            setAsp(r, 2);
            r.tadr = addr;
            return false;
        }
        // A third nested CALL has no register left for its return address, so it ends the chain.
        conPutWarn("Call Stack Overflow (report if it fixes/breaks anything)");
        return true;
    }
    switch (asp(r)) {
    case 1:
        r.tadr = r.asr0;
        r.asr0 = 0;
        setAsp(r, 0);
        return false;
    case 2:
        r.tadr = r.asr1;
        r.asr1 = 0;
        setAsp(r, 1);
        return false;
    }
    // A RET with nothing saved ends the chain.
    return true;
}

bool dmacTagStep(DmaChannelRegs& r, uint32_t id)
{
    bool ends;
    // There is no address stack here: CALL and RET change no register and do not end the chain.
    return commonStep(r, id & 7, ends) && ends;
}

bool mfifoRingWrite(uint32_t address, const void* src, uint32_t size)
{
    const uint32_t base = hwImageRead32(kHwDmacRbor);
    const uint32_t mask = hwImageRead32(kHwDmacRbsr);
    // The mask is the ring size minus 16: base 0x100000 with mask 0xff0 ends at 0x101000. The
    // 64-bit sums keep a ring at the top of the address range from wrapping.
    const uint64_t end = uint64_t(base) + mask + 16;
    const uint64_t dest = uint64_t(base) + (address & mask);
    const uint8_t* from = static_cast<const uint8_t*>(src);

    if (dest + size < end) {
        uint8_t* to = ringHost(uint32_t(dest), size);
        if (to == nullptr)
            return false;
        mmxCopyBlock(to, from, size);
        return true;
    }
    // With that ring, 0x20 bytes at offset 0xff0 put 0x10 at 0x100ff0 and 0x10 at 0x100000. The
    // size must not exceed the ring, as only one wrap is made.
    const uint32_t first = uint32_t(end - dest);
    uint8_t* to = ringHost(uint32_t(dest), first);
    uint8_t* wrapped = ringHost(base, size - first);
    // Both parts are resolved before either copy, so a failure leaves the ring untouched.
    if (to == nullptr || wrapped == nullptr)
        return false;
    mmxCopyBlock(to, from, first);
    mmxCopyBlock(wrapped, from + first, size - first);
    return true;
}
