// The PS2E plugin interface, shared by the plugin host and the plugin libraries. It holds
// only types and the export tables; it pulls in nothing of the emulator core.
//
// Calling convention: every export and every callback the host hands to a plugin is
// __cdecl on both builds (the default of g++ on i386 Linux and of MinGW on Win32). The
// export names are exactly the table's: Linux exports the plain symbol, and a MinGW DLL
// exports a __cdecl function under its C name, without the leading underscore and without
// an "@n" suffix.
//
// The window handle: on Win32 the GS's HWND; on POSIX an opaque pointer-sized value naming
// the host window (an X11 window id, for example), null when the GS shows no window. The
// GS writes it through the first argument of GSopen; the other plugins read it through the
// address they get at open.
#pragma once

#include <cstdint>

#ifdef _WIN32
#define PS2E_CALL __cdecl
#define PS2E_EXPORT __declspec(dllexport)
#else
#define PS2E_CALL
#define PS2E_EXPORT __attribute__((visibility("default")))
#endif

// Library kinds given to PS2EgetLibType / PS2EgetLibVersion2, and the interface version each
// kind must report in bits 16-23 of PS2EgetLibVersion2.
inline constexpr uint32_t PS2E_LT_GS = 0x01;
inline constexpr uint32_t PS2E_LT_PAD = 0x02;
inline constexpr uint32_t PS2E_LT_SPU2 = 0x04;
inline constexpr uint32_t PS2E_LT_CDVD = 0x08;
inline constexpr uint32_t PS2E_LT_DEV9 = 0x10;
inline constexpr uint32_t PS2E_LT_USB = 0x20;
inline constexpr uint32_t PS2E_LT_FW = 0x40;
inline constexpr uint32_t PS2E_GS_VERSION = 6;
inline constexpr uint32_t PS2E_PAD_VERSION = 2;
inline constexpr uint32_t PS2E_SPU2_VERSION = 5;
inline constexpr uint32_t PS2E_CDVD_VERSION = 5;
inline constexpr uint32_t PS2E_DEV9_VERSION = 3;
inline constexpr uint32_t PS2E_USB_VERSION = 3;
inline constexpr uint32_t PS2E_FW_VERSION = 2;

using PluginWindowHandle = void*;

// Freeze modes and the record the ...freeze exports fill or read.
inline constexpr int32_t kFreezeLoad = 0;
inline constexpr int32_t kFreezeSave = 1;
inline constexpr int32_t kFreezeSize = 2;
struct PluginFreezeData {
    int32_t size;
    uint8_t* data;
};
static_assert(sizeof(PluginFreezeData) == 8);

// PADkeyEvent's answer: a host key code and 1 pressed / 2 released.
inline constexpr uint32_t kKeyPress = 1;
inline constexpr uint32_t kKeyRelease = 2;
struct PluginKeyEvent {
    uint32_t key;
    uint32_t evt;
};
static_assert(sizeof(PluginKeyEvent) == 8);

// What the GS tells the pads at open: its name and a pointer-sized word of its own.
struct GSdriverInfo {
    char name[8];
    void* common;
};
static_assert(sizeof(GSdriverInfo) == 12);

// Disc records: the track pair of CDVDgetTN, the track record of CDVDgetTD and the
// sub-channel Q record of CDVDreadSubQ.
struct CdvdTN {
    uint8_t strack;
    uint8_t etrack;
};
static_assert(sizeof(CdvdTN) == 2);
struct CdvdTD {
    uint32_t lsn;
    uint8_t type;
};
static_assert(sizeof(CdvdTD) == 8);
struct CdvdSubQ {
    uint8_t ctrl;
    uint8_t trackNum;
    uint8_t trackIndex;
    uint8_t trackM;
    uint8_t trackS;
    uint8_t trackF;
    uint8_t pad;
    uint8_t discM;
    uint8_t discS;
    uint8_t discF;
};
static_assert(sizeof(CdvdSubQ) == 10);
inline constexpr uint8_t CDVD_AUDIO_TRACK = 0x01;
inline constexpr uint8_t CDVD_MODE1_TRACK = 0x41;
inline constexpr uint8_t CDVD_MODE2_TRACK = 0x61;

// Callbacks the host hands over at open.
using PluginIrqCallback = void(PS2E_CALL*)();
using PluginCyclesIrqCallback = void(PS2E_CALL*)(int32_t cycles);
using PluginIrqHandler = int32_t(PS2E_CALL*)();

