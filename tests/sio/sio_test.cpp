// The SIO state machines through SIO2 transfers: card commands and their data phases, pads
// and the multitap behind the pad double, the interrupt, re-insertion and the "sio" state.
#include <algorithm>

#include "foundation/state_archive.h"
#include "iop/events.h"
#include "iop/registers.h"
#include "sio/sio_machine.h"
#include "system/plugin_lifecycle.h"

namespace {

#ifdef _WIN32
constexpr const char* kLibSuffix = ".dll";
#else
constexpr const char* kLibSuffix = ".so";
#endif

using SioCard = SioMachine;
using SioPad = SioMachine;
using SioSavestate = SioMachine;

// No bounds check is made: from + n must not exceed v.size().
Bytes slice(const Bytes& v, size_t from, size_t n) { return Bytes(v.begin() + long(from), v.begin() + long(from + n)); }

uint32_t recv1() { return iopBusRead32(0x1f80826c); }
// Reading has an effect: a second read gives another value, so a test must keep the first result
// if it needs it again.
uint32_t recv3() { return iopBusRead32(0x1f808274); }

TEST_F(SioCard, AProbeAnswersPresentWithItsCodeOnce)
{
    // The first four replies are the ones compared; the zeros after the command only clock out the
    // rest of the packet.
    const Bytes reply = command({0x81, 0x11, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(slice(reply, 0, 4), (Bytes{0xff, 0xff, 0x2b, 0x55}));
    EXPECT_EQ(recv1(), 0x1100u);
    EXPECT_EQ(recv3(), 0x8cu);
    EXPECT_EQ(recv3(), 0x8cu << 16) << "the code is answered once, then the byte count";
    EXPECT_EQ(sio.cardState, 0u);

    // Slot 2 has no card.
    transfer({0x901}, {0x81, 0x11, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(recv1(), 0x1d100u);
}

TEST_F(SioCard, TheInformationCommandGivesTheGeometryAndItsCheck)
{
    const Bytes reply = command({0x81, 0x26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // After 0x2b come little-endian fields: 0x0200 = 512, 0x0010 = 16 and 0x00004000 = 16384, the
    // last being the card's page count. The check is their XOR, 0x02 ^ 0x10 ^ 0x40 = 0x52, and
    // 0x55 is the terminator.
    EXPECT_EQ(reply, (Bytes{0xff, 0xff, 0x2b, 0x00, 0x02, 0x10, 0x00, 0x00, 0x40, 0x00, 0x00, 0x52, 0x55}));
    EXPECT_EQ(recv3(), 0x83u);
    // A new terminator shows in later acks.
    command({0x81, 0x27, 0xaa, 0});
    EXPECT_EQ(slice(command({0x81, 0x12, 0, 0}), 2, 2), (Bytes{0x2b, 0xaa}));
}

TEST_F(SioCard, SetPageThenReadAnswersTheFileBytesWithTheirXor)
{
    // 16384 pages of 528 bytes are 8650752 bytes, and page 16 starts at 16 * 528 = 8448. Only that
    // page gets a pattern, so a read from a wrong page shows up as 0xff.
    Bytes image(8650752, 0xff);
    for (size_t i = 8448; i < 8448 + 528; ++i)
        image[i] = uint8_t(i * 13);
    writeFile(cardPath(0), image);
    // The fixture's reset has already opened the card, so it has to be closed and opened again to
    // work from the new image.
    reopenCards();

    EXPECT_EQ(setPage(16)[7], 0x2b);
    EXPECT_EQ(sio.sector, 16u);
    const Bytes reply = readCard(128);
    EXPECT_EQ(slice(reply, 3, 1), Bytes{0x2b});
    // Data starts at reply byte 4, behind the 0x2b; with 128 bytes the check falls on 132 and the
    // terminator on 133.
    EXPECT_EQ(slice(reply, 4, 128), slice(image, 8448, 128));
    uint8_t x = 0;
    for (size_t i = 8448; i < 8448 + 128; ++i)
        x ^= image[i];
    EXPECT_EQ(reply[132], x);
    EXPECT_EQ(reply[133], 0x55);
    EXPECT_EQ(sio.pageOffset, 128u);
    // The next read goes on where the last one ended.
    EXPECT_EQ(slice(readCard(16), 4, 16), slice(image, 8448 + 128, 16));
}

TEST_F(SioCard, AWrongPageCheckIsOnlyTraced)
{
    // The XOR of the page bytes is 0x10, so the 0x11 sent is wrong by one bit.
    command({0x81, 0x21, 0x10, 0, 0, 0, 0x11, 0});
    EXPECT_EQ(sio.sector, 0x10u) << "the page is set all the same";
}

TEST_F(SioCard, WritesStoreOnlyWithTheirCheckAndNameOddBytes)
{
    setPage(2);
    writeCard({0xf0, 0x0f, 0xff, 0x00});
    // The first write moved the offset to 4; setting the page again takes it back to 0, so both
    // writes hit the same bytes.
    setPage(2);
    LogCapture log;
    const Bytes reply = writeCard({0x0f, 0x0f, 0x00, 0x01});
    // A byte is odd when it asks for a 1 where the card holds a 0. 0x0f over 0xf0 and 0x01 over
    // 0x00 do; 0x0f over 0x0f and 0x00 over 0xff do not.
    EXPECT_EQ(count(log.text(), "MemoryCard : writing odd data\n"), 2u) << log.text();
    EXPECT_EQ(reply[8], 0x01 ^ 0x00 ^ 0x0f ^ 0x0f) << "the check byte is echoed";
    EXPECT_EQ(reply[9], 0x55);
    EXPECT_EQ(sio.pageOffset, 4u);
    // Writing can only clear bits, so each stored byte is the AND of old and new: 0xf0 & 0x0f =
    // 0x00, 0xff & 0x00 = 0x00. The fifth byte, still 0xff, shows that the write ended after four.
    EXPECT_EQ(slice(fileBytes(cardPath(0)), 2 * 528, 5), (Bytes{0x00, 0x0f, 0x00, 0x00, 0xff}));

    const Bytes before = fileBytes(cardPath(0));
    setPage(3);
    // The right check for two zeros is 0; the delta makes it 1, so nothing is stored and the
    // offset does not move.
    writeCard({0x00, 0x00}, 1);
    EXPECT_EQ(sio.pageOffset, 0u);
    EXPECT_EQ(fileBytes(cardPath(0)), before);
    command({0x81, 0x81, 0, 0});
    EXPECT_EQ(recv1(), 0x1600u) << "the end command after a write";
}

// A card file that refuses writes (here opened read-only, as a full disk would refuse them):
// the loss is reported once per card, and the write packet answers as a refused one does,
// without the check byte and without moving on, so the guest's save does not pass for done.
TEST_F(SioCard, AWriteTheCardFileRefusesIsReportedOnceAndAnsweredAsRefused)
{
    const Bytes before = fileBytes(cardPath(0));
    std::fclose(mcdFiles[0]);
    // The same file is put back as a read-only stream, so reads keep working while writes to it
    // fail.
    mcdFiles[0] = std::fopen(cardPath(0).c_str(), "rb");
    ASSERT_NE(mcdFiles[0], nullptr);
    LogCapture log;
    setPage(2);
    const Bytes reply = writeCard({0x0f, 0x00});
    // Two data bytes put their check at packet byte 5 and its echo one later, at 6. The right
    // check would be 0x0f ^ 0x00 = 0x0f.
    EXPECT_NE(reply[6], 0x0f) << "no check byte for a lost write";
    EXPECT_EQ(sio.pageOffset, 0u);
    const uint8_t zeros[4] = {};
    EXPECT_FALSE(mcdWrite(0, zeros, 0, 4));
    EXPECT_FALSE(mcdErase(0, 0));
    // Three operations fail here, the packet and the two direct calls, yet the message may appear
    // only once.
    EXPECT_EQ(count(log.text(), "MemoryCard > Could not write to the card file of slot 1"), 1u) << log.text();

    // Readable again: the card works and reports a new failure anew.
    mcdCloseFile(0);
    reopenCards();
    EXPECT_EQ(fileBytes(cardPath(0)), before);
    setPage(2);
    EXPECT_EQ(writeCard({0x0f, 0x00})[6], 0x0f);
    EXPECT_EQ(sio.pageOffset, 2u);
    EXPECT_TRUE(mcdErase(0, 0));
}

TEST_F(SioCard, AnEraseBlanksTheSixteenPagesOfTheSector)
{
    // Pages 16 and 31 are the ends of the sector to be erased; 15 and 32 are its neighbours and
    // must keep their zeros.
    for (uint32_t page : {15u, 16u, 31u, 32u}) {
        setPage(page);
        writeCard({0x00, 0x00});
    }
    // 0x13 is page 19, inside the sector, so the erase has to round down to page 16 itself.
    setPage(0x13);
    command({0x81, 0x82, 0, 0});
    const Bytes file = fileBytes(cardPath(0));
    EXPECT_EQ(file[15 * 528], 0x00);
    EXPECT_EQ(file[32 * 528], 0x00);
    // The range runs from 16 * 528 = 8448 up to 32 * 528 = 16896, exactly the sixteen pages.
    EXPECT_TRUE(std::all_of(file.begin() + 8448, file.begin() + 16896, [](uint8_t b) { return b == 0xff; }));
    setPage(16);
    EXPECT_EQ(slice(readCard(8), 4, 8), Bytes(8, 0xff));
}

TEST_F(SioCard, PagesWrittenReadBackAfterReopeningAndTheFileHoldsOnlyThem)
{
    Bytes expected(8650752, 0xff);
    Bytes data(128);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i ^ 0x5a);
    // The first page, one in between and the last one of the card.
    for (uint32_t page : {0u, 777u, 16383u}) {
        setPage(page);
        writeCard(data);
        // No setPage comes between the two writes, so the second lands at offset 128 of the same
        // page.
        writeCard(data);
        std::copy(data.begin(), data.end(), expected.begin() + page * 528);
        std::copy(data.begin(), data.end(), expected.begin() + page * 528 + 128);
    }
    reopenCards();
    for (uint32_t page : {0u, 777u, 16383u}) {
        setPage(page);
        EXPECT_EQ(slice(readCard(128), 4, 128), data) << page;
        EXPECT_EQ(slice(readCard(128), 4, 128), data) << page;
    }
    // Comparing the whole file also catches a stray write to a page that was never selected.
    EXPECT_EQ(fileBytes(cardPath(0)), expected);
}

TEST_F(SioCard, LengthsThatDoNotFitTheReplyMoveNoDataAndEndThePacket)
{
    const Bytes before = fileBytes(cardPath(0));
    const SioState record = sio;
    for (uint8_t command : {0x42, 0x43}) {
        setPage(1);
        // A data packet takes its length plus 6 bytes, and the reply holds 256. 255 would need
        // 261, while 250 needs exactly 256.
        Bytes b = {0x81, command, 0xff};
        b.resize(270, 0);
        // The loop variable hides the fixture's command(), so the port 1 word is built by hand.
        const Bytes reply = transfer({uint32_t(b.size()) << 8}, b);
        EXPECT_EQ(sio.cardState, 0u) << int(command);
        EXPECT_EQ(sio.pageOffset, 0u) << int(command);
        EXPECT_EQ(sio.cardTerminator, 0x55) << int(command);
        // The refused read still records its sector; the refused write leaves the field as it was.
        EXPECT_EQ(sio.lastReadSector, command == 0x43 ? 1u : record.lastReadSector) << int(command);
    }
    EXPECT_EQ(fileBytes(cardPath(0)), before);
    // 250 is the longest that fits.
    setPage(1);
    Bytes data(250, 0x12);
    writeCard(data);
    setPage(1);
    EXPECT_EQ(slice(readCard(250), 4, 250), data);
}

TEST_F(SioCard, TheTopPageNumberReachesNoByteOfTheCard)
{
    const Bytes before = fileBytes(cardPath(0));
    // In 32 bits 0xffffffff * 528 wraps round to 0xfffffdf0, so the number has to be kept from
    // reaching the file by more than a plain multiplication.
    setPage(0xffffffff);
    EXPECT_EQ(sio.sector, 0xffffffffu);
    writeCard({0x00, 0x00, 0x00});
    command({0x81, 0x82, 0, 0});
    setPage(0xffffffff);
    EXPECT_EQ(slice(readCard(8), 4, 8), Bytes(8, 0xff));
    EXPECT_EQ(fileBytes(cardPath(0)), before);
}

TEST_F(SioCard, AReinsertedCardIsMissingForSixtyFourProbes)
{
    mcdForceReinsert(0);
    // Each probe uses up one count, and the sixty-fifth finds the card again.
    for (int i = 0; i < 64; ++i) {
        command({0x81, 0x11, 0, 0});
        ASSERT_EQ(recv1(), 0x1d100u) << i;
    }
    command({0x81, 0x11, 0, 0});
    EXPECT_EQ(recv1(), 0x1100u);
}

TEST_F(SioCard, ADmaByteOutsideAPacketStartsNothingUnlessItOpensTheBlock)
{
    sio.dmaStartAllowed = 0;
    // With dmaStartAllowed at 0 the start byte is ignored on the DMA path, while the same byte
    // written directly opens a packet.
    sioWriteDataDma(0x81);
    EXPECT_EQ(sio.cardState, 0u);
    sioWriteData(0x81);
    EXPECT_EQ(sio.cardState, 1u);
}

TEST_F(SioCard, AReadAdvancesOnlyWithTheNextWrittenByte)
{
    sioSetControl(0x0002);
    sioWriteData(0x81);
    EXPECT_EQ(sioReadData(), 0xff);
    // Reading twice without a write in between must give the same byte and leave replyPos alone.
    EXPECT_EQ(sioReadData(), 0xff);
    EXPECT_EQ(sio.replyPos, 0u);
    sioWriteData(0x26);
    // The information reply has 13 bytes: two bytes are already written, this loop covers
    // positions 2 to 11, and position 12 is left for the check below.
    for (uint32_t pos = 2; pos < 12; ++pos) {
        sioWriteData(0);
        const uint8_t first = sioReadData();
        EXPECT_EQ(sioReadData(), first) << pos;
        EXPECT_EQ(first, sio.reply[pos]);
    }
    // The last byte is read once; then the reply is exhausted.
    sioWriteData(0);
    EXPECT_EQ(sioReadData(), 0x55);
    // Once the last byte has been read, bit 1 of the status is clear and bit 2 is set.
    EXPECT_EQ(sio.status & 0x6, 0x4);
    EXPECT_EQ(sioReadData(), 0xff);
}

TEST_F(SioCard, PositionsStayInsideTheReplyArray)
{
    // A multitap packet before any packet set the reply length.
    sio.baud = 0xabcd;
    sioSetControl(0x0002);
    sioWriteData(0x21);
    ASSERT_EQ(sio.replyLast, 0u);
    sioWriteData(0x05);
    EXPECT_EQ(sio.baud, 0xabcd);

    // A card stream that runs past the reply keeps answering its last byte.
    sioSetControl(0x40);
    sioSetControl(0x0002);
    for (uint8_t b : {0x81, 0x57})
        sioWriteData(b);
    // 402 bytes go in altogether, so the position has to stop at 255, the last index of the reply.
    for (int i = 0; i < 400; ++i)
        sioWriteData(0);
    EXPECT_EQ(sio.replyPos, 255u);
    EXPECT_EQ(sioReadData(), 0xff);
    EXPECT_EQ(sio.cardTerminator, 0x55);
}

TEST_F(SioPad, APollThroughTheProjectsPluginReturnsItsWholePacket)
{
    snprintf(emuSettings.folders.PluginsDir, sizeof emuSettings.folders.PluginsDir, "%s", KOVRA_PLUGINS_DIR);
    const struct {
        char* field;
        const char* stem;
    } names[] = {{emuSettings.GS, "gsRecord"},  {emuSettings.PAD1, "padScript"}, {emuSettings.PAD2, "padScript"},
                 {emuSettings.SPU2, "spu2Null"}, {emuSettings.CDVD, "cdvdImage"}, {emuSettings.DEV9, "dev9Null"},
                 {emuSettings.USB, "usbNull"},   {emuSettings.FW, "fwNull"}};
    for (const auto& n : names)
        snprintf(n.field, 255, "%s%s", n.stem, kLibSuffix);
    ASSERT_EQ(pluginsLoadAll(), 0);
    const Bytes reply = command({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    // Taken before the plugins are released, so it is the value the poll left behind.
    const uint32_t got1 = recv1();
    pluginsRelease();
    // The reply starts with the mode 0x73 and 0x5a; its low nibble 3 stands for three pairs of
    // bytes, which makes 8 the last index.
    EXPECT_EQ(slice(reply, 1, 8), (Bytes{0x73, 0x5a, 0xff, 0xff, 0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(got1, 0x1100u);
    EXPECT_EQ(sio.replyLast, 8u);
    EXPECT_EQ(sio.padState, 0u);
}

TEST_F(SioPad, TheModeByteSetsThePacketLength)
{
    const struct {
        uint8_t mode;
        uint32_t last;
    } cases[] = {{0x73, 8}, {0x41, 4}, {0x70, 34}, {0x7f, 32}};
    for (const auto& c : cases) {
        PadDouble::mode = c.mode;
        Bytes b(c.last + 1, 0);
        b[0] = 0x01;
        b[1] = 0x42;
        const Bytes reply = command(b);
        EXPECT_EQ(sio.replyLast, c.last) << int(c.mode);
        EXPECT_EQ(sio.padState, 0u) << int(c.mode);
        EXPECT_EQ(reply[1], c.mode);
        // The double answers the mode at index 1 and 0x40 plus the index after it, so the last
        // byte matches only if no poll was skipped or repeated.
        EXPECT_EQ(reply[c.last], uint8_t(0x40 + c.last)) << int(c.mode) << ": every byte polled";
    }
    // A command byte without bit 6 ends the packet at once.
    command({0x01, 0x01});
    EXPECT_EQ(sio.padState, 0u);
}

TEST_F(SioPad, AMultitapSelectsThePadSlotAndAnEmptySlotAnswersMissing)
{
    PadDouble::multitap = true;
    PadDouble::padsInSlots = 3;
    const Bytes tap = command({0x21, 0x21, 0x02, 0, 0, 0, 0});
    EXPECT_EQ(slice(tap, 0, 3), (Bytes{0xff, 0x80, 0x5a}));
    EXPECT_EQ(recv1(), 0x1100u);
    EXPECT_EQ(sio.padSlot[0], 2);
    command({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(PadDouble::slotsAsked.empty());
    // padSlot counts from 0 and the plugin's slots from 1, so a stored 2 is asked for as 3.
    EXPECT_EQ(PadDouble::slotsAsked.back(), 3);
    EXPECT_EQ(recv1(), 0x1100u);

    // Slot 2 is still selected, but the double now has a pad in its slot 1 only, so the poll finds
    // nothing.
    PadDouble::padsInSlots = 1;
    command({0x01, 0x42, 0, 0, 0});
    EXPECT_EQ(recv1(), 0x1d100u);
    EXPECT_EQ(sio.padState, 0u) << "the missing pad's packet ran to its end";

    // Without a multitap the slots fall back to 0.
    PadDouble::multitap = false;
    command({0x21, 0x21, 0x02, 0, 0, 0, 0});
    EXPECT_EQ(recv1(), 0x1d100u);
    EXPECT_EQ(sio.padSlot[0], 0);
}

TEST_F(SioPad, TheInterruptComesSixtyFourCyclesAfterTheFirstByte)
{
    iopBusWrite32(0x1f808268, 0xbc);
    iopBusWrite32(0x1f808200, 0x300);
    sio2_fifoIn(0x01);
    const uint32_t start = iopCpuState.eventStart[kIopEventSio];
    EXPECT_EQ(iopCpuState.eventDelta[kIopEventSio], 64);
    // Time moves on before the second byte, so a rescheduled interrupt would show a later start.
    iopCpuState.cycle += 10;
    sio2_fifoIn(0x42);
    EXPECT_EQ(iopCpuState.eventStart[kIopEventSio], start) << "a pending interrupt is not moved";
    // Exactly the due cycle, which must already be enough for the event to run.
    iopCpuState.cycle = start + 64;
    iopTestEvents();
    EXPECT_NE(sio.status & 0x200, 0);
    EXPECT_NE(hwWord(kIopIreg) & 0x80, 0u);
    // A control write with 0x10 acknowledges it.
    sioSetControl(0x12);
    EXPECT_EQ(sio.status & 0x200, 0);
}

TEST_F(SioSavestate, EjectionAfterALoadReportsAChangedCardMissing)
{
    SafeArray<uint8_t> buffer("sio");
    {
        StateArchiveMemWriter out(buffer);
        freezeSio(out);
    }
    const Bytes packet = {0x81, 0x11, 0, 0};
    {
        StateArchiveMemReader in(buffer);
        freezeSio(in);
    }
    command(packet);
    EXPECT_EQ(recv1(), 0x1100u) << "the same card";

    setPage(5);
    // The write comes after the save, so the card no longer matches what the state recorded and
    // the load starts the missing period.
    writeCard({0x00});
    {
        StateArchiveMemReader in(buffer);
        freezeSio(in);
    }
    command(packet);
    EXPECT_EQ(recv1(), 0x1d100u);
    // The count starts at 64 and the probe just sent has used one.
    EXPECT_EQ(mcdEjectCountdown[0], 63);

    emuSettings.EnableEjection = 0;
    // The 63 probes still left from the previous load would hide the result, so the count is
    // cleared by hand.
    mcdEjectCountdown[0] = 0;
    {
        StateArchiveMemReader in(buffer);
        freezeSio(in);
    }
    command(packet);
    EXPECT_EQ(recv1(), 0x1100u);
}

TEST_F(SioSavestate, AnOlderStateHoldsTheShortRecordAndLoadsWithSlotsZero)
{
    sio.padSlot[0] = 2;
    sio.cardSlot[1] = 1;
    SafeArray<uint8_t> buffer("sio");
    {
        StateArchiveMemWriter out(buffer);
        out.version = kStateVersionMark;
        freezeSio(out);
        EXPECT_EQ(out.position, 3 + 316 + 16);
    }
    // Saving in the older format clears the slots in the live record too, not only in what is
    // written.
    EXPECT_EQ(sio.padSlot[0], 0);
    // The slots are set again so that the zeros checked after the load must come from the load.
    sio.padSlot[0] = 3;
    sio.cardSlot[0] = 3;
    StateArchiveMemReader in(buffer);
    in.version = kStateVersionMark;
    freezeSio(in);
    EXPECT_EQ(in.position, 3 + 316 + 16);
    EXPECT_EQ(sio.padSlot[0], 0);
    EXPECT_EQ(sio.cardSlot[0], 0);
    EXPECT_EQ(sio.cardSlot[1], 0);
}

TEST_F(SioSavestate, DamagedRecordsAreRefusedAndLeaveTheLiveOne)
{
    using Damage = void (*)(SioState&);
    // Each value is out of range: replyPos ends at 255 and slots at 3. 0x10000 would look like 0
    // if it were cut to 16 bits.
    const Damage damages[] = {
        [](SioState& s) { s.replyPos = 256; }, [](SioState& s) { s.replyLast = 0x10000; },
        [](SioState& s) { s.padSlot[1] = 4; }, [](SioState& s) { s.cardSlot[0] = 0xff; },
    };
    for (Damage damage : damages)
        expectDamageRefused(sio, freezeSio, damage);
}

} // namespace
