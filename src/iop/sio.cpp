/*
 * Emulates the serial port that carries pad, multitap and memory card packets, one byte at a time.
 * A start byte picks the device and sets one of padState, cardState or tapState; while one is set,
 * each written byte goes to that device's handler, which moves replyPos and prepares the reply.
 * Reads return the byte at replyPos without moving it, so the guest alternates writes and reads.
 * Handled bytes usually schedule an interrupt event, and sio2.Recv1 and Recv3 carry the device
 * status. A packet ends when replyPos reaches replyLast or when sioSetControl resets the port.
 */
#include "iop/sio.h"

#include <cstring>

#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "iop/dma.h"
#include "iop/events.h"
#include "iop/memcard.h"
#include "iop/registers.h"
#include "iop/sio2.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"

SioState sio;
int32_t mcdEjectCountdown[2];

namespace {

constexpr uint8_t kAck = 0x2b;
// The last valid index of the reply, not its size.
constexpr uint32_t kReplyEnd = sizeof sio.reply - 1;
constexpr uint32_t kRecvPresent = 0x1100;
constexpr uint32_t kRecvMissing = 0x1d100;
constexpr int kIntSio0 = 7;

inline bool padTrace() { return (DevLogFlags & traceMask(kTracePad)) != 0; }
inline int port() { return (sio.control >> 13) & 1; }
inline bool selected() { return (sio.control & 2) != 0; }

#define SIO_PAD_TRACE(...)          \
    do {                            \
        if (padTrace())             \
            tracePad(__VA_ARGS__);  \
    } while (0)
#define SIO_MCD_TRACE(...)            \
    do {                              \
        if (padTrace())               \
            traceMemcard(__VA_ARGS__); \
    } while (0)

uint8_t padStartPoll(int p) { return (p != 0 ? PAD2startPoll : PAD1startPoll)(p + 1); }
uint8_t padPoll(int p, uint8_t b) { return (p != 0 ? PAD2poll : PAD1poll)(b); }
int32_t padSetSlot(int p, uint8_t slot) { return (p != 0 ? PAD2setSlot : PAD1setSlot)(uint8_t(p + 1), slot); }
bool sioMultitapPresent(int p) { return (p != 0 ? PAD2queryMtap : PAD1queryMtap)(uint8_t(p + 1)) != 0; }

// A pending interrupt is left alone, so bytes written within its 64 cycles share it.
void sioScheduleIrq()
{
    if ((iopCpuState.pendingEvents & (1u << kIopEventSio)) == 0)
        iopScheduleEvent(kIopEventSio, 64);
}

// The position moves within the reply; a card stream that runs on keeps answering its
// last byte.
void advance()
{
    if (sio.replyPos < kReplyEnd)
        ++sio.replyPos;
}

// Reply bytes addressed from replyLast: a packet that never set it must not reach outside
// the array.
void setReply(uint32_t i, uint8_t v)
{
    if (i <= kReplyEnd)
        sio.reply[i] = v;
}

void fill() { std::memset(sio.reply, 0xff, sizeof sio.reply); }

// Unlike setReply this checks no bound: callers pass fixed positions, the highest being 132, which
// also writes 133.
void ackAt(uint32_t i)
{
    sio.reply[i] = kAck;
    sio.reply[i + 1] = sio.cardTerminator;
}

void ackAtEnd()
{
    // With replyLast at 0 this index wraps to 0xffffffff, and setReply drops it.
    setReply(sio.replyLast - 1, kAck);
    setReply(sio.replyLast, sio.cardTerminator);
}

uint8_t xorBytes(const uint8_t* p, uint32_t n)
{
    uint8_t x = 0;
    for (uint32_t i = 0; i < n; ++i)
        x ^= p[i];
    return x;
}

void sioStartCommand(uint8_t b)
{
    const int p = port();
    switch (b) {
    case 0x01:
        sio.replyLast = 4;
        sio.padState = 1;
        sio2.Recv1 = kRecvPresent;
        if (selected()) {
            // The plugin counts slots from 1. A refused slot other than 0 is reported missing, and
            // padState 3 then only counts the packet's bytes without polling; slot 0 is polled
            // whatever the plugin answered.
            if (padSetSlot(p, uint8_t(sio.padSlot[p] + 1)) == 0 && sio.padSlot[p] != 0) {
                sio2.Recv1 = kRecvMissing;
                sio.padState = 3;
            } else {
                sio.reply[0] = padStartPoll(p);
            }
        }
        break;
    case 0x21:
        sio.tapState = 1;
        sio2.Recv1 = kRecvMissing;
        if (selected()) {
            if (sioMultitapPresent(p)) {
                sio.replyLast = 3;
                sio.reply[0] = 0xff;
                sio.reply[1] = 0x80;
                sio.reply[2] = 0x5a;
                sio2.Recv1 = kRecvPresent;
            } else {
                // Without a multitap both selections fall back to slot 0, so later pad and card
                // packets address the devices plugged in directly.
                sio.padSlot[p] = 0;
                sio.cardSlot[p] = 0;
            }
        }
        break;
    // No state is set, so the following byte is treated as a start byte again.
    case 0x61: sio2.Recv1 = kRecvPresent; break;
    case 0x81:
        sio.reply[0] = 0xff;
        sio.reply[1] = 0xff;
        sio.reply[2] = 0x5a;
        sio.reply[3] = 0x5d;
        sio.replyLast = 8;
        // Set for a missing card too: the packet runs as usual and only Recv1 tells the guest that
        // nothing is there.
        sio.cardState = 1;
        sio.cardStream = 0;
        if (sio.cardSlot[p] != 0) {
            sio2.Recv1 = kRecvMissing;
            SIO_MCD_TRACE("START MEMCARD[%d][%d] - Only one memcard supported per slot - reported as missing.", p,
                          sio.cardSlot[p]);
        } else if (mcdEjectCountdown[p] != 0) {
            // The countdown runs in card start commands, not in time. A start for a slot other
            // than 0 was answered above and does not use it up.
            --mcdEjectCountdown[p];
            sio2.Recv1 = kRecvMissing;
            SIO_MCD_TRACE("START MEMCARD[%d] - post-savestate ejection - reported as missing!", p);
        } else {
            const bool present = mcdIsOpen(p);
            sio2.Recv1 = present ? kRecvPresent : kRecvMissing;
            SIO_MCD_TRACE("START MEMCARD [%d] - %s", p, present ? "Present" : "Missing");
        }
        break;
    default: return;
    }
    sio.status = uint16_t((sio.status | kSioStatusTxReady) & ~kSioStatusRxEmpty);
    sio.replyPos = 0;
    sio.byteCount = 1;
    // Each permission covers one start: further start bytes from DMA are ignored until this is 1
    // again, while direct writes may start a packet at any time.
    sio.dmaStartAllowed = 0;
    sioScheduleIrq();
}

void cardCommandByte(uint8_t b)
{
    ++sio.byteCount;
    sioScheduleIrq();
    // Commands 0x52 and 0x57 leave cardState at 1, so their following bytes come back here and
    // only step through the reply, until sioSetControl clears the state.
    if (sio.cardStream != 0) {
        advance();
        return;
    }
    sio.replyPos = 1;
    const int p = port();
    bool traced = false;
    switch (b) {
    case 0x11:
    case 0x12:
        sio.replyLast = 8;
        fill();
        ackAt(2);
        // State 99 sends the rest of the packet to cardDataByte, which acts on cardCommand.
        sio.cardState = 99;
        sio2.Recv3 = 0x8c;
        if (b == 0x11) {
            SIO_PAD_TRACE("RESET MEMORY CARD");
            traced = true;
        }
        break;
    case 0x21:
    case 0x22:
    case 0x23:
        sio.replyLast = 8;
        fill();
        ackAt(7);
        sio.cardState = 99;
        // Must be zero beforehand, because cardDataByte ORs the four address bytes in. The page
        // offset restarts too, so the next read or write begins at the start of the page.
        sio.sector = 0;
        sio.pageOffset = 0;
        sio2.Recv3 = 0x8c;
        break;
    case 0x24:
    // cardState stays 1, so the next byte is taken as a command.
    case 0x25: break;
    case 0x26: {
        // Page size 512, 16 pages an erase block, 16,384 pages, and the XOR of those eight.
        static const uint8_t info[] = {kAck, 0x00, 0x02, 0x10, 0x00, 0x00, 0x40, 0x00, 0x00, 0x52};
        sio.replyLast = 12;
        fill();
        // The ten bytes fill positions 2 to 11, leaving 12 for the terminator. The check byte is
        // 0x02 ^ 0x10 ^ 0x40 = 0x52.
        std::memcpy(sio.reply + 2, info, sizeof info);
        sio.reply[12] = sio.cardTerminator;
        sio.cardState = 99;
        sio2.Recv3 = 0x83;
        break;
    }
    case 0x27:
    case 0x28:
    case 0xbf:
        sio.replyLast = 4;
        fill();
        ackAt(3);
        sio.cardState = 99;
        sio2.Recv3 = 0x8b;
        break;
    case 0x42:
    case 0x43:
    case 0x82:
        // Fits a full block of 128 bytes plus 5. For 0x42 and 0x43 the length byte at position 2
        // replaces it with the real length.
        sio.replyLast = 133;
        fill();
        ackAt(132);
        sio.cardState = 99;
        if (b == 0x42)
            sio.cardSubMode = 0;
        else if (b == 0x43)
            sio.lastReadSector = sio.sector;
        else if (sio.lastReadSector == sio.sector)
            sio.cardSubMode = 2;
        break;
    case 0x52:
    case 0x57:
        fill();
        // replyLast is still 8 from the start command, so these go to positions 7 and 8.
        ackAtEnd();
        sio.cardStream = b == 0x52 ? 1 : 2;
        break;
    case 0x81:
        sio.replyLast = 8;
        fill();
        ackAt(2);
        sio.cardState = 99;
        sio2.Recv3 = 0x8c;
        // cardCommand still holds the previous command here; it is updated only at the end of this
        // function. The answer to 0x81 therefore depends on whether a write or a read came before
        // it.
        if (sio.cardCommand == 0x42)
            sio2.Recv1 = 0x1600;
        else if (sio.cardCommand == 0x43)
            sio2.Recv1 = 0x1700;
        break;
    default:
        fill();
        ackAtEnd();
        // Ends the packet, so the next byte is looked at as a start byte.
        sio.cardState = 0;
        SIO_MCD_TRACE("Unknown MC(%d) command 0x%02X", p + 1, b);
        traced = true;
        break;
    }
    if (!traced)
        SIO_MCD_TRACE("MC(%d) command 0x%02X", p + 1, b);
    sio.cardCommand = b;
}

// A length whose data, check byte and terminator would not fit the reply ends the packet.
bool cardLengthFits(int p, uint8_t n)
{
    if (n + 5u <= kReplyEnd)
        return true;
    SIO_MCD_TRACE("MC(%d) length 0x%02X does not fit the reply", p + 1, n);
    // With the end moved to the current position, the closing test in cardDataByte clears
    // cardState.
    sio.replyLast = sio.replyPos;
    return false;
}

// For length n the data is at positions 3 to n + 2, the guest's check byte at n + 3, the card's
// answer at n + 4 and the terminator at n + 5. With n = 128 these are 3 to 130, 131, 132 and 133.
void cardWriteByte(int p, uint32_t pos, uint8_t b, uint64_t offset)
{
    if (pos == 2) {
        if (!cardLengthFits(p, b))
            return;
        sio.replyLast = b + 5u;
        fill();
        sio.reply[b + 4] = kAck;
        sio.reply[b + 5] = sio.cardTerminator;
        SIO_MCD_TRACE("MC(%d) WRITE command 0x%02X\n\n\n\n", p + 1, b);
        return;
    }
    const uint32_t n = sio.replyLast - 5;
    if (pos >= 3 && pos <= n + 2) {
        // Stored at the current position, so the guest reads its own byte back, and the block
        // collects here until the check byte arrives.
        sio.reply[pos] = b;
    } else if (pos == n + 3) {
        const uint8_t x = xorBytes(sio.reply + 3, n);
        // A write the card file refused answers as a refused packet does: no check byte
        // echoed, the page offset unchanged, so the guest sees the failure and can retry.
        if (b == x && mcdWrite(p, sio.reply + 3, offset, n)) {
            // This position has held kAck since the length byte; the check byte replaces it only
            // once the block is stored.
            sio.reply[n + 4] = b;
            // The next write to this sector continues behind this block: 128-byte blocks go to
            // offsets 0, 128, 256 and so on.
            sio.pageOffset += n;
        } else if (b == x) {
            SIO_MCD_TRACE("MC(%d) write failed on the card file", p + 1);
        } else {
            SIO_MCD_TRACE("MC(%d) write XOR value error 0x%02X != ^0x%02X", p + 1, b, x);
        }
    }
}

void cardDataByte(uint8_t b)
{
    ++sio.byteCount;
    advance();
    const uint32_t pos = sio.replyPos;
    const int p = port();
    // Computed in 64 bits, because a 32-bit sector number times the page size could wrap.
    const uint64_t offset = uint64_t(sio.sector) * kMcdPageSize + sio.pageOffset;
    switch (sio.cardCommand) {
    case 0x21:
    case 0x22:
    case 0x23:
        if (pos >= 2 && pos <= 5) {
            // Low byte first: 0x34, 0x12, 0, 0 at positions 2 to 5 give sector 0x1234.
            sio.sector |= uint32_t(b) << (8 * (pos - 2));
        } else if (pos == 6) {
            // The cast keeps the low byte, which is the XOR of all four: 0x34 ^ 0x12 = 0x26 for
            // sector 0x1234.
            const uint8_t x = uint8_t(sio.sector ^ sio.sector >> 8 ^ sio.sector >> 16 ^ sio.sector >> 24);
            if (b == x)
                SIO_MCD_TRACE("MC(%d) SET PAGE sio.sector 0x%04X", p + 1, sio.sector);
            else
                SIO_MCD_TRACE("MC(%d) SET PAGE XOR value ERROR 0x%02X != ^0x%02X", p + 1, b, x);
        }
        break;
    case 0x27:
        if (pos == 2) {
            sio.cardTerminator = b;
            // The command byte put the old terminator here; replacing it makes this very packet
            // end with the new one.
            sio.reply[4] = b;
            SIO_MCD_TRACE("MC(%d) SET TERMINATOR command 0x%02X", p + 1, b);
        }
        break;
    case 0x28:
        if (pos == 2) {
            // Overrides the kAck and terminator that the command byte had placed one position
            // later, at 3 and 4.
            sio.reply[2] = kAck;
            sio.reply[3] = sio.cardTerminator;
            sio.reply[4] = 0x55;
            SIO_MCD_TRACE("MC(%d) GET TERMINATOR command 0x%02X", p + 1, b);
        }
        break;
    case 0x42: cardWriteByte(p, pos, b, offset); break;
    case 0x43:
        if (pos == 2 && cardLengthFits(p, b)) {
            sio.replyLast = b + 5u;
            sio.reply[3] = kAck;
            SIO_MCD_TRACE("MC(%d) READ command 0x%02X", p + 1, b);
            // The whole block is fetched at the length byte, and the bytes that follow only step
            // through it. For 128 bytes the data takes positions 4 to 131, the XOR 132 and the
            // terminator 133.
            mcdRead(p, sio.reply + 4, offset, b);
            sio.pageOffset += b;
            sio.reply[b + 4] = xorBytes(sio.reply + 4, b);
            sio.reply[b + 5] = sio.cardTerminator;
        }
        break;
    case 0x82:
        if (pos == 2) {
            sio.reply[2] = kAck;
            sio.reply[3] = sio.cardTerminator;
            // Erasing works on blocks of 16 pages, so sector 0x123 erases the block that starts at
            // page 0x120.
            mcdErase(p, uint64_t(sio.sector & ~0xfu) * kMcdPageSize);
            SIO_MCD_TRACE("MC(%d) INTERNAL ERASE command 0x%02X", p + 1, b);
        }
        break;
    default: break;
    }
    if (sio.replyPos >= sio.replyLast)
        sio.cardState = 0;
}

void padCommandByte(uint8_t b)
{
    sioScheduleIrq();
    // A command without bit 6 abandons the packet, though its interrupt has already been
    // scheduled.
    if ((b & 0x40) == 0) {
        sio.padState = 0;
        return;
    }
    sio.padState = 2;
    sio.replyPos = 1;
    if (selected()) {
        ++sio.byteCount;
        sio.reply[1] = padPoll(port(), b);
    }
    // The low four bits of the pad's answer count 16-bit words, and 0 stands for 16. An answer of
    // 0x73 gives 3 * 2 + 2 = 8; a count of 0 gives 16 * 2 + 2 = 34.
    const uint32_t words = sio.reply[1] & 0xf;
    sio.replyLast = words != 0 ? words * 2 + 2 : 34;
}

void padPollByte(uint8_t b)
{
    advance();
    if (selected()) {
        ++sio.byteCount;
        sio.reply[sio.replyPos] = padPoll(port(), b);
    }
    // The last byte of a pad packet schedules no interrupt of its own.
    if (sio.replyPos == sio.replyLast)
        sio.padState = 0;
    else
        sioScheduleIrq();
}

void tapCommandByte(uint8_t b)
{
    ++sio.byteCount;
    sio.replyPos = 1;
    sioScheduleIrq();
    if (b == 0x12 || b == 0x13) {
        sio.reply[3] = 4;
        sio.tapState = 2;
        sio.replyLast = 5;
    } else if (b == 0x21 || b == 0x22) {
        sio.replyLast = 6;
        // The state takes the command's own value, so that sioWriteByte knows whether the next
        // byte selects a pad slot or a card slot. Other commands leave tapState at 1, and the next
        // byte is a command again.
        sio.tapState = b;
    }
    setReply(sio.replyLast - 1, 0);
    setReply(sio.replyLast, 0);
}

// A packet under way takes the byte before it can count as a start, so a data byte of 0x01 or 0x81
// does not open a new packet.
void sioWriteByte(uint8_t b, bool dma)
{
    SIO_PAD_TRACE("sio write8 %x", b);
    if (sio.padState == 1) {
        padCommandByte(b);
    } else if (sio.padState == 2) {
        padPollByte(b);
    } else if (sio.padState == 3) {
        advance();
        if (sio.replyPos == sio.replyLast)
            sio.padState = 0;
        else
            sioScheduleIrq();
    } else if (sio.cardState == 1) {
        cardCommandByte(b);
    } else if (sio.cardState == 99) {
        cardDataByte(b);
    } else if (sio.tapState == 1) {
        tapCommandByte(b);
    } else if (sio.tapState == 2) {
        advance();
        ++sio.byteCount;
        if (sio.replyPos >= sio.replyLast)
            sio.tapState = 0;
        sioScheduleIrq();
    } else if (sio.tapState == 0x21 || sio.tapState == 0x22) {
        ++sio.byteCount;
        advance();
        const int p = port();
        if (selected() && sioMultitapPresent(p))
            (sio.tapState == 0x21 ? sio.padSlot : sio.cardSlot)[p] = b;
        // After the slot byte the rest of the packet is only counted off, as for 0x12 and 0x13.
        sio.tapState = 2;
        sioScheduleIrq();
    } else if (sio.dmaStartAllowed == 1 || !dma) {
        sioStartCommand(b);
    }
}

} // namespace