// Export tables in binding order: X(name, need, result, parameters). Need: M mandatory,
// O optional (null when missing), D optional with a host default.
#define PS2E_LIB_EXPORTS(X)                                          \
    X(PS2EgetLibType, M, uint32_t, ())                               \
    X(PS2EgetLibVersion2, M, uint32_t, (uint32_t type))              \
    X(PS2EgetLibName, M, const char*, ())

#define PS2E_GS_EXPORTS(X)                                                           \
    X(GSinit, M, int32_t, ())                                                        \
    X(GSshutdown, M, void, ())                                                       \
    X(GSopen, M, int32_t, (void* dsp, const char* title, int32_t multithread))      \
    X(GSclose, M, void, ())                                                          \
    X(GSgifTransfer1, M, void, (uint32_t * mem, uint32_t addr))                      \
    X(GSgifTransfer2, M, void, (uint32_t * mem, uint32_t qwc))                       \
    X(GSgifTransfer3, M, void, (uint32_t * mem, uint32_t qwc))                       \
    X(GSreadFIFO, M, void, (uint64_t * mem))                                         \
    X(GSgetLastTag, O, void, (uint64_t * tag))                                       \
    X(GSreadFIFO2, O, void, (uint64_t * mem, int32_t qwc))                           \
    X(GSvsync, M, void, (int32_t field))                                             \
    X(GSkeyEvent, D, void, (PluginKeyEvent * ev))                                    \
    X(GSchangeSaveState, O, void, (int32_t slot, const char* path))                  \
    X(GSgifSoftReset, O, void, (uint32_t mask))                                      \
    X(GSmakeSnapshot, D, void, (const char* path))                                   \
    X(GSirqCallback, D, void, (PluginIrqCallback callback))                          \
    X(GSprintf, D, void, (int32_t timeout, const char* fmt, ...))                    \
    X(GSsetBaseMem, M, void, (void* mem))                                            \
    X(GSsetGameCRC, O, void, (int32_t crc, int32_t gameOptions))                     \
    X(GSreset, M, void, ())                                                          \
    X(GSwriteCSR, M, void, (uint32_t csr))                                           \
    X(GSmakeSnapshot2, O, void, (const char* path, int32_t* done, int32_t jpeg))     \
    X(GSgetDriverInfo, O, void, (GSdriverInfo * info))                               \
    X(GSsetFrameSkip, O, void, (int32_t skip))                                       \
    X(GSsetFrameLimit, O, void, (int32_t limit))                                     \
    X(GSsetupRecording, O, int32_t, (int32_t start, void* data))                     \
    X(GSsetWindowInfo, O, void, (void* info))                                        \
    X(GSfreeze, D, int32_t, (int32_t mode, PluginFreezeData * data))                 \
    X(GSconfigure, D, void, ())                                                      \
    X(GSabout, D, void, ())                                                          \
    X(GStest, D, int32_t, ())

// The pad's operations, exported as PAD<op> and bound as PAD1<op> and PAD2<op>.
#define PS2E_PAD_EXPORTS(X)                                          \
    X(init, M, int32_t, (uint32_t port))                             \
    X(shutdown, M, void, ())                                         \
    X(open, M, int32_t, (void* dsp))                                 \
    X(close, M, void, ())                                            \
    X(keyEvent, M, PluginKeyEvent*, ())                              \
    X(startPoll, M, uint8_t, (int32_t port))                         \
    X(poll, M, uint8_t, (uint8_t value))                             \
    X(query, M, uint32_t, ())                                        \
    X(update, O, void, (int32_t port))                               \
    X(gsDriverInfo, O, void, (GSdriverInfo * info))                  \
    X(configure, D, void, ())                                        \
    X(about, D, void, ())                                            \
    X(test, D, int32_t, ())                                          \
    X(freeze, D, int32_t, (int32_t mode, PluginFreezeData * data))   \
    X(setSlot, D, int32_t, (uint8_t port, uint8_t slot))             \
    X(queryMtap, D, int32_t, (uint8_t port))

