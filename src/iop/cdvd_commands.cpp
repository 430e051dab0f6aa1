/*
 * Runs the drive's commands as their numbers are written, taking parameters from cdvd.Param and
 * leaving state or answer bytes in the shared cdvd record. cdvdWrite04 clears status and error and
 * passes the number to runNCommand, which either completes at once through cdvdSetIrq or hands the
 * work to a drive event that finishes it later. cdvdWrite16 goes to runSCommand, which fills
 * cdvd.Result and sets its size within the call. Both empty the parameter buffer only after the
 * command has run, because the handlers read Param and, for the clock, ParamP.
 */
#include "iop/cdvd_commands.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "foundation/console.h"
#include "foundation/trace.h"
#include "iop/cdrom.h"
#include "iop/cdvd.h"
#include "iop/cdvd_nvm.h"
#include "iop/cdvd_timing.h"
#include "iop/disc.h"
#include "iop/events.h"
#include "iop/hw.h"
#include "settings/settings.h"

namespace {

// The position is the command number, so the empty strings must stay: they keep sceCdReadXCDDA at
// 0x0E and sceCdChgSpdlCtrl at 0x0F.
constexpr const char* const kNNames[16] = {
    "CdSync", "CdNop", "CdStandby", "CdStop", "CdPause", "CdSeek", "CdRead", "CdReadCDDA",
    "CdReadDVDV", "CdGetToc", "", "NCMD_B", "", "", "sceCdReadXCDDA", "sceCdChgSpdlCtrl",
};

struct NamedCommand {
    uint8_t number;
    const char* name;
};

constexpr NamedCommand kSNames[] = {
    {0x01, "sceCdGetDiscType"}, {0x02, "sceCdReadSubQ"}, {0x03, "subcommands"}, {0x05, "sceCdTrayState"},
    {0x06, "sceCdTrayCtrl"}, {0x08, "sceCdReadClock"}, {0x09, "sceCdWriteClock"}, {0x0A, "sceCdReadNVM"},
    {0x0B, "sceCdWriteNVM"}, {0x0C, "sceCdSetHDMode"}, {0x0F, "sceCdPowerOff"}, {0x12, "sceCdReadILinkID"},
    {0x13, "sceCdWriteILinkID"}, {0x14, "sceAudioDigitalOut"}, {0x15, "sceForbidDVDP"},
    {0x16, "sceAutoAdjustCtrl"}, {0x17, "sceCdReadModelNumber"}, {0x18, "sceWriteModelNumber"},
    {0x19, "sceCdForbidCD"}, {0x1A, "sceCdBootCertify"}, {0x1B, "sceCdCancelPOffRdy"},
    {0x1C, "sceCdBlueLEDCtl"}, {0x1E, "sceRm2Read"}, {0x1F, "sceRemote2_7"}, {0x20, "sceRemote2_6"},
    {0x21, "sceCdWriteWakeUpTime"}, {0x22, "sceCdReadWakeUpTime"}, {0x24, "sceCdRcBypassCtl"},
    {0x29, "sceCdNoticeGameStart"}, {0x2C, "sceCdXBSPowerCtl"}, {0x2D, "sceCdXLEDCtl"},
    {0x2E, "sceCdBuzzerCtl"}, {0x31, "sceCdSetMediumRemoval"}, {0x32, "sceCdGetMediumRemoval"},
    {0x33, "sceCdXDVRPReset"}, {0x36, "__sceCdReadRegionParams"}, {0x37, "__sceCdReadMAC"},
    {0x38, "__sceCdWriteMAC"}, {0x3E, "__sceCdWriteRegionParams"}, {0x40, "sceCdOpenConfig"},
    {0x41, "sceCdReadConfig"}, {0x42, "sceCdWriteConfig"}, {0x43, "sceCdCloseConfig"},
};

} // namespace

const std::array<const char*, 256> cdvdNCommandNames = [] {
    std::array<const char*, 256> t{};
    for (size_t i = 0; i < std::size(kNNames); ++i)
        t[i] = kNNames[i];
    return t;
}();

