// The older CD-ROM controller through its registers on the IOP bus: banking, the commands
// and their (second) answers with their delays, the read engine over a raw 2352-byte image,
// DMA 3, and the "cdrom" savestate section.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdrom_image.h"
#include "foundation/exceptions.h"
#include "foundation/state_archive.h"
#include "iop/cdrom.h"
#include "iop/disc.h"
#include "iop/events.h"
#include "iop/iop_machine.h"
#include "iop/iso_image.h"
#include "iop/iso_reader.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the CD-ROM controller by writing its byte registers on the IOP bus, moving the IOP cycle
// counter forward and checking the interrupt bit, the answer bytes and the controller's record.
// The fixture opens the raw image as the disc source; its helpers send a command, let time pass,
// read the answer and acknowledge it, in that order, because a second answer or a waiting command
// starts from the acknowledge. The state they share is global: the cdrom record, the IOP registers
// and RAM, and activeDiscSource. Derived fixtures add DMA channel 3 and the savestate record, and
// FakeSector replaces two entries of the disc source for sectors the image cannot give.
constexpr uint32_t kReg = 0x1f801800;
constexpr uint32_t kDma3 = 0x1f8010b0;
constexpr int kSectorTime = 41962;

class Cdrom : public IopMachine {
protected:
    // A failed ASSERT in here makes gtest skip the test body, so no test runs without its disc;
    // TearDown still runs.
    void SetUp() override
    {
        IopMachine::SetUp();
        log_.emplace();
        ASSERT_EQ(openRawImage(), 0);
    }
    // Assigning the whole isoDiscSource table also undoes noDiscSource and the FakeSector entries,
    // so a test need not put them back itself.
    void TearDown() override
    {
        discSourceClose();
        activeDiscSource = isoDiscSource;
        log_.reset();
        IopMachine::TearDown();
    }

    static void reg(int n, uint8_t v) { iopBusWrite8(kReg + uint32_t(n), v); }
    static uint8_t reg(int n) { return uint8_t(iopBusRead8(kReg + uint32_t(n))); }
    static bool irq() { return (hwWord(kIopIreg) & 4) != 0; }

    // The clock jumps by the whole amount and the events are tested once, at the end. Tests
    // therefore run separately to each answer they expect.
    static void run(int32_t cycles)
    {
        iopCpuState.cycle += uint32_t(cycles);
        iopTestEvents();
    }

    // The write of 0 to register 0 selects bank 0 and also drops old parameters and answer bytes,
    // so an earlier answer has to be read before the next command. Parameters go in ahead of the
    // command byte, which starts the command.
    static void command(uint8_t cmd, const Bytes& params = {})
    {
        reg(0, 0);
        for (uint8_t p : params)
            reg(2, p);
        reg(1, cmd);
    }

    // Bank 0 again without the parameter and answer reset that a write of 0 makes.
    static void bank0() { reg(0, 2); }

    // Acknowledge in bank 1, and the IREG bit as a handler would clear it.
    static void ack()
    {
        // Bank 1 has to be selected first, since register 3 means something else in bank 0. The
        // write of 7 covers the three bits of the answer's code and starts the delay of an answer
        // that waits for it. No cycles pass in here, so a following answersAfter counts from the
        // acknowledge.
        reg(0, 1);
        reg(3, 7);
        bank0();
        setHwWord(kIopIreg, hwWord(kIopIreg) & ~4u);
    }

    // Gives the code of the pending answer without acknowledging it, so it can be asked
    // repeatedly. With code 3 the register reads 0xe3, and the mask leaves 3; with nothing pending
    // it reads 0.
    static uint8_t stat()
    {
        reg(0, 1);
        const uint8_t v = reg(3);
        bank0();
        return v == 0 ? 0 : uint8_t(v & 7);
    }

    static Bytes answer()
    {
        // Bit 0x20 of register 0 tells that answer bytes are left. The limit of 16, twice the
        // longest answer, ends the loop even if that bit never clears.
        reg(0, 1);
        Bytes bytes;
        while ((reg(0) & 0x20) != 0 && bytes.size() < 16)
            bytes.push_back(reg(1));
        bank0();
        return bytes;
    }

