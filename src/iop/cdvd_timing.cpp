/*
 * Moves the drive through seeks, block reads and spindle actions in IOP time and copies sectors
 * into IOP RAM. cdvdStartSeek marks the drive busy and returns the cycles for its caller to
 * schedule. For a read, cdvdReadDoneEvent first finishes the seek if there was one, then fetches a
 * sector into cdrom.Transfer, has cdvdReadSector deliver it and schedules itself again until the
 * sector count runs out. Standby, seek and stop end in cdvdActionEvent instead. BlockSize, Speed
 * and then ReadTime must be set before a seek starts.
 */
#include "iop/cdvd_timing.h"

#include <algorithm>
#include <cstring>

#include "ee/intc.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/cdrom.h"
#include "iop/cdvd.h"
#include "iop/cpu_provider.h"
#include "iop/disc.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/memory.h"
#include "iop/registers.h"

// Both tables are indexed by media. Distances below the first value are passed over at reading
// speed; those from the second value up cost a full seek.
const uint32_t cdvdContiguousSeekDelta[2] = {8, 16};
const uint32_t cdvdFastSeekDelta[2] = {4371, 14764};

namespace {

// Bytes per second at 1x speed, indexed by media.
constexpr uint32_t kByteRate[2] = {153600, 1638400};
constexpr uint32_t kChcrBusy = 0x01000000;
constexpr uint32_t kDvdHeaderSize = 12;
constexpr uint32_t kDvdDataSize = 2048;

inline bool cdrTrace() { return (DevLogFlags & traceMask(kTraceCdr)) != 0; }

void scheduleRead() { iopScheduleEvent(kIopEventCdvdRead, int32_t(cdvd.ReadTime)); }

void endDma3()
{
    iopHwSetWord(kCdvdDmaChcr, iopHwWord(kCdvdDmaChcr) & ~kChcrBusy);
    iopDmaIrq(3);
}

// Sector number and layer of a DVD block header.
void dvdHeader(uint8_t* header)
{
    const uint32_t lsn = cdvd.Sector;
    // The zeros mean a single layer if the source leaves them unchanged.
    int32_t dualType = 0;
    uint32_t layer1Start = 0;
    activeDiscSource.CDVDgetDualInfo(&dualType, &layer1Start);
    uint8_t layer = 0;
    // Block numbers start at 0x30000, so sector 16 is 0x30010 and header bytes 1 to 3 become 03 00
    // 10.
    uint32_t number = lsn + 0x30000;
    if (dualType == 1 && lsn >= layer1Start) {
        layer = 1;
        number = lsn - layer1Start + 0x30000;
    } else if (dualType == 2 && lsn >= layer1Start) {
        layer = 1;
        number = ~(layer1Start + 0x2FFFF);
    }
    std::memset(header, 0, kDvdHeaderSize);
    header[0] = uint8_t(0x20 | layer);
    header[1] = uint8_t(number >> 16);
    header[2] = uint8_t(number >> 8);
    header[3] = uint8_t(number);
}

// size bytes of the sector buffer from its read position, ending in zeros where the buffer
// holds fewer (the 2368-byte audio block), or all zeros when it holds no data.
void deliverData(uint32_t address, uint32_t size)
{
    uint32_t have = 0;
    if (cdrom.TransferPos >= 0 && cdrom.TransferPos < kCdromTransferSize)
        have = std::min<uint32_t>(size, uint32_t(kCdromTransferSize - cdrom.TransferPos));
    if (have != 0)
        cdvdRamWrite(address, cdrom.Transfer + cdrom.TransferPos, have);
    cdvdRamFill(address + have, 0, size - have);
}

} // namespace

// Copies in pieces that end at the top of RAM, so a block that crosses it continues at address 0.
// With 16 bytes left, a 2048-byte block puts 16 there and 2032 at the start. The mask needs
// kIopRamSize to be a power of two.
void cdvdRamWrite(uint32_t address, const uint8_t* src, uint32_t size)
{
    while (size != 0) {
        const uint32_t at = address & (kIopRamSize - 1);
        const uint32_t n = std::min(size, kIopRamSize - at);
        std::memcpy(iopRam + at, src, n);
        address += n;
        src += n;
        size -= n;
    }
}

void cdvdRamFill(uint32_t address, uint8_t value, uint32_t size)
{
    while (size != 0) {
        const uint32_t at = address & (kIopRamSize - 1);
        const uint32_t n = std::min(size, kIopRamSize - at);
        std::memset(iopRam + at, value, n);
        address += n;
        size -= n;
    }
}