// Every entry below 0xA0 has a text, empty for the unnamed ones.
const std::array<const char*, 256> cdvdSCommandNames = [] {
    std::array<const char*, 256> t{};
    for (size_t i = 0; i < 0xA0; ++i)
        t[i] = "";
    for (const NamedCommand& c : kSNames)
        t[c.number] = c.name;
    return t;
}();

namespace {

inline bool cdrTrace() { return (DevLogFlags & traceMask(kTraceCdr)) != 0; }

// Four parameter bytes, lowest first: 10 00 03 00 gives 0x00030010. Each byte is widened before
// its shift, so a top byte of 0x80 or more does not run into the sign bit of an int.
uint32_t param32(int at)
{
    return uint32_t(cdvd.Param[at]) | uint32_t(cdvd.Param[at + 1]) << 8 | uint32_t(cdvd.Param[at + 2]) << 16 |
           uint32_t(cdvd.Param[at + 3]) << 24;
}

// A disc source's -1 answers as 0x80.
uint8_t sourceResult(int32_t r) { return r == -1 ? 0x80 : uint8_t(r); }

// The values index kReadTexts, so both must keep the same order.
enum class ReadKind { Data, Audio, Dvd };

struct ReadTexts {
    const char* trace;
    const char* verbose;
};

// startRead passes the same arguments whichever row is chosen: eight to the trace text and four to
// the verbose one. A changed placeholder in one row has to match that argument list.
constexpr ReadTexts kReadTexts[3] = {
    {"CdRead > startSector=%d, nSectors=%d, RetryCnt=%x, Speed=%x(%x), ReadMode=%x(%x) (1074=%x)",
     "CdRead: Reading Sector %d(%d Blocks of Size %d) at Speed=%dx"},
    {"CdReadCDDA > startSector=%d, nSectors=%d, RetryCnt=%x, Speed=%xx(%x), ReadMode=%x(%x) (1074=%x)",
     "CdAudioRead: Reading Sector %d(%d Blocks of Size %d) at Speed=%dx"},
    {"DvdRead > startSector=%d, nSectors=%d, RetryCnt=%x, Speed=%x(%x), ReadMode=%x(%x) (1074=%x)",
     "DvdRead: Reading Sector %d(%d Blocks of Size %d) at Speed=%dx"},
};

// Sets Speed, ReadMode and BlockSize together, the three values that cdvdBlockReadTime,
// discReadTrack and cdvdReadSector work from. Param[10] selects the sector format for data and
// audio; a DVD read ignores it.
void setReadKind(ReadKind kind)
{
    const uint8_t how = cdvd.Param[10];
    switch (kind) {
    case ReadKind::Data:
        cdvd.Speed = 24;
        if (how == 1) {
            cdvd.ReadMode = 2;
            cdvd.BlockSize = 2328;
        } else if (how == 2) {
            cdvd.ReadMode = 1;
            cdvd.BlockSize = 2340;
        } else {
            cdvd.ReadMode = 3;
            cdvd.BlockSize = 2048;
        }
        break;
    // Only audio reads take their speed from Param[9]; a value of 3 gives 4x and anything outside
    // 1 to 4 gives 24x.
    case ReadKind::Audio:
        switch (cdvd.Param[9]) {
        case 1: cdvd.Speed = 1; break;
        case 2: cdvd.Speed = 2; break;
        case 3: cdvd.Speed = 4; break;
        case 4: cdvd.Speed = 12; break;
        default: cdvd.Speed = 24; break;
        }
        // Any other format value leaves ReadMode and BlockSize as the previous command set them.
        if (how == 0 || how == 2) {
            cdvd.ReadMode = 0;
            cdvd.BlockSize = 2352;
        } else if (how == 1) {
            cdvd.ReadMode = kCdvdModeAudio;
            cdvd.BlockSize = 2368;
        }
        break;
    // 2064 is a 12-byte header, 2048 data bytes and 4 trailing bytes. The disc is still read in
    // mode 3, like a 2048-byte data sector; cdvdReadSector recognizes the block size and adds the
    // rest.
    case ReadKind::Dvd:
        cdvd.Speed = 4;
        cdvd.ReadMode = 3;
        cdvd.BlockSize = 2064;
        break;
    }
}

// Starts a read and returns; the blocks arrive later through cdvdReadDoneEvent. Parameter bytes
// 0-3 hold the start sector, 4-7 the sector count, 8 the retries, 9 the speed byte and 10 the
// format.
void startRead(ReadKind kind)
{
    const int media = kind == ReadKind::Dvd ? kCdvdMediaDvd : kCdvdMediaCd;
    cdvd.SeekToSector = param32(0);
    cdvd.nSectors = int32_t(param32(4));
    // A retry byte of 0 stands for 256, one more than the byte could otherwise express.
    cdvd.RetryCnt = cdvd.Param[8] == 0 ? 256 : cdvd.Param[8];
    cdvd.SpindleCtrl = cdvd.Param[9];
    setReadKind(kind);
    const ReadTexts& texts = kReadTexts[int(kind)];
    if (cdrTrace())
        traceCdr(texts.trace, cdvd.Sector, cdvd.nSectors, cdvd.RetryCnt, cdvd.Speed, cdvd.Param[9], cdvd.ReadMode,
                 cdvd.Param[10], iopHwWord(kIopImask));
    if (emuSettings.CdvdVerbose)
        conPrintLine(texts.verbose, 0, cdvd.Sector, cdvd.nSectors, cdvd.BlockSize, cdvd.Speed);
    // This needs the BlockSize and Speed from setReadKind, and must itself come before
    // cdvdStartSeek, which returns ReadTime or a multiple of it for short distances.
    cdvd.ReadTime = cdvdBlockReadTime(media);
    iopScheduleEvent(kIopEventCdvdRead, int32_t(cdvdStartSeek(cdvd.SeekToSector, media)));
    // The sector is requested while the seek is still running. cdvdReadDoneEvent looks at the
    // stored result when the first block is due.
    cdvd.ReadError = discReadTrack(cdvd.SeekToSector, cdvd.ReadMode);
    // Set last, because cdvdStartSeek clears Reading.
    cdvd.Reading = 1;
}

// The table of contents lands in IOP RAM at the DMA 3 address, folded like every delivery.
void getToc()
{
    conPrintLine("CDGetToc Param[0]=%d, Param[1]=%d", 0, cdvd.Param[0], cdvd.Param[1]);
    const uint32_t madr = iopHwWord(kCdvdDmaMadr);
    uint8_t toc[2048];
    // The buffer starts as a copy of what RAM holds now, so bytes that the disc source does not
    // fill are written back unchanged.
    cdvdRamRead(toc, madr, sizeof toc);
    activeDiscSource.CDVDgetTOC(toc);
    cdvdRamWrite(madr, toc, sizeof toc);
    // Nothing is scheduled here: the command completes, the DMA 3 busy bit drops and the DMA
    // interrupt is raised within this call.
    cdvdSetIrq(2);
    iopHwSetWord(kCdvdDmaChcr, iopHwWord(kCdvdDmaChcr) & ~0x01000000u);
    iopDmaIrq(3);
}

// Commands that take no drive time end with cdvdSetIrq. Standby, stop and seek record an Action
// for cdvdActionEvent, and the reads schedule their own event.
void runNCommand(uint8_t c)
{
    switch (c) {
    case 0x00: // CdSync
    case 0x01: // CdNop
    case 0x04: // CdPause
        cdvdSetIrq(2);
        break;
    case 0x02: // CdStandby
        conPrintWarn("CdStandby : %d", 0, 2);
        // Action has to be set before cdvdScheduleAction, which runs the event immediately when
        // the delay is 0.
        cdvd.Action = kCdvdActionStandby;
        cdvd.ReadTime = cdvdBlockReadTime(kCdvdMediaDvd);
        cdvdScheduleAction(cdvdStartSeek(0, kCdvdMediaDvd));
        break;
    case 0x03: // CdStop
        conPrintWarn("CdStop : %d", 0, 3);
        cdvd.Action = kCdvdActionStop;
        iopScheduleEvent(kIopEventCdvdAction, kCdvdStopTime);
        break;
    case 0x05: // CdSeek
        cdvd.Action = kCdvdActionSeek;
        cdvd.ReadTime = cdvdBlockReadTime(kCdvdMediaDvd);
        cdvdScheduleAction(cdvdStartSeek(param32(0), kCdvdMediaDvd));
        break;
    case 0x06:
        startRead(ReadKind::Data);
        break;
    case 0x07:
    case 0x0E:
        startRead(ReadKind::Audio);
        break;
    case 0x08:
        startRead(ReadKind::Dvd);
        break;
    case 0x09:
        getToc();
        break;
    case 0x0F: // sceCdChgSpdlCtrl
        conPrintWarn("sceCdChgSpdlCtrl(%d)", 0, cdvd.Param[0]);
        cdvdSetIrq(2);
        break;
    // An unknown number still completes, so a driver waiting for the interrupt is not left
    // hanging.
    default:
        conPrintWarn("NCMD Unknown %x", 0, c);
        cdvdSetIrq(2);
        break;
    }
}

// The IOP reads and writes the clock 8 hours ahead of what the drive keeps, with the date
// carried along.
void readClock()
{
    // Works on a copy, so reading never moves the drive's clock. A stored hour of 20 becomes 28,
    // then 4 on the next day.
    CdvdRtc t = cdvd.Rtc;
    t.hour = uint8_t(t.hour + 8);
    if (t.hour >= 24) {
        t.hour = uint8_t(t.hour - 24);
        cdvdRtcNextDay(t);
    }
    uint8_t* r = cdvd.Result;
    r[0] = 0;
    r[1] = cdrBcd(t.second);
    r[2] = cdrBcd(t.minute);
    r[3] = cdrBcd(t.hour);
    r[4] = 0;
    r[5] = cdrBcd(t.day);
    // Bit 7 is set on top of the BCD month, so December answers as 0x92; writeClock masks the bit
    // off again.
    r[6] = uint8_t(cdrBcd(t.month) + 0x80);
    r[7] = cdrBcd(t.year);
}

// Reverses the shift of readClock. With fewer than seven parameters the clock stays as it is,
// though the command has already answered 0.
void writeClock()
{
    const int p = cdvd.ParamP;
    if (p < 7)
        return;
    // The time is taken from the last seven bytes written, so extra leading bytes do no harm. v[3]
    // is not used.
    const uint8_t* v = cdvd.Param + p - 7;
    CdvdRtc& rtc = cdvd.Rtc;
    const unsigned hour = cdrBcdValue(v[2]);
    rtc.second = uint8_t(cdrBcdValue(v[0]));
    rtc.minute = uint8_t(cdrBcdValue(v[1]) % 60);
    // Adding 16 modulo 24 subtracts 8 without going negative: hour 4 becomes 20, and hour 8
    // becomes 0.
    rtc.hour = uint8_t((hour + 16) % 24);
    rtc.pad = 0;
    rtc.day = uint8_t(cdrBcdValue(v[4]));
    rtc.month = uint8_t(cdrBcdValue(v[5] & 0x7F));
    rtc.year = uint8_t(cdrBcdValue(v[6]));
    // Hours 0 to 7 fall before midnight on the drive's clock, so the date set above goes back a
    // day. It must be stored first for the borrow to work.
    if (hour <= 7)
        cdvdRtcPreviousDay(rtc);
}

// Builds the 15-byte answer: status, region bit, a zero, eight parameter bytes and four zeros.
void readRegionParams()
{
    uint8_t* r = cdvd.Result;
    // The order matters: the four version bytes land in r[1] to r[4], then the eight region bytes
    // overwrite r[3] onwards. r[1] therefore still holds the first version byte, which is the
    // region number.
    cdvdGetMechaVer(r + 1);
    r[0] = uint8_t(cdvdReadRegionParams(r + 3));
    const uint8_t region = r[1];
    char text[9] = {};
    std::memcpy(text, r + 3, 8);
    conPrintLine("REGION PARAMS = %s %s", 0, region < 8 ? cdvdRegionNames[region] : "Unknown", text);
    // The region number becomes a bit mask: 3, Oceania, answers as 8. Numbers from 8 up answer 0.
    r[1] = region < 8 ? uint8_t(1u << region) : 0;
    r[2] = 0;
    std::memset(r + 11, 0, 4);
}

// Copies a fixed answer and takes the result size from its length, which must not exceed
// kCdvdParamSize.
void setResult(std::initializer_list<uint8_t> bytes)
{
    size_t i = 0;
    for (uint8_t b : bytes)
        cdvd.Result[i++] = b;
    cdvdSetResultSize(uint8_t(bytes.size()));
}

// Param[0] is the subcommand number, so its own parameters start at Param[1].
void runSubcommand()
{
    uint8_t* r = cdvd.Result;
    switch (cdvd.Param[0]) {
    case 0x00:
        cdvdSetResultSize(4);
        cdvdGetMechaVer(r);
        break;
    case 0x44:
        cdvdSetResultSize(1);
        r[0] = uint8_t(cdvdWriteConsoleId(cdvd.Param + 1));
        break;
    case 0x45:
        cdvdSetResultSize(9);
        r[0] = uint8_t(cdvdReadConsoleId(r + 1));
        break;
    case 0xFD:
        setResult({0x00, 0x04, 0x12, 0x10, 0x01, 0x30});
        break;
    default:
        cdvdSetResultSize(1);
        r[0] = 0x80;
        conPrintLine("*Unknown Mecacon Command param[0]=%02X", 0, cdvd.Param[0]);
        break;
    }
}

void runSCommand(uint8_t c)
{
    uint8_t* r = cdvd.Result;
    uint8_t* p = cdvd.Param;
    // A 16-bit word address, high byte first. Word 0x1FF is byte offset 1022, the last word of the
    // 1024-byte NVM; higher addresses answer 0xFF.
    const uint32_t nvmWord = uint32_t(p[0]) << 8 | p[1];
    switch (c) {
    case 0x02: // sceCdReadSubQ
        cdvdSetResultSize(11);
        r[0] = sourceResult(activeDiscSource.CDVDreadSubQ(cdvd.Sector, reinterpret_cast<CdvdSubQ*>(r + 1)));
        break;
    case 0x03:
        runSubcommand();
        break;
    case 0x06: // sceCdTrayCtrl
        cdvdSetResultSize(1);
        r[0] = sourceResult(p[0] == 0 ? activeDiscSource.CDVDctrlTrayOpen() : activeDiscSource.CDVDctrlTrayClose());
        break;
    case 0x08:
        cdvdSetResultSize(8);
        readClock();
        break;
    case 0x09:
        setResult({0});
        writeClock();
        break;
    case 0x0A: // sceCdReadNVM
        if (nvmWord < 0x200) {
            cdvdSetResultSize(3);
            // The file holds each word low byte first while the IOP gets the high byte first:
            // stored 34 12 answers as 12 34. The write command swaps its data the same way before
            // storing it.
            r[0] = uint8_t(cdvdReadNVM(r + 1, int32_t(nvmWord * 2), 2));
            std::swap(r[1], r[2]);
        } else {
            setResult({0xFF});
        }
        break;
    case 0x0B: // sceCdWriteNVM
        cdvdSetResultSize(1);
        if (nvmWord < 0x200) {
            std::swap(p[2], p[3]);
            r[0] = uint8_t(cdvdWriteNVM(p + 2, int32_t(nvmWord * 2), 2));
        } else {
            r[0] = 0xFF;
        }
        break;
    case 0x12:
        cdvdSetResultSize(9);
        r[0] = uint8_t(cdvdReadILinkId(r + 1));
        break;
    case 0x13:
        cdvdSetResultSize(1);
        r[0] = uint8_t(cdvdWriteILinkId(p + 1));
        break;
    case 0x15: // sceForbidDVDP
        setResult({5});
        break;
    case 0x17:
        cdvdSetResultSize(9);
        r[0] = uint8_t(cdvdReadModelNumber(r + 1, p[0]));
        break;
    case 0x18:
        cdvdSetResultSize(1);
        r[0] = uint8_t(cdvdWriteModelNumber(p + 1, p[0]));
        break;
    case 0x1A: // sceCdBootCertify
        setResult({1});
        break;
    case 0x1E: // sceRm2Read
        setResult({0x00, 0x14, 0x00, 0x00, 0x00});
        break;
    case 0x20: // sceRemote2_6
        setResult({0x00, 0x01, 0x00});
        break;
    case 0x22: // sceCdReadWakeUpTime
        setResult({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        break;
    case 0x32: // sceCdGetMediumRemoval: only the first byte is the command's
        cdvdSetResultSize(2);
        r[0] = 0;
        break;
    case 0x36:
        cdvdSetResultSize(15);
        readRegionParams();
        break;
    case 0x37:
        cdvdSetResultSize(9);
        r[0] = uint8_t(cdvdReadMac(r + 1));
        break;
    case 0x38:
        cdvdSetResultSize(1);
        r[0] = uint8_t(cdvdWriteMac(p));
        break;
    case 0x3E:
        cdvdSetResultSize(1);
        r[0] = uint8_t(cdvdWriteRegionParams(p + 2));
        break;
    case 0x40: // sceCdOpenConfig
        setResult({0});
        // These four fields steer the following config reads and writes: the mode (0 reads, 1
        // writes), the area, the number of blocks, and the next block, starting at 0.
        cdvd.ConfigMode = p[0];
        cdvd.ConfigArea = p[1];
        cdvd.ConfigBlockCount = p[2];
        cdvd.ConfigBlockIndex = 0;
        break;
    case 0x41:
        cdvdSetResultSize(16);
        // The status is dropped, because all 16 result bytes belong to the block. A wrong mode
        // shows up as 0x80 in the first byte instead.
        cdvdReadConfig(r);
        break;
    case 0x42:
        cdvdSetResultSize(1);
        r[0] = uint8_t(cdvdWriteConfig(p));
        break;
    case 0x43: // sceCdCloseConfig
        setResult({0});
        cdvd.ConfigMode = 0;
        cdvd.ConfigArea = 0;
        cdvd.ConfigBlockCount = 0;
        cdvd.ConfigBlockIndex = 0;
        break;
    // These commands are only acknowledged with 0; their parameters have no effect.
    case 0x05: // sceCdTrayState
    case 0x0F: // sceCdPowerOff
    case 0x14: // sceAudioDigitalOut
    case 0x16: // sceAutoAdjustCtrl
    case 0x1B: // sceCdCancelPOffRdy
    case 0x1C: // sceCdBlueLEDCtl
    case 0x24: // sceCdRcBypassCtl
    case 0x29: // sceCdNoticeGameStart
    case 0x31: // sceCdSetMediumRemoval
        setResult({0});
        break;
    default:
        setResult({0});
        conPrintLine("SCMD Unknown %x", 0, c);
        break;
    }
}

} // namespace

// Indexed by the first MEC byte, so the order must stay.
const char* const cdvdRegionNames[8] = {"Japan", "USA", "Europe", "Oceania", "Asia", "Russia", "China", "Mexico"};

void cdvdWrite04(uint8_t c)
{
    if (cdrTrace())
        traceCdr("cdvdWrite04: NCMD %s (%x) (ParamP = %x)", cdvdNCommandNames[c], c, cdvd.ParamP);
    cdvd.NCMD = c;
    // Cleared before the command runs, since a read that needs no seek sets Status to seek-done
    // inside runNCommand.
    cdvd.Status = 0;
    cdvd.IntrReason = 0;
    // A read error stays up until the driver issues its next command.
    cdvd.Error = 0;
    runNCommand(c);
    cdvd.ParamP = 0;
    cdvd.ParamC = 0;
}

// Unlike cdvdWrite04 this leaves Status, Error and IntrReason alone, so an S-command can be issued
// while an N-command is still in progress.
void cdvdWrite16(uint8_t c)
{
    if (cdrTrace())
        traceCdr("cdvdWrite16: SCMD %s (%x) (ParamP = %x)", cdvdSCommandNames[c], c, cdvd.ParamP);
    cdvd.SCMD = c;
    runSCommand(c);
    cdvd.ParamP = 0;
    cdvd.ParamC = 0;
}
