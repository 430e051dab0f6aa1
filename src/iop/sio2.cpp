/*
 * Feeds each command byte to SIO and stores the reply that comes straight back, whether the byte
 * came through the FIFO register or DMA 11. A byte is first counted against the SEND3 list, which
 * may select a port, then written to SIO, and its reply is appended at sendSize; readers take
 * replies from fifoReadPos. A control write without bit 0 rewinds the list and empties the FIFO
 * before a new batch, while one with bit 0 raises the interrupt and rewinds the reader. DMA
 * transfers copy their data at once, and a scheduled event later clears the channel's busy bit.
 */
#include "iop/sio2.h"

#include <cstring>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "iop/dma.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "iop/sio.h"

Sio2State sio2;

namespace {

constexpr int kIntSio2 = 17;
constexpr uint32_t kDmaBusy = 0x01000000;
constexpr uint32_t kDma11Madr = 0x1540;
constexpr uint32_t kDma11Chcr = 0x1548;
constexpr uint32_t kDma12Madr = 0x1550;
constexpr uint32_t kDma12Chcr = 0x1558;
constexpr uint32_t kSend3Words = sizeof sio2.send3 / sizeof sio2.send3[0];

inline bool padTrace() { return (DevLogFlags & traceMask(kTracePad)) != 0; }
inline bool dmaTrace() { return (DevLogFlags & traceMask(kTraceIopDma)) != 0; }

// The command list runs out at its first zero word or after its sixteenth.
uint32_t currentSend3() { return sio2.cmdport < kSend3Words ? sio2.send3[sio2.cmdport] : 0; }

// Counts the byte into the current command, starting the next one (and selecting its port)
// when the current one is used up.
void countCommandByte()
{
    // For a word of 0x0501 the length is 5 and the port bit is set: control 0x2002 goes to SIO and
    // cmdlength is 4 once this first byte is counted. The next four bytes bring it to 0, and the
    // one after that starts the following word.
    const uint32_t word = currentSend3();
    if (word == 0) {
        // Once the list has run out, the last command's remaining bytes are still counted down;
        // the test keeps the unsigned count from wrapping below 0.
        if (sio2.cmdlength != 0)
            --sio2.cmdlength;
        return;
    }
    if (sio2.cmdlength != 0) {
        --sio2.cmdlength;
        return;
    }
    sio2.cmdlength = (word >> 8) & 0x1ff;
    const uint16_t control = (word & 1) != 0 ? 0x2002 : 0x0002;
    sioSetControl(control);
    if (dmaTrace())
        traceIopDma("sio2_fifoIn: ctrl = %x, cmdlength = %x, cmdport = %d (%x)", control, sio2.cmdlength, sio2.cmdport,
                    word);
    // cmdport moves on when a command starts, not when it ends, so during a command currentSend3
    // already shows the following word.
    ++sio2.cmdport;
    if (sio2.cmdlength != 0)
        --sio2.cmdlength;
}

// The reply byte of the byte just passed to SIO; a full FIFO drops it.
void collectReply(bool warn)
{
    if (sio2.sendSize >= kSio2FifoSize) {
        (warn ? conPrintWarn : conPrintLine)("*KOVRA*: sendSize >= %d", 0, int(kSio2FifoSize));
        return;
    }
    sio2.fifo[sio2.sendSize++] = sioReadData();
}

void overrun() { conPrintErr("*KOVRA*: buffer overrun", 0); }

} // namespace

uint32_t sio2GetSend1(uint32_t n) { return sio2.send1[n & 3]; }
uint32_t sio2GetSend2(uint32_t n) { return sio2.send2[n & 3]; }
uint32_t sio2GetSend3(uint32_t n) { return sio2.send3[n & 15]; }
void sio2SetSend1(uint32_t n, uint32_t value) { sio2.send1[n & 3] = value; }
void sio2SetSend2(uint32_t n, uint32_t value) { sio2.send2[n & 3] = value; }

void sio2SetSend3(uint32_t n, uint32_t value)
{
    if (padTrace())
        tracePad("[%d] : 0x%08X", int(n & 15), value);
    sio2.send3[n & 15] = value;
}

uint32_t sio2GetCtrl() { return sio2.ctrl; }

void sio2SetCtrl(uint32_t value)
{
    // Bit 0 is cleared again after the interrupt is raised, so a later read of the register does
    // not show it.
    sio2.ctrl = value;
    if ((value & 1) != 0) {
        iopRaiseIrq(kIntSio2);
        sio2.ctrl &= ~1u;
        sio2.fifoReadPos = 0;
    } else {
        sio2.sendSize = 0;
        sio2.cmdport = 0;
        sio2.cmdlength = 0;
        sioSetControl(0x40);
    }
}

uint32_t sio2GetRecv1()
{
    if (padTrace())
        tracePad("Reading Recv1 = %x", sio2.Recv1);
    return sio2.Recv1;
}

uint32_t sio2GetRecv2()
{
    if (padTrace())
        tracePad("Reading Recv2 = %x", 0xf);
    return 0xf;
}