#define PS2E_SPU2_EXPORTS(X)                                                                   \
    X(SPU2init, M, int32_t, ())                                                                \
    X(SPU2shutdown, M, void, ())                                                               \
    X(SPU2open, M, int32_t, (void* dsp))                                                       \
    X(SPU2close, M, void, ())                                                                  \
    X(SPU2write, M, void, (uint32_t mem, uint16_t value))                                      \
    X(SPU2read, M, uint16_t, (uint32_t mem))                                                   \
    X(SPU2readDMA4Mem, M, void, (uint16_t * mem, int32_t size))                                \
    X(SPU2writeDMA4Mem, M, void, (uint16_t * mem, int32_t size))                               \
    X(SPU2interruptDMA4, M, void, ())                                                          \
    X(SPU2readDMA7Mem, M, void, (uint16_t * mem, int32_t size))                                \
    X(SPU2writeDMA7Mem, M, void, (uint16_t * mem, int32_t size))                               \
    X(SPU2interruptDMA7, M, void, ())                                                          \
    X(SPU2setDMABaseAddr, O, void, (uintptr_t base))                                           \
    X(SPU2ReadMemAddr, M, uint32_t, (int32_t core))                                            \
    X(SPU2WriteMemAddr, M, void, (int32_t core, uint32_t value))                               \
    X(SPU2irqCallback, M, void,                                                                \
      (PluginIrqCallback spu2Irq, PluginIrqCallback dma4Done, PluginIrqCallback dma7Done))     \
    X(SPU2setClockPtr, O, void, (uint32_t * clock))                                            \
    X(SPU2setupRecording, O, int32_t, (int32_t start, void* data))                             \
    X(SPU2freeze, D, int32_t, (int32_t mode, PluginFreezeData * data))                         \
    X(SPU2configure, D, void, ())                                                              \
    X(SPU2about, D, void, ())                                                                  \
    X(SPU2test, D, int32_t, ())                                                                \
    X(SPU2async, O, void, (uint32_t cycles))

#define PS2E_CDVD_EXPORTS(X)                                                  \
    X(CDVDinit, M, int32_t, ())                                               \
    X(CDVDshutdown, M, void, ())                                              \
    X(CDVDopen, M, int32_t, (const char* name))                               \
    X(CDVDclose, M, void, ())                                                 \
    X(CDVDreadTrack, M, int32_t, (uint32_t lsn, int32_t mode))                \
    X(CDVDgetBuffer, M, uint8_t*, ())                                         \
    X(CDVDreadSubQ, M, int32_t, (uint32_t lsn, CdvdSubQ * subq))              \
    X(CDVDgetTN, M, int32_t, (CdvdTN * tn))                                   \
    X(CDVDgetTD, M, int32_t, (uint8_t track, CdvdTD * td))                    \
    X(CDVDgetTOC, M, int32_t, (void* toc))                                    \
    X(CDVDgetDiskType, M, int32_t, ())                                        \
    X(CDVDgetTrayStatus, M, int32_t, ())                                      \
    X(CDVDctrlTrayOpen, M, int32_t, ())                                       \
    X(CDVDctrlTrayClose, M, int32_t, ())                                      \
    X(CDVDconfigure, D, void, ())                                             \
    X(CDVDabout, D, void, ())                                                 \
    X(CDVDtest, D, int32_t, ())                                               \
    X(CDVDnewDiskCB, D, void, (PluginIrqCallback callback))                   \
    X(CDVDreadSector, D, int32_t, (uint8_t * buffer, uint32_t lsn, int32_t mode)) \
    X(CDVDgetBuffer2, D, int32_t, (uint8_t * buffer))                         \
    X(CDVDgetDualInfo, D, int32_t, (int32_t * dualType, uint32_t * layer1Start))

#define PS2E_DEV9_EXPORTS(X)                                              \
    X(DEV9init, M, int32_t, ())                                           \
    X(DEV9shutdown, M, void, ())                                          \
    X(DEV9open, M, int32_t, (void* iopPc))                                \
    X(DEV9close, M, void, ())                                             \
    X(DEV9read8, M, uint8_t, (uint32_t addr))                             \
    X(DEV9read16, M, uint16_t, (uint32_t addr))                           \
    X(DEV9read32, M, uint32_t, (uint32_t addr))                           \
    X(DEV9write8, M, void, (uint32_t addr, uint8_t value))                \
    X(DEV9write16, M, void, (uint32_t addr, uint16_t value))              \
    X(DEV9write32, M, void, (uint32_t addr, uint32_t value))              \
    X(DEV9readDMA8Mem, M, void, (uint32_t * mem, int32_t size))           \
    X(DEV9writeDMA8Mem, M, void, (uint32_t * mem, int32_t size))          \
    X(DEV9irqCallback, M, void, (PluginCyclesIrqCallback callback))       \
    X(DEV9irqHandler, M, PluginIrqHandler, ())                            \
    X(DEV9freeze, D, int32_t, (int32_t mode, PluginFreezeData * data))    \
    X(DEV9configure, D, void, ())                                         \
    X(DEV9about, D, void, ())                                             \
    X(DEV9test, D, int32_t, ())

