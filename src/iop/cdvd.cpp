/*
 * Models the CD/DVD drive's byte registers, its real-time clock and its savestate record, all on
 * the shared state cdvd. Parameters gather in Param until a write to register 0x04 or 0x16 passes
 * a command to cdvdWrite04 or cdvdWrite16. Results sized by cdvdSetResultSize leave byte by byte
 * through register 0x18, with SReady bit 6 marking the queue empty. Interrupt reasons accumulate
 * in IntrReason until the guest clears them through register 0x08. cdvdReset attaches the action
 * and read handlers, so it has to come before events in those slots.
 */
#include "iop/cdrom.h"
#include "iop/cdvd.h"

#include <cstring>
#include <initializer_list>

#include "ee/intc.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "foundation/trace.h"
#include "iop/cdvd_commands.h"
#include "iop/cdvd_timing.h"
#include "iop/disc.h"
#include "iop/dma.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "iop/registers.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"

CdvdState cdvd;

namespace {

inline bool cdrTrace() { return (DevLogFlags & traceMask(kTraceCdr)) != 0; }

// The sector as minute, second and frame; the second is not carried into the minute.
uint8_t positionMinute() { return cdrBcd(uint8_t(cdvd.Sector / 4500)); }
// The added 2 is the two-second lead-in. Sector 1000 gives 1000 / 75 = 13, so second 15 (0x15),
// and frame 1000 % 75 = 25 (0x25).
uint8_t positionSecond() { return cdrBcd(int(cdvd.Sector / 75 % 60 + 2)); }
uint8_t positionFrame() { return cdrBcd(int(cdvd.Sector % 75)); }

uint8_t readResultByte()
{
    // Both tests are needed: after cdvdSetResultSize(0) the empty bit is clear although there is
    // nothing to read.
    if ((cdvd.SReady & 0x40) != 0 || cdvd.ResultP >= cdvd.ResultC)
        return 0;
    ++cdvd.ResultP;
    // The empty bit is set together with the last byte, so a guest polling SReady stops without
    // reading an extra 0.
    if (cdvd.ResultP >= cdvd.ResultC)
        cdvd.SReady |= 0x40;
    return cdvd.Result[cdvd.ResultP - 1];
}

// Registers 0x05 and 0x17 both feed this one list. Once it is full further bytes are ignored,
// which keeps both counts within what recordIsSound accepts.
void addParam(uint8_t value)
{
    if (cdvd.ParamP >= kCdvdParamSize)
        return;
    cdvd.Param[cdvd.ParamP++] = value;
    ++cdvd.ParamC;
}

void requestBreak()
{
    // An idle drive has nothing to break, and a repeated request must not restart the delay of the
    // break already under way.
    if (cdvd.NReady != kCdvdBusy || cdvd.Action == kCdvdActionBreak)
        return;
    // Both events have to go before the break is scheduled, or the abandoned read could still
    // complete. Clearing Reading below also keeps freezeCdvd from issuing that read again after a
    // load.
    iopCpuState.pendingEvents &= ~((1u << kIopEventCdvdAction) | (1u << kIopEventCdvdRead));
    cdvd.Action = kCdvdActionBreak;
    iopScheduleEvent(kIopEventCdvdAction, kCdvdBreakTime);
    cdvd.SeekDone = 0;
    cdvd.Reading = 0;
    cdvd.Status = 0;
}

// The IOP restarts from its reset vector in PS1 mode with its time line unbroken.
void switchToPs1Mode(uint8_t speed)
{
    if (speed == 0xFE)
        conPutWarn("*KOVRA*: go PS1 mode DISC SPEED = FAST");
    else
        conPrintWarn("*KOVRA*: go PS1 mode DISC SPEED = %dX", 0, speed);
    const uint32_t cycle = iopCpuState.cycle;
    iopCpuReset();
    iopHwSetWord(0x1450, 8);
    iopHwSetWord(kIopIctrl, 1);
    iopCpuState.cycle = cycle;
}

// NTSC fields per second: the most frames the clock tick counts before a second passes.
constexpr int32_t kRtcFramesMax = 60;

bool oneOf(int32_t v, std::initializer_list<int32_t> allowed)
{
    for (int32_t a : allowed)
        if (v == a)
            return true;
    return false;
}

// A loaded record must keep every count and position inside its array and hold a mode,
// block size and speed the drive can have; the clock's frame count stays below a second.
bool recordIsSound(const CdvdState& s)
{
    // ResultP may lie beyond ResultC, since readResultByte treats that as empty. A frame count of
    // 59 is accepted in 50-field mode too; the next tick simply starts a new second.
    return s.ParamC <= kCdvdParamSize && s.ParamP <= kCdvdParamSize && s.ResultC <= kCdvdParamSize &&
           s.ResultP <= kCdvdParamSize && s.ReadMode >= 0 && s.ReadMode <= kCdvdModeAudio &&
           oneOf(s.BlockSize, {2048, 2064, 2328, 2340, 2352, 2368}) && oneOf(s.Speed, {1, 2, 4, 12, 24}) &&
           s.RtcFrameCount >= 0 && s.RtcFrameCount < kRtcFramesMax;
}

} // namespace

