/*
 * Decodes the IOP's hardware register accesses by page and width and routes them to the devices,
 * with a 64 KB register image behind them for registers that have no handler. Page 1 takes its 16-
 * and 32-bit accesses through shared routines first and falls back to rows of its own width.
 * Writes there can have effects at once: a CHCR write may start a DMA channel and an interrupt
 * mask write may raise an interrupt. DMA routines report back through iopDmaIrq and iopDma2Irq,
 * which set the flag in the same image. The image must be allocated before any access, though the
 * reset copes without it.
 */
#include "iop/hw.h"

#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/cdrom.h"
#include "iop/cdvd.h"
#include "iop/counters.h"
#include "iop/dma.h"
#include "iop/events.h"
#include "iop/registers.h"
#include "iop/sio.h"
#include "iop/sio2.h"
#include "plugin_host/plugins.h"

// Holds at most 1023 characters, as the last byte is kept for the terminator.
char iopStdoutLine[1024];
uint32_t iopStdoutLength;

// Indexed by channel number, 0 to 6 in the first bank and 7 to 13 in the second. A null entry
// makes the channel plain storage: its registers are kept but nothing starts.
IopDmaStart iopDmaStartRoutines[14] = {
    nullptr, nullptr, nullptr, cdrDmaStart, iopDma4,   nullptr,   iopDma6,
    iopDma7, iopDma8, iopDma9, iopDma10,    sio2DmaIn, sio2DmaOut, nullptr,
};

void iopHwReset()
{
    // The image may not exist yet at this point; the devices are reset either way.
    if (iopHwRegs != nullptr)
        std::memset(iopHwRegs, 0, 0x10000);
    cdrReset();
    cdvdReset();
    iopCountersInit();
    sioReset();
    sio2Reset();
}

