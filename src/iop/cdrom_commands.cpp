// The controller's commands (register 1 in bank 0) and their answers (IOP event slot 17).
#include <cstring>
#include <initializer_list>

#include "foundation/trace.h"
#include "iop/cdrom.h"
#include "iop/disc.h"
#include "iop/events.h"

namespace {


inline bool cdrTrace() { return (DevLogFlags & traceMask(kTraceCdr)) != 0; }


// Result has eight bytes, so n must not exceed 8. Bytes beyond n keep their old values, which
// answerTrackCount makes use of.
void answerBytes(const void* bytes, uint8_t n)
{
    std::memcpy(cdrom.Result, bytes, n);
    cdrom.ResultC = n;
    cdrom.ResultP = 0;
    cdrom.ResultReady = 1;
}

void answer(std::initializer_list<uint8_t> bytes) { answerBytes(bytes.begin(), uint8_t(bytes.size())); }

// The motor is on; the drive status is the whole answer.
void answerMotorOn()
{
    cdrom.DriveStat |= 0x02;
    answer({cdrom.DriveStat});
}

// Relative position: the absolute one less the two seconds of lead-in. Positions below
// 00:02:00 have no minute to borrow from and keep the plain difference.
void answerLocP()
{
    const uint8_t* p = cdrom.PrevPos;
    int minute = cdrBcdValue(p[0]);
    int second = cdrBcdValue(p[1]) - 2;
    uint8_t minuteByte = p[0];
    // Borrowing a minute: 01:01:10 gives second -1, which becomes 59 with minute 0, so the
    // relative position is 00:59:10.
    if (second < 0 && minute > 0) {
        second += 60;
        minuteByte = cdrBcd(--minute);
    }
    answer({1, 1, minuteByte, cdrBcd(second), p[2], p[0], p[1], p[2]});
}

void answerTrackCount()
{
    cdrom.DriveStat |= 0x02;
    CdvdTN tn{};
    if (activeDiscSource.CDVDgetTN(&tn) == -1) {
        // The two track bytes keep what the previous answer left there.
        const uint8_t first = uint8_t(cdrom.DriveStat | 1);
        answerBytes(&first, 1);
        // Raising the count by hand makes the guest read three bytes although one was written.
        cdrom.ResultC = 3;
        cdrom.Stat = 5;
        return;
    }
    cdrom.TrackRange[0] = tn.strack;
    cdrom.TrackRange[1] = tn.etrack;
    answer({cdrom.DriveStat, cdrBcd(tn.strack), cdrBcd(tn.etrack)});
    cdrom.Stat = 3;
    cdrom.CommandFlag = 0;
}

void answerTrackTime()
{
    cdrom.Track = uint8_t(cdrBcdValue(cdrom.Param[0]));
    cdrom.DriveStat |= 0x02;
    CdvdTD td{};
    if (activeDiscSource.CDVDgetTD(cdrom.Track, &td) == -1) {
        answer({uint8_t(cdrom.DriveStat | 1)});
        cdrom.Stat = 5;
        return;
    }
    // 150 frames are the two seconds of lead-in, and 4500 frames make a minute. Sector 16 gives
    // 166, which splits into frame 16, second 2, minute 0.
    const uint32_t at = td.lsn + 150;
    cdrom.TrackTime[0] = uint8_t(at % 75);
    cdrom.TrackTime[1] = uint8_t(at / 75 % 60);
    cdrom.TrackTime[2] = uint8_t(at / 4500);
    answer({cdrom.DriveStat, cdrBcd(cdrom.TrackTime[0]), cdrBcd(cdrom.TrackTime[1]), cdrBcd(cdrom.TrackTime[2])});
    cdrom.Stat = 3;
    cdrom.CommandFlag = 0;
}

void answerTest()
{
    // The first parameter picks the reply. The texts are exactly eight characters and go out
    // without a terminator.
    switch (cdrom.Param[0]) {
    case 0x20: answer({0x98, 0x06, 0x10, 0xc3}); break;
    case 0x22: answerBytes("for Euro", 8); break;
    case 0x23:
    case 0x24: answerBytes("CXD2940Q", 8); break;
    default: break;
    }
    cdrom.Stat = 3;
}

} // namespace