// Most registers just report state, but two reads change it: 0x18 consumes a result byte and 0x0F
// detects the disc type again.
uint8_t cdvdReadReg(uint8_t reg)
{
    uint8_t v;
    switch (reg) {
    case 0x04:
        v = cdvd.NCMD;
        if (cdrTrace())
            traceCdr("cdvdRead04(NCMD) %x", v);
        return v;
    case 0x05:
        v = cdvd.NReady;
        if (cdrTrace())
            traceCdr("cdvdRead05(NReady) %x", v);
        return v;
    case 0x06:
        v = cdvd.Error;
        if (cdrTrace())
            traceCdr("cdvdRead06(Error) %x", v);
        return v;
    case 0x07:
        if (cdrTrace())
            traceCdr("cdvdRead07(Break) %x", 0);
        return 0;
    case 0x08:
        v = cdvd.Status;
        if (cdrTrace())
            traceCdr("cdvdRead08(Status) %x", v);
        return v;
    case 0x0A:
        v = cdvd.Status;
        if (cdrTrace())
            traceCdr("cdvdRead0A(Status) %x", v);
        return v;
    case 0x0B: {
        const int32_t tray = activeDiscSource.CDVDgetTrayStatus();
        // A failed tray query (-1) reads as 0.
        v = tray == -1 ? 0 : uint8_t(tray);
        if (cdrTrace())
            traceCdr("cdvdRead0B(Tray) %x", v);
        return v;
    }
    case 0x0C:
        v = positionMinute();
        if (cdrTrace())
            traceCdr("cdvdRead0C(Min) %x", v);
        return v;
    case 0x0D:
        v = positionSecond();
        if (cdrTrace())
            traceCdr("cdvdRead0D(Sec) %x", v);
        return v;
    case 0x0E:
        v = positionFrame();
        if (cdrTrace())
            traceCdr("cdvdRead0E(Frame) %x", v);
        return v;
    case 0x0F:
        if (cdrTrace())
            traceCdr("cdvdRead0F(Disc Type) %x", cdvd.Type);
        // The type is queried on each read, so the trace line above shows the value from before
        // the refresh.
        cdvd.Type = uint8_t(discGetType());
        return cdvd.Type;
    case 0x13:
        if (cdrTrace())
            traceCdr("cdvdRead13(Unknown) %x", 4);
        return 4;
    case 0x15:
        if (cdrTrace())
            traceCdr("cdvdRead15(RSV)");
        return 1;
    case 0x16:
        v = cdvd.SCMD;
        if (cdrTrace())
            traceCdr("cdvdRead16(SCMD) %x", v);
        return v;
    case 0x17:
        v = cdvd.SReady;
        if (cdrTrace())
            traceCdr("cdvdRead17(SReady) %x", v);
        return v;
    case 0x18:
        v = readResultByte();
        if (cdrTrace())
            traceCdr("cdvdRead18(SDataOut) %x (ResultC=%d, ResultP=%d)", v, cdvd.ResultC, cdvd.ResultP);
        return v;
    default:
        if (DevLogFlags & traceMask(kTraceIopHw))
            traceIopHw("*Unknown 8bit read at address 0x1f4020%x", reg);
        conPrintErr("IOP Unknown 8bit read from addr 0x1f4020%x", 0, reg);
        return 0;
    }
}

