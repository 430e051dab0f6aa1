// The ISO 9660 file driver over the image reader: files against the references extracted
// by isoinfo, name matching, descriptors, and damaged directories.
#include <algorithm>

#include "disc_images.h"
#include "foundation/trace.h"
#include "iop/iso9660.h"

namespace {

class IsoFsTest : public DiscTest {
protected:
    void SetUp() override
    {
        DiscTest::SetUp();
        isoFsDrvInit();
    }
    void TearDown() override
    {
        // Runs over every descriptor because a failed assertion can leave files open; closing an
        // unused one just returns -1. This comes before the base closes the disc.
        for (int fd = 0; fd < kIsoFsMaxFiles; ++fd)
            isoFsDrvClose(fd);
        DevLogFlags = 0;
        DiscTest::TearDown();
    }
};

// Asks for 16 bytes more than the file holds: for 10000 bytes the buffer is 10016 and the read
// must still stop at 10000. The filler byte at data[size] shows that nothing was written just past
// the end. A result of -1 is clamped to 0 before the resize, giving an empty string instead of a
// huge size.
std::string readAll(int32_t fd, int32_t size)
{
    std::string data(size_t(size) + 16, '\xEE');
    const int32_t got = isoFsDrvRead(fd, data.data(), size + 16);
    EXPECT_EQ(got, size);
    EXPECT_EQ(data[size_t(size)], '\xEE');
    data.resize(size_t(std::max(got, 0)));
    return data;
}

// The root directory's first sector and the position of its first file record.
uint32_t rootSector(const std::string& iso)
{
    // The root's directory record lies at byte 156 of the volume descriptor in sector 16, and its
    // extent number 2 bytes further, at 32926 in the file. The value is a sector number, not a
    // byte offset.
    return isoLoad32(reinterpret_cast<const uint8_t*>(iso.data()) + 16 * 2048 + 158);
}

} // namespace

TEST_F(IsoFsTest, EveryFileReadsAsIsoinfoExtractsIt)
{
    for (const char* image : {"ps2cd", "ps2dvd", "joliet", "iso1999"}) {
        SCOPED_TRACE(image);
        ASSERT_EQ(openImage(std::string(image) + ".iso"), 0);
        const std::vector<RefEntry> entries = references(image);
        // references() returns an empty list when the manifest is missing, and the loop below
        // would then pass without checking a thing.
        ASSERT_GT(entries.size(), 4u);
        for (const RefEntry& ref : entries) {
            SCOPED_TRACE(ref.path);
            IsoFsEntry entry{};
            ASSERT_EQ(isoFsFindFile(ref.path.c_str(), &entry), 1);
            EXPECT_EQ((entry.fileProperties & 0x02) != 0, ref.isDir);
            if (ref.isDir)
                continue;
            ASSERT_EQ(entry.fileSize, ref.data.size());
            const int32_t size = int32_t(ref.data.size());
            const int32_t fd = isoFsDrvOpen(ref.path.c_str(), 1);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(readAll(fd, size), ref.data);
            // Pieces at odd places, across sector edges.
            for (int32_t at : {1, 1000, 2047, 2048, 2049, 4095, size - 1}) {
                for (int32_t piece : {1, 7, 2047, 2048, 2049, 5000}) {
                    if (at < 0 || at >= size)
                        continue;
                    ASSERT_EQ(isoFsDrvLseek(fd, at, 0), at);
                    // The end of the file cuts the read short: in a 2100-byte file, 5000 bytes
                    // asked for at 2048 give 52.
                    const int32_t want = std::min(piece, size - at);
                    std::string part(size_t(piece), '\xEE');
                    ASSERT_EQ(isoFsDrvRead(fd, part.data(), piece), want) << at << " " << piece;
                    ASSERT_EQ(part.substr(0, size_t(want)), ref.data.substr(size_t(at), size_t(want)))
                        << at << " " << piece;
                    // Seeking by 0 from the current place reports the position, which must have
                    // moved by the bytes read and not by those asked for.
                    ASSERT_EQ(isoFsDrvLseek(fd, 0, 1), at + want);
                }
            }
            EXPECT_EQ(isoFsDrvClose(fd), 0);
        }
        discSourceClose();
    }
}

