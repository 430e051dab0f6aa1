/*
 * Serves the CD-ROM register ports, streams sectors and runs DMA channel 3, all on the shared
 * record cdrom. A read begins in cdrStartReading, which queues code 0xfa; answering it requests
 * the sector at SetLoc, and cdrReadInterrupt fetches that sector one sector time later, moves
 * SetLoc on and requests the next. The guest writes 0x80 to register 3, then takes the bytes
 * through register 2 or cdrDmaStart, which share TransferPos. A nonzero Stat holds back further
 * answers and sectors until the guest acknowledges. cdrReset has to run before events are
 * scheduled, because it attaches both handlers.
 */
#include "iop/cdrom.h"

#include <algorithm>
#include <cstring>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "iop/cpu_provider.h"
#include "iop/disc.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "iop/registers.h"

CdromState cdrom;
uint32_t cdrReadTime = 41962;

namespace {

constexpr uint32_t kCdrRegs = 0x1800;
constexpr uint32_t kDma3Chcr = 0x10b8;

inline bool cdrTrace() { return (DevLogFlags & traceMask(kTraceCdr)) != 0; }

// Binary minute:second:frame to a sector number.
inline uint32_t lsnOf(const uint8_t* msf) { return uint32_t((msf[0] * 60 + msf[1] - 2) * 75 + msf[2]); }

// Bytes of the sector still to hand out; 0 past its end and when there is no data.
inline uint32_t bytesLeft()
{
    // The lower bound catches kCdromNoTransfer (-1) and the upper one a finished sector, so
    // Transfer can be indexed from TransferPos whenever the result is nonzero.
    const int32_t pos = cdrom.TransferPos;
    return pos >= 0 && pos < kCdromTransferSize ? uint32_t(kCdromTransferSize - pos) : 0;
}

void stopSlot(int slot) { iopCpuState.pendingEvents &= ~(1u << slot); }

} // namespace

void cdrRaiseIrq()
{
    iopHwSetWord(kIopIreg, iopHwWord(kIopIreg) | 4);
    iopTestAtNextBranch();
}

// Mode bit 7 halves the time: 41962 becomes 20981.
uint32_t cdrSectorTime() { return (cdrom.Mode & 0x80) != 0 ? cdrReadTime >> 1 : cdrReadTime; }

uint8_t cdrRead0()
{
    // Bits 3-6 are rebuilt from the ready flags, while the bank and busy bits are kept. In bank 1
    // with an answer ready and no data this gives 0x01 | 0x18 | 0x20 = 0x39.
    cdrom.Ctrl = uint8_t((cdrom.Ctrl & ~0x60) | 0x18 | (cdrom.ResultReady != 0 ? 0x20 : 0)
                         | (cdrom.DataReady != 0 ? 0x40 : 0));
    iopHwRegs[kCdrRegs] = cdrom.Ctrl;
    if (cdrTrace())
        traceCdr("CD0 Read: %x", cdrom.Ctrl);
    return cdrom.Ctrl;
}

uint8_t cdrRead1()
{
    uint8_t v = 0;
    if (cdrom.ResultReady != 0 && (cdrom.Ctrl & 1) != 0) {
        v = cdrom.Result[cdrom.ResultP++];
        // Dropping ResultReady on the last byte keeps ResultP from running past the answer; later
        // reads give 0.
        if (cdrom.ResultP == cdrom.ResultC)
            cdrom.ResultReady = 0;
    }
    iopHwRegs[kCdrRegs + 1] = v;
    if (cdrTrace())
        traceCdr("CD1 Read: %x", v);
    return v;
}

// Past the end of the sector the register reads 0 and the position stays at the end.
uint8_t cdrRead2()
{
    uint8_t v = 0;
    if (cdrom.DataRequested != 0 && bytesLeft() != 0)
        v = cdrom.Transfer[cdrom.TransferPos++];
    if (cdrTrace())
        traceCdr("CD2 Read: %x", v);
    return v;
}

uint8_t cdrRead3()
{
    uint8_t v = 0;
    // With an interrupt pending, bank 1 shows its code with the top three bits set (3 reads as
    // 0xe3) and bank 0 shows 0xff.
    if (cdrom.Stat != 0)
        v = (cdrom.Ctrl & 1) != 0 ? uint8_t(cdrom.Stat | 0xe0) : 0xff;
    iopHwRegs[kCdrRegs + 3] = v;
    if (cdrTrace())
        traceCdr("CD3 Read: %x", v);
    return v;
}

void cdrWrite0(uint8_t value)
{
    if (cdrTrace())
        traceCdr("CD0 write: %x", value);
    cdrom.Ctrl = uint8_t((cdrom.Ctrl & 0xfc) | value);
    // Selecting bank 0 also empties the parameter list, so the next command's parameters start at
    // Param[0], and drops an unread answer.
    if (value == 0) {
        cdrom.ParamP = cdrom.ParamC = 0;
        cdrom.ResultReady = 0;
    }
}