    // True when the answer comes exactly after cycles: nothing one cycle before.
    static ::testing::AssertionResult answersAfter(int32_t cycles)
    {
        // The previous answer must be acknowledged before this is called, or its code counts as an
        // early one. Stat is checked beside the interrupt bit because an answer can arrive without
        // raising the interrupt.
        run(cycles - 1);
        if (irq() || cdrom.Stat != 0)
            return ::testing::AssertionFailure() << "answered before " << cycles;
        run(1);
        if (!irq())
            return ::testing::AssertionFailure() << "no interrupt after " << cycles;
        return ::testing::AssertionSuccess();
    }

    // The expected 2048 bytes come from the plain image, which holds user data alone: sector 16
    // starts at byte 32768. The sector must lie inside that file.
    static Bytes userData(uint32_t lsn)
    {
        const std::string iso = readFile(imagePath("ps2cd.iso"));
        return Bytes(iso.begin() + lsn * 2048, iso.begin() + (lsn + 1) * 2048);
    }

    // Setloc, the read command and its acknowledge answer; the first sector is then due.
    static void startRead(uint8_t m, uint8_t s, uint8_t f, uint8_t cmd = 0x06)
    {
        // The position is BCD and counts from two seconds, 150 frames, before sector 0. 00:02:16
        // is 2 * 75 + 16 = 166 frames, so sector 16.
        command(0x02, {m, s, f});
        run(0x800);
        ack();
        command(cmd);
        run(0x800);
        ASSERT_TRUE(irq());
        ASSERT_EQ(stat(), 3);
        ack();
    }

    // Takes bytes from the sector buffer and moves its read position on; the data request, 0x80 to
    // register 3 in bank 0, has to come first.
    static Bytes readRegister2(size_t n)
    {
        Bytes bytes;
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(reg(2));
        return bytes;
    }

    // Optional so that the capture starts in SetUp and ends in TearDown instead of living as long
    // as the fixture object.
    std::optional<LogCapture> log_;
};

// A command's answer, its Stat and delay, and the second answer after the acknowledge.
struct CommandCase {
    const char* name;
    uint8_t cmd;
    Bytes params;
    // Cycles from the command write to the first answer. The second one has no field, as it is due
    // 0x800 cycles after the acknowledge in all cases.
    int32_t delay;
    Bytes first;
    // As stat() gives it: 3 for an acknowledged command, 2 for a completed one; other tests see 1
    // for a sector and 5 for an error.
    uint8_t firstStat;
    Bytes second; // empty: no second answer
    uint8_t secondStat;
};

TEST_F(Cdrom, CommandsAnswerWithTheirBytesStatAndDelayAndLongOnesTwice)
{
    const CommandCase cases[] = {
        {"Sync", 0x00, {}, 0x800, {0x02}, 3, {}, 0},
        {"Nop", 0x01, {}, 0x800, {0x00}, 3, {}, 0},
        {"Setloc", 0x02, {0x00, 0x02, 0x16}, 0x800, {0x02}, 3, {}, 0},
        {"Play", 0x03, {}, 0x800, {0x00}, 3, {}, 0},
        {"Forward", 0x04, {}, 0x800, {0x02}, 2, {}, 0},
        {"Standby", 0x07, {}, 0x800, {0x02}, 2, {}, 0},
        {"Stop", 0x08, {}, 0x800, {0x00}, 2, {}, 0},
        {"Pause", 0x09, {}, 0x40000, {0x00}, 3, {0x02}, 2},
        {"Init", 0x0a, {}, 0x800, {0x02}, 3, {0x02}, 2},
        {"Setmode", 0x0e, {0x20}, 0x800, {0x02}, 3, {}, 0},
        {"Getmode", 0x0f, {}, 0x800, {0x02, 0x00, 0x01, 0x01, 0x00, 0x00}, 3, {}, 0},
        {"SeekL", 0x15, {}, 0x800, {0x02}, 3, {0x02}, 2},
        {"SeekP", 0x16, {}, 0x800, {0x02}, 3, {0x02}, 2},
        {"Test 20", 0x19, {0x20}, 0x800, {0x98, 0x06, 0x10, 0xc3}, 3, {}, 0},
        {"Test 22", 0x19, {0x22}, 0x800, {'f', 'o', 'r', ' ', 'E', 'u', 'r', 'o'}, 3, {}, 0},
        {"Test 23", 0x19, {0x23}, 0x800, {'C', 'X', 'D', '2', '9', '4', '0', 'Q'}, 3, {}, 0},
        {"ID", 0x1a, {}, 0x800, {0x02}, 3, {0x00, 0x80, 0x00, 0x00, 'V', 'E', 'L', 'K'}, 2},
        {"Reset", 0x1c, {}, 0x800, {0x02}, 3, {}, 0},
        {"ReadToc", 0x1e, {}, 0x800, {0x02}, 3, {0x02}, 2},
        {"GetTN", 0x13, {}, 0x800, {0x02, 0x01, 0x01}, 3, {}, 0},
        {"GetTD 1", 0x14, {0x01}, 0x800, {0x02, 0x00, 0x02, 0x00}, 3, {}, 0},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        cdrReset();
        // A case with a second answer leaves that answer's interrupt unacknowledged. The bit lies
        // outside the cdrom record, and left set it would make the next case look answered too
        // early.
        setHwWord(kIopIreg, 0);
        command(c.cmd, c.params);
        EXPECT_EQ(reg(0) & 0x80, 0x80) << "busy until the answer";
        EXPECT_TRUE(answersAfter(c.delay));
        EXPECT_EQ(reg(0) & 0x80, 0);
        EXPECT_EQ(stat(), c.firstStat);
        EXPECT_EQ(answer(), c.first);
        // 32 times the usual 0x800 delay, so a second answer that did not wait for the acknowledge
        // would show here.
        run(0x10000);
        EXPECT_EQ(stat(), c.firstStat) << "nothing more before the acknowledge";
        ack();
        if (c.second.empty()) {
            run(0x10000);
            EXPECT_FALSE(irq());
            EXPECT_EQ(stat(), 0);
            continue;
        }
        EXPECT_TRUE(answersAfter(0x800));
        EXPECT_EQ(stat(), c.secondStat);
        EXPECT_EQ(answer(), c.second);
    }
    // The Init case above was followed by resets, which clear the flag. The run below sees Init
    // through to its second answer and looks before another reset.
    EXPECT_EQ(cdrom.InitDone, 0);
    cdrReset();
    command(0x0a);
    run(0x800);
    ack();
    run(0x800);
    EXPECT_EQ(cdrom.InitDone, 1);
}