const char* const cdrCommandNames[256] = {
    "CdlSync",    "CdlNop",     "CdlSetloc",  "CdlPlay",    "CdlForward", "CdlBackward", "CdlReadN",
    "CdlStandby", "CdlStop",    "CdlPause",   "CdlInit",    "CdlMute",    "CdlDemute",   "CdlSetfilter",
    "CdlSetmode", "CdlGetmode", "CdlGetlocL", "CdlGetlocP", "Cdl18",      "CdlGetTN",    "CdlGetTD",
    "CdlSeekL",   "CdlSeekP",   nullptr,      nullptr,      "CdlTest",    "CdlID",       "CdlReadS",
    "CdlReset",   nullptr,      "CDlReadToc",
};

// Runs a command in two halves: the state changes here at once, and the answer follows from
// cdrInterrupt, which receives the command byte as its code. Cmd and DataReady are updated even in
// bank 1, where nothing else happens.
void cdrWrite1(uint8_t value)
{
    if (cdrTrace())
        traceCdr("CD1 write: %x (%s)", value, cdrCommandNames[value] ? cdrCommandNames[value] : "");
    cdrom.Cmd = value;
    cdrom.DataReady = 0;
    if ((cdrom.Ctrl & 1) != 0)
        return;

    uint32_t delay = 0x800;
    switch (value) {
    case 0x02:
        // A sector event left running would advance SetLoc after the new target is stored.
        cdrStopReading();
        // The parameters are BCD and SetLoc is binary: 0x25 is stored as 25.
        for (int i = 0; i < 3; ++i)
            cdrom.SetLoc[i] = uint8_t(cdrBcdValue(cdrom.Param[i]));
        cdrom.SetLoc[3] = 0;
        // A target of 00:00:00 stands for the position saved by the last seek command (0x15 or
        // 0x16).
        if (cdrom.SetLoc[0] == 0 && cdrom.SetLoc[1] == 0 && cdrom.SetLoc[2] == 0)
            std::memcpy(cdrom.SetLoc, cdrom.SeekLoc, 4);
        break;
    case 0x03: cdrom.Play = 1; break;
    case 0x04:
        if (cdrom.CurTrack < 170)
            ++cdrom.CurTrack;
        break;
    case 0x05:
        if (cdrom.CurTrack > 1)
            --cdrom.CurTrack;
        break;
    case 0x06:
    // Returns early because cdrStartReading has set the busy bit and scheduled its own answer;
    // queueing the command byte as well would replace code 0xfa.
    case 0x1b: cdrStartReading(); return;
    case 0x07:
    case 0x08:
    case 0x0a:
    case 0x1c:
        cdrStopPlaying();
        cdrStopReading();
        break;
    case 0x09:
        cdrStopPlaying();
        cdrStopReading();
        // Pausing answers after 262144 cycles, 128 times the usual 2048.
        delay = 0x40000;
        break;
    case 0x0b: cdrom.AudioOn = 0; break;
    case 0x0c: cdrom.AudioOn = 1; break;
    case 0x0d:
        cdrom.File = cdrom.Param[0];
        cdrom.Channel = cdrom.Param[1];
        break;
    case 0x0e:
        if (cdrTrace())
            traceCdr("Setmode %x", cdrom.Param[0]);
        cdrom.Mode = cdrom.Param[0];
        break;
    case 0x15:
    case 0x16: std::memcpy(cdrom.SeekLoc, cdrom.SetLoc, 4); break;
    case 0x00:
    case 0x01:
    case 0x0f:
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x14:
    case 0x19:
    case 0x1a:
    case 0x1e: break;
    default:
        if (cdrTrace())
            traceCdr("Unknown Cmd: %x\n", value);
        // An unknown command leaves Stat and the busy bit alone and gets no answer.
        return;
    }
    // Stat has to be cleared before cdrQueueIrq, which would otherwise store the answer until an
    // acknowledge. An interrupt still pending from an earlier command is dropped.
    cdrom.Stat = 0;
    cdrom.Ctrl |= 0x80;
    cdrQueueIrq(value, delay);
}