// Parameters have to be written before the command byte, because the write to 0x04 or 0x16 is what
// hands the command over. Writes to 0x0A, 0x0F and 0x18 are logged and change no drive state.
void cdvdWriteReg(uint8_t reg, uint8_t value)
{
    switch (reg) {
    case 0x04:
        cdvdWrite04(value);
        break;
    case 0x05:
        if (cdrTrace())
            traceCdr("cdvdWrite05(NDataIn) %x", value);
        addParam(value);
        break;
    case 0x06:
        if (cdrTrace())
            traceCdr("cdvdWrite06(HowTo) %x", value);
        cdvd.HowTo = value;
        break;
    case 0x07:
        if (cdrTrace())
            traceCdr("cdvdWrite07(Break) %x", value);
        requestBreak();
        break;
    case 0x08:
        if (cdrTrace())
            traceCdr("cdvdWrite08(IntrReason) = ACK(%x)", value);
        // Bits written as 1 are cleared: with reasons 3 pending, writing 2 leaves 1.
        cdvd.IntrReason &= uint8_t(~value);
        break;
    case 0x0A:
        if (cdrTrace())
            traceCdr("cdvdWrite0A(Status) %x", value);
        break;
    case 0x0F:
        if (cdrTrace())
            traceCdr("cdvdWrite0F(Type) %x", value);
        conPrintLine("*KOVRA*: CDVD TYPE %x", 0, value);
        break;
    case 0x14:
        switchToPs1Mode(value);
        break;
    case 0x16:
        cdvdWrite16(value);
        break;
    case 0x17:
        if (cdrTrace())
            traceCdr("cdvdWrite17(SDataIn) %x", value);
        addParam(value);
        break;
    case 0x18:
        if (cdrTrace())
            traceCdr("cdvdWrite18(SDataOut) %x", value);
        conPutLine("*KOVRA* SDATAOUT");
        break;
    default:
        conPrintWarn("IOP Unknown 8bit write to addr 0x1f4020%x = 0x%x", 0, reg, value);
        break;
    }
}

void cdvdSetIrq(uint8_t bits)
{
    // Reasons are added rather than replaced, so one the guest has not acknowledged yet survives a
    // new interrupt.
    cdvd.IntrReason |= bits;
    iopRaiseIrq(2);
    intcRaise(1);
    iopNextEventIn(20);
}

// Signals reason 2 by setting IREG bit 2 directly and asking for a test at the next branch, where
// cdvdSetIrq goes through iopRaiseIrq.
void cdvdEventIrq()
{
    cdvd.IntrReason |= 2;
    iopHwSetWord(kIopIreg, iopHwWord(kIopIreg) | 4);
    iopTestAtNextBranch();
    intcRaise(1);
}

// Opens a result of n bytes and rewinds to its start; clearing bit 6 tells the guest to read. Keep
// n within kCdvdParamSize, or a state saved with that count is refused on load.
void cdvdSetResultSize(uint8_t n)
{
    cdvd.ResultC = n;
    cdvd.ResultP = 0;
    cdvd.SReady &= uint8_t(~0x40);
}

int cdvdRtcDaysInMonth(int month, int year)
{
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    // The year is a two-digit count, so the plain test for 4 is enough for 2000-2099: February has
    // 29 days in year 24 and 28 in year 23.
    return month == 2 && year % 4 == 0 ? 29 : kDays[month];
}