TEST_F(Cdrom, UnknownCommandsAndBank1CommandWritesGetNoAnswer)
{
    for (uint8_t cmd : {0x12, 0x17, 0x18, 0x1d, 0x1f, 0x80}) {
        command(cmd);
        run(0x10000);
        EXPECT_FALSE(irq()) << int(cmd);
        EXPECT_EQ(cdrom.Stat, 0) << int(cmd);
    }
    // In bank 1 a write to register 1 still lands in Cmd, yet starts nothing.
    reg(0, 1);
    reg(1, 0x01);
    run(0x10000);
    EXPECT_FALSE(irq());
    EXPECT_EQ(cdrom.Cmd, 0x01);
}

TEST_F(Cdrom, RegistersFollowTheBank)
{
    // Register 0: bits 3-4 always, 5 answer waiting, 6 sector waiting; mirrored in the image.
    EXPECT_EQ(reg(0), 0x18);
    EXPECT_EQ(iopHwRegs[0x1800], 0x18);
    EXPECT_EQ(reg(3), 0) << "no interrupt pending";
    command(0x01);
    run(0x800);
    EXPECT_EQ(reg(0), 0x38);
    reg(0, 1);
    EXPECT_EQ(reg(3), 0xe3);
    EXPECT_EQ(iopHwRegs[0x1803], 0xe3);
    reg(0, 0);
    EXPECT_EQ(reg(3), 0xff) << "bank 0";
    EXPECT_EQ(reg(1), 0) << "answer bytes only in bank 1";

    // Parameters: eight kept, the ninth dropped; bank 1 register 2 value 7 clears them.
    reg(0, 0);
    // Writes 0x10 to 0x18: the eighth byte, 0x17, is the last one kept, and 0x18 is dropped.
    for (int i = 0; i < 9; ++i)
        reg(2, uint8_t(0x10 + i));
    EXPECT_EQ(cdrom.ParamC, 8);
    EXPECT_EQ(cdrom.Param[7], 0x17);
    EXPECT_EQ(cdrom.Result[0], 0x00) << "the ninth byte went nowhere";
    reg(0, 1);
    reg(2, 0x18);
    EXPECT_EQ(cdrom.IrqControl, 0x18);
    // The value 7 is not stored: IrqControl keeps 0x18, while the parameter count and the bank
    // both go back to 0.
    reg(2, 7);
    EXPECT_EQ(cdrom.ParamC, 0);
    EXPECT_EQ(cdrom.Ctrl, 0);
    EXPECT_EQ(cdrom.IrqControl, 0x18);
}

