// Host timing: the high-resolution counter, sleeping and yielding, and the host clock
// that seeds the drive's real-time clock.
#pragma once

#include <cstdint>

// The drive's clock: binary values, one byte each.
struct CdvdRtc {
    uint8_t status;
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t pad;
    uint8_t day;
    uint8_t month;
    uint8_t year;
};
static_assert(sizeof(CdvdRtc) == 8);

void hostTickRateInit();
uint64_t hostTickRate();
uint64_t hostTicks();
void hostYield();
void hostSleepMs(uint32_t ms);

// The host timer at 1 ms resolution for the length of a run; begins and ends pair up, and
// the depth is the number of begins not yet ended.
void hostTimerPeriodBegin();
void hostTimerPeriodEnd();
int hostTimerPeriodDepth();

inline void hostSpinPause()
{
    __builtin_ia32_pause();
}

// Fills the clock from the host's UTC clock shifted by one hour; status and pad stay.
void hostClockRead(CdvdRtc& rtc);
// The same for a given UTC time in seconds since 1 January 1970.
void hostClockReadAt(CdvdRtc& rtc, int64_t utcSeconds);

// Host side: the current UTC time in seconds since 1 January 1970.
int64_t hostUtcSeconds();