TEST_F(IsoFsTest, NamesMatchAsTheDiscsDo)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    IsoFsEntry entry{};
    // 1 means found, 0 that the last name is not in its folder, and -1 that a folder on the way is
    // missing. Folder names must match in case while the last name need not. The version is not
    // compared, so abc.elf;2 finds ABC.ELF;1, but a shorter name such as ABC.EL is no match. Both
    // slashes separate, and a doubled one counts once.
    const struct {
        const char* path;
        int32_t result;
    } ps2cd[] = {
        {"SYSTEM.CNF;1", 1},   {"SYSTEM.CNF", 1},    {"system.cnf;1", 1},         {"abc.elf;2", 1},
        {"ABC.ELF", 1},        {"A", 0},             {"ABC", 0},                  {"ABC.EL", 0},
        {"ABC.ELF;", 1},       {"ABCD.ELF;1", 0},    {"\\DATA\\SUB\\FILE.BIN;1", 1}, {"DATA/SUB/file.bin", 1},
        {"data/SUB/FILE.BIN", -1}, {"DATA/sub/FILE.BIN", -1}, {"NOPE/FILE.BIN", -1}, {"DATA//SUB/FILE.BIN;1", 1},
        {"DATA/SUB", 1},       {"DATA/NOPE.BIN", 0}, {"MODULES\\IOPRP.IMG;1", 1}, {"", 0},
    };
    for (const auto& c : ps2cd)
        EXPECT_EQ(isoFsFindFile(c.path, &entry), c.result) << c.path;
    ASSERT_EQ(isoFsFindFile("ABC.ELF", &entry), 1);
    EXPECT_STREQ(entry.filename, "ABC.ELF;1");
    EXPECT_EQ(entry.fileSize, 2048u);
    discSourceClose();

    ASSERT_EQ(openImage("video.iso"), 0);
    EXPECT_EQ(isoFsFindFile("VIDEO_TS/VIDEO_TS.IFO;1", &entry), 1);
    EXPECT_EQ(isoFsFindFile("video_ts/VIDEO_TS.IFO;1", &entry), -1);
    discSourceClose();

    // The Joliet descriptor comes after the primary one and wins: long names, with case
    // for folders; the primary's short names are not seen.
    ASSERT_EQ(openImage("joliet.iso"), 0);
    EXPECT_EQ(isoFsFindFile("top level file with quite a long name.bin", &entry), 1);
    EXPECT_STREQ(entry.filename, "top level file with quite a long name.bin");
    // Its names carry no version: a request with one still finds them.
    EXPECT_EQ(isoFsFindFile("SYSTEM.CNF;1", &entry), 1);
    EXPECT_EQ(isoFsFindFile("SYSTEM.CN;1", &entry), 0);
    EXPECT_EQ(isoFsFindFile("A Folder With A Long Name/second level/mixedcase.txt", &entry), 1);
    EXPECT_EQ(isoFsFindFile("a folder with a long name/second level/MixedCase.Txt", &entry), -1);
    EXPECT_EQ(isoFsFindFile("TOP_LEVE.BIN;1", &entry), 0);
    discSourceClose();

    // ISO 9660:1999: the enhanced descriptor is no Joliet one; its names are 8-bit.
    ASSERT_EQ(openImage("iso1999.iso"), 0);
    EXPECT_EQ(isoFsFindFile("Long Folder Name/a file with a long name.data", &entry), 1);
    EXPECT_STREQ(entry.filename, "a file with a long name.data");
    EXPECT_EQ(entry.fileSize, 3000u);
    EXPECT_EQ(isoFsFindFile("SYSTEM.CNF;1", &entry), 1);
    EXPECT_EQ(isoFsFindFile("Long Folder Name/mixedcase.txt", &entry), 1);
    discSourceClose();
}

