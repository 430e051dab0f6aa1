/*
 * Serves one opened image file as a disc with a single data track, through the function table
 * isoDiscSource. isoSrcOpen sets the shared image and disc type that the other entries consult. A
 * track read runs from isoSrcLoadTrack through isoSrcResolveLsn to isoReadBlock and leaves its
 * result in one static buffer. The buffer getters hand out what the last such read left, so a read
 * has to come first. The table of contents and the dual-layer query share the result of
 * isoFindLayer1.
 */
#include "iop/iso_reader.h"

#include <cstring>

#include "foundation/console.h"
#include "foundation/trace.h"

char isoImagePath[256];
IsoImage* isoCurrentImage;
int32_t isoDiscTypeCode;
int32_t isoLayer1Start = -1;

namespace {

// Laid out like a raw sector: every block lands at its blockofs, so user data is at 24.
uint8_t isoTrackBuffer[kIsoMaxBlockSize];
uint8_t* isoTrackData = isoTrackBuffer + 24;
int32_t isoTrackSize = 2048;

// Images of this many blocks or more may hold two layers.
constexpr uint32_t kDualLayerMinBlocks = 2295104;
// The second layer's descriptor is looked for below this block.
constexpr uint32_t kLayer1SearchEnd = 2097168;

// Two decimal digits packed into one byte: 59 becomes 5 * 16 + 9 = 0x59. Values above 99 do not
// fit.
uint8_t bcd(uint32_t value)
{
    value &= 0xFF;
    return uint8_t((value / 10) * 16 + value % 10);
}

// Writes minutes, seconds and frames as three BCD bytes, at 75 sectors a second and 4500 a minute.
// 10000 sectors give 02 13 25.
void bcdTime(uint8_t* out, uint32_t sectors)
{
    out[0] = bcd(sectors / 4500);
    out[1] = bcd((sectors / 75) % 60);
    out[2] = bcd(sectors % 75);
}

// Turns a negative lsn into one counted from the end; false when it lies outside the image.
bool isoSrcResolveLsn(uint32_t& lsn)
{
    if (!isoCurrentImage)
        return false;
    // With 1000 blocks, -1 becomes 999. -1001 becomes 0xFFFFFFFF, which the unsigned comparison
    // below rejects.
    if (int32_t(lsn) < 0)
        lsn += isoCurrentImage->blocks;
    return lsn < isoCurrentImage->blocks;
}

int32_t isoSrcLoadTrack(uint32_t lsn, int32_t mode)
{
    // The lsn must be resolved first, because isoReadBlock is given the corrected number. On
    // failure isoTrackData and isoTrackSize keep their earlier values.
    if (!isoSrcResolveLsn(lsn) || isoReadBlock(isoCurrentImage, isoTrackBuffer + isoCurrentImage->blockofs, lsn) != 0)
        return -1;
    int32_t start, size;
    if (discModeLayout(mode, start, size))
        isoTrackSize = size;
    isoTrackData = isoTrackBuffer + start;
    return 0;
}

int32_t PS2E_CALL ISOinit()
{
    traceIso("ISOinit");
    return 0;
}

void PS2E_CALL ISOshutdown()
{
    traceIso("ISOshutdown");
}

int32_t PS2E_CALL isoSrcZero() { return 0; }
void PS2E_CALL isoSrcNothing() {}
void PS2E_CALL isoSrcNewDiskCB(PluginIrqCallback) {}

} // namespace

// The initialisers are positional, so their order has to follow the members of DiscSourceApi.
const DiscSourceApi isoDiscSource = {
    ISOinit,          isoSrcOpen,        isoSrcClose,      ISOshutdown,        isoSrcReadTrack,    isoSrcGetBuffer,
    isoSrcReadSubQ,   isoSrcGetTN,       isoSrcGetTD,      isoSrcGetTOC,       isoSrcGetDiskType,  isoSrcZero,
    isoSrcZero,       isoSrcZero,        isoSrcNothing,    isoSrcZero,         isoSrcNothing,      isoSrcNewDiskCB,
    isoSrcReadSector, isoSrcGetBuffer2,  isoSrcGetDualInfo, nullptr,
};

