// Memory card files: creation, the header rule, flash writes, erases, the checksum, and the
// bounds of the card image and of the slot settings.
#include <algorithm>

#include "sio/sio_machine.h"

namespace {

using MemoryCardFiles = SioMachine;

// Values run from 0 to 252, so no byte can pass for erased flash (0xff). The i / 251 term shifts
// the sequence, which would otherwise repeat every 253 bytes.
Bytes pattern(size_t size)
{
    Bytes v(size);
    for (size_t i = 0; i < size; ++i)
        v[i] = uint8_t((i * 7 + i / 251) % 253);
    return v;
}

TEST_F(MemoryCardFiles, ANewCardIsAFullImageOfErasedFlash)
{
    ASSERT_TRUE(mcdIsOpen(0));
    EXPECT_FALSE(mcdIsOpen(1)) << "slot 2 is switched off";
    const Bytes file = fileBytes(cardPath(0));
    // 16384 pages of 528 bytes.
    ASSERT_EQ(file.size(), 8650752u);
    EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](uint8_t b) { return b == 0xff; }));
    // The image is an even number of 64-bit words, all ones, so the XOR cancels to zero.
    EXPECT_EQ(mcdChecksum(0), 0u);
    EXPECT_EQ(mcdChecksum(1), 0u);
    EXPECT_FALSE(std::filesystem::exists(cardPath(1)));
}

TEST_F(MemoryCardFiles, TheFileSizeDecidesWhereCardOffsetZeroLies)
{
    const struct {
        size_t size;
        // Bytes in front of the card data: 131136 is 131072 + 64 and 134976 is 131072 + 3904,
        // while the last two sizes have no header.
        size_t header;
    } cases[] = {{131136, 64}, {134976, 3904}, {131072, 0}, {8650752, 0}};
    for (const auto& c : cases) {
        const Bytes image = pattern(c.size);
        writeFile(cardPath(0), image);
        // The new file takes effect only through a reopen, which is where its size gets looked at.
        reopenCards();
        uint8_t got[16];
        mcdRead(0, got, 0, sizeof got);
        EXPECT_TRUE(std::equal(got, got + 16, image.begin() + long(c.header))) << c.size;
        // Zeros land whatever the pattern holds, since a write can only clear bits.
        const uint8_t zeros[4] = {};
        mcdWrite(0, zeros, 4, 4);
        Bytes expected = image;
        std::fill_n(expected.begin() + long(c.header) + 4, 4, 0);
        EXPECT_EQ(fileBytes(cardPath(0)), expected) << c.size << ": the header is never touched";
    }
}

// Flash writes AND the new byte into the old one. Over f0 0f ff 00, the second write leaves 00 0f
// 00 00; only its first and last bytes ask for a bit that is already clear, hence two messages.
TEST_F(MemoryCardFiles, WritesOnlyClearBitsAndNameEachByteThatWouldSetOne)
{
    LogCapture log;
    const uint8_t first[4] = {0xf0, 0x0f, 0xff, 0x00};
    const uint8_t second[4] = {0x0f, 0x0f, 0x00, 0x01};
    mcdWrite(0, first, 1000, 4);
    EXPECT_EQ(count(log.text(), "MemoryCard : writing odd data"), 0u);
    mcdWrite(0, second, 1000, 4);
    EXPECT_EQ(count(log.text(), "MemoryCard : writing odd data\n"), 2u) << log.text();
    uint8_t got[6];
    // Reads one byte more on each side, to show that the neighbours stay erased.
    mcdRead(0, got, 999, 6);
    EXPECT_EQ(Bytes(got, got + 6), (Bytes{0xff, 0x00, 0x0f, 0x00, 0x00, 0xff}));

    mcdErase(0, 0);
    mcdRead(0, got, 999, 6);
    EXPECT_EQ(Bytes(got, got + 6), Bytes(6, 0xff)) << "the block of page 0 is erased";
}

