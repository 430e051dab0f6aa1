// The disc access layer: the wrappers, the disc type detection over the image reader and
// over a scripted source, and the block dump written while reading.
#include <regex>

#include "disc_images.h"
#include "foundation/paths.h"
#include "iop/iso9660.h"

namespace {

// A drive whose answers each test sets; its sectors come from an image's bytes.
struct ScriptedDisc {
    std::string image;
    uint32_t sectors = 0;
    uint8_t first = 1, last = 1;
    std::vector<CdvdTD> tracks; // tracks[i - first]
    int32_t tray = 0;
    int32_t diskType = 0;
    int32_t dualResult = -1, dualType = 0;
    std::vector<uint32_t> reads;
    int32_t opens = 0;
};
// The source table holds plain functions with no context argument, so they share this one object.
// SetUp() and script() replace it whole; a test changes single fields afterwards.
ScriptedDisc scripted;

int32_t PS2E_CALL scriptedTray() { return scripted.tray; }
int32_t PS2E_CALL scriptedType() { return scripted.diskType; }
int32_t PS2E_CALL scriptedOpen(const char*) { return ++scripted.opens, 0; }
int32_t PS2E_CALL scriptedTN(CdvdTN* tn)
{
    tn->strack = scripted.first;
    tn->etrack = scripted.last;
    return 0;
}
// Track 0 stands for the end of the disc and gives the total size. Other tracks are looked up
// relative to the first: with first = 1, track 2 reads tracks[1]. A track outside the list leaves
// *td as the caller had it and still returns 0.
int32_t PS2E_CALL scriptedTD(uint8_t track, CdvdTD* td)
{
    if (track == 0)
        td->lsn = scripted.sectors;
    else if (track >= scripted.first && size_t(track - scripted.first) < scripted.tracks.size())
        *td = scripted.tracks[track - scripted.first];
    return 0;
}
// Only mode 3, the 2048 bytes of user data, is answered, and failed reads are recorded too. The
// limit is worked out in 64 bits because 32 would wrap: sector 0x1FFFFF ends at 2^32, which would
// become 0 and pass the check.
int32_t PS2E_CALL scriptedReadSector(uint8_t* buffer, uint32_t lsn, int32_t mode)
{
    scripted.reads.push_back(lsn);
    if (mode != 3 || (uint64_t(lsn) + 1) * 2048 > scripted.image.size())
        return -1;
    std::memcpy(buffer, scripted.image.data() + size_t(lsn) * 2048, 2048);
    return 0;
}
int32_t PS2E_CALL scriptedDualInfo(int32_t* dualType, uint32_t* layer1)
{
    *dualType = scripted.dualType;
    *layer1 = 1234;
    return scripted.dualResult;
}

// Starts from the empty source, so entries not replaced here, such as the track read, keep its
// answers instead of being left unset.
DiscSourceApi scriptedSource()
{
    DiscSourceApi api = noDiscSource;
    api.CDVDopen = scriptedOpen;
    api.CDVDgetTrayStatus = scriptedTray;
    api.CDVDgetDiskType = scriptedType;
    api.CDVDgetTN = scriptedTN;
    api.CDVDgetTD = scriptedTD;
    api.CDVDreadSector = scriptedReadSector;
    api.CDVDgetDualInfo = scriptedDualInfo;
    return api;
}

class AccessTest : public DiscTest {
protected:
    void SetUp() override
    {
        DiscTest::SetUp();
        scripted = ScriptedDisc{};
        isoFsDrvInit();
    }

    // One data track of a whole image behind the scripted drive.
    void script(const std::string& image, int32_t diskType)
    {
        // A fresh object drops the fields an earlier table row changed, so tests call this before
        // setting their own. The type is forgotten at the end because discGetType() would
        // otherwise repeat the last row's answer.
        scripted = ScriptedDisc{};
        scripted.image = readBytes(imagePath(image));
        scripted.sectors = uint32_t(scripted.image.size() / 2048);
        scripted.tracks = {{0, CDVD_MODE1_TRACK}};
        scripted.diskType = diskType;
        activeDiscSource = scriptedSource();
        discForgetType();
    }
};

// Dumps land in the current folder, so a test moves into its scratch folder for a while. Declared
// after the ScratchFolder, this object is destroyed before it, and the old folder is current again
// by the time the scratch one is removed.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& to) : saved_(pathCurrentDir()) { pathSetCurrentDir(to.string()); }
    ~CurrentFolder() { pathSetCurrentDir(saved_); }

private:
    std::string saved_;
};

