/*
 * Applies CPU stores to the hardware register page, choosing the effect by width and address.
 * Timer, VIF, IPU and DMA control registers go to the code of their unit, while some INTC, GIF and
 * bus registers set, clear or mask bits instead of taking the value. What no rule claims is mostly
 * stored raw in the memHw image and, if enabled, traced. The 8- and 16-bit handlers face the whole
 * page, so they try one group of registers after another and stop at the first match; the 32-bit
 * handlers are divided by page. Bytes sent to the TTY port collect in eeTtyBuffer until a line is
 * complete.
 */
#include "ee/hw_write.h"

#include "dma/ipu.h"
#include "dma/vif.h"
#include "ee/counters.h"
#include "ee/dmac.h"
#include "ee/hw_page.h"
#include "ee/intc.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "gs/gs_link.h"

// Holds the unfinished TTY line. eeTtyWrite keeps length at or below the array size minus one,
// which leaves room for the terminator ttyEndLine adds.
EeTtyBuffer eeTtyBuffer;

namespace {

inline bool hwTrace() { return (DevLogFlags & traceMask(kTraceEeHw)) != 0; }
inline uint32_t status() { return cpuRegs.CP0[cop0Status]; }

inline bool inVifRegs(uint32_t address) { return address >= 0x10003800 && address <= 0x10003fff; }
inline bool inFifoArea(uint32_t address) { return address >= 0x10002000 && address <= 0x10007fff; }

void vifRegWrite(uint32_t address, uint32_t value)
{
    // 0x10003c00 is the border between the two units. Callers must have checked inVifRegs first,
    // because everything from the border upwards goes to VIF1.
    if (address < 0x10003c00)
        vif0RegWrite32(address, value);
    else
        vif1RegWrite32(address, value);
}

void timerWrite(const HwTimerSlot& t, uint32_t value)
{
    switch (t.reg) {
    case kTimerCount: eeCounterWriteCount(t.timer, value); break;
    case kTimerMode: eeCounterWriteMode(t.timer, value); break;
    case kTimerTarget: eeCounterWriteTarget(t.timer, value); break;
    case kTimerHold: eeCounterWriteHold(t.timer, value); break;
    }
}

// Byte writes to a timer: the low byte of count, target and hold, and either byte of mode.
bool timerWrite8(uint32_t address, uint8_t value)
{
    // False means the store was not taken, and the caller must go on with its other checks.
    HwTimerSlot t = hwTimerSlot(address);
    if (t.timer < 0 || (address & 0xf) > 1)
        return false;
    if (t.reg == kTimerMode) {
        uint32_t mode = eeCounters[t.timer].mode;
        // A byte store to mode is merged with the other byte: with mode 0x0283, writing 0x01 to
        // the odd address passes on 0x0183.
        timerWrite(t, (address & 1) ? (mode & 0x00ff) | uint32_t(value) << 8 : (mode & 0xff00) | value);
        return true;
    }
    if (address & 1)
        return false;
    // No merge happens for count, target and hold: the byte is passed zero-extended, so 0x34
    // arrives as 0x0034.
    timerWrite(t, value);
    return true;
}

// Writes of the timer pages and the 16-bit timer column: the whole value to the counter.
bool timerWriteFull(uint32_t address, uint32_t value)
{
    // Only the first address of a slot counts as the register; for 0x10000004 this returns false
    // and the caller has to place the value itself.
    HwTimerSlot t = hwTimerSlot(address);
    if (t.timer < 0 || (address & 0xf) != 0)
        return false;
    timerWrite(t, value);
    return true;
}

// The bus register at 0xF240 keeps only its bit 8 from a write.
void busF240Write(uint32_t value)
{
    uint32_t& r = hwReg(kHwBusF240);
    // The other bits of the image word survive: with 0x4100 stored, writing 0 leaves 0x4000.
    r = (value & 0x100) ? (r | 0x100) : (r & ~0x100u);
}

// The two enable registers are separate words of the image. Updating both lets a plain image read
// of either one return the last value written.
void dmacEnableWrite(uint32_t value)
{
    hwReg(kHwDmacEnableW) = value;
    hwReg(kHwDmacEnableR) = value;
}

// The registers the 64- and 128-bit columns serve with their low word; false for others.
bool wideRegisterWrite(uint32_t address, uint32_t low)
{
    switch (address) {
    case 0x1000f000:
        intcStatWrite(low, true);
        return true;
    case 0x1000f010:
        intcMaskWrite(low, true);
        return true;
    // Returning true without storing is what drops these writes; false would let the callers put
    // the value into the image.
    case 0x1000f130:
    case 0x1000f410:
    case 0x1000f430:
        return true;
    case 0x1000f590:
        dmacEnableWrite(low);
        return true;
    }
    return false;
}

inline bool isDropped32(uint32_t address)
{
    // Aligning to the word catches a store to any of its four bytes, so 0x1000f432 is dropped as
    // part of 0x1000f430.
    uint32_t w = address & ~3u;
    return w == 0x1000f130 || w == 0x1000f410 || w == 0x1000f430;
}

// Names of the data registers of the channels whose stores are traced, by slot offset.
const char* channelRegName(uint32_t slot, bool gifNames)
{
    // A null result matters beyond tracing: channelDataWrite16 uses it to reject slots that are
    // not data registers, the control register at slot 0 among them.
    switch (slot) {
    case 0x10: return "MADR";
    case 0x20: return "QWC";
    case 0x30: return gifNames ? "TADDR" : "TADR";
    case 0x40: return "ASR0";
    case 0x50: return "ASR1";
    case 0x80: return gifNames ? "SADDR" : "SADR";
    }
    return nullptr;
}

// 16-bit stores to MADR, QWC, TADR, ASR0, ASR1 and SADR of VIF1, GIF, IPU0, IPU1 and SIF1.
bool channelDataWrite16(uint32_t address, uint16_t value)
{
    int n = dmaChannelAt(address);
    if (n != kDmaVif1 && n != kDmaGif && n != kDmaIpu0 && n != kDmaIpu1 && n != kDmaSif1)
        return false;
    uint32_t slot = (address & 0xffff) - kDmaChannelBase[n];
    // The name doubles as the filter, and only the first halfword of a slot can have one. On
    // false, hwWrite16 stores the same bytes itself, so the outcome only decides which trace line
    // appears.
    const char* name = (address & 0xf) == 0 ? channelRegName(slot, n == kDmaGif) : nullptr;
    if (name == nullptr)
        return false;
    hwImageWrite<uint16_t>(address, value);
    if (!hwTrace())
        return true;
    switch (n) {
    case kDmaVif1: traceEeHw("VIF1dma %s %lx", name, (unsigned long)value); break;
    case kDmaGif: traceEeHw("Hardware write DMA2_%s 32bit at %x with value %x", name, address, value); break;
    case kDmaIpu0: traceEeHw("Hardware write IPU0DMA_%s 32bit at %x with value %x", name, address, value); break;
    case kDmaIpu1: traceEeHw("Hardware write IPU1DMA_%s 32bit at %x with value %x", name, address, value); break;
    default: traceEeHw("SIF1dma %s = %lx", name, (unsigned long)value); break;
    }
    return true;
}

// Used for trace text only; an address without a name is still stored by tracedStore32.
const char* ipuDmaRegName(uint32_t address)
{
    switch (address) {
    case 0x1000b010: return "IPU0DMA_MADR";
    case 0x1000b020: return "IPU0DMA_QWC";
    case 0x1000b030: return "IPU0DMA_TADR";
    case 0x1000b080: return "IPU0DMA_SADDR";
    case 0x1000b410: return "IPU1DMA_MADR";
    case 0x1000b420: return "IPU1DMA_QWC";
    case 0x1000b430: return "IPU1DMA_TADR";
    case 0x1000b480: return "IPU1DMA_SADDR";
    }
    return "Unknown";
}

const char* commonRegName(uint32_t address)
{
    switch (address) {
    case 0x10009010: return "VIF1dma MADR";
    case 0x10009020: return "VIF1dma QWC";
    case 0x10009030: return "VIF1dma TADR";
    case 0x10009040: return "VIF1dma ASR0";
    case 0x10009050: return "VIF1dma ASR1";
    case 0x10009080: return "VIF1dma SADR";
    case 0x1000a010: return "GIFdma MADR";
    case 0x1000a020: return "GIFdma QWC";
    case 0x1000a030: return "GIFdma TADDR";
    case 0x1000a040: return "GIFdma ASR0";
    case 0x1000a050: return "GIFdma ASR1";
    case 0x1000a080: return "GIFdma SADDR";
    case 0x1000c410: return "SIF1dma MADR";
    case 0x1000c420: return "SIF1dma QWC";
    case 0x1000c430: return "SIF1dma TADR";
    }
    return "Unknown";
}

void tracedStore32(uint32_t address, uint32_t value, const char* name)
{
    hwImageWrite<uint32_t>(address, value);
    if (hwTrace())
        traceEeHw("Hardware Write32 at 0x%x (%s), value=0x%x", address, name, value);
}

void gifCtrlWrite(uint32_t value)
{
    // Only bit 3 is kept. Bit 0 is a trigger: it runs the soft reset and skips the status update
    // below. Without it, bit 3 is mirrored into the same bit of GIF_STAT, so writing 8 sets it in
    // both registers and writing 0 clears it in both.
    hwReg(kHwGifCtrl) = value & 8;
    if (value & 1) {
        gifSoftResetRegs();
        return;
    }
    uint32_t& stat = hwReg(kHwGifStat);
    stat = (stat & ~8u) | (value & 8);
}

void gifModeStat(uint32_t value)
{
    uint32_t& stat = hwReg(kHwGifStat);
    // Bits 0 and 2 of the mode replace the same bits of the status and the rest stay: status 0x0c
    // with mode 1 becomes 0x09.
    stat = (stat & ~5u) | (value & 5);
}

void ttyEndLine()
{
    // The terminator goes at index length, so length must be below the array size on entry.
    eeTtyBuffer.text[eeTtyBuffer.length] = '\0';
    conPutLineColor(kColorCyan, eeTtyBuffer.text);
    eeTtyBuffer.length = 0;
}

} // namespace

