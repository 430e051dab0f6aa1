// The drive's time model: spin-up, seek and block read times, the action event (IOP slot
// 5: seek, standby, stop, break) and the read event (slot 19) that delivers each sector into
// IOP memory through DMA channel 3 when it is due.
#pragma once

#include <cstdint>

// Media of the seek tables and the byte rate.
inline constexpr int kCdvdMediaCd = 0;
inline constexpr int kCdvdMediaDvd = 1;

// Pending drive actions.
inline constexpr uint8_t kCdvdActionNone = 0;
inline constexpr uint8_t kCdvdActionSeek = 1;
inline constexpr uint8_t kCdvdActionStandby = 2;
inline constexpr uint8_t kCdvdActionStop = 3;
inline constexpr uint8_t kCdvdActionBreak = 4;

// The 2368-byte audio read mode, beside the disc source's modes 0-3.
inline constexpr int32_t kCdvdModeAudio = 4;

// IOP cycles.
inline constexpr uint32_t kCdvdIopClock = 36864000;
inline constexpr int32_t kCdvdSpinUpTime = 12288000;
inline constexpr int32_t kCdvdFullSeekTime = 3686400;
inline constexpr int32_t kCdvdFastSeekTime = 1105920;
inline constexpr int32_t kCdvdStopTime = 6144000;
inline constexpr int32_t kCdvdBreakTime = 64;

// Seek distances in sectors by media.
extern const uint32_t cdvdContiguousSeekDelta[2];
extern const uint32_t cdvdFastSeekDelta[2];

// DMA channel 3 in the IOP register image.
inline constexpr uint32_t kCdvdDmaMadr = 0x10B0;
inline constexpr uint32_t kCdvdDmaBcr = 0x10B4;
inline constexpr uint32_t kCdvdDmaChcr = 0x10B8;

uint32_t cdvdBlockReadTime(int media);
// IOP cycles until the seek to target is over.
uint32_t cdvdStartSeek(uint32_t target, int media);
// 0 completes the pending action at once.
void cdvdScheduleAction(uint32_t cycles);
void cdvdActionEvent();
void cdvdReadDoneEvent();
// 0 when one block went to IOP memory, -1 when the DMA request is smaller than a block.
int32_t cdvdReadSector();

// Copies into IOP RAM at a guest address, folded into the RAM as the bus mirrors it.
void cdvdRamWrite(uint32_t address, const uint8_t* src, uint32_t size);
void cdvdRamFill(uint32_t address, uint8_t value, uint32_t size);
void cdvdRamRead(uint8_t* dest, uint32_t address, uint32_t size);
