/*
 * Checks the emulator's settings record: its state before start-up, its defaults, the limits put
 * on two speed settings, copying, and its layout in memory. settingsSetDefaults takes
 * folders.workingFolder as input and builds the memory card paths from it, so a test that needs a
 * folder sets it before the call. settingsEnforceRanges then corrects out-of-range values in
 * place. Only the first test reads the global records; the others work on zeroed records of their
 * own, so they do not depend on each other's order.
 */
#include "settings/settings.h"

#include "foundation/exceptions.h"

#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
// Expected paths are built with the platform's separator, so the same comparisons hold on Windows
// and elsewhere.
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

// A record whose every byte outside the string says "not set".
void scribble(EmuSettings& s)
{
    // The folder is a std::string, so its bytes may not simply be overwritten: its text is copied
    // out, the object destroyed, the memory filled, and a new string constructed in the same
    // place. Without that last step, the record's destructor would run on filler bytes.
    std::string folder = s.folders.workingFolder;
    s.folders.workingFolder.~basic_string();
    memset(static_cast<void*>(&s), 0xA5, sizeof s);
    new (&s.folders.workingFolder) std::string(folder);
}

} // namespace

// These are process-wide globals, so the test holds only while nothing that ran earlier in the
// same process has left them changed.
TEST(Settings, RecordsAreZeroBeforeStartUp)
{
    for (const EmuSettings* s : {&emuSettings, &emuSettingsPending}) {
        EXPECT_TRUE(s->folders.workingFolder.empty());
        EXPECT_STREQ(s->Bios, "");
        EXPECT_STREQ(s->folders.BiosDir, "");
        EXPECT_STREQ(s->Slot1_Path, "");
        EXPECT_EQ(s->Options, 0u);
        EXPECT_EQ(s->ConsoleWindow, 0);
        EXPECT_EQ(s->sseMXCSR, 0u);
        EXPECT_EQ(s->Blockdump, 0);
    }
    EXPECT_EQ(DevLogFlags, 0u);
    EXPECT_TRUE(logEnabled);
}

TEST(Settings, DefaultsFillEveryField)
{
    EmuSettings s{};
    // The filler is neither 0, 1 nor a string terminator, so a checked field that the defaults
    // skip fails below instead of passing on its initial zero.
    scribble(s);
    settingsSetDefaults(s);
    for (const char* text : {s.Bios, s.GS, s.PAD1, s.PAD2, s.SPU2, s.CDVD, s.DEV9, s.USB, s.FW, s.Language})
        EXPECT_STREQ(text, "");
    EXPECT_STREQ(s.folders.PluginsDir, "plugins");
    EXPECT_STREQ(s.folders.BiosDir, "bios");
    EXPECT_EQ(s.Slot1_Path, "memcards" + kSep + "Mcd001.ps2");
    EXPECT_EQ(s.Slot2_Path, "memcards" + kSep + "Mcd002.ps2");
    for (uint8_t on : {s.Slot1_Enabled, s.Slot2_Enabled, s.EnableNTFS, s.EnableEjection, s.ConsoleWindow,
                       s.CloseGsOnEscape})
        EXPECT_EQ(on, 1);
    for (uint8_t off : {s.Profiler, s.CdvdVerbose, s.IOPCycleDouble, s.INTCSTATSlow, s.IdleLoopFF, s.vuFlagHack,
                        s.vuMinMax, s.ESCExits, s.RemoteDebugAnyAddress})
        EXPECT_EQ(off, 0);
    EXPECT_EQ(s.Options, 0x471u);
    // The line above pins the number; this one ties it to the named option bits, so renumbering an
    // option shows up here.
    EXPECT_EQ(s.Options, optMtgs | optEeRec | optVu0Rec | optVu1Rec | 0x400u);
    EXPECT_EQ(s.videoModeFlags, 0u);
    for (int32_t zero : {s.Patching, s.CustomFps, s.EECycleRate, s.VUCycleSteal, s.GameFixes, s.FrameskipMode,
                         s.ConsecutiveFramesToRender, s.ConsecutiveFramesToSkip, s.Blockdump})
        EXPECT_EQ(zero, 0);
    EXPECT_EQ(s.sseMXCSR, 0xFFC0u);
    EXPECT_EQ(s.sseVUMXCSR, 0xFFC0u);
    EXPECT_EQ(s.eeOptions, clampNormal);
    EXPECT_EQ(s.vuOptions, clampNormal);
}

TEST(Settings, MemcardPathsJoinTheWorkingFolder)
{
    struct Case {
        std::string folder;
        std::string slot1;
    };
    const std::string tail = "memcards" + kSep + "Mcd001.ps2";
    // Trailing separators collapse to one, and a folder that is only a separator stays the root:
    // with "/", "work//" gives "work/memcards/Mcd001.ps2" and "/" gives "/memcards/Mcd001.ps2".
    const Case cases[] = {
        {"", tail},
        {"work", "work" + kSep + tail},
        {"work" + kSep + kSep, "work" + kSep + tail},
        {kSep, kSep + tail},
    };
    for (const Case& c : cases) {
        EmuSettings s{};
        s.folders.workingFolder = c.folder;
        settingsSetDefaults(s);
        EXPECT_EQ(s.Slot1_Path, c.slot1) << c.folder;
        // Only the joined path is tidied; the folder text keeps its extra separators.
        EXPECT_EQ(s.folders.workingFolder, c.folder);
    }
}

