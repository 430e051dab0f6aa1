// The disc access layer: the disc source record every drive access goes through, the
// three sources that can fill it (the CDVD plugin, the internal ISO reader, no disc), and
// the wrappers that add use counting, the size of the last read, the detection and caching
// of the disc type, and the block dump of every sector read while the setting is on.
#pragma once

#include <cstdint>

#include "plugin_host/disc_source.h"
#include "plugin_host/ps2e.h"

extern const DiscSourceApi isoDiscSource;
extern const DiscSourceApi noDiscSource;

// Sector size of the mode of the last track read through discReadTrack.
extern int32_t discLastReadSize;
extern uint32_t discLastReadLsn;

// DiscType codes.
enum DiscType : int32_t {
    kDiscNone = 0x00,
    kDiscCd = 0x02,
    kDiscDvdSingle = 0x03,
    kDiscDvdDual = 0x04,
    kDiscPs1 = 0x10,
    kDiscPs1Audio = 0x11,
    kDiscPs2Cd = 0x12,
    kDiscPs2CdAudio = 0x13,
    kDiscPs2Dvd = 0x14,
    kDiscAudioCd = 0xFD,
    kDiscDvdVideo = 0xFE,
    kDiscIllegal = 0xFF,
};

// Discs of more sectors than this are DVDs.
inline constexpr uint32_t kDiscCdMaxSectors = 452849;

// Where the data of a read mode begins in a raw 2352-byte sector and its size (0: 0 and
// 2352, 1: 12 and 2340, 2: 24 and 2328, 3: 24 and 2048); false for another mode.
bool discModeLayout(int32_t mode, int32_t& start, int32_t& size);
// Sector size of a read mode, 0 for another mode.
int32_t discModeSectorSize(int32_t mode);

int32_t discSourceInit();
void discSourceShutdown();
int32_t discSourceOpen(const char* name);
void discSourceClose();
int32_t discReadTrack(uint32_t lsn, int32_t mode);
int32_t discReadSector(uint8_t* buffer, uint32_t lsn, int32_t mode);
int32_t discGetBuffer2(uint8_t* buffer);
void discForgetType();
// The disc type, detected once per disc (0 no disc or tray open).
int32_t discGetType();
// Detects the disc type of the active source and caches it.
void discIdentifyType();
// The media kind (0x02 CD, 0x03 DVD, 0x04 double-layer DVD, -1 open) turned into a DiscType
// by the tracks and the file system; prints the disc's status and track lines.
int32_t discProbeMedia(int32_t kind);
int32_t discTypeFromFileSystem(int32_t kind);