TEST_F(IsoFsTest, PathsOverTheLimitsAreNotFound)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    IsoFsEntry entry{};
    // A name merely absent from DATA gives 0, so -1 here shows the path was turned down for its
    // length. The folder in longDir does not exist either, and that gives -1 by itself.
    const std::string longFile = "DATA/" + std::string(295, 'F');
    const std::string longDir = std::string(290, 'D') + "/SYSTEM.CNF";
    const std::string longPath = std::string(1030, 'P');
    for (const std::string& path : {longFile, longDir, longPath}) {
        EXPECT_EQ(isoFsFindFile(path.c_str(), &entry), -1) << path.size();
        EXPECT_EQ(isoFsDrvOpen(path.c_str(), 1), -1);
    }
    // At the limits they are looked up.
    EXPECT_EQ(isoFsFindFile(("DATA/" + std::string(128, 'F')).c_str(), &entry), 0);
}

TEST_F(IsoFsTest, DescriptorsOpenSeekReadAndClose)
{
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    EXPECT_EQ(isoFsDrvOpen("SYSTEM.CNF;1", 1), 0);
    EXPECT_EQ(isoFsDrvOpen("SYSTEM.CNF;1", 1), 1);
    EXPECT_EQ(isoFsDrvOpen("SYSTEM.CNF;1", 2), -2);
    EXPECT_EQ(isoFsDrvOpen("MISSING.BIN;1", 1), -1);
    for (int fd = 2; fd < kIsoFsMaxFiles; ++fd)
        EXPECT_EQ(isoFsDrvOpen("ABC.ELF;1", 1), fd);
    EXPECT_EQ(isoFsDrvOpen("ABC.ELF;1", 1), -3);
    EXPECT_EQ(isoFsDrvClose(5), 0);
    EXPECT_EQ(isoFsDrvClose(5), -1);
    EXPECT_EQ(isoFsDrvOpen("SLUS_000.00;1", 1), 5);
    for (int32_t bad : {-1, 16, 99}) {
        char c;
        EXPECT_EQ(isoFsDrvClose(bad), -1);
        EXPECT_EQ(isoFsDrvRead(bad, &c, 1), -1);
        EXPECT_EQ(isoFsDrvLseek(bad, 0, 0), -1);
    }

    // SLUS_000.00 holds 10,000 bytes.
    const int32_t fd = 5;
    // Targets outside the file are moved to its nearest end: 10000 + 10 becomes 10000 and -5
    // becomes 0. An unknown origin is an error.
    EXPECT_EQ(isoFsDrvLseek(fd, 10, 2), 10000);
    EXPECT_EQ(isoFsDrvLseek(fd, -5, 0), 0);
    EXPECT_EQ(isoFsDrvLseek(fd, 0, 7), -1);
    EXPECT_EQ(isoFsDrvLseek(fd, -100, 2), 9900);
    EXPECT_EQ(isoFsDrvLseek(fd, 50, 1), 9950);
    char buffer[4000];
    // From 9950 only 50 bytes are left, and at the end or for a negative count the read gives 0,
    // not an error.
    EXPECT_EQ(isoFsDrvRead(fd, buffer, 4000), 50);
    EXPECT_EQ(isoFsDrvRead(fd, buffer, 4000), 0);
    EXPECT_EQ(isoFsDrvRead(fd, buffer, -1), 0);

    // 3000 bytes at 1000 touch the file's first two sectors.
    IsoFsEntry entry{};
    ASSERT_EQ(isoFsFindFile("SLUS_000.00;1", &entry), 1);
    DevLogFlags = traceMask(kTraceRpc);
    ASSERT_EQ(isoFsDrvLseek(fd, 1000, 0), 1000);
    EXPECT_EQ(isoFsDrvRead(fd, buffer, 3000), 3000);
    char line[64];
    // Bytes 1000 to 3999 are wanted, and 3999 / 2048 is 1, so the last sector read is fileLBA + 1.
    std::snprintf(line, sizeof line, "read sectors 0x%08X to 0x%08X", entry.fileLBA, entry.fileLBA + 1);
    EXPECT_NE(log().find(line), std::string::npos) << log();
    EXPECT_EQ(isoFsDrvLseek(fd, 0, 1), 4000);
}

