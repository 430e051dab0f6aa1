// Image files: the recognised block formats, multi-part images, block dumps, bounds and
// the files' host handling.
#include "disc_images.h"

namespace {

// Owns one opened image for a scope: the destructor releases it even when an ASSERT leaves the
// test early. isoOpen may have returned null, so isoRelease gets null in the tests that expect a
// refusal. Do not copy one, since both copies would release the same image.
struct ImageFile {
    IsoImage* image;
    explicit ImageFile(const std::string& path) : image(isoOpen(path.c_str())) {}
    ~ImageFile() { isoRelease(image); }
};

std::vector<uint8_t> bcdTime(uint32_t lsn)
{
    uint8_t out[3];
    lsnToBcdMsf(out, lsn);
    return {out[0], out[1], out[2]};
}

using ImageTest = DiscTest;

} // namespace

TEST_F(ImageTest, EveryFormatGivesTheIsoUserDataAndCdHeadersBeforeIt)
{
    const std::string iso = readBytes(imagePath("ps2cd.iso"));
    const std::string dvd = readBytes(imagePath("ps2dvd.iso"));
    const struct {
        const char* file;
        uint32_t blocksize;
        // Held unsigned, so -8 is compared as 0xFFFFFFF8.
        uint32_t offset;
        // Where the stored block begins within a 2352-byte raw sector: 24 when only user data is
        // stored, 16 for 2336-byte blocks, 0 when the sector is stored whole.
        uint32_t blockofs;
        uint32_t type;
    } cases[] = {
        {"ps2cd.iso", 2048, 0, 24, 1},
        {"ps2dvd.iso", 2048, 0, 24, 2},
        {"ps2cd_2336_0.img", 2336, 0, 16, 1},
        {"ps2cd_2352_0.img", 2352, 0, 0, 1},
        {"ps2cd_2448_0.img", 2448, 0, 0, 1},
        {"ps2cd_2048_307200.img", 2048, 307200, 24, 1},
        {"ps2cd_2352_307200.img", 2352, 307200, 0, 1},
        {"ps2cd_2448_307200.img", 2448, 307200, 0, 1},
        {"ps2cd_2048_m8.img", 2048, uint32_t(-8), 24, 1},
        {"ps2cd_2352_m8.img", 2352, uint32_t(-8), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string& user = c.type == 2 ? dvd : iso;
        ImageFile f(imagePath(c.file));
        ASSERT_NE(f.image, nullptr);
        EXPECT_EQ(f.image->blocksize, c.blocksize);
        EXPECT_EQ(f.image->offset, c.offset);
        EXPECT_EQ(f.image->blockofs, c.blockofs);
        EXPECT_EQ(f.image->type, c.type);
        EXPECT_EQ(f.image->flags, 0u);
        // Must stop the test on a mismatch: the loop indexes the reference by this count, and a
        // larger one would read past its end.
        ASSERT_EQ(f.image->blocks, user.size() / 2048);
        for (uint32_t lsn = 0; lsn < f.image->blocks; ++lsn) {
            std::vector<uint8_t> buffer(kIsoMaxBlockSize + 24, 0xEE);
            // Adding blockofs puts every format's user data at byte 24: a 2048-byte block starts
            // there, a 2336-byte block starts at 16 with its data 8 bytes in, and a raw one starts
            // at 0. A caller needs room in front of the pointer, because for a plain CD image the
            // header lands at bytes 12-15, before the block.
            ASSERT_EQ(isoReadBlock(f.image, buffer.data() + c.blockofs, lsn), 0) << lsn;
            ASSERT_EQ(std::memcmp(buffer.data() + 24, user.data() + lsn * 2048, 2048), 0) << lsn;
            if (c.type == 1) {
                ASSERT_EQ(std::vector<uint8_t>(buffer.begin() + 12, buffer.begin() + 15), bcdTime(lsn)) << lsn;
                ASSERT_EQ(buffer[15], 2) << lsn;
            }
            if (c.blockofs == 24) {
                // The header goes in front of the block: bytes 16-23 and the bytes after
                // the block stay as they were.
                ASSERT_EQ(buffer[16], 0xEE);
                ASSERT_EQ(buffer[23], 0xEE);
                ASSERT_EQ(buffer[24 + 2048], 0xEE);
            }
        }
    }
}

TEST_F(ImageTest, UnrecognisedContentsOpenAsAudio)
{
    ScratchFolder scratch;
    writeBytes(scratch.file("noise.bin"), std::string(40 * 2352, 'x'));
    for (const std::string& path : {imagePath("short.iso"), scratch.file("noise.bin")}) {
        SCOPED_TRACE(path);
        ImageFile f(path);
        ASSERT_NE(f.image, nullptr);
        EXPECT_EQ(f.image->type, isoTypeAudio);
        EXPECT_EQ(f.image->blocksize, 2352u);
        EXPECT_EQ(f.image->blockofs, 0u);
        EXPECT_EQ(f.image->offset, 0u);
    }
    // The truncated image's short probe reads are reported.
    EXPECT_NE(log().find("read error 100 in _isoReadBlock"), std::string::npos) << log();
}

TEST_F(ImageTest, ThreePartsReadAsOneImage)
{
    const std::string iso = readBytes(imagePath("ps2cd.iso"));
    ImageFile f(imagePath("parts.I00"));
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->flags, isoImageFlagMultiPart);
    EXPECT_EQ(f.image->type, isoTypeCd);
    ASSERT_EQ(f.image->blocks, iso.size() / 2048);
    EXPECT_EQ(f.image->parts[0].lastLsn, 19u);
    EXPECT_EQ(f.image->parts[1].firstLsn, 20u);
    EXPECT_EQ(f.image->parts[2].lastLsn, f.image->blocks - 1);
    EXPECT_EQ(f.image->parts[3].file, nullptr);
    // The path given ended in I00; after opening, its last digit stands one past the final part,
    // I02.
    EXPECT_EQ(f.image->name[std::strlen(f.image->name) - 1], '3');
    uint8_t buffer[kIsoMaxBlockSize];
    // Going through in order crosses both seams, such as 19 to 20, where a wrong part or a wrong
    // offset in it would give other data.
    for (uint32_t lsn = 0; lsn < f.image->blocks; ++lsn) {
        ASSERT_EQ(isoReadBlock(f.image, buffer + 24, lsn), 0) << lsn;
        ASSERT_EQ(std::memcmp(buffer + 24, iso.data() + lsn * 2048, 2048), 0) << lsn;
    }
}