uint32_t sio2GetRecv3()
{
    // One of these three card codes is handed out once and moved into the SIO byte count. After
    // 0x8c the next read gives 0x8c0000, unless SIO has changed the count in between.
    const uint32_t code = sio2.Recv3;
    if (code == 0x8c || code == 0x8b || code == 0x83) {
        if (padTrace())
            tracePad("Reading Recv3 = %x", code);
        sio.byteCount = code;
        sio2.Recv3 = 0;
        return code;
    }
    const uint32_t v = sio.byteCount << 16;
    if (padTrace())
        tracePad("Reading Recv3 = %x", v);
    return v;
}

uint32_t sio2Get8278() { return sio2.reg8278; }
uint32_t sio2Get827C() { return sio2.reg827C; }
void sio2Set8278(uint32_t value) { sio2.reg8278 = value; }
void sio2Set827C(uint32_t value) { sio2.reg827C = value; }
uint32_t sio2GetIntr() { return sio2.intr; }
void sio2SetIntr(uint32_t value) { sio2.intr = value; }

void sio2_fifoIn(uint8_t value)
{
    // The count comes first because it may select the port this byte is meant for; the reply can
    // only be fetched after the write.
    countCommandByte();
    sioWriteData(value);
    collectReply(true);
}

void sio2FifoInDma(uint8_t value)
{
    countCommandByte();
    sioWriteDataDma(value);
    collectReply(false);
}

// A read with every reply byte taken out is an overrun.
uint8_t sio2FifoOut()
{
    if (sio2.fifoReadPos >= sio2.sendSize) {
        overrun();
        return 0;
    }
    return sio2.fifo[sio2.fifoReadPos++];
}

// Only this one CHCR value starts a transfer; another leaves memory, FIFO and event untouched. A
// BCR of 0x00020009 means 2 blocks of 9 words, so 72 bytes are sent and the completion delay is 18
// / 4 = 4.
void sio2DmaIn(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    if (dmaTrace())
        traceIopDma("*** DMA 11 - SIO2 in *** %lx addr = %lx size = %lx", (unsigned long)chcr, (unsigned long)madr,
                    (unsigned long)bcr);
    if (chcr != 0x01000201)
        return;
    const uint32_t blocks = bcr >> 16;
    const uint32_t words = bcr & 0xffff;
    for (uint32_t i = 0; i < blocks && sio2.sendSize < kSio2FifoSize; ++i) {
        sio.dmaStartAllowed = 1;
        for (uint32_t j = 0; j < words * 4 && sio2.sendSize < kSio2FifoSize; ++j)
            sio2FifoInDma(iopBusRead8(madr++));
    }
    iopHwSetWord(kDma11Madr, madr);
    iopScheduleEvent(kIopEventSio2In, int32_t(blocks * words / 4));
}

void sio2DmaOut(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    const uint32_t size = (bcr >> 16) * (bcr & 0xffff) * 4;
    if (dmaTrace())
        traceIopDma("*** DMA 12 - SIO2 out *** %lx addr = %lx size = %lx", (unsigned long)chcr, (unsigned long)madr,
                    (unsigned long)size);
    if (chcr != 0x41000200)
        return;
    // The copy starts at the first reply, whatever the register reads have already taken out.
    sio2.fifoReadPos = 0;
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t v = 0;
        if (sio2.fifoReadPos > sio2.sendSize)
            overrun();
        else
            v = sio2.fifo[sio2.fifoReadPos++];
        iopBusWrite8(madr++, v);
        // Stops after the last reply: with 10 replies and a size of 64, ten bytes are written and
        // the memory behind them keeps its contents. The delay below still covers the full size.
        if (sio2.fifoReadPos == sio2.sendSize)
            break;
    }
    iopHwSetWord(kDma12Madr, madr);
    iopScheduleEvent(kIopEventSio2Out, int32_t(size / 4));
}

void sio2DmaInDone()
{
    iopHwSetWord(kDma11Chcr, iopHwWord(kDma11Chcr) & ~kDmaBusy);
    iopDma2Irq(4);
}

void sio2DmaOutDone()
{
    iopHwSetWord(kDma12Chcr, iopHwWord(kDma12Chcr) & ~kDmaBusy);
    iopDma2Irq(5);
}

void sio2Reset()
{
    conPrintInfo("Sio2 Reset", 0);
    std::memset(&sio2, 0, sizeof sio2);
    // Until a device answers, Recv1 reads as no device present.
    sio2.Recv1 = 0x1d100;
    iopEventRoutines[kIopEventSio2In] = sio2DmaInDone;
    iopEventRoutines[kIopEventSio2Out] = sio2DmaOutDone;
}

void freezeSio2(StateArchive& archive)
{
    archive.freezeSection("sio2");
    // The copy starts from the live record, so one call serves both saving and loading. A load is
    // checked before it replaces sio2, so a rejected state changes nothing. The limits themselves
    // are valid: a full FIFO, and a cmdport of 16 for a finished list.
    Sio2State loaded = sio2;
    archive.freezeBytes(&loaded, sizeof loaded);
    if (archive.isWriting())
        return;
    if (loaded.sendSize > kSio2FifoSize || loaded.fifoReadPos > kSio2FifoSize || loaded.cmdport > kSend3Words)
        throw Exception::BadSavedState("sio2", "Savestate data is corrupted or incomplete");
    sio2 = loaded;
}
