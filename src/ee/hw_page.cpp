/*
 * Answers CPU reads of the hardware register page and both directions of the quadword FIFO
 * windows, and holds the table that assigns a handler of each width to each page. Plain registers
 * come straight from the memHw image, timer values are computed from the counter state, and IPU
 * registers are asked from the IPU unit. hwPageSet hands out one set from the table and swaps in
 * the INTC_STAT readers that advance the clock when INTCSTATSlow is on. FIFO writes pass their
 * quadword on to VIF, GIF or IPU code. hwUnitsReset initialises the units, clears the image and
 * then writes its few nonzero starting values.
 */
#include "ee/hw_page.h"

#include "dma/gif.h"
#include "dma/ipu.h"
#include "dma/spr.h"
#include "dma/vif.h"
#include "ee/counters.h"
#include "ee/dmac.h"
#include "ee/events.h"
#include "ee/hw_write.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/simdstate.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "iop/sif.h"
#include "settings/settings.h"

// Counts the devices already reported in the current query: hwMemCtlCommandWrite restarts it at 0,
// and hwMemCtlDataRead raises it until it reaches rdramDeviceCount.
uint32_t rdramDeviceIndex;

namespace {

inline bool hwTrace() { return (DevLogFlags & traceMask(kTraceEeHw)) != 0; }

// The range begins at page 0x2000, so it takes in the IPU, GIF and VIF register pages as well as
// the FIFO windows. It only decides whether a narrow read prints a warning.
inline bool inFifoArea(uint32_t address) { return address >= 0x10002000 && address <= 0x10007fff; }

// Bus registers 0x1000F200-0x1000F2F0 (the first word of each slot).
inline bool isBusReg(uint32_t address) { return (address & 0xffffff0f) == 0x1000f200; }

// Count has to be asked from the counter code, while the other three are stored fields. Each is
// cut to 16 bits, so the upper half of a wider read is zero.
uint32_t timerRegValue(const HwTimerSlot& t)
{
    const EeCounter& c = eeCounters[t.timer];
    switch (t.reg) {
    case kTimerCount: return eeCounterReadCount(t.timer) & 0xffff;
    case kTimerMode: return c.mode & 0xffff;
    case kTimerTarget: return c.target & 0xffff;
    case kTimerHold: return c.hold & 0xffff;
    }
    // hwTimerSlot takes reg from two address bits, so a slot it accepted cannot get here.
    throwNoDefault();
}

// 32-bit reads of pages 0x0000 and 0x1000: a timer register zero-extended, else raw.
uint32_t timerPageRead32(uint32_t address)
{
    // Only the first word of a 16-byte slot is the register: 0x10000010 returns timer 0's mode,
    // while 0x10000014 falls through to the image.
    HwTimerSlot t = hwTimerSlot(address);
    if (t.timer >= 0 && (address & 0xf) == 0)
        return timerRegValue(t);
    return hwImageRead<uint32_t>(address);
}

// Assigning the 32-bit result zero-extends it, so the upper word reads as zero even at an address
// that holds no timer register.
void timerPageRead64(uint32_t address, uint64_t* dest) { *dest = timerPageRead32(address); }

void timerPageRead128(uint32_t address, uint64_t* dest)
{
    dest[0] = timerPageRead32(address);
    dest[1] = 0;
}

const char* dmaRegName(uint32_t address)
{
    switch (address) {
    case 0x1000a000: return "DMA2_CHCR";
    case 0x1000a010: return "DMA2_MADR";
    case 0x1000a020: return "DMA2_QWC";
    case 0x1000a030: return "DMA2_TADDR";
    case 0x1000a040: return "DMA2_ASR0";
    case 0x1000a050: return "DMA2_ASR1";
    case 0x1000a080: return "DMA2_SADDR";
    }
    return "Unknown";
}

uint32_t intcPageRead32(uint32_t address)
{
    // The labels match exact offsets, so a word inside a slot but past its start, such as 0xf014,
    // gets the raw image read at the end.
    switch (address & 0xffff) {
    case kHwIntcStat:
        return hwImageRead<uint32_t>(kHwIntcStat);
    case kHwIntcMask: {
        uint32_t v = hwImageRead<uint32_t>(kHwIntcMask);
        if (hwTrace())
            traceEeHw("INTC_MASK Read32, value=0x%x", v);
        return v;
    }
    // These read as zero whatever the image holds. That hides the nonzero word hwUnitsReset stores
    // at kHwBusF260 from 32-bit reads.
    case 0xf130:
    case kHwBusF260:
    case 0xf410:
    case kHwMemCtlCommand:
        return 0;
    // Bits 1, 8 and 28-31 are forced on in the returned value only; the image keeps what was
    // written.
    case kHwBusF240:
        return hwImageRead<uint32_t>(kHwBusF240) | 0xf0000102;
    case kHwMemCtlData:
        return hwMemCtlDataRead();
    }
    return hwImageRead<uint32_t>(address);
}

// A guest loop polling INTC_STAT gets to the next event at once.
void skipToNextCheck()
{
    // The signed difference survives a wrap of the low 32 bits: with cycle at 0xfffffff0 and the
    // check at 0x10 it is 0x20, so the clock jumps. A check already due gives zero or less and
    // leaves cycle alone, so time never runs backwards here.
    if (int32_t(eeNextCheckCycle - cpuRegs.cycle) > 0)
        cpuRegs.cycle = eeNextCheckCycle;
}

// The offset is added to memHw unmasked, so callers must pass a page offset, not a guest address.
void qwordOf(uint32_t offset, uint64_t* dest) { std::memcpy(dest, memHw + offset, 16); }

void storeQword(uint32_t offset, const uint64_t* src) { std::memcpy(memHw + offset, src, 16); }

// A VIF FIFO write counts one more qword in the low half of the channel's QWC and hands
// the four words to the VIF.
void feedVif(int channel, int (*transfer)(uint32_t*, int, int), const uint64_t* src)
{
    // Masking the sum keeps a carry out of the upper half: 0x0001ffff becomes 0x00010000.
    uint32_t& qwc = dmaChannel(channel).qwc;
    qwc = (qwc & 0xffff0000) | ((qwc + 1) & 0xffff);
    uint32_t words[4];
    std::memcpy(words, src, 16);
    transfer(words, 4, 0);
}

constexpr HwPageSet kCommonSet = {hwRead8, hwRead16, hwCommonRead32, hwCommonRead64, hwCommonRead128,
                                  hwWrite8, hwWrite16, hwCommonWrite32, hwWrite64, hwCommonWrite128};

// FIFO pages differ from the common set only in the 128-bit pair. Narrower accesses take the
// ordinary handlers, where the 8- and 16-bit ones warn about the address.
constexpr HwPageSet fifoSet(VtlbRead128Fn read, VtlbWrite128Fn write)
{
    return {hwRead8, hwRead16, hwCommonRead32, hwCommonRead64, read,
            hwWrite8, hwWrite16, hwCommonWrite32, hwWrite64, write};
}

// An entry's position is its identity: 0 is common, 1-8 are pages 0x0000-0x7000, 9 is IPU DMA, 10
// is DMAC and 11 is INTC. The order must match the one promised in hw_page.h.
constexpr HwPageSet kPageSets[kHwPageSetCount] = {
    kCommonSet,
    {hwRead8, hwRead16, hwTimerPage0Read32, hwTimerPage0Read64, hwTimerPage0Read128, hwWrite8, hwWrite16,
     hwTimerPage0Write32, hwWrite64, hwCommonWrite128},
    {hwRead8, hwRead16, hwTimerPage1Read32, hwTimerPage1Read64, hwTimerPage1Read128, hwWrite8, hwWrite16,
     hwTimerPage1Write32, hwWrite64, hwCommonWrite128},
    {hwRead8, hwRead16, hwIpuPageRead32, hwIpuPageRead64, hwIpuPageRead128, hwWrite8, hwWrite16,
     hwIpuPageWrite32, hwIpuPageWrite64, hwCommonWrite128},
    {hwRead8, hwRead16, hwCommonRead32, hwCommonRead64, hwCommonRead128, hwWrite8, hwWrite16,
     hwGifPageWrite32, hwGifPageWrite64, hwCommonWrite128},
    fifoSet(fifoReadVif0, fifoWriteVif0),
    fifoSet(fifoReadVif1, fifoWriteVif1),
    fifoSet(fifoReadGif, fifoWriteGif),
    fifoSet(fifoReadIpu, fifoWriteIpu),
    {hwRead8, hwRead16, hwCommonRead32, hwCommonRead64, hwCommonRead128, hwWrite8, hwWrite16,
     hwIpuDmaPageWrite32, hwWrite64, hwCommonWrite128},
    {hwRead8, hwRead16, hwCommonRead32, hwCommonRead64, hwCommonRead128, hwWrite8, hwWrite16,
     hwDmacPageWrite32, hwDmacPageWrite64, hwCommonWrite128},
    {hwRead8, hwRead16, hwIntcPageRead32, hwCommonRead64, hwCommonRead128, hwWrite8, hwWrite16,
     hwIntcPageWrite32, hwWrite64, hwCommonWrite128},
};

// Correct only while the INTC set stays last in kPageSets; an entry added after it would make
// hwPageSet patch the wrong set.
constexpr int kIntcSet = kHwPageSetCount - 1;

} // namespace