TEST_F(Cdrom, TestWithAnUnknownSubcommandKeepsThePreviousAnswer)
{
    command(0x19, {0x20});
    run(0x800);
    ack();
    command(0x19, {0x21});
    run(0x800);
    EXPECT_TRUE(irq());
    EXPECT_EQ(stat(), 3);
    // Compared in the record itself, up to ResultC, so the result does not depend on how far
    // register 1 has been read.
    EXPECT_EQ(Bytes(cdrom.Result, cdrom.Result + cdrom.ResultC), Bytes({0x98, 0x06, 0x10, 0xc3}));
}

TEST_F(Cdrom, TrackCommandsAnswerFromTheImageAndTheDiscErrorWithoutASource)
{
    // The length in frames plus the 150 frames ahead of sector 0. The answer gives frame, second
    // and minute in that order, in BCD; 166 would be 0x16, 0x02, 0x00. TrackTime holds the same
    // frame number in binary.
    const uint32_t blocks = uint32_t(std::filesystem::file_size(rawImage()) / 2352) + 150;
    command(0x14, {0x00});
    run(0x800);
    EXPECT_EQ(answer(), Bytes({0x02, cdrBcd(int(blocks % 75)), cdrBcd(int(blocks / 75 % 60)),
                               cdrBcd(int(blocks / 4500))}));
    EXPECT_EQ(cdrom.TrackTime[0], blocks % 75);
    ack();

    activeDiscSource = noDiscSource;
    command(0x13);
    run(0x800);
    EXPECT_TRUE(irq());
    EXPECT_EQ(stat(), 5);
    const Bytes failed = answer();
    // A failed GetTN still answers with three bytes, a failed GetTD with one. The first byte is
    // the usual 0x02 with the error bit 0x01 added.
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0], 0x03);
    ack();
    command(0x14, {0x01});
    run(0x800);
    EXPECT_EQ(stat(), 5);
    EXPECT_EQ(answer(), Bytes({0x03}));
}

TEST_F(Cdrom, GetlocPTakesTheTwoSecondsOffWithABorrowFromTheMinute)
{
    // The answer holds track, index, the time less two seconds, then the time as it was. 01:01:10
    // borrows a minute and gives 00:59:10; 00:00:10 has no minute to borrow, so its second wraps
    // to 0xfe.
    struct {
        uint8_t m, s, f;
        Bytes expected;
    } cases[] = {
        {0x00, 0x05, 0x10, {0x01, 0x01, 0x00, 0x03, 0x10, 0x00, 0x05, 0x10}},
        {0x00, 0x00, 0x10, {0x01, 0x01, 0x00, 0xfe, 0x10, 0x00, 0x00, 0x10}},
        {0x01, 0x01, 0x10, {0x01, 0x01, 0x00, 0x59, 0x10, 0x01, 0x01, 0x10}},
        {0x10, 0x00, 0x74, {0x01, 0x01, 0x09, 0x58, 0x74, 0x10, 0x00, 0x74}},
    };
    for (const auto& c : cases) {
        ack();
        cdrom.PrevPos[0] = c.m, cdrom.PrevPos[1] = c.s, cdrom.PrevPos[2] = c.f;
        command(0x11);
        run(0x800);
        EXPECT_EQ(answer(), c.expected) << std::hex << int(c.m) << ":" << int(c.s);
    }
}

TEST_F(Cdrom, SetlocZeroRestoresTheSeekAndTracksStopAtTheirBounds)
{
    command(0x02, {0x12, 0x34, 0x56});
    run(0x800);
    ack();
    EXPECT_EQ(Bytes(cdrom.SetLoc, cdrom.SetLoc + 4), Bytes({12, 34, 56, 0}));
    // The seek is what makes 12:34:56 the position to come back to. The later 01:02:03 is set but
    // never sought, so a Setloc of zeroes skips it and restores 12:34:56.
    command(0x15);
    run(0x800);
    ack();
    run(0x800);
    ack();
    command(0x02, {0x01, 0x02, 0x03});
    run(0x800);
    ack();
    command(0x02, {0x00, 0x00, 0x00});
    run(0x800);
    ack();
    EXPECT_EQ(Bytes(cdrom.SetLoc, cdrom.SetLoc + 4), Bytes({12, 34, 56, 0}));

    command(0x05);
    run(0x800);
    ack();
    EXPECT_EQ(cdrom.CurTrack, 1);
    // Started one below the upper bound: the first Forward reaches 170 and the second must stay
    // there. Backward at track 1 stays at 1 in the same way.
    cdrom.CurTrack = 169;
    for (int i = 0; i < 2; ++i) {
        command(0x04);
        run(0x800);
        ack();
    }
    EXPECT_EQ(cdrom.CurTrack, 170);
    command(0x05);
    run(0x800);
    ack();
    EXPECT_EQ(cdrom.CurTrack, 169);
}

