// The disc source record every drive access goes through. The plugin host binds the CDVD
// plugin's exports into cdvdPluginSource; the disc layer (iop/disc) chooses the active source
// and supplies the fallbacks for the optional reads a source lacks.
#pragma once

#include <cstdint>

#include "plugin_host/ps2e.h"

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