HwPageSet hwPageSet(int index)
{
    // Works on a copy because the table is constant. The setting is read on each call, so a
    // changed INTCSTATSlow shows up only in sets fetched afterwards. The index is not checked and
    // must be 0 to 11.
    HwPageSet s = kPageSets[index];
    if (index == kIntcSet && emuSettings.INTCSTATSlow != 0) {
        s.r32 = hwIntcPageRead32Slow;
        s.r64 = hwIntcPageRead64Slow;
    }
    return s;
}

HwTimerSlot hwTimerSlot(uint32_t address)
{
    // Timers are 0x800 bytes apart, each with four 16-byte slots at its start. Offset 0x810 gives
    // timer 1, reg 1 (mode); 0x0040 lies past the slots, and 0x1030 would be the hold of timer 2,
    // so both give -1. The low four address bits are ignored here, which is why callers test them.
    uint32_t off = address & 0xffff;
    if (off >= 0x2000 || (off & 0x7ff) >= 0x40)
        return {-1, 0};
    int timer = int(off >> 11);
    int reg = int((off >> 4) & 3);
    if (reg == kTimerHold && timer >= 2)
        return {-1, 0};
    return {timer, reg};
}

uint8_t hwRead8(uint32_t address)
{
    if (inFifoArea(address))
        conPrintWarn("Unexpected hwRead8 from 0x%x", 0, address);
    HwTimerSlot t = hwTimerSlot(address);
    // Bytes 0 and 1 of a slot are the two halves of the 16-bit value: a mode of 0x0283 reads as
    // 0x83 at 0x10000010 and as 0x02 at 0x10000011.
    if (t.timer >= 0 && (address & 0xf) <= 1)
        return uint8_t(timerRegValue(t) >> (8 * (address & 1)));
    if (isBusReg(address))
        return (address & 0xffff) == kHwBusF260 ? 0 : hwImageRead<uint8_t>(address);
    uint8_t v = hwImageRead<uint8_t>(address);
    if (hwTrace())
        traceEeHw("Unknown Hardware Read 8 from 0x%x = 0x%x", address, v);
    return v;
}