namespace {

constexpr uint32_t kIcr = 0x10f4;
constexpr uint32_t kIcr2 = 0x1574;
constexpr uint32_t kPcr = 0x10f0;
constexpr uint32_t kPcr2 = 0x1570;
constexpr uint32_t kDmaStart = 0x01000000;
constexpr uint32_t kStdoutPort = 0x1f80380c;

inline bool hwTrace() { return (DevLogFlags & traceMask(kTraceIopHw)) != 0; }
inline uint32_t pageOffset(uint32_t address) { return address & 0xfff; }

// The low 16 bits of the address pick the place in the image, so 0x1f801070 lands at 0x1070.
// Copying with memcpy allows any alignment and any width on the same bytes.
template <typename T>
T image(uint32_t address)
{
    T v;
    std::memcpy(&v, iopHwRegs + (address & 0xffff), sizeof(T));
    return v;
}

template <typename T>
void setImage(uint32_t address, T v)
{
    std::memcpy(iopHwRegs + (address & 0xffff), &v, sizeof(T));
}

template <typename T>
const char* regName(uint32_t address)
{
    return sizeof(T) == 4 ? iopHwRegName32(address) : iopHwRegName(address);
}

// Page 1 ranges by page offset.
inline bool inCounter16(uint32_t m) { return m >= 0x100 && m <= 0x12f; }
inline bool inCounter32(uint32_t m) { return m >= 0x480 && m <= 0x4af; }
inline bool inCounter8Warned(uint32_t m) { return inCounter16(m) || (m >= 0x480 && m <= 0x49f); }
inline bool inUsb(uint32_t m) { return m >= 0x600 && m <= 0x6ff; }
inline bool inSpu2(uint32_t m) { return m >= 0xc00 && m <= 0xdff; }
inline bool inCdrom(uint32_t m) { return m >= 0x800 && m <= 0x803; }
// Covers IMASK and ICTRL but not IREG at 0x070, whose writes follow a different rule.
inline bool inIntc(uint32_t m) { return m >= 0x074 && m <= 0x07a; }
// The 16-bit counters are 0 to 2 and the 32-bit ones 3 to 5: offset 0x110 gives 1, while 0x480
// gives 8 - 5 = 3 and 0x4a0 gives 5.
inline int counterIndex(uint32_t m) { return m < 0x400 ? int((m >> 4) & 0xf) : int((m >> 4) & 0xf) - 5; }

uint8_t cdrRead(uint32_t reg)
{
    switch (reg) {
    case 0: return cdrRead0();
    case 1: return cdrRead1();
    case 2: return cdrRead2();
    default: return cdrRead3();
    }
}

void cdrWrite(uint32_t reg, uint8_t v)
{
    switch (reg) {
    case 0: cdrWrite0(v); break;
    case 1: cdrWrite1(v); break;
    case 2: cdrWrite2(v); break;
    default: cdrWrite3(v); break;
    }
}

// SIO data register: bytes in order, the first in the lowest bits.
template <typename T>
T sioReadBytes()
{
    T v = 0;
    // Every byte is a separate device read, so a 32-bit access takes four bytes. Bytes 0x12 and
    // then 0x34 make the 16-bit value 0x3412.
    for (unsigned i = 0; i < sizeof(T); ++i)
        v = T(v | T(sioReadData()) << (8 * i));
    return v;
}

template <typename T>
void sioWriteBytes(T v)
{
    for (unsigned i = 0; i < sizeof(T); ++i)
        sioWriteData(uint8_t(v >> (8 * i)));
}

// A mode read hands out the flags and clears them.
uint32_t counterReadMode(int i)
{
    IopCounter& c = iopCounters[i];
    const uint32_t mode = c.mode;
    // The caller gets the flags as they were before this line; a second read finds them clear. The
    // no-IRQ flag is set by the read as well.
    c.mode = (mode & ~(kIopCounterTargetFlag | kIopCounterOverflowFlag)) | kIopCounterNoIrqFlag;
    return mode;
}

// The low digit of the offset picks the register: 0 count, 4 mode, 8 target. The 32-bit counters
// also answer at 2 and a with the upper halves, so a 16-bit read at 0x4a2 returns bits 16-31 of
// the count of counter 5.
template <typename T>
T counterRead(uint32_t address)
{
    const uint32_t m = pageOffset(address);
    const int i = counterIndex(m);
    if (m < 0x400) {
        switch (m & 0xf) {
        case 0x0: return T(readCount16(i));
        case 0x4: return T(counterReadMode(i));
        case 0x8: return T(iopCounters[i].target);
        default: return image<T>(address);
        }
    }
    switch (m & 0xf) {
    case 0x0: return T(readCount32(i));
    case 0x2: return T(readCount32(i) >> 16);
    case 0x4: return T(counterReadMode(i));
    case 0x8: return T(iopCounters[i].target);
    case 0xa: return T(iopCounters[i].target >> 16);
    default: return image<T>(address);
    }
}

// A write to either half of a 32-bit count or target replaces the whole value.
template <typename T>
void counterWrite(uint32_t address, uint32_t v)
{
    const uint32_t m = pageOffset(address);
    const int i = counterIndex(m);
    if (m < 0x400) {
        switch (m & 0xf) {
        case 0x0: writeCount16(i, v); return;
        case 0x4: writeMode16(i, v); return;
        case 0x8: writeTarget16(i, v); return;
        default: setImage<T>(address, T(v)); return;
        }
    }
    switch (m & 0xf) {
    case 0x0: writeCount32(i, v); return;
    // Writing 0x1234 here makes the count 0x12340000, with the lower half zero.
    case 0x2: writeCount32(i, v << 16); return;
    case 0x4: writeMode32(i, v); return;
    case 0x8: writeTarget32(i, v); return;
    case 0xa: writeTarget32(i, v << 16); return;
    default: setImage<T>(address, T(v)); return;
    }
}

// The channel whose CHCR sits at page offset m, or -1.
int chcrChannel(uint32_t m)
{
    // Offset 0x0c8 is channel 4, 0x508 channel 7 and 0x568 channel 13. The test on the low digit
    // keeps MADR and BCR, at 0 and 4, from matching.
    if (m >= 0x088 && m <= 0x0e8 && (m & 0xf) == 0x8)
        return int((m - 0x088) >> 4);
    if (m >= 0x508 && m <= 0x568 && (m & 0xf) == 0x8)
        return 7 + int((m - 0x508) >> 4);
    return -1;
}

// A channel starts on CHCR bit 24 with its enable bit in PCR or PCR2.
void dmaStartTest(int n)
{
    const IopDmaStart start = iopDmaStartRoutines[n];
    if (start == nullptr)
        return;
    const uint32_t base = n < 7 ? 0x1080 + 16 * uint32_t(n) : 0x1500 + 16 * uint32_t(n - 7);
    const uint32_t chcr = iopHwWord(base + 8);
    // Each channel has four bits in its enable register, the top one being the enable: channel 4
    // tests 0x80000 in PCR, channel 8 tests 0x80 in PCR2. Only a CHCR write leads here, so the
    // enable must be set before the channel is started.
    const uint32_t enable = 8u << (4 * (n % 7));
    if ((chcr & kDmaStart) != 0 && (iopHwWord(n < 7 ? kPcr : kPcr2) & enable) != 0)
        start(iopHwWord(base), iopHwWord(base + 4), chcr);
}

// ICR / ICR2: bits 0-23 take the value, flag bits 24-31 clear where the value has a 1.
template <typename T>
void icrWrite(uint32_t reg, bool highHalf, uint32_t v)
{
    const uint32_t old = iopHwWord(reg);
    if (!highHalf) {
        // With old 0x18000000 and value 0x08ff0000, flag bit 27 is cleared, bit 28 stays and the
        // enables become 0xff, giving 0x10ff0000. Flags can't be set from here, only by dmaIrq.
        if (sizeof(T) == 4)
            iopHwSetWord(reg, (v & 0x00ffffff) | (old & ~v & 0xff000000));
        else
            iopHwSetWord(reg, (old & 0xffff0000) | (v & 0xffff));
        return;
    }
    const uint32_t w = v & 0xffff;
    // The same rule on the upper 16 bits alone: old 0x1800 written with 0x08ff becomes 0x10ff.
    const uint32_t high = (w & 0x00ff) | ((old >> 16) & ~w & 0xff00);
    iopHwSetWord(reg, (old & 0xffff) | (high << 16));
    if (sizeof(T) == 4)
        setImage<uint16_t>(reg + 4, 0);
}

// The 16- and 32-bit rows shared by both widths; false when the row is width-specific.
template <typename T>
bool page1WriteCommon(uint32_t address, uint32_t v)
{
    const uint32_t m = pageOffset(address);
    switch (m) {
    case 0x040: sioWriteBytes<T>(T(v)); return true;
    // The status register belongs to the device, so a write is accepted and dropped.
    case 0x044: return true;
    case 0x04a: sio.control = uint16_t(v); return true;
    case 0x04e: sio.baud = uint16_t(v); return true;
    case 0x070:
    // Writing IREG acknowledges interrupts: a 0 bit clears, a 1 bit keeps. Pending 0x0c written
    // with 0xfff7 leaves 0x04. As no bit can become set, no interrupt test is needed.
    case 0x072: setImage<T>(address, T(image<T>(address) & v)); return true;
    case 0x0c0:
    case 0x500:
        // These offsets are the MADR of channels 4 and 7. The plugin needs the address because
        // reads are answered by it, and the image needs it because dmaStartTest takes MADR from
        // there.
        SPU2WriteMemAddr(m == 0x0c0 ? 0 : 1, v);
        setImage<T>(address, T(v));
        return true;
    case 0x0f4:
    case 0x0f6: icrWrite<T>(kIcr, m == 0x0f6, v); return true;
    case 0x574:
    case 0x576: icrWrite<T>(kIcr2, m == 0x576, v); return true;
    case 0x46e:
        DEV9write16(address, uint16_t(v));
        setImage<T>(address, T(v));
        return true;
    default: break;
    }
    if (inIntc(m)) {
        setImage<T>(address, T(v));
        // An interrupt already waiting in IREG may have just been unmasked, and nothing else would
        // notice it.
        iopTestIntc();
    } else if (const int n = chcrChannel(m); n >= 0) {
        // The store has to come first: dmaStartTest reads CHCR back from the image, and a channel
        // that finishes at once clears its busy bit there, which a later store would set again.
        setImage<T>(address, T(v));
        dmaStartTest(n);
    } else if (inCounter16(m) || inCounter32(m)) {
        counterWrite<T>(address, v);
    } else {
        return false;
    }
    return true;
}

// The same for reads: true with v set when the row is shared.
template <typename T>
bool page1ReadCommon(uint32_t address, T& v)
{
    const uint32_t m = pageOffset(address);
    switch (m) {
    case 0x040: v = sioReadBytes<T>(); return true;
    case 0x044: v = T(sio.status); return true;
    case 0x04a: v = T(sio.control); return true;
    case 0x04e: v = T(sio.baud); return true;
    case 0x078:
    case 0x07a:
        v = image<T>(address);
        // Reading ICTRL returns the old value and turns interrupts off, since a zero here blocks
        // every pending one. Writing the value back turns them on again and runs the interrupt
        // test.
        iopHwSetWord(kIopIctrl, 0);
        return true;
    case 0x0c0: v = T(SPU2ReadMemAddr(0)); return true;
    case 0x500: v = T(SPU2ReadMemAddr(1)); return true;
    case 0x46e: v = T(DEV9read16(address)); return true;
    default: break;
    }
    if (!inCounter16(m) && !inCounter32(m))
        return false;
    v = counterRead<T>(address);
    return true;
}

template <typename T>
void traceRead(const char* width, uint32_t address, T v)
{
    if (hwTrace())
        traceIopHw("HwRead%s from %s, addr 0x%08x = 0x%04x", width, regName<T>(address), address, uint32_t(v));
}

template <typename T>
void traceWrite(const char* width, uint32_t address, uint32_t v)
{
    if (hwTrace())
        traceIopHw("HwWrite%s to %s, addr 0x%08x = 0x%04x", width, regName<T>(address), address, v);
}

// Bytes written to the STDOUT port gather into console lines. A byte arriving with the
// buffer full starts the next line instead of being dropped.
void stdoutPut(uint8_t c)
{
    auto flush = [] {
        iopStdoutLine[iopStdoutLength] = '\0';
        conPutLineColor(kColorCyan, iopStdoutLine);
        iopStdoutLength = 0;
    };
    // A carriage return prints even an empty line, a line feed only a line with text. So "A\r\n"
    // prints A once: the line feed finds the buffer empty and is skipped below.
    if (c == '\r' || (c == '\n' && iopStdoutLength != 0)) {
        flush();
        return;
    }
    if (c == '\n')
        return;
    // At 1023 characters the line goes out, which keeps the last byte free for the terminator
    // flush writes.
    if (iopStdoutLength >= sizeof iopStdoutLine - 1)
        flush();
    iopStdoutLine[iopStdoutLength++] = char(c);
}

// Free of side effects, unlike the page handlers: no SIO byte is consumed and ICTRL isn't cleared.
template <typename T>
T genericRead(uint32_t address)
{
    const T v = image<T>(address);
    if (hwTrace())
        traceIopHw("HwRead%d from %s, addr 0x%08x = 0x%08x\n", int(8 * sizeof(T)), regName<T>(address), address,
                   uint32_t(v));
    return v;
}

// Stores the value as given: IREG is replaced rather than masked, ICR flags aren't cleared by
// ones, and no DMA starts.
template <typename T>
void genericWrite(uint32_t address, T v)
{
    if (hwTrace())
        traceIopHw("HwWrite%d to %s, addr 0x%08x = 0x%08x\n", int(8 * sizeof(T)), regName<T>(address), address,
                   uint32_t(v));
    setImage<T>(address, v);
}

// Pages 3 and 8 at 16 bits: the image.
uint16_t imageRead16(uint32_t address)
{
    const uint16_t v = image<uint16_t>(address);
    if (hwTrace())
        traceIopHw("HwRead16 from %s, addr 0x%08x = 0x%04x", iopHwRegName(address), address, uint32_t(v));
    return v;
}

void imageWrite16(uint32_t address, uint16_t value)
{
    setImage(address, value);
    if (hwTrace())
        traceIopHw("HwWrite16 to %s, addr 0x%08x = 0x%04x", iopHwRegName(address), address, uint32_t(value));
}

// Page 8 words through the SIO2 registers and the FW plugin; null slots are the image.
bool page8Fw(uint32_t m) { return m >= 0x400 && m <= 0x550; }
// Used for 32-bit writes only; one at 0x281 to 0x3ff or above 0x550 is dropped.
bool page8Stores(uint32_t m) { return m <= 0x280 || page8Fw(m); }

} // namespace