std::vector<std::string> dumpsIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".dump")
            names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST_F(AccessTest, ImagesComeOutAsTheirDiscTypes)
{
    const struct {
        const char* file;
        int32_t type;
        const char* status;
    } cases[] = {
        {"ps2cd.iso", 0x12, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
        {"ps2dvd.iso", 0x14, " * CDVD Disk Open: DVD, Single layer or unknown:"},
        {"ps1cnf.iso", 0x10, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
        {"psx.iso", 0x10, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
        {"video.iso", 0xFE, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
        {"other.iso", 0xFF, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
        {"joliet.iso", 0x12, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
        {"ps2cd_2352_0.img", 0x12, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
        {"parts.I00", 0x12, " * CDVD Disk Open: CD, 1 tracks (1 to 1):"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        clearLog();
        discForgetType();
        ASSERT_EQ(openImage(c.file), 0);
        EXPECT_EQ(discGetType(), c.type);
        const std::string text = log();
        EXPECT_NE(text.find(c.status), std::string::npos) << text;
        const std::string track = " * * Track 1: Data (Mode 1) (" + std::to_string(isoCurrentImage->blocks) + " sectors)";
        EXPECT_NE(text.find(track), std::string::npos) << text;
        discSourceClose();
    }
}

TEST_F(AccessTest, TheTrayAndTheSourcesTypeChooseTheMediaKind)
{
    script("ps2cd.iso", 0);
    scripted.tray = 1;
    EXPECT_EQ(discGetType(), 0);
    EXPECT_TRUE(scripted.reads.empty());

    // Each source type with the kind it asks for; the file system then says PS2, on CD or DVD.
    const struct {
        // Rows before the open kinds mostly pair a source type with an image of the other size, so
        // the result shows who decided. For 0x02 with ps2dvd.iso the answer is 0x12; the same
        // image under 0x01, where sector 16 decides, gives 0x14.
        int32_t sourceType;
        const char* image;
        int32_t type;
    } cases[] = {
        {0x00, "ps2cd.iso", 0x00}, {0x02, "ps2dvd.iso", 0x12}, {0x03, "ps2cd.iso", 0x14}, {0x04, "ps2cd.iso", 0x14},
        {0x10, "ps2dvd.iso", 0x12}, {0x13, "ps2dvd.iso", 0x12}, {0xFD, "ps2dvd.iso", 0x12}, {0x14, "ps2cd.iso", 0x14},
        {0xFE, "ps2cd.iso", 0x14},
        // Open kinds: sector 16's root directory decides.
        {0x01, "ps2cd.iso", 0x12},  {0x01, "ps2dvd.iso", 0x14}, {0x05, "ps2cd.iso", 0x12}, {0x15, "ps2dvd.iso", 0x14},
        {0xFF, "ps2cd.iso", 0x12},  {0x100, "ps2dvd.iso", 0x14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceType << " " << c.image);
        script(c.image, c.sourceType);
        EXPECT_EQ(discGetType(), c.type);
        // Cached until forgotten.
        scripted.diskType = 0;
        // The source now says 0, and a new detection would return 0 as in the first row, so an
        // unchanged nonzero type can only come from the cache.
        EXPECT_EQ(discGetType(), c.type);
    }
}

TEST_F(AccessTest, ASourceOfOverTheCdSizeIsADvdWithoutARead)
{
    // The border is 452850 sectors: from there on a source of open kind is a DVD by size alone.
    // With one sector fewer, sector 16 is read to decide, and that is the one read in the last
    // column.
    const struct {
        uint32_t sectors;
        uint8_t trackType;
        int32_t type;
        size_t reads;
    } cases[] = {
        {452850, CDVD_MODE1_TRACK, 0x14, 0}, // the file system says PS2 and the size says DVD
        {452849, CDVD_MODE1_TRACK, 0x12, 1},
        {452850, CDVD_AUDIO_TRACK, 0xFD, 0},
        {452849, CDVD_AUDIO_TRACK, 0xFD, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sectors);
        script("ps2cd.iso", 0x01);
        scripted.sectors = c.sectors;
        scripted.tracks[0].type = c.trackType;
        EXPECT_EQ(discGetType(), c.type);
        if (c.trackType == CDVD_AUDIO_TRACK) {
            // Audio ends the detection before the file system is opened, so the total is the probe
            // alone.
            EXPECT_EQ(scripted.reads.size(), c.reads);
        } else {
            // Before the file system's own reads of 16 and on.
            EXPECT_EQ(scripted.reads.size() > 1 && scripted.reads[0] == 16 && scripted.reads[1] == 16, c.reads == 1);
        }
    }

    // An unreadable sector 16 leaves the kind open: no status line, the tracks still listed.
    script("ps2cd.iso", 0x01);
    // With no bytes left every read fails, yet scripted.sectors keeps the count taken from the
    // full image, and that is the length the track line shows.
    scripted.image.clear();
    clearLog();
    EXPECT_EQ(discGetType(), 0xFF);
    EXPECT_EQ(log().find("CDVD Disk Open"), std::string::npos);
    EXPECT_NE(log().find(" * * Track 1: Data (Mode 1) (" + std::to_string(scripted.sectors) + " sectors)"),
              std::string::npos);
}

TEST_F(AccessTest, OnlyASuccessfulDualInfoMakesADoubleLayer)
{
    // Both conditions are needed: a result of exactly 0 and a nonzero layer type. The row {1, 1}
    // rules out a check for negative results only.
    const struct {
        int32_t result;
        int32_t dualType;
        const char* status;
    } cases[] = {
        {0, 1, "DVD, Double layer:"},
        {0, 2, "DVD, Double layer:"},
        {0, 0, "DVD, Single layer or unknown:"},
        {1, 1, "DVD, Single layer or unknown:"},
        {-1, 1, "DVD, Single layer or unknown:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " " << c.dualType);
        script("ps2dvd.iso", 0x14);
        scripted.dualResult = c.result;
        scripted.dualType = c.dualType;
        clearLog();
        EXPECT_EQ(discGetType(), 0x14);
        EXPECT_NE(log().find(std::string(" * CDVD Disk Open: ") + c.status), std::string::npos) << log();
    }
}

TEST_F(AccessTest, AudioTracksTurnTheType)
{
    // Source type 0x14 makes a one-track ps2cd.iso a DVD, but here each row is logged as a CD of
    // two tracks. Audio on track 2 moves the type by one: 0x12 becomes 0x13, 0x10 becomes 0x11 and
    // 0xFE becomes 0xFD. When track 1 is audio as well, the result is 0xFD even over a PS2 file
    // system.
    const struct {
        const char* image;
        std::vector<CdvdTD> tracks;
        int32_t type;
    } cases[] = {
        {"ps2cd.iso", {{0, CDVD_MODE2_TRACK}, {1000, CDVD_AUDIO_TRACK}}, 0x13},
        {"ps1cnf.iso", {{0, CDVD_MODE1_TRACK}, {1000, CDVD_AUDIO_TRACK}}, 0x11},
        {"video.iso", {{0, CDVD_MODE1_TRACK}, {1000, CDVD_AUDIO_TRACK}}, 0xFD},
        {"ps2cd.iso", {{0, CDVD_AUDIO_TRACK}, {1000, CDVD_AUDIO_TRACK}}, 0xFD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        script(c.image, 0x14);
        scripted.last = 2;
        scripted.tracks = c.tracks;
        scripted.sectors = 5000;
        clearLog();
        EXPECT_EQ(discGetType(), c.type);
        const std::string text = log();
        EXPECT_NE(text.find(" * CDVD Disk Open: CD, 2 tracks (1 to 2):"), std::string::npos) << text;
        const bool data = c.tracks[0].type != CDVD_AUDIO_TRACK;
        // A track's length runs to the start of the next one, and the last runs to the end of the
        // disc: 1000 - 0 = 1000 and 5000 - 1000 = 4000.
        const std::string first = data ? " * * Track 1: Data (Mode " + std::string(c.tracks[0].type == CDVD_MODE1_TRACK ? "1" : "2")
                                             + ") (1000 sectors)"
                                       : " * * Track 1: Audio (1000 sectors)";
        EXPECT_NE(text.find(first), std::string::npos) << text;
        EXPECT_NE(text.find(" * * Track 2: Audio (4000 sectors)"), std::string::npos) << text;
    }

    // First track above the last: the kind as it stands, no tracks.
    script("ps2cd.iso", 0x02);
    scripted.first = 3;
    scripted.last = 2;
    clearLog();
    // The same source type gave 0x12 over ps2dvd.iso with a valid track range; here it comes back
    // unrefined.
    EXPECT_EQ(discGetType(), 0x02);
    EXPECT_EQ(log().find("Track"), std::string::npos);
}

TEST_F(AccessTest, WrappersCountUsesAndKeepTheLastRead)
{
    int32_t uses = 0;
    activeDiscSource = noDiscSource;
    activeDiscSource.useCounter = &uses;
    EXPECT_EQ(discSourceInit(), 0);
    EXPECT_EQ(discSourceInit(), 0);
    EXPECT_EQ(uses, 2);
    discSourceShutdown();
    EXPECT_EQ(uses, 1);
    // The counter is a local that dies with this function, while TearDown() still calls through
    // activeDiscSource, so the pointer must not stay.
    activeDiscSource.useCounter = nullptr;

    // The size and sector are noted although the read itself fails with -1. Mode 9 shows that an
    // unknown mode counts as 2048 bytes. Adding the mode to the sector makes each pass expect a
    // new value, so a stale one would be noticed.
    for (auto [mode, size] : std::vector<std::pair<int32_t, int32_t>>{{0, 2352}, {1, 2340}, {2, 2328}, {3, 2048}, {9, 2048}}) {
        EXPECT_EQ(discReadTrack(100 + mode, mode), -1);
        EXPECT_EQ(discLastReadSize, size) << mode;
        EXPECT_EQ(discLastReadLsn, uint32_t(100 + mode));
    }
    uint8_t buffer[2352];
    EXPECT_EQ(discReadSector(buffer, 0, 3), -1);
    EXPECT_EQ(discGetBuffer2(buffer), -1);
    EXPECT_EQ(discGetType(), 0);
    EXPECT_EQ(activeDiscSource.CDVDgetBuffer(), nullptr);
}

TEST_F(AccessTest, ABlockDumpRecordsEverySuccessfulReadAndReopens)
{
    ScratchFolder scratch;
    const std::string iso = readBytes(imagePath("ps2cd.iso"));
    // A full path of the scratch folder: the images' path has no drive on Windows.
    writeBytes(scratch.file("ps2cd.iso"), iso);
    {
        CurrentFolder here(scratch.path());
        emuSettings.Blockdump = 1;
        ASSERT_EQ(discSourceOpen(scratch.file("ps2cd.iso").c_str()), 0);
        uint8_t buffer[2352];
        for (uint32_t lsn : {16u, 17u, 16u})
            ASSERT_EQ(discReadSector(buffer, lsn, 3), 0);
        // A track read alone stores nothing; the copy that follows does.
        ASSERT_EQ(discReadTrack(20, 0), 0);
        ASSERT_EQ(discGetBuffer2(buffer), 0);
        ASSERT_EQ(discReadTrack(21, 3), 0);
        EXPECT_EQ(discReadSector(buffer, isoCurrentImage->blocks, 3), -1);
        discSourceClose();
    }
    const std::vector<std::string> dumps = dumpsIn(scratch.path());
    ASSERT_EQ(dumps.size(), 1u) << testing::PrintToString(dumps);
    EXPECT_TRUE(std::regex_match(dumps[0], std::regex(R"(ps2cd \(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\)\.dump)"))) << dumps[0];

    IsoImage* dump = isoOpen(scratch.file(dumps[0]).c_str());
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->flags, isoImageFlagBlockDump);
    EXPECT_EQ(dump->blocksize, 2352u);
    EXPECT_EQ(dump->blockofs, 0u);
    EXPECT_EQ(dump->blocks, iso.size() / 2048);
    EXPECT_EQ(dump->type, isoTypeCd);
    // The entries are 16, 17, 16 again and 20: repeats are kept. Sector 21 was read but never
    // copied out, and the read past the end failed.
    EXPECT_EQ(dump->dumpIndexCount, 4);
    uint8_t block[2352];
    for (uint32_t lsn : {16u, 17u, 20u}) {
        ASSERT_EQ(isoReadBlock(dump, block, lsn), 0) << lsn;
        // The user data begins 24 bytes into the recorded block, whereas the image file holds
        // nothing but user data, at lsn * 2048.
        EXPECT_EQ(std::memcmp(block + 24, iso.data() + lsn * 2048, 2048), 0) << lsn;
    }
    EXPECT_EQ(isoReadBlock(dump, block, 18), -1);
    EXPECT_EQ(isoReadBlock(dump, block, 21), -1);
    isoRelease(dump);

    // Served as a disc, the dump gives the same sectors.
    ASSERT_EQ(isoSrcOpen(scratch.file(dumps[0]).c_str()), 0);
    uint8_t sector[2048];
    ASSERT_EQ(isoSrcReadSector(sector, 17, 3), 0);
    EXPECT_EQ(std::memcmp(sector, iso.data() + 17 * 2048, 2048), 0);
    isoSrcClose();
}

TEST_F(AccessTest, AnotherSourcesDumpIsUntitledAndADvdKeepsUserData)
{
    ScratchFolder scratch;
    CurrentFolder here(scratch.path());
    script("ps2dvd.iso", 0x14);
    emuSettings.Blockdump = 1;
    ASSERT_EQ(discSourceOpen("drive"), 0);
    uint8_t buffer[2048];
    ASSERT_EQ(discReadSector(buffer, 16, 3), 0);
    discSourceClose();
    const std::vector<std::string> dumps = dumpsIn(scratch.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0], std::regex(R"(Untitled \(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d\)\.dump)"))) << dumps[0];
    const std::string bytes = readBytes(scratch.file(dumps[0]));
    // One record: a 16-byte header, a 4-byte sector number, then the data. A DVD keeps 2048 bytes
    // per sector, so the file is 2068 bytes long.
    ASSERT_EQ(bytes.size(), 16u + 4 + 2048);
    EXPECT_EQ(bytes.substr(0, 4), "BDV2");
    EXPECT_EQ(isoLoad32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), 2048u);
    EXPECT_EQ(isoLoad32(reinterpret_cast<const uint8_t*>(bytes.data()) + 8), scripted.sectors);
    EXPECT_EQ(isoLoad32(reinterpret_cast<const uint8_t*>(bytes.data()) + 12), 24u);
    EXPECT_EQ(bytes.substr(20), scripted.image.substr(16 * 2048, 2048));

    // No disc, no dump; a close without one only closes.
    std::filesystem::remove(scratch.file(dumps[0]));
    // Blockdump is still 1, so it is the source type of 0 that keeps a dump from being made.
    script("ps2dvd.iso", 0x00);
    ASSERT_EQ(discSourceOpen("drive"), 0);
    discSourceClose();
    EXPECT_TRUE(dumpsIn(scratch.path()).empty());
}

TEST_F(AccessTest, ADumpNameTooLongOpensTheDiscWithoutADump)
{
    ScratchFolder scratch;
    // With P the length of the scratch path, the image path is P + 1 + (250 - P) + 4 = 255
    // characters, which still opens. A dump name swaps the extension for 27 characters of time
    // stamp and ".dump", giving 278. P must not exceed 250, or the unsigned subtraction wraps.
    const std::string image = scratch.file(std::string(250 - scratch.path().string().size(), 'i') + ".iso");
    ASSERT_LE(image.size(), 255u);
    writeBytes(image, readBytes(imagePath("ps2cd.iso")));
    CurrentFolder here(scratch.path());
    emuSettings.Blockdump = 1;
    ASSERT_EQ(discSourceOpen(image.c_str()), 0);
    EXPECT_NE(log().find("Error loading " + pathCurrentDir()), std::string::npos) << log();
    uint8_t buffer[2048];
    EXPECT_EQ(discReadSector(buffer, 16, 3), 0);
    discSourceClose();
    EXPECT_TRUE(dumpsIn(scratch.path()).empty());
}
