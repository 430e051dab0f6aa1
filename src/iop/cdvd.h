// DVD drive controller: the record, its 8-bit register segment 0x1F402004-0x1F402018, the
// two forms of command completion, the drive's real-time clock, reset, the savestate
// section "cdvd", the switch into PS1 mode and the identification of a new disc.
// The commands, the NVM and MEC files and the seek and read timing are units of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/timing.h"
#include "plugin_host/ps2e.h"

class StateArchive;

inline constexpr int kCdvdParamSize = 32;

// Stored raw as the savestate section "cdvd".
struct CdvdState {
    uint8_t NCMD;
    uint8_t NReady;
    uint8_t Error;
    uint8_t IntrReason;
    uint8_t Status;
    uint8_t Type;
    uint8_t SCMD;
    uint8_t SReady;
    uint8_t spare;
    uint8_t HowTo;
    uint8_t Param[kCdvdParamSize];
    uint8_t Result[kCdvdParamSize];
    uint8_t ParamC;
    uint8_t ParamP;
    uint8_t ResultC;
    uint8_t ResultP;
    uint8_t ConfigBlockIndex;
    uint8_t ConfigArea;
    uint8_t ConfigMode;
    uint8_t ConfigBlockCount;
    uint8_t pad1[2];
    int32_t RtcFrameCount;
    CdvdRtc Rtc;
    uint32_t Sector;
    int32_t nSectors;
    int32_t SeekDone;
    int32_t Reading;
    int32_t ReadMode;
    int32_t BlockSize;
    int32_t Speed;
    int32_t RetryCnt;
    int32_t RetriesDone;
    int32_t ReadError;
    int32_t SpindleCtrl;
    uint8_t reserved[65600];
    uint8_t Action;
    uint8_t pad2[3];
    uint32_t SeekToSector;
    uint32_t ReadTime;
    uint8_t Spinning;
    uint8_t pad3[3];
};
static_assert(sizeof(CdvdState) == 65756);
static_assert(offsetof(CdvdState, Param) == 10);
static_assert(offsetof(CdvdState, Result) == 42);
static_assert(offsetof(CdvdState, ParamC) == 74);
static_assert(offsetof(CdvdState, ConfigBlockCount) == 81);
static_assert(offsetof(CdvdState, RtcFrameCount) == 84);
static_assert(offsetof(CdvdState, Rtc) == 88);
static_assert(offsetof(CdvdState, Sector) == 96);
static_assert(offsetof(CdvdState, SpindleCtrl) == 136);
static_assert(offsetof(CdvdState, Action) == 65740);
static_assert(offsetof(CdvdState, SeekToSector) == 65744);
static_assert(offsetof(CdvdState, ReadTime) == 65748);
static_assert(offsetof(CdvdState, Spinning) == 65752);

extern CdvdState cdvd;

// NReady values.
inline constexpr uint8_t kCdvdBusy = 0x00;
inline constexpr uint8_t kCdvdReadyAfterSeek = 0x40;
inline constexpr uint8_t kCdvdReady = 0x4E;
// Status while a seek is complete (kept while reading).
inline constexpr uint8_t kCdvdStatusSeekDone = 0x0A;
// Error after a sector that stayed unreadable through all its retries.
inline constexpr uint8_t kCdvdErrorRead = 0x30;

// Register = address AND 0xFF.
uint8_t cdvdReadReg(uint8_t reg);
void cdvdWriteReg(uint8_t reg, uint8_t value);
void cdvdReset();

// The drive's real-time clock, advanced once per vblank start.
void cdvdRtcTick();
// Days of a month of the clock (0 for a month outside 1-12); February has 29 in years
// divisible by 4.
int cdvdRtcDaysInMonth(int month, int year);
// The clock one day on, with the month and year carried (year 99 wraps to 0).
void cdvdRtcNextDay(CdvdRtc& rtc);
// The clock one day back, with the month and year borrowed.
void cdvdRtcPreviousDay(CdvdRtc& rtc);

void freezeCdvd(StateArchive& archive);

// After the plugin host opened the disc source, and on every disc change.
void cdvdIdentifyDisc();
// Called by cdvdIdentifyDisc once the disc type is known: the machine (system/) reads the
// disc's boot file name and starts the game's patches.
extern void (*const cdvdGameIdentifyHook)();
void PS2E_CALL cdvdNewDiscCallback();

// Immediate completion of an N-command.
void cdvdSetIrq(uint8_t bits);
// Completion from a drive event: IREG bit 2 without an interrupt test, and EE INTC line 1.
void cdvdEventIrq();
// n result bytes ready to be read through register 0x18.
void cdvdSetResultSize(uint8_t n);