TEST_F(ImageTest, ABlockDumpServesTheFirstRecordOfEachBlock)
{
    const std::string iso = readBytes(imagePath("ps2dvd.iso"));
    ScratchFolder scratch;
    const std::string path = scratch.file("written.dump");
    IsoImage* out = isoCreate(path.c_str(), isoImageFlagBlockDump);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(isoDefineFormat(out, 24, 2048, 1000), 0);
    const std::string other(2048, 'z');
    auto block = [&](uint32_t lsn) { return reinterpret_cast<const uint8_t*>(iso.data() + lsn * 2048); };
    EXPECT_EQ(isoStoreBlock(out, block(16), 16), 0);
    EXPECT_EQ(isoStoreBlock(out, block(17), 17), 0);
    EXPECT_EQ(isoStoreBlock(out, reinterpret_cast<const uint8_t*>(other.data()), 16), 0);
    isoRelease(out);
    // The fields after the magic are little-endian: 00 08 00 00 is 2048, E8 03 00 00 is 1000 and
    // 18 00 00 00 is 24. The explicit length 16 is needed because the text contains zero bytes.
    EXPECT_EQ(readBytes(path).substr(0, 16), std::string("BDV2\x00\x08\x00\x00\xE8\x03\x00\x00\x18\x00\x00\x00", 16));

    // Half a record more at the end: the index counts the whole ones.
    writeBytes(path, readBytes(path) + std::string(1026, 'h'));
    const std::string dumpBytes = readBytes(path);
    ImageFile f(path);
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->flags, isoImageFlagBlockDump);
    // Taken from the header, not from the number of records, so block 18 is within range and fails
    // only for want of a record.
    EXPECT_EQ(f.image->blocks, 1000u);
    EXPECT_EQ(f.image->type, isoTypeDvd);
    // Three records of 4 + 2048 = 2052 bytes were stored, for blocks 16, 17 and 16 again, so a
    // duplicate keeps its own index entry. The 1026 trailing bytes add none.
    EXPECT_EQ(f.image->dumpIndexCount, 3);
    uint8_t buffer[kIsoMaxBlockSize];
    ASSERT_EQ(isoReadBlock(f.image, buffer + 24, 16), 0);
    EXPECT_EQ(std::memcmp(buffer + 24, block(16), 2048), 0);
    ASSERT_EQ(isoReadBlock(f.image, buffer + 24, 17), 0);
    EXPECT_EQ(std::memcmp(buffer + 24, block(17), 2048), 0);
    EXPECT_EQ(isoReadBlock(f.image, buffer + 24, 18), -1);
    EXPECT_NE(log().find("Block 18 not found in dump"), std::string::npos);

    // A dump named like the first part of a split image is still one file.
    writeBytes(scratch.file("dump.I00"), dumpBytes);
    ImageFile named(scratch.file("dump.I00"));
    ASSERT_NE(named.image, nullptr);
    EXPECT_EQ(named.image->flags, isoImageFlagBlockDump);
    ASSERT_EQ(isoReadBlock(named.image, buffer + 24, 17), 0);
    EXPECT_EQ(std::memcmp(buffer + 24, block(17), 2048), 0);
}

