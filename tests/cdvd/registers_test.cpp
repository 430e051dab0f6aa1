// The drive's register segment: reset values, the position registers, the parameter list,
// result reading, the break, the acknowledge, unknown registers, the immediate completion
// and the switch into PS1 mode.
#include "cdvd_machine.h"

#include "iop/cdvd_commands.h"

namespace {

class CdvdRegisters : public CdvdMachine {};

TEST_F(CdvdRegisters, ResetLeavesTheDriveReadyWithTheHostClock)
{
    CdvdRtc before{}, after{};
    // The clock is read on both sides of the reset, because a second may pass meanwhile; the
    // drive's time has to equal one of the two readings.
    hostClockRead(before);
    cdvdReset();
    hostClockRead(after);
    EXPECT_EQ(reg(0x05), 0x4E);
    EXPECT_EQ(reg(0x17), 0x40);
    EXPECT_EQ(reg(0x18), 0);
    EXPECT_EQ(reg(0x08), 0);
    EXPECT_EQ(reg(0x0A), 0);
    EXPECT_EQ(reg(0x13), 4);
    EXPECT_EQ(reg(0x15), 1);
    EXPECT_EQ(cdvd.Speed, 4);
    EXPECT_EQ(cdvd.BlockSize, 2064);
    EXPECT_EQ(cdvd.ReadTime, 11610u);
    // The host clock's one-hour offset already carries into the date.
    const bool sameAsBefore = std::memcmp(&cdvd.Rtc, &before, sizeof before) == 0;
    const bool sameAsAfter = std::memcmp(&cdvd.Rtc, &after, sizeof after) == 0;
    EXPECT_TRUE(sameAsBefore || sameAsAfter);
}

TEST_F(CdvdRegisters, PositionRegistersShowTheSectorAsMinuteSecondFrame)
{
    struct Case {
        uint32_t sector;
        uint8_t min, sec, frame;
    };
    // The second is not carried into the minute: 58 + 2 reads 0x60.
    const Case cases[] = {{0, 0x00, 0x02, 0x00}, {4350, 0x00, 0x60, 0x00}, {4500, 0x01, 0x02, 0x00},
                          {74, 0x00, 0x02, 0x74}, {75, 0x00, 0x03, 0x00}, {449999, 0x99, 0x61, 0x74}};
    // A sector is split at 75 to the second and 60 seconds to the minute, and each part is shown
    // as BCD: 449999 is 99 minutes, 59 seconds and 74 frames, and the added 2 seconds make 0x61.
    for (const Case& c : cases) {
        cdvd.Sector = c.sector;
        EXPECT_EQ(reg(0x0C), c.min) << c.sector;
        EXPECT_EQ(reg(0x0D), c.sec) << c.sector;
        EXPECT_EQ(reg(0x0E), c.frame) << c.sector;
    }
}

TEST_F(CdvdRegisters, ParameterListHoldsAtMost32Bytes)
{
    // Registers 0x17 and 0x05 are written in turn because both feed the same list. The values run
    // from 1 to 33, so the one too many is 33 and cannot look like an empty byte.
    for (int i = 0; i < 33; ++i)
        setReg(i % 2 ? 0x05 : 0x17, uint8_t(i + 1));
    EXPECT_EQ(cdvd.ParamC, 32);
    EXPECT_EQ(cdvd.ParamP, 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(cdvd.Param[i], i + 1);
    EXPECT_EQ(cdvd.Result[0], 0) << "the 33rd byte went past the list";
    // A command empties the list; the bytes stay.
    setReg(0x16, 0x20);
    EXPECT_EQ(cdvd.ParamP, 0);
    EXPECT_EQ(cdvd.ParamC, 0);
    EXPECT_EQ(cdvd.Param[31], 32);
}

TEST_F(CdvdRegisters, ResultBytesReadInOrderThenZero)
{
    setReg(0x16, 0x20); // three bytes: 00 01 00
    EXPECT_EQ(reg(0x17), 0x00);
    EXPECT_EQ(reg(0x16), 0x20);
    EXPECT_EQ(reg(0x18), 0x00);
    EXPECT_EQ(reg(0x18), 0x01);
    EXPECT_EQ(reg(0x17), 0x00) << "a byte is still left";
    EXPECT_EQ(reg(0x18), 0x00);
    EXPECT_EQ(reg(0x17), 0x40);
    // A byte is planted past the three of the result, so the 0 read next comes from the count and
    // not from an empty buffer. The read position has to stay at 3 as well.
    cdvd.Result[3] = 0x77;
    EXPECT_EQ(reg(0x18), 0x00);
    EXPECT_EQ(cdvd.ResultP, 3);
}

TEST_F(CdvdRegisters, ImmediateCompletionRaisesBothInterrupts)
{
    ncmd(0x01);
    EXPECT_EQ(cdvd.NCMD, 0x01);
    EXPECT_EQ(cdvd.IntrReason, 2);
    EXPECT_EQ(ireg() & 4, 4u);
    EXPECT_EQ(intcStat() & 2, 2u);

    // Register 0x08 reads the status and acknowledges the reason bits written.
    cdvd.IntrReason = 0x07;
    EXPECT_EQ(reg(0x08), cdvd.Status);
    // Writing 6 clears those bits only: 7 without 6 leaves 1.
    setReg(0x08, 0x06);
    EXPECT_EQ(cdvd.IntrReason, 0x01);
}

TEST_F(CdvdRegisters, BreakOnlyWhileBusyAndOnlyOnce)
{
    // The drive is idle here, so the write must neither set an action nor schedule its event.
    setReg(0x07, 1);
    EXPECT_EQ(cdvd.Action, kCdvdActionNone);
    EXPECT_EQ(iopCpuState.pendingEvents & (1u << kIopEventCdvdAction), 0u);

    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    readParams(20, 4);
    ncmd(0x06);
    ASSERT_EQ(cdvd.NReady, kCdvdBusy);
    runIop(100);
    setReg(0x07, 1);
    // The start cycle of the action event is kept, because a second break that scheduled the event
    // again 10 cycles later would move it.
    const uint32_t start = iopCpuState.eventStart[kIopEventCdvdAction];
    runIop(10);
    setReg(0x07, 1);
    EXPECT_EQ(iopCpuState.eventStart[kIopEventCdvdAction], start) << "the second break was scheduled again";
    EXPECT_EQ(iopCpuState.pendingEvents & (1u << kIopEventCdvdRead), 0u) << "the read was not cancelled";
    EXPECT_EQ(cdvd.Action, kCdvdActionBreak);
    EXPECT_EQ(cdvd.Reading, 0);

    iopHwSetWord(kIopIreg, 0);
    // With the 10 cycles already run, the break ends 64 cycles after the first write and raises
    // the interrupt as a finished command would.
    runIop(54);
    EXPECT_EQ(cdvd.NReady, kCdvdReady);
    EXPECT_EQ(cdvd.Action, kCdvdActionNone);
    EXPECT_EQ(cdvd.NCMD, 0);
    EXPECT_EQ(cdvd.IntrReason, 2);
    EXPECT_EQ(ireg() & 4, 4u);
    EXPECT_EQ(iopCpuState.pendingEvents & (1u << kIopEventCdvdRead), 0u);
}

TEST_F(CdvdRegisters, UnknownRegistersAnswerZeroWithAConsoleLine)
{
    // A known value in the drive's state, to show that the write to 0x11 leaves NCMD alone.
    cdvd.NCMD = 0x55;
    EXPECT_EQ(reg(0x00), 0);
    EXPECT_EQ(reg(0x19), 0);
    setReg(0x11, 0x5A);
    EXPECT_EQ(cdvd.NCMD, 0x55);
    const std::string text = log();
    EXPECT_NE(text.find("IOP Unknown 8bit read from addr 0x1f402019"), std::string::npos) << text;
    EXPECT_NE(text.find("IOP Unknown 8bit write to addr 0x1f402011 = 0x5a"), std::string::npos) << text;
}

TEST_F(CdvdRegisters, Ps1ModeResetsTheIopAndKeepsItsCycleCounter)
{
    // Event start times are cycle counts, so the counter has to run on through the reset, while pc
    // goes to the reset vector 0xBFC00000.
    iopCpuState.cycle = 0x12345678;
    iopCpuState.pc = 0x00012340;
    cdvd.NCMD = 6;
    setReg(0x14, 0xFE);
    EXPECT_EQ(iopCpuState.cycle, 0x12345678u);
    EXPECT_EQ(iopCpuState.pc, 0xBFC00000u);
    EXPECT_EQ(iopHwWord(0x1450), 8u);
    EXPECT_EQ(iopHwWord(kIopIctrl), 1u);
    EXPECT_EQ(cdvd.NCMD, 0) << "the drive is reset with the IOP";
    setReg(0x14, 2);
    const std::string text = log();
    EXPECT_NE(text.find("*KOVRA*: go PS1 mode DISC SPEED = FAST"), std::string::npos) << text;
    EXPECT_NE(text.find("*KOVRA*: go PS1 mode DISC SPEED = 2X"), std::string::npos) << text;
}

int32_t PS2E_CALL trayFails() { return -1; }
int32_t PS2E_CALL trayOpen() { return 1; }

// A failing source answers -1, which would read as 0xFF if it were simply cut to a byte.
TEST_F(CdvdRegisters, TrayRegisterReadsAFailureAsClosed)
{
    activeDiscSource.CDVDgetTrayStatus = trayFails;
    EXPECT_EQ(reg(0x0B), 0);
    activeDiscSource.CDVDgetTrayStatus = trayOpen;
    EXPECT_EQ(reg(0x0B), 1);
}

TEST_F(CdvdRegisters, DiscTypeRegisterRefreshesTheType)
{
    ASSERT_EQ(openImage("ps2dvd.iso"), 0);
    // Opening the image does not set the type; the read of register 0x0F does.
    EXPECT_EQ(cdvd.Type, kDiscNone);
    EXPECT_EQ(reg(0x0F), kDiscPs2Dvd);
    EXPECT_EQ(cdvd.Type, kDiscPs2Dvd);
}

} // namespace