void eeTtyWrite(uint8_t c)
{
    // A carriage return prints the line even when it is empty.
    if (c == 13) {
        ttyEndLine();
        return;
    }
    // A line feed prints only when characters are waiting, so a CR LF pair ends one line and not
    // two, and repeated line feeds print no blank lines.
    if (c == 10) {
        if (eeTtyBuffer.length != 0)
            ttyEndLine();
        return;
    }
    // A full line is printed, and the character that found it full starts the next one.
    if (eeTtyBuffer.length >= sizeof(eeTtyBuffer.text) - 1)
        ttyEndLine();
    eeTtyBuffer.text[eeTtyBuffer.length++] = char(c);
}

void hwWrite8(uint32_t address, uint8_t value)
{
    if (inVifRegs(address)) {
        // The other three lanes carry the register's current bytes, as a byte store would
        // leave them.
        uint32_t shift = 8 * (address & 3);
        // The VIF write functions take whole words, so the byte is placed in its lane: with
        // 0x11223344 in the image, storing 0xab at lane 1 passes 0x1122ab44.
        uint32_t word = (hwImageRead<uint32_t>(address) & ~(0xffu << shift)) | uint32_t(value) << shift;
        vifRegWrite(address & ~3u, word);
        return;
    }
    if (inFifoArea(address))
        conPrintWarn("hwWrite8 to 0x%x = 0x%x", 0, address, value);
    if (timerWrite8(address, value))
        return;
    // Subtracting one looks for the second byte of a control register: a store to 0x1000a001 is
    // looked up as 0x1000a000, the GIF channel's CHCR.
    int n = dmaChannelAtChcr(address - 1);
    if (n >= 0) {
        dmaChcrWrite8(n, value);
        return;
    }
    switch (address) {
    case 0x1000f180:
        eeTtyWrite(value);
        return;
    case 0x1000f200:
    case 0x1000f210:
    case 0x1000f220:
    case 0x1000f230:
    case 0x1000f250:
    case 0x1000f260:
        hwImageWrite<uint8_t>(address, value);
        return;
    case 0x1000f240:
        // The value is not consulted. Bit 8 lies outside the byte, so the result equals
        // busF240Write with any value below 0x100.
        hwReg(kHwBusF240) &= ~0x100u;
        return;
    // This is byte 2 of the enable word at 0xf590. It is copied to byte 2 of the word at 0xf520 so
    // that the pair stays equal, as in dmacEnableWrite.
    case 0x1000f592:
        memHw[0xf592] = value;
        memHw[0xf522] = value;
        return;
    }
    // A dropped register skips the store but is still traced.
    if (!isDropped32(address))
        hwImageWrite<uint8_t>(address, value);
    if (hwTrace())
        traceEeHw("Unknown Hardware write 8 at %x with value %x", address, value);
}