void cdvdRamRead(uint8_t* dest, uint32_t address, uint32_t size)
{
    while (size != 0) {
        const uint32_t at = address & (kIopRamSize - 1);
        const uint32_t n = std::min(size, kIopRamSize - at);
        std::memcpy(dest, iopRam + at, n);
        address += n;
        dest += n;
        size -= n;
    }
}

uint32_t cdvdBlockReadTime(int media)
{
    // Cycles for one block at the current speed. A 2048-byte block at 24x CD speed takes 2048 /
    // (153600 * 24), or 1/1800 of a second. The product is formed in 64 bits because it would
    // overflow 32.
    return uint32_t(uint64_t(uint32_t(cdvd.BlockSize)) * kCdvdIopClock /
                    (uint64_t(kByteRate[media]) * uint32_t(cdvd.Speed)));
}

uint32_t cdvdStartSeek(uint32_t target, int media)
{
    // The signed difference gives the distance in either direction: from sector 105 to 100 is -5,
    // so delta is 5. Negating as unsigned also copes with the most negative value.
    const int32_t diff = int32_t(target - cdvd.Sector);
    const uint32_t delta = diff < 0 ? 0u - uint32_t(diff) : uint32_t(diff);
    cdvd.SeekToSector = target;
    cdvd.NReady = kCdvdBusy;
    cdvd.Reading = 0;
    cdvd.SeekDone = 0;
    cdvd.Status = 0;
    // A stopped drive costs the spin-up time whatever the distance. SeekDone stays 0, so the read
    // event still completes the seek afterwards.
    if (cdvd.Spinning == 0) {
        if (cdrTrace())
            traceCdr("CdSpinUp > Simulating CdRom Spinup Time, and seek to sector %d", target);
        cdvd.Spinning = 1;
        return kCdvdSpinUpTime;
    }
    if (delta < cdvdContiguousSeekDelta[media]) {
        if (cdrTrace())
            traceCdr("CdSeek Begin > Contiguous block without seek - delta=%d sectors", delta);
        // The head is already there, so the seek counts as done and the next read event goes
        // straight to fetching the sector.
        if (delta == 0) {
            cdvd.RetriesDone = 0;
            cdvd.Status = kCdvdStatusSeekDone;
            cdvd.SeekDone = 1;
            return cdvd.ReadTime;
        }
        // Short distances cost one block time per sector, so a delta of 3 takes three times
        // ReadTime.
        return cdvd.ReadTime * delta;
    }
    if (delta >= cdvdFastSeekDelta[media]) {
        if (cdrTrace())
            traceCdr("CdSeek Begin > to sector %d, from %d - delta=%d [FULL]", target, cdvd.Sector, delta);
        return kCdvdFullSeekTime;
    }
    if (cdrTrace())
        traceCdr("CdSeek Begin > to sector %d, from %d - delta=%d [FAST]", target, cdvd.Sector, delta);
    return kCdvdFastSeekTime;
}

void cdvdScheduleAction(uint32_t cycles)
{
    if (cycles == 0)
        cdvdActionEvent();
    else
        iopScheduleEvent(kIopEventCdvdAction, int32_t(cycles));
}

// Applies the pending Action, clears it and raises the completion; an Action without a case
// changes nothing else but still completes.
void cdvdActionEvent()
{
    switch (cdvd.Action) {
    case kCdvdActionSeek:
    case kCdvdActionStandby:
        cdvd.Spinning = 1;
        cdvd.NReady = kCdvdReadyAfterSeek;
        cdvd.Sector = cdvd.SeekToSector;
        cdvd.Status = kCdvdStatusSeekDone;
        break;
    case kCdvdActionStop:
        cdvd.Spinning = 0;
        cdvd.NReady = kCdvdReadyAfterSeek;
        cdvd.Sector = 0;
        cdvd.Status = 0;
        break;
    case kCdvdActionBreak:
        cdvd.Reading = 0;
        cdvd.SeekDone = 0;
        cdvd.NReady = kCdvdReady;
        cdvd.ReadError = 0;
        cdvd.NCMD = 0;
        cdvd.Status = 0;
        break;
    default:
        break;
    }
    cdvd.Action = kCdvdActionNone;
    cdvdEventIrq();
}