TEST_F(Cdrom, ASyncSentBeforeTheAcknowledgeIsAnsweredAfterIt)
{
    ack();
    run(0x10000);
    EXPECT_FALSE(irq()) << "nothing is queued after a reset";
    command(0x01);
    run(0x800);
    ASSERT_EQ(stat(), 3);
    // Sent while the Nop's answer is still unacknowledged, so it cannot be answered yet; the
    // acknowledge that follows starts its delay.
    command(0x00);
    ack();
    run(0x800);
    EXPECT_TRUE(irq());
    EXPECT_EQ(stat(), 3);
    EXPECT_EQ(answer(), Bytes({0x02}));
    ack();
    run(0x10000);
    EXPECT_FALSE(irq()) << "nothing queued after it";

    // Code 0 waiting on the acknowledge, as a state saved then holds it, is scheduled by it.
    cdrom.Stat = 3;
    // Sync's code is 0, so a waiting Sync has to be told apart from the state after a reset, where
    // the first acknowledge of this test brings no interrupt.
    cdrom.Irq = 0x00;
    cdrom.IrqDelay = 0x800;
    ack();
    EXPECT_TRUE(answersAfter(0x800));
    EXPECT_EQ(answer(), Bytes({0x02}));
}

TEST_F(Cdrom, IrqControl18SilencesCommandAnswersButNotSectors)
{
    reg(0, 1);
    reg(2, 0x18);
    reg(0, 0);
    // Setloc and read are sent by hand because startRead asserts an interrupt for the read
    // command, which this setting holds back. The code still shows in stat().
    command(0x02, {0x00, 0x02, 0x16});
    run(0x800);
    EXPECT_FALSE(irq());
    EXPECT_EQ(stat(), 3);
    ack();
    command(0x06);
    run(0x800);
    EXPECT_FALSE(irq());
    EXPECT_EQ(stat(), 3);
    ack();
    EXPECT_TRUE(answersAfter(kSectorTime));
    EXPECT_EQ(stat(), 1);
}

TEST_F(Cdrom, ReadDeliversSectorsAtTheSectorTimeAndTheDataRequestPicksTheLayout)
{
    startRead(0x00, 0x02, 0x16);
    EXPECT_EQ(cdrom.DataRequested, 0xff);
    EXPECT_TRUE(answersAfter(kSectorTime));
    EXPECT_EQ(stat(), 1);
    // The usual 0x02 with the reading bit 0x20 added.
    EXPECT_EQ(answer(), Bytes({0x22}));
    EXPECT_EQ(reg(0) & 0x40, 0x40) << "sector waiting";
    ack();
    // The request puts the read position at the start of the layout chosen by Mode. Without mode
    // 0x20 that is offset 12, past the 4 header and 8 subheader bytes, so the user data comes
    // first.
    reg(3, 0x80);
    EXPECT_EQ(readRegister2(2048), userData(16));

    // The next sector after another sector time; mode 0x20 hands out the header first.
    cdrom.Mode = 0x20;
    EXPECT_TRUE(answersAfter(kSectorTime));
    ack();
    reg(3, 0x80);
    // The sector's own BCD address and its mode byte: 00:02:17 is 167 frames, less 150 is sector
    // 17.
    EXPECT_EQ(readRegister2(4), Bytes({0x00, 0x02, 0x17, 0x02}));
    EXPECT_EQ(readRegister2(8), Bytes({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00}));
    EXPECT_EQ(readRegister2(2048), userData(17));

    // A stopping command cancels the next sector.
    command(0x09);
    // Two sector times are 83924 cycles, less than the 0x40000 this command's own answer takes. A
    // Stat of 0 thus shows that no sector came and that the answer is not due yet.
    run(kSectorTime * 2);
    EXPECT_EQ(cdrom.Reading, 0);
    EXPECT_EQ(stat(), 0);
}

