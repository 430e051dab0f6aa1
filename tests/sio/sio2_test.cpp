// SIO2: SEND3 sequencing, the reply FIFO and its bounds, control, RECV1-3, DMA 11 and 12
// with their completions, and the "sio2" state.
#include "foundation/state_archive.h"
#include "iop/events.h"
#include "iop/registers.h"
#include "sio/sio_machine.h"

namespace {

using Sio2 = SioMachine;

// The DMA completion test writes 0x3f into bits 16-21 here and reads completions back from the top
// byte, where channel n shows as bit n - 7.
constexpr uint32_t kIcr2 = 0x1574;

TEST_F(Sio2, AResetLeavesNoDeviceAndTheConstantRecv2)
{
    // Seeding a different value proves that the reset writes Recv1 rather than leaving it alone.
    sio2.Recv1 = 0x1100;
    sio2Reset();
    EXPECT_EQ(iopBusRead32(0x1f80826c), 0x1d100u);
    EXPECT_EQ(iopBusRead32(0x1f808270), 0xfu);
    EXPECT_EQ(iopBusRead32(0x1f808274), 0u);
}

TEST_F(Sio2, EachSend3WordSelectsItsPortForItsLength)
{
    // 0x501 has bit 0 set and gives control 0x2002; 0x200 has it clear and gives 0x0002. The byte
    // that fetches a word also counts against its length, so 5 leaves 4.
    sio2SetSend3(0, 0x501);
    sio2SetSend3(1, 0x200);
    sio2_fifoIn(0x81);
    EXPECT_EQ(sio.control, 0x2002);
    EXPECT_EQ(sio2.cmdlength, 4u);
    EXPECT_EQ(sio2.cmdport, 1u);
    for (int i = 0; i < 4; ++i)
        sio2_fifoIn(0);
    // Using up a length does not fetch the next word: port and control stay until another byte
    // arrives.
    EXPECT_EQ(sio2.cmdlength, 0u);
    EXPECT_EQ(sio2.cmdport, 1u);
    EXPECT_EQ(sio.control, 0x2002);
    sio2_fifoIn(0x81);
    EXPECT_EQ(sio.control, 0x0002) << "the next word selects port 1";
    EXPECT_EQ(sio2.cmdport, 2u);
    EXPECT_EQ(sio2.cmdlength, 1u);
}

// The length is bits 8-16: nine bits, bit 17 up is not part of it.
TEST_F(Sio2, ASend3LengthHasNineBits)
{
    const struct {
        // 0x1ff01 holds 0x1ff = 511, less the first byte 510. In 0x20301 bit 17 is ignored, so the
        // length is 3 and 2 remain.
        uint32_t word, left;
    } cases[] = {{0x1ff01, 510}, {0x10001, 255}, {0x20301, 2}, {0x3ff01, 510}};
    for (const auto& c : cases) {
        SetUp();
        sio2SetSend3(0, c.word);
        sio2_fifoIn(0x81);
        EXPECT_EQ(sio2.cmdlength, c.left) << std::hex << c.word;
        EXPECT_EQ(sio2.cmdport, 1u);
    }
}

TEST_F(Sio2, TheCommandListStopsAfterItsSixteenthWord)
{
    // Each word covers one byte, so sixteen bytes use up the list; the other four select nothing
    // but are still stored, hence sendSize 20.
    for (uint32_t n = 0; n < 16; ++n)
        sio2SetSend3(n, 0x100);
    sio2.Recv3 = 0x501; // the word after SEND3 in the record: never a command
    for (int i = 0; i < 20; ++i)
        sio2_fifoIn(0);
    EXPECT_EQ(sio2.cmdport, 16u);
    EXPECT_EQ(sio2.cmdlength, 0u);
    EXPECT_EQ(sio.control, 0x0002);
    EXPECT_EQ(sio2.sendSize, 20u);
}

TEST_F(Sio2, TheFifoHoldsItsSizeAndAnEmptiedFifoReadsAsOverrun)
{
    LogCapture log;
    for (uint32_t i = 0; i < kSio2FifoSize + 2; ++i)
        sio2_fifoIn(0);
    EXPECT_EQ(sio2.sendSize, kSio2FifoSize);
    EXPECT_EQ(count(log.text(), "*KOVRA*: sendSize >= 8448\n"), 2u) << log.text().substr(0, 200);

    // The marker sits in the last valid byte, so the first read succeeds. The second is at
    // sendSize: it logs, returns 0 and leaves fifoReadPos where it was.
    sio2.fifo[kSio2FifoSize - 1] = 0x42;
    sio2.fifoReadPos = kSio2FifoSize - 1;
    EXPECT_EQ(sio2FifoOut(), 0x42);
    EXPECT_EQ(count(log.text(), "*KOVRA*: buffer overrun"), 0u);
    EXPECT_EQ(sio2FifoOut(), 0) << "a read at sendSize";
    EXPECT_EQ(count(log.text(), "*KOVRA*: buffer overrun\n"), 1u);
    EXPECT_EQ(sio2.fifoReadPos, kSio2FifoSize);
}

TEST_F(Sio2, ControlBitZeroRaisesInterrupt17AndRewindsElseItResets)
{
    sio2SetSend3(0, 0x300);
    for (uint8_t b : {0x81, 0x11, 0x00})
        sio2_fifoIn(b);
    // One reply is taken first so that the rewind to 0 has something to undo.
    sio2FifoOut();
    iopBusWrite32(0x1f808268, 0xbd);
    // Bit 0 does not stay set after the write, while the stored replies do stay and can be read
    // again from the start.
    EXPECT_EQ(iopBusRead32(0x1f808268), 0xbcu);
    EXPECT_NE(hwWord(kIopIreg) & (1u << 17), 0u);
    EXPECT_EQ(sio2.fifoReadPos, 0u);
    EXPECT_EQ(sio2.sendSize, 3u);
    EXPECT_EQ(sio2FifoOut(), 0xff);

    iopBusWrite32(0x1f808268, 0xbc);
    EXPECT_EQ(sio2.sendSize, 0u);
    EXPECT_EQ(sio2.cmdport, 0u);
    EXPECT_EQ(sio.cardState, 0u);
    EXPECT_EQ(sio.status, 5);
}

TEST_F(Sio2, Dma11PassesItsBlocksAndCompletesThroughChannelOffset4)
{
    iopHwSetWord(kIcr2, 0x3f << 16);
    const uint8_t bytes[8] = {0x81, 0x11, 0, 0, 0, 0, 0, 0};
    std::memcpy(iopRam + kIn, bytes, sizeof bytes);
    iopBusWrite32(0x1f808200, 0x800);
    // One block of two words is 8 bytes, which is the length 0x800 gives in SEND3.
    startDma(11, kIn, 0x00010002, 0x01000201);
    EXPECT_EQ(sio2.sendSize, 8u);
    EXPECT_EQ(iopHwWord(0x1540), kIn + 8);
    EXPECT_EQ(sio2.Recv3, 0x8cu);
    ASSERT_NE(iopCpuState.pendingEvents & (1u << kIopEventSio2In), 0u);
    // Channel 11 is due at once, so no cycles need to pass before iopTestEvents; channel 12 below
    // waits one cycle for its one word.
    EXPECT_EQ(iopCpuState.eventDelta[kIopEventSio2In], 0);
    iopTestEvents();
    EXPECT_EQ(iopHwWord(0x1548) & 0x01000000, 0u);
    EXPECT_EQ(iopHwWord(kIcr2) >> 24, 1u << 4);

    startDma(12, kOut, 0x00010001, 0x41000200);
    EXPECT_EQ(std::vector<uint8_t>(iopRam + kOut, iopRam + kOut + 4), (std::vector<uint8_t>{0xff, 0xff, 0x2b, 0x55}));
    EXPECT_EQ(iopHwWord(0x1550), kOut + 4);
    EXPECT_EQ(iopCpuState.eventDelta[kIopEventSio2Out], 1);
    iopCpuState.cycle += 1;
    iopTestEvents();
    EXPECT_EQ(iopHwWord(0x1558) & 0x01000000, 0u);
    // Channel 11's bit is still there because nothing has acknowledged it.
    EXPECT_EQ(iopHwWord(kIcr2) >> 24, (1u << 4) | (1u << 5));
}

TEST_F(Sio2, OtherChannelControlsMoveNothing)
{
    iopRam[kIn] = 0x81;
    // Bit 0 is flipped against the working values of both channels, 0x01000201 and 0x41000200.
    startDma(11, kIn, 0x00010001, 0x01000200);
    startDma(12, kOut, 0x00010001, 0x41000201);
    EXPECT_EQ(sio2.sendSize, 0u);
    EXPECT_EQ(sio.cardState, 0u);
    EXPECT_EQ(iopCpuState.pendingEvents & (3u << kIopEventSio2In), 0u);
    EXPECT_EQ(iopHwWord(0x1540), kIn);
}

TEST_F(Sio2, Dma12OverAnEmptyFifoWritesItsFirstByteThenOverrunZeros)
{
    // The byte is placed without raising sendSize, so the FIFO still counts as empty; only the
    // seven reads after the first log an overrun.
    sio2.fifo[0] = 0x77;
    LogCapture log;
    std::memset(iopRam + kOut, 0xee, 8);
    startDma(12, kOut, 0x00010002, 0x41000200);
    EXPECT_EQ(std::vector<uint8_t>(iopRam + kOut, iopRam + kOut + 8),
              (std::vector<uint8_t>{0x77, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(count(log.text(), "*KOVRA*: buffer overrun\n"), 7u);
    EXPECT_EQ(iopCpuState.eventDelta[kIopEventSio2Out], 2);
}

TEST_F(Sio2, Dma11StopsWhenTheFifoIsFull)
{
    iopBusWrite32(0x1f808200, 0);
    // Three blocks of 1024 words are 12288 bytes, more than the 8448 that fit; the address
    // register stops with the last byte taken.
    startDma(11, kIn, 0x00030000 | 1024, 0x01000201);
    EXPECT_EQ(sio2.sendSize, kSio2FifoSize);
    EXPECT_EQ(iopHwWord(0x1540), kIn + kSio2FifoSize);
}

TEST_F(Sio2, TheRecordRoundTripsAndDamagedOnesAreRefused)
{
    sio2SetSend3(0, 0x1234);
    sio2.sendSize = 5;
    SafeArray<uint8_t> buffer("sio2");
    {
        StateArchiveMemWriter out(buffer);
        freezeSio2(out);
        EXPECT_EQ(out.position, 4 + 8628);
    }
    const Sio2State saved = sio2;
    // The reset makes the record differ from the saved one, so a load that did nothing would fail
    // the comparison.
    sio2Reset();
    {
        StateArchiveMemReader in(buffer);
        freezeSio2(in);
    }
    EXPECT_EQ(std::memcmp(&sio2, &saved, sizeof sio2), 0);

    using Damage = void (*)(Sio2State&);
    // Each value lies outside its range: cmdport may reach 16 when the list is used up, but not
    // 17.
    const Damage damages[] = {
        [](Sio2State& s) { s.sendSize = kSio2FifoSize + 1; },
        [](Sio2State& s) { s.fifoReadPos = 0x80000000; },
        [](Sio2State& s) { s.cmdport = 17; },
    };
    for (Damage damage : damages)
        expectDamageRefused(sio2, freezeSio2, damage);
}

} // namespace