void sioWriteData(uint8_t value) { sioWriteByte(value, false); }
void sioWriteDataDma(uint8_t value) { sioWriteByte(value, true); }

uint8_t sioReadData()
{
    if ((sio.status & kSioStatusTxReady) == 0)
        return 0xff;
    const uint8_t v = sio.reply[sio.replyPos];
    // Reading the last byte closes the reply: further reads give 0xff until a start command sets
    // TxReady again.
    if (sio.replyPos == sio.replyLast) {
        sio.status = uint16_t((sio.status & ~kSioStatusTxReady) | kSioStatusRxEmpty);
        if (sio.padState == 2)
            sio.padState = 0;
    }
    return v;
}

void sioSetControl(uint16_t value)
{
    // Bit 4 acknowledges the interrupt and acts once, so it is never kept in control.
    sio.control = uint16_t(value & ~0x10);
    if ((value & 0x10) != 0)
        sio.status &= uint16_t(~kSioStatusIrq);
    if ((sio.control & 0x40) != 0 || sio.control == 0) {
        // Without this, the interrupt of the packet dropped here would still arrive.
        iopCpuState.pendingEvents &= ~(1u << kIopEventSio);
        sio.tapState = 0;
        sio.padState = 0;
        sio.cardState = 0;
        sio.replyPos = 0;
        sio.status = 5;
    }
}