TEST_F(ImageTest, BlockDumpHeadersOutsideTheKnownLayoutsDoNotOpen)
{
    ScratchFolder scratch;
    // Builds the 16-byte header: the magic and three 32-bit values in the host's byte order, which
    // matches the file layout on a little-endian host.
    auto header = [](uint32_t blocksize, uint32_t blocks, uint32_t blockofs) {
        std::string h("BDV2");
        for (uint32_t v : {blocksize, blocks, blockofs})
            h.append(reinterpret_cast<const char*>(&v), 4);
        return h;
    };
    // Block 16's record, so that only the header decides.
    std::string record(4, '\0');
    record[0] = 16;
    const std::string pvd = readBytes(imagePath("ps2dvd.iso")).substr(16 * 2048, 2048);
    // 0xFFFFFFFC plus the 4-byte record number wraps to 0 in 32 bits, so such a record would seem
    // to have no size. With 16 blocks the last is 15, which puts block 16 out of range although
    // its record is there.
    const struct {
        const char* what;
        std::string bytes;
        // True where the refusal must come with the layout message; the other files must be
        // refused too, but without it.
        bool badLayout;
    } cases[] = {
        {"blocksize 0", header(0, 100, 24) + record + pvd, true},
        {"blocksize 0xFFFFFFFC", header(0xFFFFFFFC, 100, 24) + record + pvd, true},
        {"blockofs 0x10000", header(2048, 100, 0x10000) + record + pvd, true},
        {"blockofs of another size", header(2048, 100, 0) + record + pvd, true},
        {"a header cut short", std::string("BDV2\x00\x08", 6), false},
        {"no record for block 16", header(2048, 100, 24), false},
        {"fewer blocks than 17", header(2048, 16, 24) + record + pvd, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the message of an earlier case would satisfy the search for a later one.
        clearLog();
        writeBytes(scratch.file("bad.dump"), c.bytes);
        ImageFile f(scratch.file("bad.dump"));
        EXPECT_EQ(f.image, nullptr);
        EXPECT_EQ(log().find("unknown block dump layout") != std::string::npos, c.badLayout) << log();
    }
    // The well-formed one opens.
    writeBytes(scratch.file("good.dump"), header(2048, 100, 24) + record + pvd);
    ImageFile good(scratch.file("good.dump"));
    EXPECT_NE(good.image, nullptr);
}

TEST_F(ImageTest, BlocksOutsideTheImageFail)
{
    ImageFile f(imagePath("ps2cd.iso"));
    ASSERT_NE(f.image, nullptr);
    const uint32_t blocks = f.image->blocks;
    uint8_t buffer[kIsoMaxBlockSize];
    EXPECT_EQ(isoReadBlock(f.image, buffer + 24, blocks - 1), 0);
    EXPECT_EQ(isoReadBlock(f.image, buffer + 24, blocks), -1);
    EXPECT_EQ(isoReadBlock(f.image, buffer + 24, blocks + 1), -1);
    EXPECT_NE(log().find("isoReadBlock: " + std::to_string(blocks + 1) + " > " + std::to_string(blocks)),
              std::string::npos);
    EXPECT_EQ(isoReadBlock(f.image, buffer + 24, 0xFFFFFFFF), -1);
}

TEST_F(ImageTest, BlocksPastFourGigabytesRead)
{
    ImageFile f(imagePath("big.iso"));
    ASSERT_NE(f.image, nullptr);
    EXPECT_EQ(f.image->type, isoTypeDvd);
    EXPECT_EQ(f.image->blocks, 2400000u);
    // 2097152 * 2048 is exactly 2^32, so the first two blocks lie on either side of the 4 GiB
    // mark; 2399999 is the last block.
    for (uint32_t lsn : {2097151u, 2097152u, 2300001u, 2399999u}) {
        uint8_t buffer[kIsoMaxBlockSize];
        ASSERT_EQ(isoReadBlock(f.image, buffer + 24, lsn), 0) << lsn;
        char mark[13];
        std::snprintf(mark, sizeof mark, "MARK%08u", lsn);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 24, 12), mark);
        // The mark is repeated 8 bytes before the block's end (2028 + 12 = 2040), so a read that
        // stopped early would be noticed.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 24 + 2028, 12), mark);
    }
}