TEST_F(MemoryCardFiles, ASlotWithoutACardReadsZerosAndIgnoresWrites)
{
    LogCapture log;
    uint8_t got[8];
    // A nonzero fill, so the zeros found afterwards must come from the read itself.
    std::memset(got, 0x5a, sizeof got);
    mcdRead(1, got, 0, sizeof got);
    EXPECT_EQ(Bytes(got, got + 8), Bytes(8, 0));
    mcdWrite(1, got, 0, sizeof got);
    mcdErase(1, 0);
    const std::string out = log.text();
    EXPECT_NE(out.find("MemoryCard > Ignoring attempted read from disabled card.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MemoryCard > Ignoring attempted save/write to disabled card.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("MemoryCard > Ignoring seek for disabled card.\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(cardPath(1)));
}

TEST_F(MemoryCardFiles, OffsetsPastTheImageReadErasedAndNeverGrowTheFile)
{
    const Bytes image = pattern(131072);
    writeFile(cardPath(0), image);
    reopenCards();
    LogCapture log;
    uint8_t got[8];
    // Four bytes lie inside the image and four past it, so one read covers both sides of the end.
    mcdRead(0, got, 131068, 8);
    EXPECT_EQ(Bytes(got, got + 8), (Bytes{image[131068], image[131069], image[131070], image[131071], 0xff, 0xff,
                                          0xff, 0xff}));
    // The product is about 2.27 trillion and needs 64 bits, hence the cast before multiplying.
    mcdRead(0, got, uint64_t(0xffffffff) * 528, 8);
    EXPECT_EQ(Bytes(got, got + 8), Bytes(8, 0xff));

    const uint8_t zeros[8] = {};
    // Straddles the end: the first four bytes are cleared in the file and the other four are
    // dropped with a message.
    mcdWrite(0, zeros, 131068, 8);
    mcdWrite(0, zeros, uint64_t(0xfffffff0) * 528, 8);
    mcdErase(0, uint64_t(0xfffffff0) * 528);
    Bytes expected = image;
    std::fill_n(expected.begin() + 131068, 4, 0);
    EXPECT_EQ(fileBytes(cardPath(0)), expected);
    // The block holding the image's last bytes is erased only up to the end of the file.
    mcdErase(0, 131072 - 1000);
    std::fill(expected.end() - 1000, expected.end(), 0xff);
    EXPECT_EQ(fileBytes(cardPath(0)), expected);
    // One message for the write that straddles the end and one for the write wholly past it; the
    // two erases below pair up the same way.
    EXPECT_EQ(count(log.text(), "MemoryCard > Ignoring write past the end of the card.\n"), 2u) << log.text();
    EXPECT_EQ(count(log.text(), "MemoryCard > Ignoring erase past the end of the card.\n"), 2u) << log.text();
}

TEST_F(MemoryCardFiles, ChecksumXorsTheWordsAndRepeatsTheLastOfAShortFile)
{
    Bytes image(24, 0);
    // The third word is read once and then repeated 1,081,341 times, an even number of copies in
    // all, so it cancels and only the first two words remain in the checksum.
    const uint64_t words[3] = {0x0102030405060708ull, 0x1111111111111111ull, 0xf0f0f0f0f0f0f0f0ull};
    std::memcpy(image.data(), words, sizeof words);
    writeFile(cardPath(0), image);
    reopenCards();
    // 1,081,344 words: three read, the rest (an odd number) repeat the last.
    EXPECT_EQ(mcdChecksum(0), words[0] ^ words[1]);
}

TEST_F(MemoryCardFiles, EmptyPathsOpenEachSlotsOwnDefaultFile)
{
    // The cards are closed before the settings change; the IOP reset below opens them again with
    // the new paths.
    sioShutdown();
    emuSettings.folders.workingFolder = folder_.string();
    std::filesystem::create_directories(folder_ / "memcards");
    setCard(0, "");
    setCard(1, "");
    emuSettings.Slot2_Enabled = 1;
    iopCpuReset();
    ASSERT_TRUE(mcdIsOpen(0));
    ASSERT_TRUE(mcdIsOpen(1));
    const uint8_t zero = 0;
    // Marks slot 2's file alone, so the first bytes show that the slots do not share one file.
    mcdWrite(1, &zero, 0, 1);
    const Bytes first = fileBytes((folder_ / "memcards" / "Mcd001.ps2").string());
    const Bytes second = fileBytes((folder_ / "memcards" / "Mcd002.ps2").string());
    ASSERT_EQ(first.size(), 8650752u);
    ASSERT_EQ(second.size(), 8650752u);
    EXPECT_EQ(first[0], 0xff);
    EXPECT_EQ(second[0], 0x00);
    // File numbers start at 1, so slot index 0 maps to Mcd001.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "memcards" / "Mcd000.ps2"));
}

TEST_F(MemoryCardFiles, ACardThatCannotBeOpenedStaysAbsentWithItsMessage)
{
    sioShutdown();
    const std::string path = (folder_ / "no folder" / "Mcd001.ps2").string();
    setCard(0, path);
    iopCpuReset();
    EXPECT_FALSE(mcdIsOpen(0));
    // Just one box, since slot 2 is switched off and has nothing to open.
    ASSERT_EQ(sioBoxes().size(), 1u);
    EXPECT_EQ(sioBoxes()[0], "Failed loading MemoryCard from file: " + path);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "no folder"));
}

} // namespace