void sioRaiseInterrupt()
{
    SIO_PAD_TRACE("Sio Interrupt");
    // Stays set until a control write with bit 4.
    sio.status |= kSioStatusIrq;
    iopRaiseIrq(kIntSio0);
}

void sioReset()
{
    std::memset(&sio, 0, sizeof sio);
    mcdEjectCountdown[0] = mcdEjectCountdown[1] = 0;
    sio.status = 5;
    sio.byteCount = 0;
    sio.cardTerminator = 0x55;
    // sioScheduleIrq only marks the event slot; this entry is what leads from there to the
    // interrupt.
    iopEventRoutines[kIopEventSio] = sioRaiseInterrupt;
    mcdOpenAll();
}

void sioShutdown() { mcdCloseAll(); }

void mcdForceReinsert(int port)
{
    // The file is reopened at once, but the next 64 starts for the card report it missing, so the
    // guest notices a removal.
    mcdEjectCountdown[port] = 64;
    mcdCloseFile(port);
    mcdOpenAll();
}

void freezeSio(StateArchive& archive)
{
    archive.freezeSection("sio");
    // States of revision 0 end before the multitap slots.
    const bool shortRecord = (archive.version & 0xffff) == 0;
    if (shortRecord && archive.isWriting()) {
        // The short record cannot hold the slots, so the running state drops them as well and
        // matches what loading it will give.
        std::memset(sio.padSlot, 0, sizeof sio.padSlot);
        std::memset(sio.cardSlot, 0, sizeof sio.cardSlot);
    }
    // Loading goes into a copy, so a rejected state leaves the live one untouched.
    SioState loaded = sio;
    archive.freezeBytes(&loaded, shortRecord ? 316 : int32_t(sizeof loaded));
    uint64_t sums[2] = {};
    if (archive.isWriting()) {
        sums[0] = mcdChecksum(0);
        sums[1] = mcdChecksum(1);
    }
    archive.freezeBytes(sums, sizeof sums);
    if (archive.isWriting())
        return;
    if (shortRecord) {
        // The short read left the live slots in the copy.
        std::memset(loaded.padSlot, 0, sizeof loaded.padSlot);
        std::memset(loaded.cardSlot, 0, sizeof loaded.cardSlot);
    }
    // A multitap has four slots.
    if (loaded.replyPos > kReplyEnd || loaded.replyLast > kReplyEnd || loaded.padSlot[0] > 3 ||
        loaded.padSlot[1] > 3 || loaded.cardSlot[0] > 3 || loaded.cardSlot[1] > 3)
        throw Exception::BadSavedState("sio", "Savestate data is corrupted or incomplete");
    // Reached only with reply positions inside the array and slots from 0 to 3.
    sio = loaded;
    // A card file whose contents differ from those at the save is reported missing for 64 starts,
    // so that the guest does not go on with what it remembers of the old contents.
    if (emuSettings.EnableEjection != 0)
        for (int p = 0; p < 2; ++p)
            if (mcdIsOpen(p) && mcdChecksum(p) != sums[p])
                mcdEjectCountdown[p] = 64;
}
