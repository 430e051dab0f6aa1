#include "iop/disc.h"

DiscSourceApi activeDiscSource;
DiscSourceApi cdvdPluginSource;
int32_t discLastReadSize;
uint32_t discLastReadLsn;

namespace {

// The cached disc type; -1 until detected. Detection arrives with the disc layer.
int32_t discTypeCache = -1;

int32_t PS2E_CALL noDiscZero() { return 0; }
int32_t PS2E_CALL noDiscOpen(const char*) { return 0; }
void PS2E_CALL noDiscNothing() {}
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

constexpr DiscSourceApi kNoDisc = {
    noDiscZero,       noDiscOpen,      noDiscNothing,    noDiscNothing,   noDiscReadTrack, noDiscGetBuffer,
    noDiscReadSubQ,   noDiscGetTN,     noDiscGetTD,      noDiscGetTOC,    noDiscZero,      noDiscZero,
    noDiscZero,       noDiscZero,      noDiscNothing,    noDiscZero,      noDiscNothing,   noDiscNewDiskCB,
    noDiscReadSector, noDiscGetBuffer2, noDiscGetDualInfo, nullptr,
};

} // namespace

const DiscSourceApi noDiscSource = kNoDisc;
const DiscSourceApi isoDiscSource = kNoDisc;

int32_t discModeSectorSize(int32_t mode)
{
    switch (mode) {
    case 0: return 2352;
    case 1: return 2340;
    case 2: return 2328;
    case 3: return 2048;
    default: return 0;
    }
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
    return activeDiscSource.CDVDopen(name ? name : "");
}

void discSourceClose()
{
    activeDiscSource.CDVDclose();
}

int32_t discReadTrack(uint32_t lsn, int32_t mode)
{
    if (int32_t size = discModeSectorSize(mode))
        discLastReadSize = size;
    discLastReadLsn = lsn;
    return activeDiscSource.CDVDreadTrack(lsn, mode);
}

int32_t discReadSector(uint8_t* buffer, uint32_t lsn, int32_t mode)
{
    return activeDiscSource.CDVDreadSector(buffer, lsn, mode);
}

int32_t discGetBuffer2(uint8_t* buffer)
{
    return activeDiscSource.CDVDgetBuffer2(buffer);
}

void discForgetType()
{
    discTypeCache = -1;
}

int32_t discGetType()
{
    if (discTypeCache < 0)
        discTypeCache = activeDiscSource.CDVDgetTrayStatus() == 1 ? 0 : activeDiscSource.CDVDgetDiskType();
    return discTypeCache;
}