void cdrWrite2(uint8_t value)
{
    if (cdrTrace())
        traceCdr("CD2 write: %x", value);
    if ((cdrom.Ctrl & 1) != 0) {
        // Besides emptying both queues, 7 clears the whole of Ctrl, which returns the guest to
        // bank 0 and drops the busy bit.
        if (value == 7) {
            cdrom.ParamC = cdrom.ParamP = 0;
            cdrom.ResultReady = 0;
            cdrom.Ctrl = 0;
        } else {
            cdrom.IrqControl = value;
        }
    } else if (cdrom.ParamP < 8) {
        // Param holds eight bytes and a ninth is ignored, which keeps both counts within the limit
        // freezeCdrom checks.
        cdrom.Param[cdrom.ParamP++] = value;
        ++cdrom.ParamC;
    }
}

void cdrWrite3(uint8_t value)
{
    if (cdrTrace())
        traceCdr("CD3 write: %x", value);
    if (value == 7 && (cdrom.Ctrl & 1) != 0) {
        // Acknowledge: any queued answer, CdlSync's code 0 included, is scheduled now.
        cdrom.Stat = 0;
        // An answer queued while Stat was nonzero was merely stored, so its delay starts counting
        // here.
        if (cdrom.Irq != kCdrNoIrq)
            iopScheduleEvent(kIopEventCdrom, int32_t(cdrom.IrqDelay));
    } else if (value == 0x80 && (cdrom.Ctrl & 1) == 0 && cdrom.DataRequested == 0) {
        // Modes 0x00 and 0x10 hand out the 2048 bytes of user data after the sub-header.
        cdrom.DataRequested = 1;
        // The other layouts start at offset 0: Mode 0x20 offers all 2352 bytes, while offset 12
        // leaves 2340.
        const int layout = cdrom.Mode & 0x30;
        cdrom.TransferPos = layout == 0x00 || layout == 0x10 ? 12 : 0;
    }
}

// There is one answer slot, so a second call replaces the first. Set Stat before calling, since it
// decides whether the answer is scheduled now or waits for the acknowledge in cdrWrite3.
void cdrQueueIrq(uint8_t code, uint32_t delay)
{
    cdrom.Irq = code;
    if (cdrom.Stat != 0)
        cdrom.IrqDelay = delay;
    else
        iopScheduleEvent(kIopEventCdrom, int32_t(delay));
}

void cdrStopReading()
{
    if (cdrom.Reading == 0)
        return;
    // This cancels the sector event but not a queued 0xfa answer; cdrInterrupt discards that one
    // when it finds Reading at 0.
    stopSlot(kIopEventCdromRead);
    cdrom.Reading = 0;
}

void cdrStopPlaying()
{
    if (cdrom.Play == 0)
        return;
    cdrom.DriveStat &= uint8_t(~0x80);
    cdrom.Play = 0;
}

// Relies on cdrWrite1 having stored Cmd already. With Stat cleared nothing is left to acknowledge,
// so the first answer is scheduled directly. The 0xff in DataRequested makes cdrWrite3 ignore data
// requests until a sector arrives.
void cdrStartReading()
{
    if (cdrom.Reading != 0)
        stopSlot(kIopEventCdromRead);
    cdrom.Ctrl |= 0x80;
    cdrom.Stat = 0;
    cdrom.Reading = cdrom.Cmd == 0x06 ? 1 : 2;
    cdrom.FirstSector = 1;
    cdrom.DataRequested = 0xff;
    cdrom.Irq = 0xfa;
    iopScheduleEvent(kIopEventCdrom, 0x800);
}

void cdrIssueRead()
{
    for (int i = 0; i < 3; ++i)
        cdrom.PrevPos[i] = cdrBcd(cdrom.SetLoc[i]);
    if (cdrTrace())
        traceCdr("KEY *** %x:%x:%x", cdrom.PrevPos[0], cdrom.PrevPos[1], cdrom.PrevPos[2]);
    // The sector number drops the two seconds of lead-in: 00:02:16 gives (0 * 60 + 2 - 2) * 75 +
    // 16 = 16. The data itself is collected later by discGetBuffer2.
    cdrom.ReadResult = discReadTrack(lsnOf(cdrom.SetLoc), 1);
}