int32_t PS2E_CALL isoSrcOpen(const char* name)
{
    // A null or empty name keeps the path already in isoImagePath.
    if (name && name[0]) {
        // The comparison leaves room for the terminator. It comes before the close, so a name that
        // is too long leaves the current image open.
        if (std::strlen(name) >= sizeof isoImagePath) {
            conPrintErr("Error loading %s", 0, name);
            return -1;
        }
        std::strcpy(isoImagePath, name);
    }
    // The image is held without sharing: let go of one still open before opening again.
    isoSrcClose();
    isoCurrentImage = isoOpen(isoImagePath);
    if (!isoCurrentImage) {
        conPrintErr("Error loading %s", 0, isoImagePath);
        return -1;
    }
    switch (isoCurrentImage->type) {
    case isoTypeDvd: isoDiscTypeCode = 0x14; break;
    case isoTypeAudio: isoDiscTypeCode = 0xFD; break;
    default: isoDiscTypeCode = 0x12; break;
    }
    return 0;
}

void PS2E_CALL isoSrcClose()
{
    isoRelease(isoCurrentImage);
    // With the pointer null, isoSrcResolveLsn refuses every read and the size queries report 0
    // blocks.
    isoCurrentImage = nullptr;
}

int32_t PS2E_CALL isoSrcReadTrack(uint32_t lsn, int32_t mode)
{
    return isoSrcLoadTrack(lsn, mode);
}

// The pointer leads into the shared static buffer, so the next track read overwrites what it
// shows.
uint8_t* PS2E_CALL isoSrcGetBuffer()
{
    return isoTrackData;
}

int32_t PS2E_CALL isoSrcReadSubQ(uint32_t lsn, CdvdSubQ* subq)
{
    subq->ctrl = 0x14;
    subq->trackNum = 1;
    subq->trackIndex = 1;
    // bcdTime fills three consecutive bytes from trackM, which relies on the two fields after it
    // in CdvdSubQ being single bytes.
    bcdTime(&subq->trackM, lsn + 150);
    subq->pad = 0;
    bcdTime(&subq->discM, lsn + 300);
    return 0;
}

int32_t PS2E_CALL isoSrcGetTN(CdvdTN* tn)
{
    tn->strack = 1;
    tn->etrack = 1;
    return 0;
}

int32_t PS2E_CALL isoSrcGetTD(uint8_t track, CdvdTD* td)
{
    // Track 0 asks for the end of the disc, given as the block count, and leaves td->type
    // untouched. Any other number is answered as the data track at 0.
    if (track == 0) {
        td->lsn = isoCurrentImage ? isoCurrentImage->blocks : 0;
    } else {
        td->type = CDVD_MODE1_TRACK;
        td->lsn = 0;
    }
    return 0;
}