// Page 1.

uint8_t iopHwPage1Read8(uint32_t address)
{
    const uint32_t m = pageOffset(address);
    // Byte access to these counters doesn't reach the counter code: the byte comes from the image,
    // not from the running count.
    if (inCounter8Warned(m)) {
        const uint8_t v = image<uint8_t>(address);
        conPrintWarn(inCounter16(m) ? "HwRead8 from Counter16 [ignored], addr 0x%08x = 0x%02x"
                                    : "HwRead8 from Counter32 [ignored], addr 0x%08x = 0x%02x",
                     0, address, uint32_t(v));
        return v;
    }
    uint8_t v;
    const char* name;
    if (m == 0x040) {
        v = sioReadData();
        name = iopHwRegName(address);
    } else if (m == 0x46e) {
        v = DEV9read8(address);
        name = iopHwRegName(address);
    } else if (inCdrom(m)) {
        v = cdrRead(m & 3);
        name = iopHwRegName(address);
    } else if (inUsb(m)) {
        v = USBread8(address);
        name = "USB";
    } else {
        v = image<uint8_t>(address);
        name = "Unknown";
    }
    if (hwTrace())
        traceIopHw("HwRead8 from %s, addr 0x%08x = 0x%02x", name, address, uint32_t(v));
    return v;
}