uint16_t hwRead16(uint32_t address)
{
    if (inFifoArea(address))
        conPrintWarn("Unexpected hwRead16 from 0x%x", 0, address);
    HwTimerSlot t = hwTimerSlot(address);
    if (t.timer >= 0 && (address & 0xf) == 0)
        return uint16_t(timerRegValue(t));
    // This must precede the isBusReg test, which matches the same address. The value is taken
    // before bit 14 is cleared in the image, so one read can see that bit set and the next finds
    // it zero. Reads of other widths do not clear it.
    if ((address & 0xffff) == kHwBusF240) {
        uint16_t v = hwImageRead<uint16_t>(kHwBusF240) | 0x0102;
        hwReg(kHwBusF240) &= ~0x4000u;
        return v;
    }
    if (isBusReg(address))
        return (address & 0xffff) == kHwBusF260 ? 0 : hwImageRead<uint16_t>(address);
    uint16_t v = hwImageRead<uint16_t>(address);
    if (hwTrace())
        traceEeHw("Hardware Read16 at 0x%x, value= 0x%x", address, v);
    return v;
}

// Both timer pages share one implementation, since hwTimerSlot works out the timer from the
// address.
uint32_t hwTimerPage0Read32(uint32_t address) { return timerPageRead32(address); }
void hwTimerPage0Read64(uint32_t address, uint64_t* dest) { timerPageRead64(address, dest); }
void hwTimerPage0Read128(uint32_t address, uint64_t* dest) { timerPageRead128(address, dest); }
uint32_t hwTimerPage1Read32(uint32_t address) { return timerPageRead32(address); }
void hwTimerPage1Read64(uint32_t address, uint64_t* dest) { timerPageRead64(address, dest); }
void hwTimerPage1Read128(uint32_t address, uint64_t* dest) { timerPageRead128(address, dest); }