void cdrReadInterrupt()
{
    if (cdrom.Reading == 0)
        return;
    // The previous interrupt is not acknowledged yet, so the sector is tried again 0x800 cycles
    // later instead of overwriting the buffer.
    if (cdrom.Stat != 0) {
        iopScheduleEvent(kIopEventCdromRead, 0x800);
        return;
    }
    if (cdrTrace())
        traceCdr("KEY END");
    cdrom.DataReady = 1;
    cdrom.DriveStat |= 0x22;
    cdrom.Result[0] = cdrom.DriveStat;
    cdrom.ResultC = 1;
    cdrom.ResultP = 0;
    cdrom.ResultReady = 1;
    conPrintFixed("Reading From CDR");

    cdrom.ReadResult = discGetBuffer2(cdrom.Transfer);
    if (cdrom.ReadResult == -1) {
        // The same sector is asked for again; the guest sees no interrupt for this one.
        if (cdrTrace())
            traceCdr(" err\n");
        std::memset(cdrom.Transfer, 0, 2340);
        cdrom.Result[0] |= 1;
        cdrom.Stat = 5;
        cdrIssueRead();
        iopScheduleEvent(kIopEventCdromRead, int32_t(cdrSectorTime()));
        return;
    }

    cdrom.Stat = 1;
    if (cdrTrace())
        traceCdr(" %x:%x:%x", cdrom.Transfer[0], cdrom.Transfer[1], cdrom.Transfer[2]);
    // SetLoc is binary and carries at 75 frames and 60 seconds: 00:02:74 is followed by 00:03:00.
    // It has to move before cdrIssueRead below, which would otherwise request the same sector.
    if (++cdrom.SetLoc[2] == 75) {
        cdrom.SetLoc[2] = 0;
        if (++cdrom.SetLoc[1] == 60) {
            cdrom.SetLoc[1] = 0;
            ++cdrom.SetLoc[0];
        }
    }
    cdrom.DataRequested = 0;

    if ((cdrom.Transfer[6] & 0x80) != 0 && (cdrom.Mode & 0x02) != 0) {
        if (cdrTrace())
            traceCdr("AutoPausing Read");
        // Stat is already 1, so the pause answer is stored and goes out after the guest
        // acknowledges this sector; no further sector is requested.
        cdrQueueIrq(0x09, 0x800);
    } else {
        cdrIssueRead();
        iopScheduleEvent(kIopEventCdromRead, int32_t(cdrSectorTime()));
    }
    cdrRaiseIrq();
}

// A transfer longer than what is left of the sector gets zeroes for the rest; the
// destination wraps inside IOP RAM.
void cdrDmaStart(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    if (cdrTrace())
        traceCdr("*** DMA 3 *** %lx addr = %lx size = %lx", (unsigned long)chcr, (unsigned long)madr,
                 (unsigned long)bcr);
    if (chcr == 0x11000000 || chcr == 0x11400100) {
        if (cdrom.DataRequested == 0) {
            if (cdrTrace())
                traceCdr("*** DMA 3 *** NOT READY");
            return;
        }
        // The low half of bcr counts 32-bit words: 0x200 gives 2048 bytes.
        const uint32_t size = (bcr & 0xffff) * 4;
        const uint32_t from = std::min(size, bytesLeft());
        const uint8_t* src = from != 0 ? cdrom.Transfer + cdrom.TransferPos : nullptr;
        const uint32_t start = madr & (kIopRamSize - 1);
        // Each round stops at the end of RAM or of the transfer. Starting 8 bytes below the end
        // with 32 to move, it writes 8 bytes, then 24 from address 0. A null src is not used,
        // because copied is then 0.
        for (uint32_t done = 0; done < size;) {
            const uint32_t at = (start + done) & (kIopRamSize - 1);
            const uint32_t piece = std::min(size - done, kIopRamSize - at);
            const uint32_t copied = done < from ? std::min(piece, from - done) : 0;
            if (copied != 0)
                std::memcpy(iopRam + at, src + done, copied);
            std::memset(iopRam + at + copied, 0, piece - copied);
            iopActiveCpu->invalidateRange(at, (piece + 3) / 4);
            done += piece;
        }
        cdrom.TransferPos += int32_t(from);
    } else if (chcr == 0x41000200) {
        return;
    } else if (cdrTrace()) {
        traceCdr("Unknown cddma %lx", (unsigned long)chcr);
    }
    // Unknown control words also arrive here: they move no data, but the start bit is cleared and
    // the interrupt raised.
    iopHwSetWord(kDma3Chcr, iopHwWord(kDma3Chcr) & ~0x01000000u);
    iopDmaIrq(3);
}

void cdrReset()
{
    std::memset(&cdrom, 0, sizeof cdrom);
    cdrom.CurTrack = 1;
    cdrom.File = 1;
    cdrom.Channel = 1;
    // Only 0xFF means that no answer is queued (code 0 is CdlSync's).
    cdrom.Irq = kCdrNoIrq;
    // The sector time lives outside the record, so the memset does not reach it.
    cdrReadTime = 41962;
    iopEventRoutines[kIopEventCdrom] = cdrInterrupt;
    iopEventRoutines[kIopEventCdromRead] = cdrReadInterrupt;
}

// A record is taken only when its counts and read positions stay inside their buffers; an
// answer still ready has bytes left, since register 1 stops only when the position meets
// the count.
void freezeCdrom(StateArchive& archive)
{
    archive.freezeSection("cdrom");
    if (archive.isWriting()) {
        archive.freezeBytes(&cdrom, sizeof cdrom);
        return;
    }
    // Loading aside leaves cdrom untouched when the record is rejected below.
    static CdromState loaded;
    archive.freezeBytes(&loaded, sizeof loaded);
    if (loaded.ParamC > 8 || loaded.ParamP > 8 || loaded.ResultC > 8 || loaded.ResultP > 8
        || (loaded.ResultReady != 0 && loaded.ResultP >= loaded.ResultC) || loaded.TransferPos < kCdromNoTransfer
        || loaded.TransferPos > kCdromTransferSize)
        throw Exception::BadSavedState("cdrom", "Savestate data is corrupted or incomplete");
    cdrom = loaded;
}