void cdvdRtcNextDay(CdvdRtc& rtc)
{
    ++rtc.day;
    // An invalid month has length 0, so the date moves on to the next month. The last day of year
    // 99 runs through day 32, month 13 and year 100 to 1 January of year 0.
    if (rtc.day <= cdvdRtcDaysInMonth(rtc.month, rtc.year))
        return;
    rtc.day = 1;
    ++rtc.month;
    if (rtc.month <= 12)
        return;
    rtc.month = 1;
    ++rtc.year;
    if (rtc.year >= 100)
        rtc.year = 0;
}

void cdvdRtcPreviousDay(CdvdRtc& rtc)
{
    if (rtc.day > 1) {
        --rtc.day;
        return;
    }
    // January wraps to December of the year before, and year 0 wraps to 99. A month above 13 is
    // also pulled back to 12, while 13 gets there by the plain decrement.
    if (rtc.month <= 1 || rtc.month > 13) {
        rtc.month = 12;
        rtc.year = rtc.year == 0 || rtc.year > 99 ? 99 : uint8_t(rtc.year - 1);
    } else {
        --rtc.month;
    }
    // The length is looked up after month and year have changed: 1 March of year 24 goes back to
    // 29 February.
    rtc.day = uint8_t(cdvdRtcDaysInMonth(rtc.month, rtc.year));
}

// Advances the clock by one frame per call, 50 or 60 to the second depending on the video mode.
// Each unit returns early until it overflows into the next, up to the date.
void cdvdRtcTick()
{
    const int framesPerSecond = (emuSettings.videoModeFlags & 1) != 0 ? 50 : kRtcFramesMax;
    if (++cdvd.RtcFrameCount < framesPerSecond)
        return;
    cdvd.RtcFrameCount = 0;
    CdvdRtc& rtc = cdvd.Rtc;
    if (++rtc.second < 60)
        return;
    rtc.second = 0;
    if (++rtc.minute < 60)
        return;
    rtc.minute = 0;
    if (++rtc.hour < 24)
        return;
    rtc.hour = 0;
    cdvdRtcNextDay(rtc);
}

void cdvdReset()
{
    std::memset(&cdvd, 0, sizeof cdvd);
    cdvd.Type = kDiscNone;
    cdvd.Spinning = 0;
    // Bit 6 set means that no result is waiting.
    cdvd.SReady = 0x40;
    cdvd.NReady = kCdvdReady;
    cdvd.Speed = 4;
    cdvd.BlockSize = 2064;
    cdvd.Action = kCdvdActionNone;
    cdvd.ReadTime = cdvdBlockReadTime(kCdvdMediaDvd);
    // The memset has wiped the clock, so it is taken from the host again.
    hostClockRead(cdvd.Rtc);
    iopEventRoutines[kIopEventCdvdAction] = cdvdActionEvent;
    iopEventRoutines[kIopEventCdvdRead] = cdvdReadDoneEvent;
}

void freezeCdvd(StateArchive& archive)
{
    archive.freezeSection("cdvd");
    if (archive.isWriting()) {
        archive.freezeBytes(&cdvd, sizeof cdvd);
        return;
    }
    // Read aside first: a damaged record must not replace the drive's state.
    static CdvdState loaded;
    archive.freezeBytes(&loaded, sizeof loaded);
    if (!recordIsSound(loaded))
        throw Exception::BadSavedState("cdvd", "Savestate data is corrupted or incomplete");
    cdvd = loaded;
    // The record holds no disc request in flight, so an unfinished read is issued again once the
    // state is in place: at Sector if the seek had ended, otherwise at its target.
    if (cdvd.Reading)
        cdvd.ReadError = discReadTrack(cdvd.SeekDone ? cdvd.Sector : cdvd.SeekToSector, cdvd.ReadMode);
}

void cdvdIdentifyDisc()
{
    cdvd.Type = uint8_t(discGetType());
    cdvdGameIdentifyHook();
}

void PS2E_CALL cdvdNewDiscCallback()
{
    // The remembered type has to go first, or the new disc could be reported as the old one.
    discForgetType();
    cdvdIdentifyDisc();
}