void hwWrite16(uint32_t address, uint16_t value)
{
    if (inFifoArea(address))
        conPrintWarn("hwWrite16 to %x", 0, address);
    if (timerWriteFull(address, value))
        return;
    int n = dmaChannelAtChcr(address);
    if (n >= 0) {
        dmaChcrWrite16(n, value);
        return;
    }
    switch (address) {
    // These halfwords are discarded without a trace. Both halves of the 0xf130, 0xf410 and 0xf430
    // words are listed because the switch compares the exact address.
    case 0x1000c002:
    case 0x1000c802:
    case 0x1000f130:
    case 0x1000f132:
    case 0x1000f410:
    case 0x1000f412:
    case 0x1000f430:
    case 0x1000f432:
        return;
    case 0x1000f200:
    case 0x1000f210:
    case 0x1000f250:
        hwImageWrite<uint16_t>(address, value);
        return;
    // This address sets the bits that are one in the value, and 0xf230 below clears them. Writing
    // 0x03 turns 0x0c into 0x0f here and 0x0f into 0x0c there. The upper half of the word is
    // unaffected, since the value is zero-extended.
    case 0x1000f220:
        hwReg(address) |= value;
        return;
    case 0x1000f230:
        hwReg(address) &= ~uint32_t(value);
        return;
    case 0x1000f240:
        busF240Write(value);
        return;
    case 0x1000f260:
        // Whatever the guest writes, zero is stored.
        hwImageWrite<uint16_t>(address, 0);
        return;
    case 0x1000f592:
        hwImageWrite<uint16_t>(0xf592, value);
        hwImageWrite<uint16_t>(0xf522, value);
        return;
    }
    if (channelDataWrite16(address, value))
        return;
    hwImageWrite<uint16_t>(address, value);
    if (hwTrace())
        traceEeHw("Unknown Hardware write 16 at %x with value %x", address, value);
}