#define PS2E_USB_EXPORTS(X)                                               \
    X(USBinit, M, int32_t, ())                                            \
    X(USBshutdown, M, void, ())                                           \
    X(USBopen, M, int32_t, (void* dsp))                                   \
    X(USBclose, M, void, ())                                              \
    X(USBread8, M, uint8_t, (uint32_t addr))                              \
    X(USBread16, M, uint16_t, (uint32_t addr))                            \
    X(USBread32, M, uint32_t, (uint32_t addr))                            \
    X(USBwrite8, M, void, (uint32_t addr, uint8_t value))                 \
    X(USBwrite16, M, void, (uint32_t addr, uint16_t value))               \
    X(USBwrite32, M, void, (uint32_t addr, uint32_t value))               \
    X(USBirqCallback, M, void, (PluginCyclesIrqCallback callback))        \
    X(USBirqHandler, M, PluginIrqHandler, ())                             \
    X(USBsetRAM, M, void, (void* iopRam))                                 \
    X(USBasync, O, void, (uint32_t cycles))                               \
    X(USBfreeze, D, int32_t, (int32_t mode, PluginFreezeData * data))     \
    X(USBconfigure, D, void, ())                                          \
    X(USBabout, D, void, ())                                              \
    X(USBtest, D, int32_t, ())

#define PS2E_FW_EXPORTS(X)                                                \
    X(FWinit, M, int32_t, ())                                             \
    X(FWshutdown, M, void, ())                                            \
    X(FWopen, M, int32_t, (void* dsp))                                    \
    X(FWclose, M, void, ())                                               \
    X(FWread32, M, uint32_t, (uint32_t addr))                             \
    X(FWwrite32, M, void, (uint32_t addr, uint32_t value))                \
    X(FWirqCallback, M, void, (PluginIrqCallback callback))               \
    X(FWfreeze, D, int32_t, (int32_t mode, PluginFreezeData * data))      \
    X(FWconfigure, D, void, ())                                           \
    X(FWabout, D, void, ())                                               \
    X(FWtest, D, int32_t, ())

// The seven kinds' tables in the host's plugin order: X for the named exports, PAD_X for the
// pad's operations, CDVD_X for the disc source's.
#define PS2E_PLUGIN_EXPORTS(X, PAD_X, CDVD_X)                                                   \
    PS2E_GS_EXPORTS(X)                                                                        \
    PS2E_PAD_EXPORTS(PAD_X) PS2E_SPU2_EXPORTS(X) PS2E_CDVD_EXPORTS(CDVD_X) PS2E_DEV9_EXPORTS(X) \
        PS2E_USB_EXPORTS(X) PS2E_FW_EXPORTS(X)

// One pointer type per export: GSinitFn, PADinitFn, CDVDreadTrackFn, ...
#define PS2E_FN_TYPE(name, need, result, params) using name##Fn = result(PS2E_CALL*) params;
#define PS2E_PAD_FN_TYPE(op, need, result, params) using PAD##op##Fn = result(PS2E_CALL*) params;
PS2E_LIB_EXPORTS(PS2E_FN_TYPE)
PS2E_PLUGIN_EXPORTS(PS2E_FN_TYPE, PS2E_PAD_FN_TYPE, PS2E_FN_TYPE)
#undef PS2E_FN_TYPE
#undef PS2E_PAD_FN_TYPE

// A plugin library declares its exports with these; it defines those it implements.
#define PS2E_DECLARE_EXPORT(name, need, result, params) extern "C" PS2E_EXPORT result PS2E_CALL name params;
#define PS2E_DECLARE_PAD_EXPORT(op, need, result, params) \
    extern "C" PS2E_EXPORT result PS2E_CALL PAD##op params;
