// The image disc source: serves a file of 2048-byte sectors (an ISO 9660 image) named by
// CDVDopen as one mode-2 data track. Raw reads get a synthesised sync and header; the
// optional reads (CDVDreadSector, CDVDgetBuffer2, CDVDgetDualInfo) are left to the host's
// defaults, which work through CDVDreadTrack and CDVDgetBuffer.
#include <cstring>

#include "common/plugin_common.h"

PS2E_CDVD_EXPORTS(PS2E_DECLARE_EXPORT)
PLUGIN_IDENTIFY(PS2E_LT_CDVD, PS2E_CDVD_VERSION, "KOVRA image disc", "CDVD")
PLUGIN_UNLOAD_JOURNAL("CDVD")
PLUGIN_SETUP_EXPORTS(CDVD)

namespace {

constexpr uint32_t kUserSize = 2048;
// A single-track image above this many sectors is DVD media.
constexpr uint32_t kCdMaxSectors = 452849;

FILE* image = nullptr;
uint32_t sectorCount = 0;
uint8_t raw[2352];
uint32_t bufferOffset = 0;

bool seekSector(uint32_t lsn)
{
    int64_t offset = int64_t(lsn) * kUserSize;
#ifdef _WIN32
    return _fseeki64(image, offset, SEEK_SET) == 0;
#else
    return fseeko(image, off_t(offset), SEEK_SET) == 0;
#endif
}

int64_t fileSize()
{
#ifdef _WIN32
    if (_fseeki64(image, 0, SEEK_END) != 0)
        return -1;
    return _ftelli64(image);
#else
    if (fseeko(image, 0, SEEK_END) != 0)
        return -1;
    return ftello(image);
#endif
}

uint8_t toBcd(uint32_t v)
{
    return uint8_t(((v / 10) << 4) | (v % 10));
}

// Minute, second and frame of a sector, counted from the 150-frame lead-in.
void lsnToMsf(uint32_t lsn, uint8_t* m, uint8_t* s, uint8_t* f)
{
    uint32_t frames = lsn + 150;
    *m = uint8_t(frames / 4500);
    *s = uint8_t(frames / 75 % 60);
    *f = uint8_t(frames % 75);
}

bool isDvd()
{
    return sectorCount > kCdMaxSectors;
}

} // namespace

int32_t PS2E_CALL CDVDinit()
{
    plugin::journal("CDVDinit");
    return 0;
}

void PS2E_CALL CDVDshutdown()
{
    plugin::journal("CDVDshutdown");
}

int32_t PS2E_CALL CDVDopen(const char* name)
{
    plugin::journal("CDVDopen %s", name ? name : "");
    if (image) {
        fclose(image);
        image = nullptr;
    }
    sectorCount = 0;
    if (!name || !*name)
        return -1;
    image = fopen(name, "rb");
    if (!image)
        return -1;
    int64_t size = fileSize();
    if (size < int64_t(kUserSize)) {
        fclose(image);
        image = nullptr;
        return -1;
    }
    sectorCount = uint32_t(size / kUserSize);
    return 0;
}

void PS2E_CALL CDVDclose()
{
    plugin::journal("CDVDclose");
    if (image)
        fclose(image);
    image = nullptr;
    sectorCount = 0;
}

int32_t PS2E_CALL CDVDreadTrack(uint32_t lsn, int32_t mode)
{
    static const uint32_t offsets[] = {0, 12, 24, 24};
    if (!image || lsn >= sectorCount || mode < 0 || mode > 3)
        return -1;
    if (!seekSector(lsn) || fread(raw + 24, 1, kUserSize, image) != kUserSize)
        return -1;
    // Sync, header (mode 2), sub-header of a form-1 data sector; EDC and ECC stay zero.
    memset(raw, 0, 24);
    memset(raw + 1, 0xFF, 10);
    uint8_t m, s, f;
    lsnToMsf(lsn, &m, &s, &f);
    raw[12] = toBcd(m);
    raw[13] = toBcd(s);
    raw[14] = toBcd(f);
    raw[15] = 2;
    raw[18] = raw[22] = 0x08;
    memset(raw + 24 + kUserSize, 0, sizeof raw - 24 - kUserSize);
    bufferOffset = offsets[mode];
    return 0;
}

uint8_t* PS2E_CALL CDVDgetBuffer()
{
    return image ? raw + bufferOffset : nullptr;
}

int32_t PS2E_CALL CDVDreadSubQ(uint32_t lsn, CdvdSubQ* subq)
{
    if (!image || !subq)
        return -1;
    memset(subq, 0, sizeof *subq);
    subq->ctrl = 0x41;
    subq->trackNum = 1;
    subq->trackIndex = 1;
    uint8_t m, s, f;
    lsnToMsf(lsn, &m, &s, &f);
    subq->discM = toBcd(m);
    subq->discS = toBcd(s);
    subq->discF = toBcd(f);
    lsnToMsf(lsn >= 150 ? lsn - 150 : 0, &m, &s, &f);
    subq->trackM = toBcd(m);
    subq->trackS = toBcd(s);
    subq->trackF = toBcd(f);
    return 0;
}

int32_t PS2E_CALL CDVDgetTN(CdvdTN* tn)
{
    if (!image)
        return -1;
    tn->strack = 1;
    tn->etrack = 1;
    return 0;
}

int32_t PS2E_CALL CDVDgetTD(uint8_t track, CdvdTD* td)
{
    if (!image || track > 1)
        return -1;
    td->lsn = track == 0 ? sectorCount : 0;
    td->type = CDVD_MODE2_TRACK;
    return 0;
}

// A table without session or layer details: all zero, 1024 bytes for a CD, 2048 for a DVD.
int32_t PS2E_CALL CDVDgetTOC(void* toc)
{
    plugin::journal("CDVDgetTOC");
    if (!image)
        return -1;
    memset(toc, 0, isDvd() ? 2048 : 1024);
    return 0;
}

int32_t PS2E_CALL CDVDgetDiskType()
{
    plugin::journal("CDVDgetDiskType");
    if (!image)
        return 0;
    return isDvd() ? 0x03 : 0x02;
}

int32_t PS2E_CALL CDVDgetTrayStatus()
{
    plugin::journal("CDVDgetTrayStatus");
    return 0;
}

int32_t PS2E_CALL CDVDctrlTrayOpen()
{
    return 0;
}

int32_t PS2E_CALL CDVDctrlTrayClose()
{
    return 0;
}