TEST_F(ImageTest, ImagesAreHeldWithoutSharing)
{
    const std::string path = imagePath("ps2cd.iso");
    IsoImage* first = isoOpen(path.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(isoOpen(path.c_str()), nullptr);
    EXPECT_EQ(isoCreate(path.c_str(), isoImageFlagBlockDump), nullptr);
    // The file must be let go here, not at the end of the test, for the reopening below to
    // succeed.
    isoRelease(first);
    ImageFile again(path);
    EXPECT_NE(again.image, nullptr);
}

TEST_F(ImageTest, MissingFilesAndOverlongNamesFailWithTheirLines)
{
    EXPECT_EQ(isoOpen(imagePath("missing.iso").c_str()), nullptr);
    EXPECT_NE(log().find("error loading " + imagePath("missing.iso")), std::string::npos);

    ScratchFolder scratch;
    // The folder, one separator and the name make exactly 300 characters.
    const std::string longName = scratch.file(std::string(300 - scratch.path().string().size() - 1, 'n'));
    ASSERT_EQ(longName.size(), 300u);
    EXPECT_EQ(isoOpen(longName.c_str()), nullptr);
    EXPECT_NE(log().find("error loading " + longName), std::string::npos);
    EXPECT_EQ(isoCreate(longName.c_str(), isoImageFlagBlockDump), nullptr);
    // isoCreate's line has a capital E where isoOpen's has a small one, and the search is
    // case-sensitive.
    EXPECT_NE(log().find("Error loading " + longName), std::string::npos);
}

TEST_F(ImageTest, BcdTimeOfTheSector)
{
    // Sector 0 is at 00:02:00, 150 frames in, with 75 frames to the second. So 4350 + 150 = 4500
    // is one minute, and 333000 + 150 = 333150 is 4442 seconds, 74:02:00. Digits are BCD: sector
    // 16 ends in 0x16, not 0x10.
    const struct {
        uint32_t lsn;
        std::vector<uint8_t> msf;
    } cases[] = {
        {0, {0x00, 0x02, 0x00}},
        {16, {0x00, 0x02, 0x16}},
        {4350, {0x01, 0x00, 0x00}},
        {333000, {0x74, 0x02, 0x00}},
        {74, {0x00, 0x02, 0x74}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bcdTime(c.lsn), c.msf) << c.lsn;
}
