#include "foundation/timing.h"

namespace {

// Days since 1 January 1970 to the civil date (proleptic Gregorian calendar).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

void hostClockReadAt(CdvdRtc& rtc, int64_t utcSeconds)
{
    // The drive keeps the hour of UTC+1; the whole date moves with it.
    int64_t t = utcSeconds + 3600;
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    rtc.second = static_cast<uint8_t>(secs % 60);
    rtc.minute = static_cast<uint8_t>(secs / 60 % 60);
    rtc.hour = static_cast<uint8_t>(secs / 3600);
    rtc.day = static_cast<uint8_t>(day);
    rtc.month = static_cast<uint8_t>(month);
    rtc.year = static_cast<uint8_t>(((year & 0xFF) + 48) & 0xFF);
}

void hostClockRead(CdvdRtc& rtc)
{
    hostClockReadAt(rtc, hostUtcSeconds());
}