uint32_t hwIpuPageRead32(uint32_t address) { return ipuRegRead32(address); }
void hwIpuPageRead64(uint32_t address, uint64_t* dest) { *dest = ipuRegRead64(address); }

void hwIpuPageRead128(uint32_t address, uint64_t*)
{
    if (hwTrace())
        traceEeHw("Unknown Hardware Read 128 at %x (IPU)", address);
}

uint32_t hwIntcPageRead32(uint32_t address) { return intcPageRead32(address); }

uint32_t hwIntcPageRead32Slow(uint32_t address)
{
    // Only the clock moves here; the read below still returns INTC_STAT as it stands now.
    if ((address & 0xffff) == kHwIntcStat)
        skipToNextCheck();
    return intcPageRead32(address);
}

void hwIntcPageRead64Slow(uint32_t address, uint64_t* dest)
{
    if (address == 0x1000f000)
        skipToNextCheck();
    hwCommonRead64(address, dest);
}

uint32_t hwCommonRead32(uint32_t address)
{
    uint32_t v = hwImageRead<uint32_t>(address);
    uint32_t page = address & 0xf000;
    // Timer, IPU and INTC pages need their own 32-bit readers, so an address from one of them
    // counts as impossible here and throws.
    if (page < 0x3000 || page > 0xe000)
        throwNoDefault();
    if (!hwTrace())
        return v;
    if (address == 0x1000b400)
        traceEeHw("Hardware Read32 at 0x%x (IPU1:DMA4_CHCR), value=0x%x", address, v);
    else if (address == 0x1000e010)
        traceEeHw("DMAC_STAT Read32, value=0x%x", v);
    else if (page != 0xb000 && page != 0xc000 && page != 0xe000)
        traceEeHw("Hardware Read32 at 0x%x (%s), value=0x%x", address, dmaRegName(address), v);
    return v;
}

bool hwRead32IsPlain(VtlbRead32Fn handler, uint32_t address)
{
    const uint32_t page = address & 0xf000;
    // Keep this in step with hwCommonRead32: the page bounds rule out its throw, and tracing must
    // be off because a traced read also logs. The answer holds only until DevLogFlags changes.
    return handler == hwCommonRead32 && page >= 0x3000 && page <= 0xe000 && !hwTrace();
}

