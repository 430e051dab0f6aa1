/*
 * Exercises the host clocks: the tick counter against a short sleep, and the wall clock that fills
 * a CdvdRtc. Fixed UTC seconds go through hostClockReadAt, so the date arithmetic is tested apart
 * from the real time, and hostClockRead is then held against it.
 */
#include "foundation/timing.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(HostTiming, TicksAdvanceAtTheRate)
{
    hostTickRateInit();
    const uint64_t rate = hostTickRate();
    ASSERT_GT(rate, 1000u);
    uint64_t a = hostTicks();
    hostSleepMs(20);
    uint64_t b = hostTicks();
    hostYield();
    hostSpinPause();
    EXPECT_GE(b - a, rate / 100); // at least 10 ms
    EXPECT_GE(hostTicks(), b);
}

TEST(HostTiming, ClockCarriesTheHourIntoTheDate)
{
    // The expected clock runs one hour ahead of utc, and year is a byte counted from 2000: 23:30
    // on 2009-12-31 gives 00:30 on 1 January, year 10, while 1999 is -1 and wraps to 255.
    struct Case {
        int64_t utc;
        uint8_t second, minute, hour, day, month, year;
    } cases[] = {
        {1262302200, 0, 30, 0, 1, 1, 10},    // 2009-12-31 23:30:00
        {946684800, 0, 0, 1, 1, 1, 0},       // 2000-01-01 00:00:00
        {946681198, 58, 59, 23, 31, 12, 255}, // 1999-12-31 22:59:58, before the range
        {7493256000, 0, 0, 13, 15, 6, 207},  // 2207-06-15 12:00:00
        {1204243199, 59, 59, 0, 29, 2, 8},   // 2008-02-28 23:59:59, a leap year
        {4107538800, 0, 0, 0, 1, 3, 100},    // 2100-02-28 23:00:00, no leap year
    };
    for (const Case& c : cases) {
        CdvdRtc rtc;
        // Marker values: the read must leave status and pad as they were.
        rtc.status = 0xA5;
        rtc.pad = 0x5A;
        hostClockReadAt(rtc, c.utc);
        EXPECT_EQ(rtc.second, c.second) << c.utc;
        EXPECT_EQ(rtc.minute, c.minute) << c.utc;
        EXPECT_EQ(rtc.hour, c.hour) << c.utc;
        EXPECT_EQ(rtc.day, c.day) << c.utc;
        EXPECT_EQ(rtc.month, c.month) << c.utc;
        EXPECT_EQ(rtc.year, c.year) << c.utc;
        EXPECT_EQ(rtc.status, 0xA5);
        EXPECT_EQ(rtc.pad, 0x5A);
    }
}

// The host clock runs past 2038: POSIX reads it as a time_t, Win32 as a 64-bit file time.
TEST(HostTiming, TimeIsSixtyFourBits)
{
#ifndef _WIN32
    EXPECT_EQ(sizeof(time_t), 8u);
#endif
    EXPECT_GT(hostUtcSeconds(), 1700000000);
}

TEST(HostTiming, ClockReadsTheHostClock)
{
    CdvdRtc now{};
    hostClockRead(now);
    CdvdRtc expect{};
    // This is a second reading of the clock, so seconds and minutes may differ and are not
    // compared.
    hostClockReadAt(expect, hostUtcSeconds());
    EXPECT_EQ(now.year, expect.year);
    EXPECT_EQ(now.month, expect.month);
    EXPECT_GE(now.year, 24);
    EXPECT_LT(now.hour, 24);
}