// A card path too long for the system is refused, not cut into another file's name.
TEST(Settings, OverlongWorkingFolderRaisesPathTooLong)
{
    // The second join needs (folder + 9) + 10 + 2 below 255: a folder of 233 is the longest.
    for (size_t length : {size_t(234), size_t(300)}) {
        EmuSettings s{};
        s.folders.workingFolder = std::string(length, 'w');
        EXPECT_THROW(settingsSetDefaults(s), Exception::PathTooLong) << length;
    }
    // The longest accepted folder: 233 + 1 + 8 gives 242 characters, and 1 + 10 more gives 253,
    // which with the terminator fits the 255-byte field.
    EmuSettings s{};
    s.folders.workingFolder = std::string(233, 'w');
    settingsSetDefaults(s);
    EXPECT_EQ(std::string(s.Slot1_Path), std::string(233, 'w') + kSep + "memcards" + kSep + "Mcd001.ps2");
    EXPECT_EQ(s.Slot1_Enabled, 1);
}

TEST(Settings, LoadingRanges)
{
    struct Case {
        int32_t in, out;
    };
    // The EE rate is capped at 2 from above only, so -1 passes through unchanged.
    const Case eeRates[] = {{0, 0}, {2, 2}, {3, 2}, {5, 2}, {INT32_MAX, 2}, {-1, -1}};
    // The VU value is not clamped: anything outside 0 to 4 falls back to 0, so 5 becomes 0 and not
    // 4.
    const Case vuSteals[] = {{0, 0}, {4, 4}, {5, 0}, {7, 0}, {-1, 0}, {INT32_MIN, 0}};
    for (const Case& c : eeRates) {
        EmuSettings s{};
        s.EECycleRate = c.in;
        settingsEnforceRanges(s);
        EXPECT_EQ(s.EECycleRate, c.out) << c.in;
    }
    for (const Case& c : vuSteals) {
        EmuSettings s{};
        s.VUCycleSteal = c.in;
        settingsEnforceRanges(s);
        EXPECT_EQ(s.VUCycleSteal, c.out) << c.in;
    }
}

TEST(Settings, CopyIsByValueIncludingTheFolderText)
{
    EmuSettings live{};
    live.folders.workingFolder = "start";
    settingsSetDefaults(live);
    // Set after the defaults, which would empty this name again.
    strcpy(live.GS, "gs.dll");
    EmuSettings pending = live;
    // Changes a std::string, a char array and an integer in the source, so a copy that shared
    // storage with it would show the new values.
    live.folders.workingFolder += "ed";
    strcpy(live.GS, "override.dll");
    live.Options = 0;
    EXPECT_EQ(pending.folders.workingFolder, "start");
    EXPECT_STREQ(pending.GS, "gs.dll");
    EXPECT_EQ(pending.Options, 0x471u);
    EXPECT_EQ(pending.Slot1_Path, "start" + kSep + "memcards" + kSep + "Mcd001.ps2");
}

TEST(Settings, FieldsLieInDeclarationOrderWithTheirWidths)
{
    static_assert(sizeof(EmuSettings::Bios) == 255 && sizeof(EmuSettings::Slot2_Path) == 255);
    static_assert(sizeof(ConfigPathSet::PluginsDir) == 255 && sizeof(ConfigPathSet::BiosDir) == 255);
    static_assert(std::is_same_v<decltype(EmuSettings::Options), uint32_t>);
    static_assert(std::is_same_v<decltype(EmuSettings::GameFixes), int32_t>);
    static_assert(std::is_same_v<decltype(EmuSettings::eeOptions), uint32_t>);
    static_assert(std::is_same_v<decltype(EmuSettings::EnableEjection), uint8_t>);

    EmuSettings s{};
    const char* base = reinterpret_cast<const char*>(&s);
// Gives a field's byte distance from the start of this record, nested folder fields included.
#define AT(field) static_cast<size_t>(reinterpret_cast<const char*>(&s.field) - base)
    const size_t offsets[] = {
        AT(Bios), AT(GS), AT(PAD1), AT(PAD2), AT(SPU2), AT(CDVD), AT(DEV9), AT(USB), AT(FW),
        AT(folders.workingFolder), AT(folders.PluginsDir), AT(folders.BiosDir), AT(Language),
        AT(Slot1_Path), AT(Slot1_Enabled), AT(Slot2_Path), AT(Slot2_Enabled), AT(EnableNTFS),
        AT(EnableEjection), AT(Options), AT(ConsoleWindow), AT(Profiler), AT(CdvdVerbose),
        AT(CloseGsOnEscape), AT(videoModeFlags), AT(Patching), AT(CustomFps), AT(EECycleRate),
        AT(IOPCycleDouble), AT(INTCSTATSlow), AT(IdleLoopFF), AT(VUCycleSteal), AT(vuFlagHack),
        AT(vuMinMax), AT(ESCExits), AT(GameFixes), AT(FrameskipMode), AT(ConsecutiveFramesToRender),
        AT(ConsecutiveFramesToSkip), AT(sseMXCSR), AT(sseVUMXCSR), AT(eeOptions), AT(vuOptions), AT(Blockdump),
        AT(RemoteDebugAnyAddress),
    };
#undef AT
    EXPECT_EQ(offsets[0], 0u);
    // Strictly rising offsets prove the order, so a new field belongs in the list at its declared
    // position; one left out goes unnoticed.
    for (size_t i = 1; i < std::size(offsets); ++i)
        EXPECT_LT(offsets[i - 1], offsets[i]) << i;
    EXPECT_LT(offsets[std::size(offsets) - 1], sizeof s);
}