void cdvdReadDoneEvent()
{
    cdvd.NReady = kCdvdBusy;
    // The first event after a real seek only moves Sector to the target; the data is due one block
    // time later.
    if (cdvd.SeekDone == 0) {
        cdvd.Spinning = 1;
        cdvd.RetriesDone = 0;
        cdvd.Reading = 1;
        cdvd.SeekDone = 1;
        cdvd.Status = kCdvdStatusSeekDone;
        cdvd.Sector = cdvd.SeekToSector;
        if (cdrTrace())
            traceCdr("Cdvd Seek Complete > Scheduling block read interrupt at iopcycle=%8.8x",
                     iopCpuState.cycle + cdvd.ReadTime);
        scheduleRead();
        return;
    }

    int32_t r;
    if (cdvd.ReadError == 0) {
        // Returns -1 for a failed read and -2 when the event should simply ask again after another
        // block time, without counting a retry.
        r = discGetBuffer2(cdrom.Transfer);
        cdrom.ReadResult = r;
        cdrom.TransferPos = 0;
    } else {
        conPutLine("Error reading track.");
        cdrom.TransferPos = kCdromNoTransfer;
        r = -1;
    }
    if (r == -1) {
        ++cdvd.RetriesDone;
        conPrintErr("CDVD READ ERROR, sector=%d", 0, cdvd.Sector);
        // With RetryCnt 5, failures 1 to 5 request the sector again and the sixth gives up.
        if (cdvd.RetriesDone <= cdvd.RetryCnt) {
            cdvd.ReadError = discReadTrack(cdvd.Sector, cdvd.ReadMode);
            scheduleRead();
            return;
        }
        // What the buffer holds after a failed fetch is no sector: the block goes out as
        // zeros and the error stays up for the driver to see.
        cdrom.TransferPos = kCdromNoTransfer;
        cdvd.Error = kCdvdErrorRead;
    } else if (r == -2) {
        scheduleRead();
        return;
    }

    cdvd.Reading = 0;
    // The DMA channel has no room for the block yet. Sector and nSectors stay unchanged, and the
    // whole step repeats after another block time.
    if (cdvdReadSector() == -1) {
        scheduleRead();
        return;
    }
    ++cdvd.Sector;
    --cdvd.nSectors;
    // Tested after delivery, so a count of 0 still transfers one block.
    if (cdvd.nSectors <= 0) {
        cdvdEventIrq();
        endDma3();
        cdvd.NReady = kCdvdReady;
        return;
    }
    // Every sector gets its full number of retries.
    cdvd.RetriesDone = 0;
    cdvd.Reading = 1;
    cdrom.ReadResult = discReadTrack(cdvd.Sector, cdvd.ReadMode);
    scheduleRead();
}

// Delivers one block to the address in the DMA 3 registers and moves them on. Returns -1 without
// touching RAM when the programmed transfer is smaller than a block.
int32_t cdvdReadSector()
{
    const uint32_t bcr = iopHwWord(kCdvdDmaBcr);
    const uint32_t blocks = bcr >> 16;
    const uint32_t words = bcr & 0xFFFF;
    if (cdrTrace())
        traceCdr("SECTOR %d (BCR %x;%x)", cdvd.Sector, blocks, words);
    // 64 bits wide, because two 16-bit counts times 4 can exceed 32 bits.
    const uint64_t requested = uint64_t(blocks) * words * 4;
    const uint32_t blockSize = uint32_t(cdvd.BlockSize);
    // For a positive block size a zero count also ends here, which keeps the division by words * 4
    // below from dividing by zero.
    if (requested < blockSize) {
        if (cdrTrace())
            traceCdr("READBLOCK:  bcr < cdvd.BlockSize; %x < %x", uint32_t(requested), blockSize);
        if ((iopHwWord(kCdvdDmaChcr) & kChcrBusy) != 0)
            endDma3();
        return -1;
    }

    const uint32_t madr = iopHwWord(kCdvdDmaMadr);
    const bool noData = cdrom.TransferPos == kCdromNoTransfer;
    if (noData)
        conPutLine("Bad Transfer!");
    if (blockSize == kDvdHeaderSize + kDvdDataSize + 4) {
        uint8_t header[kDvdHeaderSize];
        dvdHeader(header);
        cdvdRamWrite(madr, header, kDvdHeaderSize);
        deliverData(madr + kDvdHeaderSize, kDvdDataSize);
        cdvdRamFill(madr + kDvdHeaderSize + kDvdDataSize, 0, 4);
    } else {
        deliverData(madr, blockSize);
    }
    // Tells the CPU core that this memory changed. The length is in words: 512 for a 2048-byte
    // block.
    iopActiveCpu->invalidateRange(madr, blockSize / 4);

    // Takes the delivered DMA blocks off the count: 2048 bytes at 32 words each are 16 blocks, so
    // 160 becomes 144. Together with the advanced address this puts the next sector right behind
    // this one.
    iopHwSetWord(kCdvdDmaBcr, (blocks - blockSize / (words * 4)) << 16 | words);
    iopHwSetWord(kCdvdDmaMadr, madr + blockSize);
    return 0;
}