int32_t PS2E_CALL isoSrcGetTOC(void* buffer)
{
    uint8_t* toc = static_cast<uint8_t*>(buffer);
    // The caller's buffer needs 2048 bytes for the DVD codes and 1024 for the CD codes. An unknown
    // code, such as the 0 held before the first open, returns -1 and leaves the buffer alone.
    switch (isoDiscTypeCode & 0xFF) {
    case 0x14:
    case 0xFE:
        std::memset(toc, 0, 2048);
        isoFindLayer1();
        toc[1] = 0x02;
        toc[2] = 0xF2;
        toc[17] = 0x03;
        if (isoLayer1Start < 0) {
            toc[0] = 0x04;
            toc[4] = 0x86;
            toc[5] = 0x72;
        } else {
            // DVD physical sectors start at 0x30000, so this is the last one of the first layer,
            // stored high byte first. A start of 0x1F0000 gives 0x21FFFF, stored as 00 21 FF FF.
            const uint32_t v = uint32_t(isoLayer1Start) + 0x2FFFF;
            toc[0] = 0x24;
            toc[4] = 0x41;
            toc[5] = 0x95;
            toc[14] = 0x60;
            toc[20] = uint8_t(v >> 24);
            toc[21] = uint8_t(v >> 16);
            toc[22] = uint8_t(v >> 8);
            toc[23] = uint8_t(v);
        }
        return 0;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0xFD: {
        std::memset(toc, 0, 1024);
        toc[0] = 0x41;
        toc[2] = 0xA0;
        toc[7] = 0x01;
        toc[12] = 0xA1;
        toc[17] = 0x01;
        toc[22] = 0xA2;
        uint8_t end[3];
        bcdTime(end, (isoCurrentImage ? isoCurrentImage->blocks : 0) + 150);
        toc[27] = end[0];
        toc[28] = end[1];
        toc[40] = 0x41;
        toc[42] = 0x01;
        toc[48] = 0x02;
        return 0;
    }
    default: return -1;
    }
}

int32_t PS2E_CALL isoSrcGetDiskType()
{
    return isoDiscTypeCode;
}

int32_t PS2E_CALL isoSrcReadSector(uint8_t* buffer, uint32_t lsn, int32_t mode)
{
    // Only a raw 2352-byte block has the layout of a mode-0 read.
    if (mode == 0 && isoCurrentImage && isoCurrentImage->blocksize == 2352) {
        // This path reads straight into the caller's buffer, which needs room for the whole block.
        // isoTrackBuffer is bypassed, so the buffer getters still show the earlier read.
        if (!isoSrcResolveLsn(lsn))
            return -1;
        return isoReadBlock(isoCurrentImage, buffer, lsn) == 0 ? 0 : -1;
    }
    if (isoSrcLoadTrack(lsn, mode) != 0)
        return -1;
    std::memcpy(buffer, isoTrackData, size_t(isoTrackSize));
    return 0;
}

int32_t PS2E_CALL isoSrcGetBuffer2(uint8_t* buffer)
{
    std::memcpy(buffer, isoTrackData, size_t(isoTrackSize));
    return 0;
}

void isoFindLayer1()
{
    IsoImage* image = isoCurrentImage;
    if (isoLayer1Start != -1 || !image || image->blocks < kDualLayerMinBlocks)
        return;
    conPrintInfo("CDVD ISO: searching for layer1...", 0);
    // Starts 16 blocks before the middle, rounded down to a multiple of 16: 3000010 blocks give
    // 1499989, then 1499984.
    uint32_t start = (image->blocks / 2 - 16) & ~15u;
    uint8_t buffer[kIsoMaxBlockSize];
    for (; start < kLayer1SearchEnd; start += 16) {
        // User data starts at 24 and a volume descriptor opens with a type byte, so its identifier
        // is at 25. A block that fails to read counts as no match.
        if (isoReadBlock(image, buffer + image->blockofs, start) == 0 && std::memcmp(buffer + 25, "CD001", 5) == 0)
            break;
    }
    // A search that starts past its end has read nothing and found nothing.
    if (start >= kLayer1SearchEnd) {
        conPrintInfo("Couldn't find second layer on dual layer... ignoring", 0);
        // Being different from -1, this stops later calls at the first test. Callers take any
        // negative value as a single layer.
        isoLayer1Start = -2;
        return;
    }
    isoLayer1Start = int32_t(start);
    conPrintInfo("found at 0x%8.8x", 0, start);
}

int32_t PS2E_CALL isoSrcGetDualInfo(int32_t* dualType, uint32_t* layer1Start)
{
    isoFindLayer1();
    if (isoLayer1Start < 0) {
        *dualType = 0;
        *layer1Start = isoCurrentImage ? isoCurrentImage->blocks : 0;
    } else {
        *dualType = 1;
        *layer1Start = uint32_t(isoLayer1Start);
    }
    return 1;
}
