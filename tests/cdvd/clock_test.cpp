// The drive's clock: the vblank tick with its carries, and the clock read and write
// commands, which show the clock 8 hours ahead with the date carried both ways.
#include "cdvd_machine.h"

namespace {

// Sets cdvd.Rtc by hand, runs ticks or the S-commands 0x08 and 0x09 against it, and compares the
// outcome case by case. The stored clock is plain binary, while the commands carry BCD bytes.
// Clocks are compared as text, so a mismatch prints as a readable time and date.
class CdvdClock : public CdvdMachine {};

CdvdRtc rtc(int hour, int minute, int second, int day, int month, int year)
{
    CdvdRtc t{};
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    t.second = uint8_t(second);
    t.day = uint8_t(day);
    t.month = uint8_t(month);
    t.year = uint8_t(year);
    return t;
}

// Covers the six calendar fields only; pad does not appear, so a test that cares about it must
// compare it separately.
std::string show(const CdvdRtc& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %d/%d/%d", t.hour, t.minute, t.second, t.day, t.month, t.year);
    return text;
}

// A second takes 60 ticks, or 50 with the PAL flag, so 59 and 49 leave the time alone. Years have
// two digits: 28 February is followed by the 29th in year 4 but by 1 March in year 1, and 99 rolls
// over to 0.
TEST_F(CdvdClock, TickCarriesThroughTheCalendar)
{
    struct Case {
        CdvdRtc from;
        bool pal;
        int ticks;
        CdvdRtc to;
    };
    const Case cases[] = {
        {rtc(23, 59, 59, 28, 2, 1), false, 60, rtc(0, 0, 0, 1, 3, 1)},
        {rtc(23, 59, 59, 28, 2, 4), false, 60, rtc(0, 0, 0, 29, 2, 4)}, // leap year
        {rtc(23, 59, 59, 29, 2, 0), false, 60, rtc(0, 0, 0, 1, 3, 0)},
        {rtc(23, 59, 59, 31, 12, 99), false, 60, rtc(0, 0, 0, 1, 1, 0)},
        {rtc(23, 59, 59, 30, 4, 10), false, 60, rtc(0, 0, 0, 1, 5, 10)},
        {rtc(10, 0, 0, 5, 6, 7), false, 59, rtc(10, 0, 0, 5, 6, 7)},
        {rtc(10, 0, 0, 5, 6, 7), true, 50, rtc(10, 0, 1, 5, 6, 7)},
        {rtc(10, 0, 0, 5, 6, 7), true, 49, rtc(10, 0, 0, 5, 6, 7)},
        // A month outside 1-12 has no days: the next day starts the next month.
        {rtc(23, 59, 59, 5, 0, 7), false, 60, rtc(0, 0, 0, 1, 1, 7)},
        {rtc(23, 59, 59, 5, 13, 7), false, 60, rtc(0, 0, 0, 1, 1, 8)},
    };
    for (const Case& c : cases) {
        cdvd.Rtc = c.from;
        // Without this the 59 ticks of one case would count towards the first second of the next.
        cdvd.RtcFrameCount = 0;
        emuSettings.videoModeFlags = c.pal ? 1 : 0;
        for (int i = 0; i < c.ticks; ++i)
            cdvdRtcTick();
        EXPECT_EQ(show(cdvd.Rtc), show(c.to)) << "from " << show(c.from);
    }
}

TEST_F(CdvdClock, ReadShowsTheClockEightHoursAheadWithTheDateCarried)
{
    struct Case {
        CdvdRtc clock;
        // Status, second, minute, hour, a zero, day, month with 0x80 set, year, in BCD: 20:00:00
        // on 31/1/7 becomes 04:00:00 on 1/2/7, so hour 0x04, day 0x01 and month 0x82.
        std::vector<uint8_t> answer;
    };
    const Case cases[] = {
        {rtc(1, 15, 30, 10, 5, 7), {0x00, 0x30, 0x15, 0x09, 0x00, 0x10, 0x85, 0x07}},
        {rtc(20, 0, 0, 9, 5, 7), {0x00, 0x00, 0x00, 0x04, 0x00, 0x10, 0x85, 0x07}},
        {rtc(20, 0, 0, 31, 1, 7), {0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x82, 0x07}},
        {rtc(16, 0, 0, 28, 2, 8), {0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0x82, 0x08}},
        {rtc(16, 0, 0, 28, 2, 9), {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x83, 0x09}},
        {rtc(22, 59, 59, 31, 12, 99), {0x00, 0x59, 0x59, 0x06, 0x00, 0x01, 0x81, 0x00}},
        {rtc(15, 59, 59, 31, 12, 99), {0x00, 0x59, 0x59, 0x23, 0x00, 0x31, 0x92, 0x99}},
    };
    for (const Case& c : cases) {
        cdvd.Rtc = c.clock;
        EXPECT_EQ(scmd(0x08), c.answer) << show(c.clock);
    }
}

TEST_F(CdvdClock, WriteStoresTheClockEightHoursBehindAndReadsBackTheSame)
{
    struct Case {
        std::vector<uint8_t> written; // second, minute, hour, -, day, month, year (BCD)
        CdvdRtc stored;
    };
    const Case cases[] = {
        {{0x30, 0x15, 0x09, 0x00, 0x10, 0x85, 0x07}, rtc(1, 15, 30, 10, 5, 7)},
        {{0x30, 0x15, 0x03, 0x00, 0x10, 0x85, 0x07}, rtc(19, 15, 30, 9, 5, 7)},
        {{0x00, 0x00, 0x03, 0x00, 0x01, 0x83, 0x04}, rtc(19, 0, 0, 29, 2, 4)},
        {{0x00, 0x00, 0x03, 0x00, 0x01, 0x83, 0x05}, rtc(19, 0, 0, 28, 2, 5)},
        {{0x00, 0x00, 0x07, 0x00, 0x01, 0x81, 0x00}, rtc(23, 0, 0, 31, 12, 99)},
        {{0x00, 0x00, 0x08, 0x00, 0x01, 0x81, 0x00}, rtc(0, 0, 0, 1, 1, 0)},
        {{0x59, 0x59, 0x23, 0x00, 0x31, 0x92, 0x99}, rtc(15, 59, 59, 31, 12, 99)},
        // A month byte without its 0x80 counts by its low bits.
        {{0x00, 0x00, 0x12, 0x00, 0x15, 0x05, 0x20}, rtc(4, 0, 0, 15, 5, 20)},
    };
    for (const Case& c : cases) {
        // An arbitrary count that must survive the write: setting the clock does not restart the
        // current second.
        cdvd.RtcFrameCount = 17;
        for (uint8_t b : c.written)
            setReg(0x17, b);
        setReg(0x16, 0x09);
        EXPECT_EQ(cdvd.ResultC, 1);
        EXPECT_EQ(reg(0x18), 0);
        EXPECT_EQ(show(cdvd.Rtc), show(c.stored));
        EXPECT_EQ(cdvd.Rtc.pad, 0);
        EXPECT_EQ(cdvd.RtcFrameCount, 17);
        std::vector<uint8_t> expected = {0x00};
        // The read answer is the status and then the seven written bytes, so the month, written
        // byte 5, sits at index 6. Its 0x80 comes back even when it was not written: 0x05 returns
        // as 0x85.
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        expected[4] = 0x00;
        expected[6] |= 0x80;
        EXPECT_EQ(scmd(0x08), expected) << show(c.stored);
    }
}

TEST_F(CdvdClock, WriteTakesTheLastSevenBytesAndNeedsSeven)
{
    cdvd.Rtc = rtc(5, 6, 7, 8, 9, 10);
    // Three bytes are too few and change nothing, yet the answer is still 0, so only the clock
    // shows it. Of the nine bytes sent next, the first two are dropped.
    EXPECT_EQ(scmd(0x09, {0x30, 0x15, 0x09}), std::vector<uint8_t>{0});
    EXPECT_EQ(show(cdvd.Rtc), show(rtc(5, 6, 7, 8, 9, 10)));
    EXPECT_EQ(scmd(0x09, {0x99, 0x98, 0x30, 0x15, 0x09, 0x00, 0x10, 0x85, 0x07}), std::vector<uint8_t>{0});
    EXPECT_EQ(show(cdvd.Rtc), show(rtc(1, 15, 30, 10, 5, 7)));
}

} // namespace
