#include "foundation/timing.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

static_assert(sizeof(time_t) == 8, "the host clock must run past 2038: build with 64-bit time");

// The monotonic clock in nanosecond ticks.
void hostTickRateInit() {}

uint64_t hostTickRate()
{
    return 1000000000ull;
}

uint64_t hostTicks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void hostYield()
{
    sched_yield();
}

// The host's sleeps are fine-grained already: only the pairing is kept.
namespace {
int timerPeriodDepth;
}

void hostTimerPeriodBegin() { ++timerPeriodDepth; }

void hostTimerPeriodEnd()
{
    if (timerPeriodDepth != 0)
        --timerPeriodDepth;
}

int hostTimerPeriodDepth() { return timerPeriodDepth; }

void hostSleepMs(uint32_t ms)
{
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec rem;
    // A signal (the profiler samples with one) cuts the sleep short: sleep the rest.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
}

int64_t hostUtcSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}