uint16_t iopHwPage1Read16(uint32_t address)
{
    uint16_t v;
    // The shared routine fills v only when it returns true, so every branch below has to set it.
    if (!page1ReadCommon(address, v)) {
        const uint32_t m = pageOffset(address);
        if (m == 0x048)
            v = sio.mode;
        else if (inUsb(m))
            v = USBread16(address);
        else if (inSpu2(m))
            v = SPU2read(address);
        else
            v = image<uint16_t>(address);
    }
    traceRead("16", address, v);
    return v;
}

uint32_t iopHwPage1Read32(uint32_t address)
{
    uint32_t v;
    if (!page1ReadCommon(address, v)) {
        const uint32_t m = pageOffset(address);
        if (m == 0x048) {
            // A 32-bit access at 0x048 spans two registers: mode 0x000d and control 0x1003 read as
            // 0x1003000d.
            v = sio.mode | uint32_t(sio.control) << 16;
        } else if (inUsb(m)) {
            v = USBread32(address);
        } else {
            // SPU2 registers are passed to the plugin at 16 bits only; a 32-bit read warns and
            // returns what the image holds.
            if (inSpu2(m))
                conPrintWarn("HwRead32 from SPU2? (addr=0x%08X) .. What manner of trickery is this?!", 0, address);
            v = image<uint32_t>(address);
        }
    }
    traceRead("32", address, v);
    return v;
}