TEST_F(IsoFsTest, AFailedSectorReadReadsNothing)
{
    ScratchFolder scratch;
    const std::string iso = readBytes(imagePath("ps2cd.iso"));
    // The image ends inside SLUS_000.00, the largest file.
    ASSERT_EQ(openImage("ps2cd.iso"), 0);
    IsoFsEntry entry{};
    ASSERT_EQ(isoFsFindFile("SLUS_000.00;1", &entry), 1);
    discSourceClose();
    // Two of the file's five sectors survive (10000 bytes need 4.9).
    writeBytes(scratch.file("cut.iso"), iso.substr(0, (entry.fileLBA + 2) * 2048));
    ASSERT_EQ(discSourceOpen(scratch.file("cut.iso").c_str()), 0);
    const int32_t fd = isoFsDrvOpen("SLUS_000.00;1", 1);
    ASSERT_GE(fd, 0);
    char buffer[10000];
    // The first two sectors could be read, but the failure further on discards the whole request
    // and the position stays at 0. A request for 4096 bytes ends exactly at the cut and so
    // succeeds.
    EXPECT_EQ(isoFsDrvRead(fd, buffer, 10000), 0);
    EXPECT_EQ(isoFsDrvLseek(fd, 0, 1), 0);
    EXPECT_EQ(isoFsDrvRead(fd, buffer, 4096), 4096);
    EXPECT_EQ(std::memcmp(buffer, iso.data() + entry.fileLBA * 2048, 4096), 0);
}

TEST_F(IsoFsTest, RecordsRunningPastTheirSectorEndIt)
{
    ScratchFolder scratch;
    std::string iso = readBytes(imagePath("ps2dvd.iso"));
    const uint32_t root = rootSector(iso);
    const uint8_t* first = reinterpret_cast<const uint8_t*>(iso.data()) + root * 2048;
    ASSERT_GT(isoLoad32(first + 10), 2048u) << "the root directory spans sectors";
    // The records of the root's first sector, and where they end.
    std::vector<uint32_t> starts;
    uint32_t pos = 0;
    // Each record begins with its own length, and a 0 there marks the padding that fills the
    // sector, so pos ends up just after the last record.
    while (pos < 2048 && first[pos] != 0) {
        starts.push_back(pos);
        pos += first[pos];
    }
    ASSERT_GT(starts.size(), 10u);
    ASSERT_LT(pos, 2048u);
    // Names are taken before the damage below. In a directory record byte 32 is the identifier's
    // length and the identifier follows at 33.
    auto nameAt = [&](uint32_t at) { return std::string(reinterpret_cast<const char*>(first) + at + 33, first[at + 32]); };
    const std::string early = nameAt(starts[4]);
    const std::string later = nameAt(starts[8]);
    const std::string lastOfSector = nameAt(starts.back());
    const std::string secondSector =
        std::string(reinterpret_cast<const char*>(iso.data()) + (root + 1) * 2048 + 33,
                    uint8_t(iso[(root + 1) * 2048 + 32]));

    // A record in the padding whose length runs past the sector's end.
    iso[root * 2048 + pos] = char(200);
    iso[root * 2048 + pos + 1] = 0;
    // An identifier longer than its record.
    iso[root * 2048 + starts[6] + 32] = char(250);
    // An extended attribute record before a file: its length byte is not part of the
    // directory record's length.
    iso[root * 2048 + starts[3] + 1] = 1;
    writeBytes(scratch.file("damaged.iso"), iso);
    ASSERT_EQ(discSourceOpen(scratch.file("damaged.iso").c_str()), 0);
    IsoFsEntry entry{};
    // This record, starts[4], comes right after the one given an extended attribute length, so
    // finding it shows that the byte was not added to the step.
    EXPECT_EQ(isoFsFindFile(early.c_str(), &entry), 1) << early;
    // The record at starts[6] is damaged and the search leaves the sector there, so starts[8] and
    // the sector's last record are lost, with 0 for not found.
    EXPECT_EQ(isoFsFindFile(later.c_str(), &entry), 0) << later;
    EXPECT_EQ(isoFsFindFile(lastOfSector.c_str(), &entry), 0) << lastOfSector;
    // The search goes on at the next sector's start, so damage in one sector does not hide this
    // record in the next.
    EXPECT_EQ(isoFsFindFile(secondSector.c_str(), &entry), 1) << secondSector;
}