TEST_F(Cdrom, DoubleSpeedHalvesTheSectorTime)
{
    command(0x0e, {0x80});
    run(0x800);
    ack();
    // Command 0x1b starts the same read as 0x06 but sets Reading to 2. The sector is then due
    // after 41962 / 2 = 20981 cycles.
    startRead(0x00, 0x02, 0x16, 0x1b);
    EXPECT_EQ(cdrom.Reading, 2);
    EXPECT_TRUE(answersAfter(kSectorTime / 2));
    EXPECT_EQ(stat(), 1);
}

TEST_F(Cdrom, ASectorPastTheImageEndsAsAnAnswerWithoutAHostFault)
{
    const uint32_t blocks = uint32_t(std::filesystem::file_size(rawImage()) / 2352);
    // Ten sectors past the last one; the 150 is taken off again when the position is turned into a
    // sector number.
    const uint32_t at = blocks + 10 + 150;
    startRead(cdrBcd(int(at / 4500)), cdrBcd(int(at / 75 % 60)), cdrBcd(int(at % 75)));
    EXPECT_EQ(cdrom.ReadResult, -1) << "the track read fails";
    run(kSectorTime);
    EXPECT_NE(cdrom.Stat, 0);
    ack();
    reg(3, 0x80);
    // More bytes than the buffer holds: the position must stop at 2352 instead of running on
    // through the record.
    readRegister2(3000);
    EXPECT_EQ(cdrom.TransferPos, 2352);
}

// A source that hands out a prepared sector, or fails.
struct FakeSector {
    // A raw sector without its 12 sync bytes: 2352 - 12 = 2340.
    static inline uint8_t data[2340];
    static inline int32_t result = 0;
    static inline std::vector<uint32_t> lsns;
    static int32_t PS2E_CALL readTrack(uint32_t lsn, int32_t)
    {
        lsns.push_back(lsn);
        return 0;
    }
    static int32_t PS2E_CALL getBuffer2(uint8_t* buffer)
    {
        // The bytes are handed over even when result reports a failure, so zeroes found in the
        // controller's buffer afterwards are its own doing.
        std::memcpy(buffer, data, sizeof data);
        return result;
    }
    // Call it after the fixture has opened the image, since that assigns the whole table. It
    // leaves result alone, so a test sets that itself, and it refills data, so changes to data
    // come after it. The fill 0x5a has bit 7 clear and does not look like an end of file.
    static void install()
    {
        activeDiscSource.CDVDreadTrack = readTrack;
        activeDiscSource.CDVDgetBuffer2 = getBuffer2;
        lsns.clear();
        std::memset(data, 0x5a, sizeof data);
    }
};

TEST_F(Cdrom, AFailedFetchZeroesTheSectorAndAsksForItAgainWithoutAnInterrupt)
{
    FakeSector::install();
    FakeSector::result = -1;
    std::memset(cdrom.Transfer, 0x77, sizeof cdrom.Transfer);
    startRead(0x00, 0x02, 0x16);
    run(kSectorTime);
    EXPECT_FALSE(irq());
    EXPECT_EQ(cdrom.Stat, 5);
    EXPECT_EQ(cdrom.Result[0], 0x23);
    EXPECT_EQ(cdrom.Transfer[0], 0);
    EXPECT_EQ(cdrom.Transfer[2339], 0);
    // Zeroing covers the 2340 fetched bytes and stops there; the byte after them keeps its mark.
    EXPECT_EQ(cdrom.Transfer[2340], 0x77);
    // Sector 16 is asked for when the read starts and again after the failed fetch. A good fetch
    // asks ahead for the next sector instead, which adds 17 below.
    EXPECT_EQ(FakeSector::lsns, std::vector<uint32_t>({16, 16}));
    ack();
    FakeSector::result = 0;
    EXPECT_TRUE(answersAfter(kSectorTime));
    EXPECT_EQ(stat(), 1);
    EXPECT_EQ(FakeSector::lsns, std::vector<uint32_t>({16, 16, 17}));
}

