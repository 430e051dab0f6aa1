/*
 * Passes disc calls on to the active source, works out what kind of disc it holds and, when block
 * dumps are enabled, records the sectors read. Opening a source identifies the type if it is not
 * cached, then opens any dump, whose format depends on that type. Identification goes from the
 * tray state and the source's own type to the track list and the file system. Successful reads
 * through discReadSector and discGetBuffer2 are copied into the dump; the latter relies on the
 * position and mode left by discReadTrack. The default functions build optional calls from basic
 * ones.
 */
#include "iop/disc.h"

#include <cstring>
#include <ctime>
#include <string>

#include "foundation/console.h"
#include "foundation/paths.h"
#include "iop/iso9660.h"
#include "iop/iso_image.h"
#include "iop/iso_reader.h"
#include "settings/settings.h"

int32_t discLastReadSize;
uint32_t discLastReadLsn;

namespace {

// The disc type of the disc in the active source; -1 until detected.
int32_t discTypeCache = -1;
// The mode of the last track read, for laying out the block that discGetBuffer2 hands on.
int32_t discLastReadMode = -1;
IsoImage* blockDumpFile;
uint8_t discProbeSector[2048];
IsoFsEntry discProbeEntry;

int32_t PS2E_CALL noDiscZero() { return 0; }
int32_t PS2E_CALL noDiscOpen(const char*) { return 0; }
void PS2E_CALL noDiscStub() {}
int32_t PS2E_CALL noDiscReadTrack(uint32_t, int32_t) { return -1; }
uint8_t* PS2E_CALL noDiscGetBuffer() { return nullptr; }
int32_t PS2E_CALL noDiscReadSubQ(uint32_t, CdvdSubQ*) { return -1; }
int32_t PS2E_CALL noDiscGetTN(CdvdTN*) { return -1; }
int32_t PS2E_CALL noDiscGetTD(uint8_t, CdvdTD*) { return -1; }
int32_t PS2E_CALL noDiscGetTOC(void*) { return -1; }
void PS2E_CALL noDiscNewDiskCB(PluginIrqCallback) {}
int32_t PS2E_CALL noDiscReadSector(uint8_t*, uint32_t, int32_t) { return -1; }
int32_t PS2E_CALL noDiscGetBuffer2(uint8_t*) { return -1; }
int32_t PS2E_CALL noDiscGetDualInfo(int32_t*, uint32_t*) { return -1; }

// Appends the sector of a read in the given mode to the dump, laid out as the dump's blocks
// are (raw sectors, or user data): the bytes the read did not deliver stay zero, and only
// the read's own bytes are taken from its buffer.
void discDumpStore(const uint8_t* buffer, int32_t mode, uint32_t lsn)
{
    int32_t start, size;
    if (!blockDumpFile || !discModeLayout(mode, start, size))
        return;
    uint8_t record[kIsoMaxBlockSize] = {};
    // Both ranges are offsets into a 2352-byte raw sector and only their overlap is copied. A mode
    // 3 read covers 24 to 2072: in a raw dump block its 2048 bytes land at record + 24, in a
    // 2048-byte block at offset 24 they start at record + 0.
    const int32_t first = int32_t(blockDumpFile->blockofs);
    const int32_t end = first + int32_t(blockDumpFile->blocksize);
    const int32_t from = start > first ? start : first;
    const int32_t to = start + size < end ? start + size : end;
    if (from < to)
        std::memcpy(record + (from - first), buffer + (from - start), size_t(to - from));
    isoStoreBlock(blockDumpFile, record, lsn);
}

std::string discDumpName()
{
    std::string name = "Untitled";
    if (activeDiscSource.CDVDinit == isoDiscSource.CDVDinit) {
        const std::string folder = pathCurrentDir();
        name = pathStem(isoImagePath);
        if (!folder.empty())
            name = folder + (pathIsSeparator(folder.back()) ? "" : std::string(1, kPathSeparator)) + name;
    }
    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::localtime(&now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, " (%04d-%02d-%02d %02d-%02d-%02d).dump", t->tm_year + 1900, t->tm_mon + 1,
                  t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    return name + stamp;
}

void discOpenBlockDump()
{
    CdvdTD td{};
    // Track 0 describes the disc as a whole, its lsn being the end that discProbeMedia also uses
    // for the last track.
    activeDiscSource.CDVDgetTD(0, &td);
    const int32_t type = discTypeCache;
    const bool dvd = type == kDiscDvdSingle || type == kDiscDvdDual || type == kDiscPs2Dvd || type == kDiscDvdVideo;
    blockDumpFile = isoCreate(discDumpName().c_str(), isoImageFlagBlockDump);
    // DVD blocks hold the 2048 user bytes found at offset 24, CD blocks the whole raw sector, so
    // discDumpStore needs no media test of its own.
    if (blockDumpFile)
        isoDefineFormat(blockDumpFile, dvd ? 24 : 0, dvd ? 2048 : 2352, td.lsn);
}

} // namespace

const DiscSourceApi noDiscSource = {
    noDiscZero,       noDiscOpen,       noDiscStub,        noDiscStub,   noDiscReadTrack, noDiscGetBuffer,
    noDiscReadSubQ,   noDiscGetTN,      noDiscGetTD,       noDiscGetTOC, noDiscZero,      noDiscZero,
    noDiscZero,       noDiscZero,       noDiscStub,        noDiscZero,   noDiscStub,      noDiscNewDiskCB,
    noDiscReadSector, noDiscGetBuffer2, noDiscGetDualInfo, nullptr,
};

// start is the offset in a 2352-byte raw sector. Modes 0-2 run to its end (12 + 2340, 24 + 2328),
// mode 3 stops after 2048 bytes. For another mode size is left unset, so callers must check the
// result first.
bool discModeLayout(int32_t mode, int32_t& start, int32_t& size)
{
    switch (mode) {
    case 0: start = 0, size = 2352; return true;
    case 1: start = 12, size = 2340; return true;
    case 2: start = 24, size = 2328; return true;
    case 3: start = 24, size = 2048; return true;
    default: start = 0; return false;
    }
}

int32_t discModeSectorSize(int32_t mode)
{
    int32_t start, size;
    return discModeLayout(mode, start, size) ? size : 0;
}

int32_t discSourceInit()
{
    discTypeCache = -1;
    if (activeDiscSource.useCounter)
        ++*activeDiscSource.useCounter;
    return activeDiscSource.CDVDinit();
}

void discSourceShutdown()
{
    if (activeDiscSource.useCounter)
        --*activeDiscSource.useCounter;
    activeDiscSource.CDVDshutdown();
}

int32_t discSourceOpen(const char* name)
{
    const int32_t result = activeDiscSource.CDVDopen(name ? name : "");
    // The type has to be known before the dump is opened below, which picks its block format from
    // it. The cached type survives a close, so a changed disc needs discForgetType or a new init
    // first.
    if (discTypeCache < 0)
        discIdentifyType();
    // A dump still open from an open without a close ends here rather than staying held.
    isoRelease(blockDumpFile);
    blockDumpFile = nullptr;
    if (emuSettings.Blockdump != 0 && discTypeCache != kDiscNone)
        discOpenBlockDump();
    return result;
}

void discSourceClose()
{
    isoRelease(blockDumpFile);
    blockDumpFile = nullptr;
    activeDiscSource.CDVDclose();
}

int32_t discReadTrack(uint32_t lsn, int32_t mode)
{
    // An unknown mode leaves the previous size in place. Size, position and mode are kept because
    // discGetBuffer2 is given none of them.
    if (int32_t size = discModeSectorSize(mode))
        discLastReadSize = size;
    discLastReadLsn = lsn;
    discLastReadMode = mode;
    return activeDiscSource.CDVDreadTrack(lsn, mode);
}

int32_t discReadSector(uint8_t* buffer, uint32_t lsn, int32_t mode)
{
    const int32_t result = activeDiscSource.CDVDreadSector(buffer, lsn, mode);
    if (result == 0)
        discDumpStore(buffer, mode, lsn);
    return result;
}

int32_t discGetBuffer2(uint8_t* buffer)
{
    const int32_t result = activeDiscSource.CDVDgetBuffer2(buffer);
    if (result == 0)
        discDumpStore(buffer, discLastReadMode, discLastReadLsn);
    return result;
}

void discForgetType()
{
    discTypeCache = -1;
}

int32_t discGetType()
{
    if (discTypeCache < 0)
        discIdentifyType();
    return discTypeCache;
}

void discIdentifyType()
{
    if (activeDiscSource.CDVDgetTrayStatus() == 1) {
        discTypeCache = kDiscNone;
        return;
    }
    const int32_t type = activeDiscSource.CDVDgetDiskType();
    // The source's answer is reduced to the bare medium, or -1 when it does not settle that;
    // discProbeMedia finds the exact type again from the tracks and files.
    int32_t kind;
    if (type == kDiscNone) {
        discTypeCache = kDiscNone;
        return;
    } else if (type >= kDiscCd && type <= kDiscDvdDual) {
        kind = type;
    } else if ((type >= kDiscPs1 && type <= kDiscPs2CdAudio) || type == kDiscAudioCd) {
        kind = kDiscCd;
    } else if (type == kDiscPs2Dvd || type == kDiscDvdVideo) {
        kind = kDiscDvdSingle;
    } else {
        kind = -1;
    }
    discTypeCache = discProbeMedia(kind);
}

int32_t discProbeMedia(int32_t kind)
{
    CdvdTN tn{};
    activeDiscSource.CDVDgetTN(&tn);
    if (tn.strack != tn.etrack) {
        kind = kDiscCd;
    } else if (kind < 0) {
        CdvdTD td{};
        activeDiscSource.CDVDgetTD(0, &td);
        // Too many sectors for a CD means DVD. Otherwise sector 16, the ISO 9660 volume
        // descriptor, decides: byte 166 holds the root directory's length, and 2048 there is taken
        // as a CD. A failed read leaves kind at -1.
        if (td.lsn > kDiscCdMaxSectors)
            kind = kDiscDvdSingle;
        else if (discReadSector(discProbeSector, 16, 3) == 0)
            kind = isoLoad32(discProbeSector + 166) == 2048 ? kDiscCd : kDiscDvdSingle;
    }
    if (kind == kDiscDvdSingle) {
        int32_t dualType = 0;
        uint32_t layer1Start = 0;
        if (activeDiscSource.CDVDgetDualInfo(&dualType, &layer1Start) == 0 && dualType > 0)
            kind = kDiscDvdDual;
    }

    if (kind == kDiscCd)
        conPrintInfo(" * CDVD Disk Open: CD, %d tracks (%d to %d):", 0, tn.etrack - tn.strack + 1, tn.strack,
                     tn.etrack);
    else if (kind == kDiscDvdSingle)
        conPrintInfo(" * CDVD Disk Open: DVD, Single layer or unknown:", 0);
    else if (kind == kDiscDvdDual)
        conPrintInfo(" * CDVD Disk Open: DVD, Double layer:", 0);
    if (tn.strack > tn.etrack)
        return kind;

    bool audio = false, data = false;
    for (int i = tn.strack; i <= tn.etrack; ++i) {
        CdvdTD td{}, next{};
        activeDiscSource.CDVDgetTD(uint8_t(i), &td);
        // A track ends where the next one starts; the last ends at the lsn of track 0. With tracks
        // 1 to 3, track 3 is measured against track 0.
        activeDiscSource.CDVDgetTD(i == tn.etrack ? 0 : uint8_t(i + 1), &next);
        const int32_t sectors = int32_t(next.lsn - td.lsn);
        if (td.type == CDVD_AUDIO_TRACK) {
            audio = true;
            conPrintInfo(" * * Track %d: Audio (%d sectors)", 0, i, sectors);
        } else {
            data = true;
            conPrintInfo(" * * Track %d: Data (Mode %d) (%d sectors)", 0, i, td.type == CDVD_MODE1_TRACK ? 1 : 2,
                         sectors);
        }
    }
    int32_t result = data ? discTypeFromFileSystem(kind) : kind;
    if (audio) {
        if (result == kDiscPs1)
            result = kDiscPs1Audio;
        else if (result == kDiscPs2Cd)
            result = kDiscPs2CdAudio;
        else
            result = kDiscAudioCd;
    }
    return result;
}

int32_t discTypeFromFileSystem(int32_t kind)
{
    isoFsDrvInit();
    const int32_t fd = isoFsDrvOpen("SYSTEM.CNF;1", 1);
    if (fd >= 0) {
        char text[256];
        // One byte of the buffer is left for the terminator; a failed read yields an empty text
        // and so kDiscIllegal.
        int32_t got = isoFsDrvRead(fd, text, 255);
        isoFsDrvClose(fd);
        text[got > 0 ? got : 0] = 0;
        // BOOT2 has to be looked for first, because BOOT also matches inside it.
        if (std::strstr(text, "BOOT2"))
            return kind == kDiscCd ? kDiscPs2Cd : kDiscPs2Dvd;
        if (std::strstr(text, "BOOT"))
            return kDiscPs1;
        return kDiscIllegal;
    }
    if (isoFsFindFile("PSX.EXE;1", &discProbeEntry) == 1)
        return kDiscPs1;
    if (isoFsFindFile("VIDEO_TS/VIDEO_TS.IFO;1", &discProbeEntry) == 1)
        return kDiscDvdVideo;
    return kDiscIllegal;
}

// The optional reads work through the active source, so they serve any source that lacks them.
int32_t PS2E_CALL defaultCDVDreadSector(uint8_t* buffer, uint32_t lsn, int32_t mode)
{
    // Calls the source directly instead of discReadTrack and discGetBuffer2, so the remembered lsn
    // and mode stay untouched and discReadSector stores the sector in the dump once.
    if (activeDiscSource.CDVDreadTrack(lsn, mode) < 0)
        return -1;
    if (int32_t size = discModeSectorSize(mode))
        discLastReadSize = size;
    return activeDiscSource.CDVDgetBuffer2(buffer);
}

int32_t PS2E_CALL defaultCDVDgetBuffer2(uint8_t* buffer)
{
    const uint8_t* data = activeDiscSource.CDVDgetBuffer();
    if (!data)
        return -1;
    // Copies the size of the last read with a known mode, at most 2352 bytes, which the caller's
    // buffer must hold.
    std::memcpy(buffer, data, discLastReadSize);
    return 0;
}

int32_t PS2E_CALL defaultCDVDgetDualInfo(int32_t* dualType, uint32_t* layer1Start)
{
    uint8_t toc[2064];
    if (activeDiscSource.CDVDgetTOC(toc) != 0)
        return 0;
    // Reads a 24-bit big-endian sector number. The subtraction at the end makes it relative to the
    // data area, which starts at 0x30000 on a DVD, plus one: 0x22FFFF gives 0x200000, the first
    // sector after layer 0.
    auto be24 = [&](int at) { return (uint32_t(toc[at]) << 16) | (uint32_t(toc[at + 1]) << 8) | toc[at + 2]; };
    int at = 21;
    if ((toc[14] & 0x60) == 0) {
        *dualType = 0;
    } else if (toc[14] & 0x10) {
        *dualType = 2;
        at = 25;
    } else {
        *dualType = 1;
    }
    *layer1Start = be24(at) - 0x2FFFF;
    return 1;
}
