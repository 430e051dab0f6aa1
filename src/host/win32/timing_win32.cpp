/*
 * Supplies the performance counter and its rate, thread sleeps, the 1 ms timer period and UTC
 * time. Dividing a difference of hostTicks by hostTickRate gives seconds.
 */
#include "foundation/timing.h"

#include <windows.h>

#include <mmsystem.h>

namespace {

// 0 means not asked yet; hostTickRate then fills it on first use.
uint64_t tickRate = 0;

} // namespace

void hostTickRateInit()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    tickRate = static_cast<uint64_t>(f.QuadPart);
}

uint64_t hostTickRate()
{
    if (tickRate == 0)
        hostTickRateInit();
    return tickRate;
}

uint64_t hostTicks()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<uint64_t>(c.QuadPart);
}

void hostYield()
{
    Sleep(0);
}

namespace {
int timerPeriodDepth;
}

void hostTimerPeriodBegin()
{
    timeBeginPeriod(1);
    ++timerPeriodDepth;
}

void hostTimerPeriodEnd()
{
    // An end without a begin is ignored, so timeEndPeriod stays matched to timeBeginPeriod.
    if (timerPeriodDepth == 0)
        return;
    timeEndPeriod(1);
    --timerPeriodDepth;
}

int hostTimerPeriodDepth() { return timerPeriodDepth; }

void hostSleepMs(uint32_t ms)
{
    Sleep(ms);
}

int64_t hostUtcSeconds()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    // 100 ns intervals since 1601 to seconds since 1970.
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // A count of 116444736000000000 is 11644473600 s, which gives 0, the start of 1970.
    return static_cast<int64_t>(t / 10000000ull) - 11644473600ll;
}
