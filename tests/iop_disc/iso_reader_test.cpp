// The internal ISO reader as a disc source: types, read modes, sub-channel Q, the tables
// of contents and the second layer.
#include <algorithm>

#include "disc_images.h"

namespace {

using ReaderTest = DiscTest;

std::vector<uint8_t> bytesAt(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

} // namespace

TEST_F(ReaderTest, TheImageTypeGivesTheDiscType)
{
    const struct {
        const char* file;
        int32_t type;
    } cases[] = {{"ps2cd.iso", 0x12}, {"ps2dvd.iso", 0x14}, {"short.iso", 0xFD}, {"ps2cd_2352_0.img", 0x12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(isoSrcOpen(imagePath(c.file).c_str()), 0);
        EXPECT_EQ(isoDiscSource.CDVDgetDiskType(), c.type);
        // The path outlives isoSrcClose, which is what lets the empty name below work: it reopens
        // ps2cd_2352_0.img, the last case, so the type is 0x12.
        EXPECT_STREQ(isoImagePath, imagePath(c.file).c_str());
        isoSrcClose();
    }
    // An empty name opens the path set before.
    ASSERT_EQ(isoSrcOpen(""), 0);
    EXPECT_EQ(isoSrcGetDiskType(), 0x12);
}

TEST_F(ReaderTest, AnImageThatDoesNotOpenFailsWithItsLine)
{
    EXPECT_EQ(isoSrcOpen(imagePath("missing.iso").c_str()), -1);
    EXPECT_NE(log().find("Error loading " + imagePath("missing.iso")), std::string::npos);
    EXPECT_EQ(isoCurrentImage, nullptr);

    // A name too long for the path field is refused whole, not cut.
    const std::string longName(300, 'p');
    EXPECT_EQ(isoSrcOpen(longName.c_str()), -1);
    EXPECT_NE(log().find("Error loading " + longName), std::string::npos);
    // The open of missing.iso set the path although it failed; the overlong name did not replace
    // it.
    EXPECT_STREQ(isoImagePath, imagePath("missing.iso").c_str());
}

TEST_F(ReaderTest, ReadModesOfRawAndPlainImages)
{
    const std::string iso = readBytes(imagePath("ps2cd.iso"));
    const std::string raw = readBytes(imagePath("ps2cd_2352_0.img"));
    // Each mode is a window into the 2352-byte raw sector: mode 1 drops the 12 sync bytes (12 +
    // 2340 = 2352), mode 2 also the header and subheader (24 + 2328 = 2352), and mode 3 keeps only
    // the 2048 bytes of user data.
    const struct {
        int32_t mode;
        int32_t size;
        int32_t start;
    } modes[] = {{0, 2352, 0}, {1, 2340, 12}, {2, 2328, 24}, {3, 2048, 24}};
    // Each image with the bytes of a raw sector it holds (a plain image only its user data).
    const struct {
        const char* file;
        int32_t held;
        int32_t heldEnd;
    } images[] = {{"ps2cd.iso", 24, 2072},
                  {"ps2cd_2352_0.img", 0, 2352},
                  {"ps2cd_2448_0.img", 0, 2352},
                  {"ps2cd_2336_0.img", 16, 2352}};
    for (const auto& image : images) {
        SCOPED_TRACE(image.file);
        ASSERT_EQ(isoSrcOpen(imagePath(image.file).c_str()), 0);
        for (const auto& m : modes) {
            SCOPED_TRACE(m.mode);
            const uint32_t lsn = 16;
            // The sector as a raw one: header from the image layer, user data at 24.
            std::vector<uint8_t> expect(raw.begin() + lsn * 2352, raw.begin() + (lsn + 1) * 2352);
            std::vector<uint8_t> got(2448 + 16, 0xEE);
            ASSERT_EQ(isoSrcReadSector(got.data(), lsn, m.mode), 0);
            EXPECT_EQ(got[m.size], 0xEE) << "past the mode's size";
            EXPECT_EQ(std::memcmp(got.data() + (24 - m.start), iso.data() + lsn * 2048, 2048), 0);
            // Only modes 0 and 1 include bytes 12-15. Sector 16 is 16 + 150 = 166 frames, so
            // 00:02:16 in BCD, followed by the sector mode, 2.
            if (m.start <= 12) {
                EXPECT_EQ(bytesAt(got.data() + 12 - m.start, 4), (std::vector<uint8_t>{0x00, 0x02, 0x16, 0x02}));
            }
            // Compares just the overlap of what the mode returns and what the image holds. For
            // ps2cd.iso in mode 1, from is max(24, 12) = 24 and to is min(2072, 2352) = 2072, so
            // 2048 bytes at output offset 12 are checked.
            const int32_t from = std::max(image.held, m.start);
            const int32_t to = std::min(image.heldEnd, m.start + m.size);
            EXPECT_EQ(std::memcmp(got.data() + (from - m.start), expect.data() + from, size_t(to - from)), 0);

            // The second route to the same sector: isoSrcReadTrack keeps it in the reader,
            // isoSrcGetBuffer points at it where the mode's window begins, and isoSrcGetBuffer2
            // copies out the mode's size in bytes.
            ASSERT_EQ(isoSrcReadTrack(lsn, m.mode), 0);
            std::vector<uint8_t> copy(2448, 0xEE);
            ASSERT_EQ(isoSrcGetBuffer2(copy.data()), 0);
            EXPECT_EQ(copy[m.size], 0xEE);
            EXPECT_EQ(std::memcmp(copy.data(), isoSrcGetBuffer(), size_t(m.size)), 0);
            EXPECT_EQ(std::memcmp(copy.data() + (24 - m.start), iso.data() + lsn * 2048, 2048), 0);
        }
        isoSrcClose();
    }
}

TEST_F(ReaderTest, LsnsCountFromTheEndAndStopAtIt)
{
    const std::string iso = readBytes(imagePath("ps2cd.iso"));
    const uint32_t blocks = uint32_t(iso.size() / 2048);
    ASSERT_EQ(isoSrcOpen(imagePath("ps2cd.iso").c_str()), 0);
    uint8_t buffer[2448];
    // -1 is the last block.
    std::memset(buffer, 0xEE, sizeof buffer);
    // The reader counts a negative number back from the block count, so -1 becomes blocks - 1.
    // isoReadBlock itself refuses 0xFFFFFFFF.
    ASSERT_EQ(isoSrcReadSector(buffer, 0xFFFFFFFF, 3), 0);
    EXPECT_EQ(std::memcmp(buffer, iso.data() + (blocks - 1) * 2048, 2048), 0);
    ASSERT_EQ(isoSrcReadTrack(0xFFFFFFFF, 3), 0);
    EXPECT_EQ(std::memcmp(isoSrcGetBuffer(), iso.data() + (blocks - 1) * 2048, 2048), 0);
    // The end itself and beyond fail, and the last track read stays.
    EXPECT_EQ(isoSrcReadTrack(blocks, 3), -1);
    EXPECT_EQ(isoSrcReadTrack(blocks + 1, 3), -1);
    EXPECT_EQ(isoSrcReadSector(buffer, blocks, 3), -1);
    EXPECT_EQ(isoSrcReadSector(buffer, blocks, 0), -1);
    EXPECT_EQ(std::memcmp(isoSrcGetBuffer(), iso.data() + (blocks - 1) * 2048, 2048), 0);
    isoSrcClose();
    // Without an image nothing reads.
    EXPECT_EQ(isoSrcReadTrack(0, 3), -1);
}

TEST_F(ReaderTest, AFailedBlockReadFailsTheRead)
{
    ScratchFolder scratch;
    const std::string iso = readBytes(imagePath("ps2cd.iso"));
    writeBytes(scratch.file("p.I00"), iso.substr(0, 20 * 2048));
    writeBytes(scratch.file("p.I01"), iso.substr(20 * 2048));
    ASSERT_EQ(isoSrcOpen(scratch.file("p.I00").c_str()), 0);
    uint8_t buffer[2448];
    ASSERT_EQ(isoSrcReadSector(buffer, 30, 3), 0);
    // The second part shrinks behind the reader's back: its blocks no longer read.
    isoFileClose(isoCurrentImage->parts[1].file);
    writeBytes(scratch.file("p.I01"), "");
    isoCurrentImage->parts[1].file = isoFileOpen(scratch.file("p.I01").c_str(), 0);
    ASSERT_NE(isoCurrentImage->parts[1].file, nullptr);
    // The block count and the parts' ranges still date from the open, so the last block passes the
    // bounds check and fails only at the file read.
    EXPECT_EQ(isoSrcReadSector(buffer, isoCurrentImage->blocks - 1, 3), -1);
    EXPECT_EQ(isoSrcReadTrack(isoCurrentImage->blocks - 1, 3), -1);
    EXPECT_NE(log().find("in _isoReadBlockM"), std::string::npos);
}

TEST_F(ReaderTest, TracksAndSubChannel)
{
    ASSERT_EQ(isoSrcOpen(imagePath("ps2cd.iso").c_str()), 0);
    CdvdTN tn{};
    EXPECT_EQ(isoSrcGetTN(&tn), 0);
    EXPECT_EQ(tn.strack, 1);
    EXPECT_EQ(tn.etrack, 1);
    // 0x77 marks the type as untouched: asking for track 0 fills in only the lsn, here the end of
    // the disc.
    CdvdTD td{0, 0x77};
    EXPECT_EQ(isoSrcGetTD(0, &td), 0);
    EXPECT_EQ(td.lsn, isoCurrentImage->blocks);
    EXPECT_EQ(td.type, 0x77);
    EXPECT_EQ(isoSrcGetTD(1, &td), 0);
    EXPECT_EQ(td.lsn, 0u);
    EXPECT_EQ(td.type, 0x41);

    CdvdSubQ q{};
    EXPECT_EQ(isoSrcReadSubQ(0, &q), 0);
    // Reads ten consecutive bytes from ctrl on, so it depends on the struct's fields having no
    // gaps. Sector 0 gives 00:02:00 as the first time, and the second is another 150 frames later,
    // 00:04:00.
    EXPECT_EQ(bytesAt(&q.ctrl, 10), (std::vector<uint8_t>{0x14, 1, 1, 0x00, 0x02, 0x00, 0, 0x00, 0x04, 0x00}));
    // This is sector 8928; with 150 added it is 9078 = 121 * 75 + 3, so 2 minutes, 1 second, 3
    // frames.
    EXPECT_EQ(isoSrcReadSubQ(4500 - 150 + 75 * 61 + 3, &q), 0);
    EXPECT_EQ(bytesAt(&q.trackM, 3), (std::vector<uint8_t>{0x02, 0x01, 0x03}));
}

TEST_F(ReaderTest, TablesOfContents)
{
    uint8_t toc[2048];
    ASSERT_EQ(isoSrcOpen(imagePath("ps2cd.iso").c_str()), 0);
    std::memset(toc, 0xEE, sizeof toc);
    ASSERT_EQ(isoSrcGetTOC(toc), 0);
    std::vector<uint8_t> cd(1024, 0);
    for (auto [at, v] : std::vector<std::pair<int, uint8_t>>{
             {0, 0x41}, {2, 0xA0}, {7, 0x01}, {12, 0xA1}, {17, 0x01}, {22, 0xA2}, {40, 0x41}, {42, 0x01}, {48, 0x02}})
        cd[at] = v;
    uint8_t end[3];
    lsnToBcdMsf(end, isoCurrentImage->blocks);
    cd[27] = end[0];
    // Only minute and second go into the table; byte 29, after them, stays 0.
    cd[28] = end[1];
    EXPECT_EQ(bytesAt(toc, 1024), cd);
    EXPECT_EQ(toc[1024], 0xEE);
    // 333,000 blocks end at 74:02.
    isoCurrentImage->blocks = 333000;
    ASSERT_EQ(isoSrcGetTOC(toc), 0);
    EXPECT_EQ(toc[27], 0x74);
    EXPECT_EQ(toc[28], 0x02);

    // A small DVD image is single-layer without a search.
    ASSERT_EQ(isoSrcOpen(imagePath("ps2dvd.iso").c_str()), 0);
    // isoLayer1Start keeps its value across images and tests in one process, so an earlier search
    // may have left a start here. The single-layer bytes are checked only when it is negative.
    const int32_t layer1 = isoLayer1Start;
    ASSERT_EQ(isoSrcGetTOC(toc), 0);
    EXPECT_EQ(isoLayer1Start, layer1);
    if (layer1 < 0) {
        EXPECT_EQ(bytesAt(toc, 6), (std::vector<uint8_t>{0x04, 0x02, 0xF2, 0x00, 0x86, 0x72}));
        int32_t dual = -5;
        uint32_t start = 0;
        EXPECT_EQ(isoSrcGetDualInfo(&dual, &start), 1);
        EXPECT_EQ(dual, 0);
        EXPECT_EQ(start, isoCurrentImage->blocks);
    }
    EXPECT_EQ(bytesAt(toc + 16, 4), (std::vector<uint8_t>{0x00, 0x03, 0x00, 0x00}));

    // An audio image has no table.
    ASSERT_EQ(isoSrcOpen(imagePath("short.iso").c_str()), 0);
    isoDiscTypeCode = 0x01;
    EXPECT_EQ(isoSrcGetTOC(toc), -1);
}

TEST_F(ReaderTest, TheSecondLayerIsFoundOncePerRun)
{
    // Negative values stand for no known layer: -1 lets a search run, -2 records that one ran and
    // found nothing. Saved because the value is shared with the other tests.
    const int32_t saved = isoLayer1Start;
    isoLayer1Start = -1;
    ASSERT_EQ(isoSrcOpen(imagePath("big.iso").c_str()), 0);
    EXPECT_EQ(isoSrcGetDiskType(), 0x14);
    uint8_t toc[2048];
    ASSERT_EQ(isoSrcGetTOC(toc), 0);
    EXPECT_EQ(isoLayer1Start, 2000000);
    EXPECT_EQ(toc[0], 0x24);
    EXPECT_EQ(toc[4], 0x41);
    EXPECT_EQ(toc[5], 0x95);
    EXPECT_EQ(toc[14], 0x60);
    // These bytes are big-endian 0x0021847F, the last sector of the first layer: 0x30000 + 2000000
    // - 1, where 0x30000 is the start that the single-layer table gives in bytes 16-19.
    EXPECT_EQ(bytesAt(toc + 20, 4), (std::vector<uint8_t>{0x00, 0x21, 0x84, 0x7F}));
    EXPECT_NE(log().find("CDVD ISO: searching for layer1..."), std::string::npos);
    EXPECT_NE(log().find("found at 0x001e8480"), std::string::npos) << log();
    int32_t dual = 0;
    uint32_t start = 0;
    EXPECT_EQ(isoSrcGetDualInfo(&dual, &start), 1);
    EXPECT_EQ(dual, 1);
    EXPECT_EQ(start, 2000000u);

    // Opening again does not search again.
    clearLog();
    ASSERT_EQ(isoSrcOpen(imagePath("big.iso").c_str()), 0);
    ASSERT_EQ(isoSrcGetTOC(toc), 0);
    EXPECT_EQ(log().find("searching"), std::string::npos);

    // A search that would start at or past its end finds nothing, without a read.
    isoLayer1Start = -1;
    // The count is raised in memory only; the file still has 2400000 blocks.
    isoCurrentImage->blocks = 4194400;
    clearLog();
    isoFindLayer1();
    EXPECT_EQ(isoLayer1Start, -2);
    EXPECT_NE(log().find("Couldn't find second layer on dual layer... ignoring"), std::string::npos);
    EXPECT_EQ(log().find("isoReadBlock"), std::string::npos);
    EXPECT_EQ(isoSrcGetDualInfo(&dual, &start), 1);
    EXPECT_EQ(dual, 0);
    EXPECT_EQ(start, 4194400u);
    isoLayer1Start = saved;
}
