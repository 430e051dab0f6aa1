// The disc access layer: the disc source record every drive access goes through, the
// three sources that can fill it, and the wrappers that add use counting and the size of
// the last read.
//
// Stand-in until the disc layer lands: the wrappers count uses and keep the last read
// size, but detect no disc type and write no block dump; the internal ISO reader is not
// here yet, so `isoDiscSource` answers as "no disc".
#pragma once

#include <cstdint>

#include "system/ps2e.h"

struct DiscSourceApi {
    CDVDinitFn CDVDinit;
    CDVDopenFn CDVDopen;
    CDVDcloseFn CDVDclose;
    CDVDshutdownFn CDVDshutdown;
    CDVDreadTrackFn CDVDreadTrack;
    CDVDgetBufferFn CDVDgetBuffer;
    CDVDreadSubQFn CDVDreadSubQ;
    CDVDgetTNFn CDVDgetTN;
    CDVDgetTDFn CDVDgetTD;
    CDVDgetTOCFn CDVDgetTOC;
    CDVDgetDiskTypeFn CDVDgetDiskType;
    CDVDgetTrayStatusFn CDVDgetTrayStatus;
    CDVDctrlTrayOpenFn CDVDctrlTrayOpen;
    CDVDctrlTrayCloseFn CDVDctrlTrayClose;
    CDVDconfigureFn CDVDconfigure;
    CDVDtestFn CDVDtest;
    CDVDaboutFn CDVDabout;
    CDVDnewDiskCBFn CDVDnewDiskCB;
    CDVDreadSectorFn CDVDreadSector;
    CDVDgetBuffer2Fn CDVDgetBuffer2;
    CDVDgetDualInfoFn CDVDgetDualInfo;
    int32_t* useCounter;
};
static_assert(sizeof(DiscSourceApi) == 22 * 4);

// The record in use; "empty" while its CDVDinit is null.
extern DiscSourceApi activeDiscSource;
// Bound to the CDVD plugin's exports by the plugin host.
extern DiscSourceApi cdvdPluginSource;
extern const DiscSourceApi isoDiscSource;
extern const DiscSourceApi noDiscSource;

// Sector size of the mode of the last track read through discReadTrack.
extern int32_t discLastReadSize;
extern uint32_t discLastReadLsn;

// Sector size of a read mode (0 2352, 1 2340, 2 2328, 3 2048), 0 for another mode.
int32_t discModeSectorSize(int32_t mode);

int32_t discSourceInit();
void discSourceShutdown();
int32_t discSourceOpen(const char* name);
void discSourceClose();
int32_t discReadTrack(uint32_t lsn, int32_t mode);
int32_t discReadSector(uint8_t* buffer, uint32_t lsn, int32_t mode);
int32_t discGetBuffer2(uint8_t* buffer);
void discForgetType();
// The disc type, asked of the source once per disc (-1 forgotten, 0 no disc or tray open).
int32_t discGetType();