void iopHwPage1Write8(uint32_t address, uint8_t value)
{
    const uint32_t m = pageOffset(address);
    if (m == 0x040) {
        sioWriteData(value);
    } else if (m == 0x46e) {
        DEV9write8(address, value);
    } else if (inCdrom(m)) {
        cdrWrite(m & 3, value);
    } else if (inCounter8Warned(m)) {
        conPrintWarn(inCounter16(m) ? "HwWrite8 to Counter16 [ignored], addr 0x%08x = 0x%02x"
                                    : "HwWrite8 to Counter32 [ignored], addr 0x%08x = 0x%02x",
                     0, address, uint32_t(image<uint8_t>(address)));
        setImage(address, value);
    } else if (inUsb(m)) {
        USBwrite8(address, value);
    } else {
        // Byte writes to the interrupt and DMA registers end up here and only store. The IREG
        // masking, the ICR flag rule, the interrupt test and the DMA start belong to the 16- and
        // 32-bit path.
        setImage(address, value);
    }
    if (hwTrace())
        traceIopHw("HwWrite8 to %s, addr 0x%08x = 0x%02x\n", iopHwRegName(address), address, uint32_t(value));
}

void iopHwPage1Write16(uint32_t address, uint16_t value)
{
    if (!page1WriteCommon<uint16_t>(address, value)) {
        const uint32_t m = pageOffset(address);
        if (m == 0x048)
            sio.mode = value;
        else if (inUsb(m))
            USBwrite16(address, value);
        else if (inSpu2(m))
            SPU2write(address, value);
        else
            setImage(address, value);
    }
    traceWrite<uint16_t>("16", address, value);
}