void hwCommonRead64(uint32_t address, uint64_t* dest)
{
    *dest = hwImageRead<uint64_t>(address);
    if (hwTrace())
        traceEeHw("Unknown Hardware Read 64 at %x", address);
}

void hwCommonRead128(uint32_t address, uint64_t* dest)
{
    // The mask aligns down to a quadword, so 0x1000e018 reads from offset 0xe010.
    qwordOf(address & 0xfff0, dest);
    if (hwTrace())
        traceEeHw("Unknown Hardware Read 128 at %x", address);
}

void fifoReadVif0(uint32_t address, uint64_t* dest)
{
    if (DevLogFlags & traceMask(kTraceVif))
        traceVif("ReadFIFO/VIF0 0x%08X", address);
    qwordOf(kHwVif0Fifo, dest);
}

void fifoReadVif1(uint32_t address, uint64_t* dest)
{
    if (DevLogFlags & traceMask(kTraceVif))
        traceVif("ReadFIFO/VIF1, addr=0x%08X", address);
    uint32_t& stat = hwReg(kHwVif1Stat);
    if (stat & 0xf00)
        conPutWarn("Reading from vif1 fifo when stalled");
    // While bit 23 of the status is set, each read uses up one quadword of the channel's QWC, and
    // the read that brings it to zero clears status bits 24-28.
    if (stat & 0x800000) {
        DmaChannelRegs& ch = dmaChannel(kDmaVif1);
        if (--ch.qwc == 0)
            stat &= ~0x1f000000u;
    }
    qwordOf(kHwVif1Fifo, dest);
}

void fifoReadGif(uint32_t address, uint64_t* dest)
{
    conPrintWarn("ReadFIFO/GIF, addr=0x%x", 0, address);
    qwordOf(kHwGifFifo, dest);
}

void fifoReadIpu(uint32_t address, uint64_t* dest)
{
    // Bit 4 picks the source: 0x10007010 reads through ipuOutFifoRead, 0x10007000 takes from the
    // pending output.
    if (address & 0x10) {
        ipuOutFifoRead(dest);
        return;
    }
    if (ipuOutPendingQwc <= 0)
        return;
    std::memcpy(dest, ipuOutPendingData, 16);
    --ipuOutPendingQwc;
    ipuOutPendingData += 16;
    // The position stays within 0-31 and moves by four words per quadword, so 28 wraps to 0.
    // Count, pointer and position must advance together.
    FOreadpos = (FOreadpos + 4) & 31;
}

void fifoWriteVif0(uint32_t address, const uint64_t* src)
{
    if (DevLogFlags & traceMask(kTraceVif))
        traceVif("WriteFIFO/VIF0, addr=0x%08X", address);
    storeQword(kHwVif0Fifo, src);
    feedVif(kDmaVif0, VIF0transfer, src);
}

void fifoWriteVif1(uint32_t address, const uint64_t* src)
{
    if (DevLogFlags & traceMask(kTraceVif))
        traceVif("WriteFIFO/VIF1, addr=0x%08X", address);
    storeQword(kHwVif1Fifo, src);
    // Both conditions only warn; the quadword is fed to the VIF regardless.
    uint32_t stat = hwImageRead<uint32_t>(kHwVif1Stat);
    if (stat & 0x800000)
        conPutWarn("writing to fifo when fdr is set!");
    if (stat & 0xf00)
        conPutWarn("writing to vif1 fifo when stalled");
    feedVif(kDmaVif1, VIF1transfer, src);
}