void hwTimerPage0Write32(uint32_t address, uint32_t value)
{
    // Words that are not timer registers go to the image, where timerPageRead32 finds them again.
    if (!timerWriteFull(address, value))
        hwImageWrite<uint32_t>(address, value);
}

void hwTimerPage1Write32(uint32_t address, uint32_t value) { hwTimerPage0Write32(address, value); }

void hwIpuPageWrite32(uint32_t address, uint32_t value) { ipuRegWrite32(address, value); }

void hwIpuPageWrite64(uint32_t address, const uint64_t* src)
{
    // The doubleword is split into its low and high words, passed in that order.
    ipuRegWrite64(address, uint32_t(src[0]), uint32_t(src[0] >> 32));
}

void hwGifPageWrite32(uint32_t address, uint32_t value)
{
    // Page 0x3000 holds the VIF registers as well as the GIF ones, so they are separated before
    // the GIF offsets are compared.
    if (inVifRegs(address)) {
        vifRegWrite(address, value);
        return;
    }
    switch (address & 0xffff) {
    case kHwGifCtrl:
        gifCtrlWrite(value);
        return;
    case kHwGifMode:
        // The image keeps the whole value; only the two bits chosen by gifModeStat reach the
        // status.
        hwReg(kHwGifMode) = value;
        gifModeStat(value);
        return;
    case kHwGifStat:
        conPrintWarn("*KOVRA* GIFSTAT write value = 0x%x (readonly, ignored)", 0, value);
        return;
    }
    hwImageWrite<uint32_t>(address, value);
}