void iopHwPage1Write32(uint32_t address, uint32_t value)
{
    if (!page1WriteCommon<uint32_t>(address, value)) {
        const uint32_t m = pageOffset(address);
        if (m == 0x048) {
            sio.mode = uint16_t(value);
            sio.control = uint16_t(value >> 16);
        } else if (inUsb(m)) {
            USBwrite32(address, value);
        } else if (inSpu2(m)) {
            // The value goes neither to the plugin nor to the image.
            conPrintWarn("HwWrite32 to SPU2? (addr=0x%08X) .. What manner of trickery is this?!", 0, address);
        } else {
            setImage(address, value);
        }
    }
    traceWrite<uint32_t>("32", address, value);
}

// Page 3: a configuration byte and the STDOUT port.

uint8_t iopHwPage3Read8(uint32_t address)
{
    const uint8_t stored = image<uint8_t>(address);
    if (hwTrace())
        traceIopHw("HwRead8 from %s, addr 0x%08x = 0x%02x", iopHwRegName(address), address, uint32_t(stored));
    // This address reads as 0x10 whatever was written to it; the trace line shows the stored byte
    // instead.
    return address == 0x1f803100 ? 0x10 : stored;
}

uint16_t iopHwPage3Read16(uint32_t address) { return imageRead16(address); }

uint32_t iopHwPage3Read32(uint32_t address)
{
    const uint32_t v = image<uint32_t>(address);
    if (hwTrace())
        traceIopHw("HwRead32 from %s, addr 0x%08x = 0x%08x", iopHwRegName32(address), address, v);
    return v;
}

void iopHwPage3Write8(uint32_t address, uint8_t value)
{
    // The byte goes to the console and is also stored below, so a read of the port returns the
    // last one written.
    if (address == kStdoutPort)
        stdoutPut(value);
    if (hwTrace())
        traceIopHw("HwWrite8 to %s, addr 0x%08x = 0x%02x", iopHwRegName(address), address,
                   uint32_t(image<uint8_t>(address)));
    setImage(address, value);
}

void iopHwPage3Write16(uint32_t address, uint16_t value) { imageWrite16(address, value); }

void iopHwPage3Write32(uint32_t address, uint32_t value)
{
    setImage(address, value);
    if (hwTrace())
        traceIopHw("HwWrite32 to %s, addr 0x%08x = 0x%04x", iopHwRegName32(address), address, value);
}

// Page 8: SIO2 and FireWire.

uint8_t iopHwPage8Read8(uint32_t address)
{
    const uint8_t stored = image<uint8_t>(address);
    // Each read takes a byte out of the SIO2 FIFO, so the function must be called exactly once per
    // access and not again for the trace.
    const uint8_t v = address == 0x1f808264 ? sio2FifoOut() : stored;
    if (hwTrace())
        traceIopHw("HwRead8 from %s, addr 0x%08x = 0x%02x", iopHwRegName(address), address, uint32_t(stored));
    return v;
}

uint16_t iopHwPage8Read16(uint32_t address) { return imageRead16(address); }

uint32_t iopHwPage8Read32(uint32_t address)
{
    const uint32_t m = pageOffset(address);
    uint32_t v;
    switch (m) {
    case 0x268: v = sio2GetCtrl(); break;
    case 0x26c: v = sio2GetRecv1(); break;
    case 0x270: v = sio2GetRecv2(); break;
    case 0x274: v = sio2GetRecv3(); break;
    case 0x278: v = sio2Get8278(); break;
    case 0x27c: v = sio2Get827C(); break;
    case 0x280: v = sio2GetIntr(); break;
    default:
        // Sixteen words from 0x200 on, so 0x23c is index 15. After them the two other send
        // registers alternate: 0x240 is send1 index 0, 0x244 send2 index 0, 0x25c send2 index 3.
        if (m >= 0x200 && m <= 0x23f)
            v = sio2GetSend3((m - 0x200) / 4);
        else if (m >= 0x240 && m <= 0x25f)
            v = (m & 4) != 0 ? sio2GetSend2((m - 0x240) / 8) : sio2GetSend1((m - 0x240) / 8);
        else if (page8Fw(m))
            v = FWread32(address);
        else
            v = image<uint32_t>(address);
        break;
    }
    if (hwTrace())
        traceIopHw("HwRead32 from %s, addr 0x%08x = 0x%02x", iopHwRegName32(address), address, v);
    return v;
}