void fifoWriteGif(uint32_t address, const uint64_t* src)
{
    if (DevLogFlags & traceMask(kTraceGif))
        traceGif("WriteFIFO/GIF, addr=0x%08X", address);
    storeQword(kHwGifFifo, src);
    // The true and false calls form a pair around the GS work, so no path between them may return
    // early.
    stashHostRegs(true);
    // Both branches take the packet from the image, so the quadword has to be stored before this
    // point.
    if (gsRingThread) {
        gsRingSendGifPacket(2, memHw + kHwGifFifo, 1);
    } else {
        gsPath3Transfer(memHw + kHwGifFifo, 1);
    }
    stashHostRegs(false);
}

void fifoWriteIpu(uint32_t address, const uint64_t* src)
{
    const bool trace = (DevLogFlags & traceMask(kTraceIpu)) != 0;
    if (trace)
        traceIpu("WriteFIFO/IPU, addr=0x%x", address);
    // Bit 4 separates the two sides of the page: 0x10007000 is refused and 0x10007010 goes on to
    // the input FIFO. Unlike the other FIFO writes, this one leaves the image untouched.
    if ((address & 0x10) == 0) {
        conPutWarn("WriteFIFO/IPUout (ignored)");
        return;
    }
    uint32_t words[4];
    std::memcpy(words, src, 16);
    if (trace)
        traceIpu("WriteFIFO IPU_in[%d] <- %8.8X_%8.8X_%8.8X_%8.8X", 1, words[3], words[2], words[1], words[0]);
    // Nothing on this thread drains a full input FIFO while the write waits, so waiting
    // would never end: the qword is dropped.
    if (ipuInFifoWrite(words, 1) == 0)
        conPrintWarn("WriteFIFO/IPU: input FIFO full, qword dropped (addr=0x%x)", 0, address);
}

void hwMemCtlCommandWrite(uint32_t value)
{
    // A restart needs 0x021 in bits 16-27 and, among bits 6-9, bit 6 alone, as in 0x00210040,
    // while bit 7 of the data register's low byte is clear.
    if (((value >> 16) & 0xfff) == 0x021 && (value & 0x3c0) == 0x40 && (memHw[kHwMemCtlData] & 0x80) == 0)
        rdramDeviceIndex = 0;
    // Bit 31 is never kept, so 0x80210040 is stored as 0x00210040, the word hwMemCtlDataRead then
    // decodes.
    hwReg(kHwMemCtlCommand) = value & 0x7fffffff;
}

uint32_t hwMemCtlDataRead()
{
    uint32_t c = hwImageRead<uint32_t>(kHwMemCtlCommand);
    // Any of bits 6-9 in the stored command silences the data register, so the restart command
    // itself reads back 0 and a later command without those bits has to do the counting.
    if (c & 0x3c0)
        return 0;
    switch ((c >> 16) & 0xfff) {
    case 0x21:
        // With two devices, the reads after a restart give 0x1f, 0x1f and then 0 until the next
        // restart, so the guest can count the nonzero answers.
        if (rdramDeviceIndex < rdramDeviceCount) {
            ++rdramDeviceIndex;
            return 0x1f;
        }
        return 0;
    case 0x23: return 0x0d0d;
    case 0x24: return 0x0090;
    case 0x40: return c & 0x1f;
    }
    return 0;
}

void hwUnitsReset()
{
    gsCheckFrameskip();
    vif0HwInit();
    vif1HwInit();
    vifInitNop();
    sifClearState();
    sprUnitReset();
    ipuHwInit();
    // Clearing wipes anything the calls above left in the image, so nonzero starting values must
    // be written after it.
    std::memset(memHw, 0, kMemHwSize);
    // Both enable words start equal, and dmacEnableWrite in hw_write.cpp keeps them so.
    hwReg(kHwDmacEnableR) = 0x1201;
    hwReg(kHwDmacEnableW) = 0x1201;
    hwReg(kHwBusF260) = 0x1d000060;
    gsResetState();
    ipuHwReset();
}

void hwUnitsShutdown() { ipuShutdown(); }