TEST_F(Cdrom, TheEndOfFileBitPausesTheReadWithAutoPause)
{
    FakeSector::install();
    FakeSector::result = 0;
    // Offset 6 is the third subheader byte, after the 4 header bytes; its bit 7 marks the end of a
    // file.
    FakeSector::data[6] = 0x80;
    command(0x0e, {0x02});
    run(0x800);
    ack();
    startRead(0x00, 0x02, 0x16);
    run(kSectorTime);
    EXPECT_EQ(stat(), 1);
    EXPECT_EQ(FakeSector::lsns.size(), 1u) << "no next sector";
    ack();
    // The automatic pause answers after 0x800 cycles, not the 0x40000 of a Pause sent as a
    // command.
    EXPECT_TRUE(answersAfter(0x800));
    EXPECT_EQ(stat(), 3) << "the pause answer";
    ack();
    EXPECT_TRUE(answersAfter(0x800));
    EXPECT_EQ(stat(), 2);
}

class CdromDma : public Cdrom {
protected:
    // The channel control word goes last because its start bit, 0x01000000, sets the transfer off.
    // Before it, 0x8000 enables channel 3 and 0x00080000 its completion interrupt. The low half of
    // bcr counts 32-bit words: 0x200 is 2048 bytes.
    static void dma(uint32_t madr, uint32_t bcr, uint32_t chcr)
    {
        iopBusWrite32(kDma3, madr);
        iopBusWrite32(kDma3 + 4, bcr);
        iopBusWrite32(0x1f8010f0, iopBusRead32(0x1f8010f0) | 0x8000);
        iopBusWrite32(0x1f8010f4, 0x00080000);
        iopBusWrite32(kDma3 + 8, chcr);
    }
    static uint32_t chcr() { return hwWord(0x10b8); }
    static bool done() { return (hwWord(0x10f4) & 0x08000000) != 0; }
    // Leaves sector 16 fetched and acknowledged but not yet requested, so a test can choose
    // whether the data request comes before the DMA.
    void sectorWaiting()
    {
        startRead(0x00, 0x02, 0x16);
        run(kSectorTime);
        ack();
    }
};

TEST_F(CdromDma, CopiesTheUserDataOnceRequestedAndCompletes)
{
    sectorWaiting();
    std::memset(iopRam + 0x40000, 0xcc, 0x900);
    dma(0x40000, 0x00010200, 0x11000000);
    // The start bit is still set, so the transfer counts as not done. On completion it is cleared,
    // which turns 0x11000000 into 0x10000000.
    EXPECT_EQ(chcr(), 0x11000000u) << "not before the data request";
    EXPECT_FALSE(done());
    EXPECT_EQ(iopRam[0x40000], 0xcc);

    reg(3, 0x80);
    dma(0x40000, 0x00010200, 0x11000000);
    EXPECT_EQ(Bytes(iopRam + 0x40000, iopRam + 0x40800), userData(16));
    EXPECT_EQ(iopRam[0x40800], 0xcc);
    EXPECT_EQ(chcr(), 0x10000000u);
    EXPECT_TRUE(done());
    EXPECT_EQ(cdrom.TransferPos, 12 + 2048);
}

TEST_F(CdromDma, TheDriveControllersChcrStopsAtOnce)
{
    sectorWaiting();
    reg(3, 0x80);
    std::memset(iopRam + 0x40000, 0xcc, 16);
    dma(0x40000, 0x00010200, 0x41000200);
    EXPECT_EQ(iopRam[0x40000], 0xcc);
    EXPECT_EQ(chcr(), 0x41000200u);
    EXPECT_FALSE(done());
    // Still where the data request put it, just past header and subheader, so nothing was taken
    // from the sector.
    EXPECT_EQ(cdrom.TransferPos, 12);
}