void iopHwPage8Write8(uint32_t address, uint8_t value)
{
    // FIFO input goes to SIO2 alone and leaves the image untouched.
    if (address == 0x1f808260)
        sio2_fifoIn(value);
    else
        setImage(address, value);
    if (hwTrace())
        traceIopHw("HwWrite8 to %s, addr 0x%08x = 0x%02x", iopHwRegName(address), address,
                   uint32_t(image<uint8_t>(address)));
}

void iopHwPage8Write16(uint32_t address, uint16_t value) { imageWrite16(address, value); }

void iopHwPage8Write32(uint32_t address, uint32_t value)
{
    const uint32_t m = pageOffset(address);
    switch (m) {
    case 0x268: sio2SetCtrl(value); break;
    case 0x278: sio2Set8278(value); break;
    case 0x27c: sio2Set827C(value); break;
    case 0x280: sio2SetIntr(value); break;
    default:
        if (m >= 0x200 && m <= 0x23f) {
            sio2SetSend3((m - 0x200) / 4, value);
        } else if (m >= 0x240 && m <= 0x25f) {
            if (m & 4)
                sio2SetSend2((m - 0x240) / 8, value);
            else
                sio2SetSend1((m - 0x240) / 8, value);
        } else if (page8Fw(m)) {
            FWwrite32(address, value);
        } else if (page8Stores(m)) {
            // Writes to the receive registers at 0x26c, 0x270 and 0x274 land here. They change
            // only the image, and 32-bit reads of those offsets still come from SIO2.
            setImage(address, value);
        }
        break;
    }
    if (hwTrace())
        traceIopHw("HwWrite32 to %s, addr 0x%08x = 0x%02x", iopHwRegName32(address), address, value);
}

// The EE's view of the whole segment: the image only, no device.
uint8_t iopHwGenericRead8(uint32_t address) { return genericRead<uint8_t>(address); }
uint16_t iopHwGenericRead16(uint32_t address) { return genericRead<uint16_t>(address); }
uint32_t iopHwGenericRead32(uint32_t address) { return genericRead<uint32_t>(address); }
void iopHwGenericWrite8(uint32_t address, uint8_t value) { genericWrite(address, value); }
void iopHwGenericWrite16(uint32_t address, uint16_t value) { genericWrite(address, value); }
void iopHwGenericWrite32(uint32_t address, uint32_t value) { genericWrite(address, value); }

// DMA completion: the channel's flag, its Cause bit and IOP interrupt line 3, only when the
// channel's completion interrupt is enabled.
namespace {

// For channel 4 the enable is ICR bit 20, the flag bit 28 and the Cause bit 13. With the enable
// clear nothing is recorded at all, so turning it on later doesn't bring back a completion that
// has passed.
void dmaIrq(uint32_t icr, int bit, uint32_t causeBit)
{
    const uint32_t v = iopHwWord(icr);
    if ((v & (1u << (16 + bit))) == 0)
        return;
    iopHwSetWord(icr, v | (1u << (24 + bit)));
    // Set before the interrupt is raised, so the handler finds it; iopException rewrites only the
    // low seven bits of Cause and bit 31.
    iopCpuState.CP0[13] |= causeBit;
    iopRaiseIrq(3);
}

} // namespace

void iopDmaIrq(int n) { dmaIrq(kIcr, n, 1u << (9 + n)); }
// k counts from the start of the second bank, so channel 8 passes 1 and uses Cause bit 17. The
// first bank ends at bit 15 with channel 6, so the two don't overlap.
void iopDma2Irq(int k) { dmaIrq(kIcr2, k, 1u << (16 + k)); }