// Delivers the queued answer: fills Result, sets Stat to the interrupt code and raises the
// interrupt. Commands with two answers queue the second here under another code, such as 0x29
// after 0x09.
void cdrInterrupt()
{
    // The guest has not acknowledged the previous interrupt, so the answer keeps its place in Irq
    // and is tried again later.
    if (cdrom.Stat != 0) {
        iopScheduleEvent(kIopEventCdrom, 0x800);
        return;
    }
    const uint8_t code = cdrom.Irq;
    cdrom.Ctrl &= uint8_t(~0x80);
    // The slot is emptied before the switch because some cases queue a follow-up; clearing it
    // afterwards would erase that.
    cdrom.Irq = kCdrNoIrq;

    switch (code) {
    case 0x00:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x0e:
        answerMotorOn();
        cdrom.Stat = 3;
        break;
    case 0x01:
        answer({cdrom.DriveStat});
        cdrom.Stat = 3;
        break;
    case 0x02:
        answerMotorOn();
        cdrom.Stat = 3;
        cdrom.CommandFlag = 0;
        break;
    case 0x03:
        // The answer is built before the play bit is set, so it reports the status from before
        // playback.
        answer({cdrom.DriveStat});
        cdrom.DriveStat |= 0x82;
        cdrom.Stat = 3;
        cdrom.CommandFlag = 0;
        break;
    case 0x04:
    case 0x05:
    case 0x07:
        answerMotorOn();
        cdrom.Stat = 2;
        cdrom.CommandFlag = 0;
        break;
    case 0x08:
        cdrom.DriveStat &= uint8_t(~0x02);
        answer({cdrom.DriveStat});
        cdrom.Stat = 2;
        cdrom.CommandFlag = 0;
        break;
    case 0x09:
        answer({cdrom.DriveStat});
        cdrom.Stat = 3;
        // Stat is already 3, so the second answer waits for the first to be acknowledged.
        cdrQueueIrq(0x29, 0x800);
        break;
    case 0x29:
        cdrom.DriveStat = uint8_t((cdrom.DriveStat & ~0x20) | 0x02);
        answer({cdrom.DriveStat});
        cdrom.Stat = 2;
        break;
    case 0x0a:
        cdrom.DriveStat = 0x02;
        answer({0x02});
        cdrom.Stat = 3;
        cdrQueueIrq(0x2a, 0x800);
        break;
    case 0x2a:
        answer({cdrom.DriveStat});
        cdrom.Stat = 2;
        cdrom.InitDone = 1;
        break;
    case 0x0f:
        cdrom.DriveStat |= 0x02;
        answer({cdrom.DriveStat, uint8_t(cdrom.Mode), uint8_t(cdrom.File), uint8_t(cdrom.Channel), 0, 0});
        cdrom.Stat = 3;
        break;
    case 0x10:
        // Returns the first eight bytes of the sector buffer, whatever was read into it last.
        answerBytes(cdrom.Transfer, 8);
        cdrom.Stat = 3;
        break;
    case 0x11:
        answerLocP();
        cdrom.Stat = 3;
        break;
    case 0x13: answerTrackCount(); break;
    case 0x14: answerTrackTime(); break;
    case 0x15:
    case 0x16:
        answerMotorOn();
        cdrom.Stat = 3;
        // The second answer's code is the command plus 0x20: 0x15 leads to 0x35 and 0x16 to 0x36.
        cdrQueueIrq(uint8_t(code + 0x20), 0x800);
        break;
    case 0x35:
    case 0x36:
    case 0x3e:
        answerMotorOn();
        cdrom.Stat = 2;
        break;
    case 0x19: answerTest(); break;
    case 0x1a:
        answerMotorOn();
        cdrom.Stat = 3;
        cdrQueueIrq(0x3a, 0x800);
        break;
    case 0x3a:
        answer({0x00, 0x80, 0x00, 0x00, 'V', 'E', 'L', 'K'});
        cdrom.Stat = 2;
        break;
    case 0x1c:
        cdrom.DriveStat = 0x02;
        answer({0x02});
        cdrom.Stat = 3;
        break;
    case 0x1e:
        answerMotorOn();
        cdrom.Stat = 3;
        cdrQueueIrq(0x3e, 0x800);
        break;
    case 0xfa:
        // Reading was stopped before its first answer came due, so no interrupt is raised and no
        // sector is requested.
        if (cdrom.Reading == 0)
            return;
        answerMotorOn();
        cdrom.Stat = 3;
        // This starts the sector chain; from here cdrReadInterrupt keeps it going by scheduling
        // itself.
        cdrIssueRead();
        iopScheduleEvent(kIopEventCdromRead, int32_t(cdrSectorTime()));
        break;
    case kCdrNoIrq: return;
    default: cdrom.Stat = 2; break;
    }

    // With 0x18 the answer bytes and Stat are still in place, but the guest has to poll for them.
    // Sector arrivals do not check this setting.
    if (cdrom.IrqControl != 0x18)
        cdrRaiseIrq();
    if (cdrTrace())
        traceCdr("Cdr Interrupt %x\n", code);
}