TEST_F(CdromDma, ATransferPastTheSectorZeroFillsAndWrapsInsideIopRam)
{
    sectorWaiting();
    reg(3, 0x80);
    std::memset(iopRam, 0xcc, kIopRamSize);
    // The first 0x100 bytes fill the top of RAM and the rest goes on from address 0. 0xffff words
    // are 0x3fffc bytes, so the last one lands at 0x3fefb.
    const uint32_t madr = kIopRamSize - 0x100;
    dma(madr, 0x0001ffff, 0x11400100);
    const Bytes data = userData(16);
    EXPECT_EQ(Bytes(iopRam + madr, iopRam + madr + 0x100), Bytes(data.begin(), data.begin() + 0x100));
    EXPECT_EQ(Bytes(iopRam, iopRam + 2048 - 0x100), Bytes(data.begin() + 0x100, data.end()));
    // From offset 12 + 2048 = 2060 there are 292 bytes left up to 2352, and they are zero for this
    // sector.
    EXPECT_EQ(Bytes(iopRam + 2048 - 0x100, iopRam + 2048 - 0x100 + 292), Bytes(292, 0)) << "the sector's tail";
    EXPECT_EQ(iopRam[0x20000], 0x00) << "zeroes for the rest";
    EXPECT_EQ(iopRam[0x3fefc - 1], 0x00);
    EXPECT_EQ(iopRam[0x3fefc], 0xcc) << "0xffff words and no more";
    EXPECT_EQ(cdrom.TransferPos, 2352);
    EXPECT_TRUE(done());
    EXPECT_EQ(reg(2), 0) << "register 2 past the end";
    EXPECT_EQ(cdrom.TransferPos, 2352);

    // A drive read that failed leaves no data: zeroes, and the position stays "none".
    cdrom.TransferPos = kCdromNoTransfer;
    EXPECT_EQ(reg(2), 0);
    std::memset(iopRam + 0x40000, 0xcc, 16);
    // Four words, so 16 zero bytes, and the transfer must not turn the "none" mark into a real
    // position.
    dma(0x40000, 0x00010004, 0x11000000);
    EXPECT_EQ(Bytes(iopRam + 0x40000, iopRam + 0x40010), Bytes(16, 0));
    EXPECT_EQ(cdrom.TransferPos, kCdromNoTransfer);
}

// Adds nothing to the fixture; it gives the savestate tests their own suite name.
class CdromSavestate : public Cdrom {};

TEST_F(CdromSavestate, AStateSavedHalfwayThroughTheSectorContinuesWhereItWas)
{
    startRead(0x00, 0x02, 0x16);
    run(kSectorTime);
    ack();
    reg(3, 0x80);
    const Bytes expected = userData(16);
    EXPECT_EQ(readRegister2(1024), Bytes(expected.begin(), expected.begin() + 1024));
    SafeArray<uint8_t> memory("cdrom state");
    {
        StateArchiveMemWriter writer(memory);
        freezeCdrom(writer);
        // Five bytes stand before the 39348-byte record, so a field at offset n of the record lies
        // at n + 5 in the memory block. A change in the record's layout shows up here.
        EXPECT_EQ(writer.position, 5 + 39348);
    }
    int32_t pos;
    // Copied out with memcpy because 5 + 2360 is not a multiple of four.
    std::memcpy(&pos, memory.block + 5 + 2360, 4);
    EXPECT_EQ(pos, 12 + 1024) << "an offset into the buffer";
    // Wipes the live position and buffer, so the second half of the sector can come only from the
    // loaded state.
    cdrReset();
    {
        StateArchiveMemReader reader(memory);
        freezeCdrom(reader);
    }
    EXPECT_EQ(readRegister2(1024), Bytes(expected.begin() + 1024, expected.end()));
}

TEST_F(CdromSavestate, ADamagedRecordIsRefusedAndLeavesTheControllerAsItWas)
{
    SafeArray<uint8_t> memory("cdrom state");
    {
        StateArchiveMemWriter writer(memory);
        freezeCdrom(writer);
    }
    struct {
        const char* name;
        int offset;
        uint32_t value;
        int size;
    } cases[] = {
        {"ParamC", 2384, 9, 1},      {"ParamP", 2385, 200, 1},     {"ResultC", 2386, 9, 1},
        {"ResultP", 2387, 255, 1},   {"TransferPos", 2360, 2353, 4}, {"TransferPos huge", 2360, 0x80000000, 4},
        {"TransferPos below none", 2360, uint32_t(-2), 4},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so the damage of one does not carry into the next and each
        // exception belongs to the field named.
        SafeArray<uint8_t> damaged("cdrom state");
        damaged.makeRoomFor(memory.size);
        std::memcpy(damaged.block, memory.block, size_t(memory.size));
        // For the one-byte fields this takes the low byte of value, which comes first on a
        // little-endian host.
        std::memcpy(damaged.block + 5 + c.offset, &c.value, size_t(c.size));
        // A mark in the live record that the saved one does not hold. A load that copied fields
        // before checking them would overwrite it even though it throws.
        cdrom.CurTrack = 42;
        StateArchiveMemReader reader(damaged);
        EXPECT_THROW(freezeCdrom(reader), Exception::BadSavedState) << c.name;
        EXPECT_EQ(cdrom.CurTrack, 42) << c.name;
    }
}

} // namespace