void hwGifPageWrite64(uint32_t address, const uint64_t* src)
{
    uint32_t low = uint32_t(src[0]);
    if (inVifRegs(address)) {
        // Only the low word reaches the VIF; the upper one is dropped.
        vifRegWrite(address, low);
        return;
    }
    switch (address & 0xffff) {
    case kHwGifCtrl:
        conPutInfo("GIF_CTRL write 64");
        gifCtrlWrite(low);
        return;
    case kHwGifMode:
        conPrintInfo("GIFMODE64 %x", 0, low);
        // All 64 bits are stored, so the word after GIF_MODE is overwritten too, while the status
        // follows the low word alone.
        hwImageWrite<uint64_t>(address, src[0]);
        gifModeStat(low);
        return;
    }
}

void hwIpuDmaPageWrite32(uint32_t address, uint32_t value)
{
    // Control registers must go through the DMA code; the remaining words of this page are merely
    // stored and traced.
    int n = dmaChannelAtChcr(address);
    if (n == kDmaIpu0 || n == kDmaIpu1)
        dmaChcrWrite32(n, value);
    else
        tracedStore32(address, value, ipuDmaRegName(address));
}

void hwCommonWrite32(uint32_t address, uint32_t value)
{
    int n = dmaChannelAtChcr(address);
    // The IPU channels are left out because hwIpuDmaPageWrite32 serves their page.
    if (n >= 0 && n != kDmaIpu0 && n != kDmaIpu1)
        dmaChcrWrite32(n, value);
    else
        tracedStore32(address, value, commonRegName(address));
}

void hwIntcPageWrite32(uint32_t address, uint32_t value)
{
    const uint32_t reg = address & 0xfff0;
    // The key is address bits 4-11, so all four words of a 16-byte slot act as one register:
    // 0x1000f224 selects 0x22 and changes the word at 0xf220. Slots without a case are stored at
    // their own word address.
    switch ((address >> 4) & 0xff) {
    case 0x00:
        intcStatWrite(value, false);
        return;
    case 0x01:
        intcMaskWrite(value, false);
        return;
    case 0x13:
    case 0x41:
        if (hwTrace())
            traceEeHw("Unknown Hardware write 32 at %x with value %x (%x)", address, value, status());
        return;
    case 0x22:
        hwReg(reg) |= value;
        return;
    case 0x23:
        hwReg(reg) &= ~value;
        return;
    case 0x24:
        busF240Write(value);
        return;
    case 0x26:
        hwReg(reg) = 0;
        return;
    // Only a 32-bit store drives the memory-controller handshake; the handlers of the other widths
    // drop a write to 0x1000f430.
    case 0x43:
        hwMemCtlCommandWrite(value);
        return;
    case 0x59:
        if (hwTrace())
            traceEeHw("DMAC_ENABLEW Write 32bit %lx", (unsigned long)value);
        dmacEnableWrite(value);
        return;
    }
    hwImageWrite<uint32_t>(address, value);
}

void hwWrite64(uint32_t address, const uint64_t* src)
{
    const uint32_t low = uint32_t(src[0]);
    // The GIF channel's control register has its own 64-bit path and receives only the low word.
    if (address == 0x1000a000) {
        dmaGifChcrWrite64(low);
        return;
    }
    // Registers with a wide rule must be caught before the raw store, which would otherwise
    // overwrite them with the unprocessed value.
    if (wideRegisterWrite(address, low))
        return;
    hwImageWrite<uint64_t>(address, src[0]);
    if (hwTrace())
        traceEeHw("Unknown Hardware write 64 at %x with value %x (status=%x)", address, low, status());
}

void hwCommonWrite128(uint32_t address, const uint64_t* src)
{
    const uint32_t word0 = uint32_t(src[0]);
    // For these registers only the first word counts, and the other twelve bytes are discarded.
    if (wideRegisterWrite(address, word0))
        return;
    // The mask aligns the destination down to 16 bytes, so the copy cannot run past the end of the
    // 64 KB page.
    std::memcpy(memHw + (address & 0xfff0), src, 16);
    if (hwTrace())
        traceEeHw("Unknown Hardware write 128 at %x with value %x_%x (status=%x)", address,
                  uint32_t(src[0] >> 32), word0, status());
}
