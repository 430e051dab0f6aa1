/*
 * Checks that the emulator's settings survive the trip to the ini file and back, and that damaged,
 * outdated or unwritable files are handled as intended. Most tests write an ini text or fill the
 * global settings, run the load or save, and then look at the settings, the file, the captured log
 * and the recorded message boxes. The settings are globals, so the fixture saves them, gives each
 * test a fresh working folder and restores them at the end. Files are read back by means other
 * than the loader under test where possible, so that matching errors in reader and writer cannot
 * cancel out.
 */
#include "settings/ini.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/profile.h"
#include "settings/memcard_config.h"
#include "support/log_capture.h"
#include "support/resource_limits.h"

namespace fs = std::filesystem;

namespace {

// Texts of the message boxes shown since the last clear; the second argument of the hook is not
// kept.
std::vector<std::string> boxes;

void recordBox(const char* text, const char*)
{
    boxes.push_back(text);
}

// Its callers are left out of Windows builds, hence the attribute. Binary mode keeps the line ends
// as they are, so contents can be compared byte for byte.
[[maybe_unused]] std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces any earlier content. The stream closes on return, so the file is complete for whoever
// reads it next.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A record whose every byte outside the string says "not set".
void scribble(EmuSettings& s)
{
    // Filling a live std::string with raw bytes would destroy its internal pointers. The text is
    // therefore copied out, the string destroyed, the bytes overwritten and a new string built in
    // the same place.
    std::string folder = s.folders.workingFolder;
    s.folders.workingFolder.~basic_string();
    memset(static_cast<void*>(&s), 0xA5, sizeof s);
    new (&s.folders.workingFolder) std::string(folder);
}

// Every field the key table visits.
void expectSameKeys(const EmuSettings& a, const EmuSettings& b)
{
    struct Text {
        const char* name;
        const char *x, *y;
    } const texts[] = {
        {"Bios", a.Bios, b.Bios},
        {"Language", a.Language, b.Language},
        {"PluginsDir", a.folders.PluginsDir, b.folders.PluginsDir},
        {"BiosDir", a.folders.BiosDir, b.folders.BiosDir},
        {"Slot1_Path", a.Slot1_Path, b.Slot1_Path},
        {"Slot2_Path", a.Slot2_Path, b.Slot2_Path},
        {"GS", a.GS, b.GS},
        {"SPU2", a.SPU2, b.SPU2},
        {"CDVD", a.CDVD, b.CDVD},
        {"PAD1", a.PAD1, b.PAD1},
        {"PAD2", a.PAD2, b.PAD2},
        {"DEV9", a.DEV9, b.DEV9},
        {"USB", a.USB, b.USB},
        {"FW", a.FW, b.FW},
    };
    // The length is bounded because a scribbled field that was never loaded may have no
    // terminator.
    for (const Text& t : texts)
        EXPECT_EQ(std::string(t.x, strnlen(t.x, 255)), std::string(t.y, strnlen(t.y, 255))) << t.name;
    // Widened to 64 bits so that signed and unsigned 32-bit fields fit one table without changing
    // value.
    struct Number {
        const char* name;
        int64_t x, y;
    } const numbers[] = {
        {"Blockdump", a.Blockdump, b.Blockdump},
        {"Patching", a.Patching, b.Patching},
        {"GameFixes", a.GameFixes, b.GameFixes},
        {"CloseGsOnEscape", a.CloseGsOnEscape, b.CloseGsOnEscape},
        {"ConsoleWindow", a.ConsoleWindow, b.ConsoleWindow},
        {"Profiler", a.Profiler, b.Profiler},
        {"CdvdVerbose", a.CdvdVerbose, b.CdvdVerbose},
        {"CustomFps", a.CustomFps, b.CustomFps},
        {"FrameskipMode", a.FrameskipMode, b.FrameskipMode},
        {"ConsecutiveFramesToRender", a.ConsecutiveFramesToRender, b.ConsecutiveFramesToRender},
        {"ConsecutiveFramesToSkip", a.ConsecutiveFramesToSkip, b.ConsecutiveFramesToSkip},
        {"Slot1_Enabled", a.Slot1_Enabled, b.Slot1_Enabled},
        {"Slot2_Enabled", a.Slot2_Enabled, b.Slot2_Enabled},
        {"EnableNTFS", a.EnableNTFS, b.EnableNTFS},
        {"EnableEjection", a.EnableEjection, b.EnableEjection},
        {"Options", a.Options, b.Options},
        {"sseMXCSR", a.sseMXCSR, b.sseMXCSR},
        {"sseVUMXCSR", a.sseVUMXCSR, b.sseVUMXCSR},
        {"eeOptions", a.eeOptions, b.eeOptions},
        {"vuOptions", a.vuOptions, b.vuOptions},
        {"EECycleRate", a.EECycleRate, b.EECycleRate},
        {"IOPCycleDouble", a.IOPCycleDouble, b.IOPCycleDouble},
        {"INTCSTATSlow", a.INTCSTATSlow, b.INTCSTATSlow},
        {"VUCycleSteal", a.VUCycleSteal, b.VUCycleSteal},
        {"vuFlagHack", a.vuFlagHack, b.vuFlagHack},
        {"vuMinMax", a.vuMinMax, b.vuMinMax},
        {"IdleLoopFF", a.IdleLoopFF, b.IdleLoopFF},
        {"ESCExits", a.ESCExits, b.ESCExits},
        {"RemoteDebugAnyAddress", a.RemoteDebugAnyAddress, b.RemoteDebugAnyAddress},
    };
    for (const Number& n : numbers)
        EXPECT_EQ(n.x, n.y) << n.name;
}

// Runs with its own working folder and puts the global settings back afterwards.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedSettings_ = emuSettings;
        savedPending_ = emuSettingsPending;
        savedFlags_ = DevLogFlags;
        savedHook_ = showMsgBoxHook;
        showMsgBoxHook = recordBox;
        boxes.clear();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test and emptied first, so leftovers of an earlier run cannot
        // influence the result.
        work_ = fs::absolute(fs::path("ini_test_work") / info->name());
        fs::remove_all(work_);
        fs::create_directories(work_);
        emuSettings.folders.workingFolder = work_.string();
        ini_ = work_ / "inis" / "kovra.ini";
        // Starts after the setup, so the log holds only what the test itself causes.
        capture_.emplace();
    }

    void TearDown() override
    {
        capture_.reset();
        // Some tests point this at buffers local to their body, which no longer exist by now.
        cmdConfigFile = nullptr;
        emuSettings = savedSettings_;
        emuSettingsPending = savedPending_;
        DevLogFlags = savedFlags_;
        showMsgBoxHook = savedHook_;
    }

    std::string log() const { return capture_->text(); }

    void writeIni(const std::string& text)
    {
        fs::create_directories(ini_.parent_path());
        writeFile(ini_, text);
    }

    // Reads one key straight from the file, without the settings loader. The "<missing>" default
    // tells an absent key from one with an empty value.
    std::string iniKey(const char* section, const char* key)
    {
        char buffer[300];
        hostProfileRead(section, key, "<missing>", buffer, sizeof buffer, ini_.string().c_str());
        return buffer;
    }

    fs::path work_;
    fs::path ini_;

private:
    EmuSettings savedSettings_;
    EmuSettings savedPending_;
    uint32_t savedFlags_ = 0;
    void (*savedHook_)(const char*, const char*) = nullptr;
    // Optional so that the capture can begin in SetUp and end in TearDown, before the globals are
    // restored.
    std::optional<LogCapture> capture_;
};

// A non-default value in every key.
void fillNonDefaults(EmuSettings& s)
{
    s.Blockdump = 1;
    s.Patching = 1;
    s.GameFixes = 0x3F;
    strcpy(s.Bios, "scph10000.bin");
    strcpy(s.Language, "de_DE");
    strcpy(s.folders.PluginsDir, "my plugins");
    // The backslash, the space and the percent sign must all reach the file and come back
    // unchanged.
    strcpy(s.folders.BiosDir, "C:\\bios 100%");
    s.CloseGsOnEscape = 0;
    s.ConsoleWindow = 0;
    s.Profiler = 1;
    s.CdvdVerbose = 1;
    s.CustomFps = 50;
    // Negative, to show that the sign is stored too.
    s.FrameskipMode = -3;
    s.ConsecutiveFramesToRender = 2;
    s.ConsecutiveFramesToSkip = 3;
    strcpy(s.Slot1_Path, "cards\\one.ps2");
    strcpy(s.Slot2_Path, "cards/two.ps2");
    s.Slot1_Enabled = 0;
    s.Slot2_Enabled = 0;
    s.EnableNTFS = 0;
    s.EnableEjection = 0;
    // Both arrays must keep the same order, as the loop below pairs them by index.
    const char* plugins[] = {"gs.so", "spu2.so", "cdvd.so", "pad1.so", "pad2.so", "dev9.so", "usb.so", "fw.so"};
    char* fields[] = {s.GS, s.SPU2, s.CDVD, s.PAD1, s.PAD2, s.DEV9, s.USB, s.FW};
    for (int i = 0; i < 8; ++i)
        strcpy(fields[i], plugins[i]);
    s.Options = 0x3C31;
    s.sseMXCSR = 0x7F80;
    s.sseVUMXCSR = 0x1F80;
    s.eeOptions = 7;
    s.vuOptions = 3;
    s.EECycleRate = 2;
    s.IOPCycleDouble = 1;
    s.INTCSTATSlow = 1;
    s.VUCycleSteal = 4;
    s.vuFlagHack = 1;
    s.vuMinMax = 1;
    s.IdleLoopFF = 1;
    s.ESCExits = 1;
    s.RemoteDebugAnyAddress = 1;
}

#ifndef _WIN32
// The file as Python's configparser sees it (strict, no interpolation): "section.key=value" lines.
std::map<std::string, std::string> configParserView(const fs::path& path)
{
    // The script and its output go into the ini's own folder and disappear with the test's working
    // folder.
    const fs::path script = path.parent_path() / "view.py";
    // Strict mode makes the parser fail on a section or key that appears twice. The optionxform
    // line keeps the case of the keys, which the parser would otherwise turn to lower case.
    writeFile(script, "import configparser, sys\n"
                      "p = configparser.ConfigParser(interpolation=None, strict=True)\n"
                      "p.optionxform = str\n"
                      "p.read(sys.argv[1])\n"
                      "for s in p.sections():\n"
                      "    for k, v in p.items(s):\n"
                      "        print(s + '.' + k + '=' + v)\n");
    const fs::path out = path.parent_path() / "view.txt";
    // The paths are quoted for the shell because the working folder may contain spaces.
    std::string command = "python3 '" + script.string() + "' '" + path.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(system(command.c_str()), 0);
    std::map<std::string, std::string> view;
    std::istringstream lines(readFile(out));
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign only, so a value that contains one stays whole.
        size_t eq = line.find('=');
        view[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return view;
}
#endif

} // namespace

// A first start without an ini: the load returns false, fills in the defaults and creates the
// folder, but does not create the file or show a box.
TEST_F(IniTest, NoFileGivesDefaultsCreatesTheFolderAndReturnsFalse)
{
    // Any field the defaults fail to set would keep its 0xA5 bytes and show up in the comparison
    // below.
    scribble(emuSettings);
    DevLogFlags = 0x1234;
    EXPECT_FALSE(iniLoadSettings());
    EXPECT_TRUE(fs::is_directory(work_ / "inis"));
    EXPECT_FALSE(fs::exists(ini_));
    EXPECT_TRUE(boxes.empty());

    EmuSettings expected;
    expected.folders.workingFolder = work_.string();
    settingsSetDefaults(expected);
    expectSameKeys(emuSettings, expected);
    EXPECT_EQ(DevLogFlags, 0u);
    EXPECT_EQ(emuSettings.folders.workingFolder, work_.string());

    // An existing folder is no error.
    EXPECT_FALSE(iniLoadSettings());
}

// A full round trip: save, wipe the settings, load, compare. The file is then also read by an
// independent parser.
TEST_F(IniTest, EveryKeySavesAndLoadsBackEqual)
{
    fillNonDefaults(emuSettings);
    // Plugin names are saved from the pending record, so without this copy the fw.so and similar
    // names would not reach the file.
    emuSettingsPending = emuSettings;
    // One more than 2 to the power of 31, so it comes back intact only if the key is written and
    // read as unsigned.
    DevLogFlags = 2147483649u;
    // Saving does not create the folder itself; loading does.
    fs::create_directories(work_ / "inis");
    iniSaveSettings();
    const EmuSettings saved = emuSettings;
    EXPECT_EQ(iniKey("Misc", "IniVersion"), "102");

    // After this, a field can match the saved record only if the load really set it.
    scribble(emuSettings);
    DevLogFlags = 0;
    EXPECT_TRUE(iniLoadSettings());
    expectSameKeys(emuSettings, saved);
    EXPECT_EQ(DevLogFlags, 2147483649u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(log().find("Error"), std::string::npos) << log();
    // Loading also exports the chosen language to the environment of the process.
    EXPECT_STREQ(getenv("LANGUAGE"), "de_DE");

#ifndef _WIN32
    auto view = configParserView(ini_);
    // The whole map is compared, so an unexpected extra key fails just like a missing one. Numbers
    // are stored in decimal: Options 0x3C31 becomes 15409 and GameFixes 0x3F becomes 63. Most
    // switches are stored as words, but Blockdump and Patching stay numbers.
    const std::map<std::string, std::string> expected = {
        {"Misc.IniVersion", "102"}, {"Misc.Blockdump", "1"}, {"Misc.Patching", "1"}, {"Misc.GameFixes", "63"},
        {"Misc.DevLogFlags", "2147483649"}, {"Interface.Bios", "scph10000.bin"}, {"Interface.Language", "de_DE"},
        {"Interface.PluginsDir", "my plugins"}, {"Interface.BiosDir", "C:\\bios 100%"},
        {"Interface.CloseGsOnEscape", "disabled"}, {"Console.ConsoleWindow", "disabled"},
        {"Console.Profiler", "enabled"}, {"Console.CdvdVerbose", "enabled"}, {"Framelimiter.CustomFps", "50"},
        {"Framelimiter.FrameskipMode", "-3"}, {"Framelimiter.ConsecutiveFramesToRender", "2"},
        {"Framelimiter.ConsecutiveFramesToSkip", "3"}, {"Memorycards.Slot1_Path", "cards\\one.ps2"},
        {"Memorycards.Slot2_Path", "cards/two.ps2"}, {"Memorycards.Slot1_Enabled", "disabled"},
        {"Memorycards.Slot2_Enabled", "disabled"}, {"Memorycards.EnableNTFS", "disabled"},
        {"Memorycards.EnableEjection", "disabled"}, {"Plugins.GS", "gs.so"}, {"Plugins.SPU2", "spu2.so"},
        {"Plugins.CDVD", "cdvd.so"}, {"Plugins.PAD1", "pad1.so"}, {"Plugins.PAD2", "pad2.so"},
        {"Plugins.DEV9", "dev9.so"}, {"Plugins.USB", "usb.so"}, {"Plugins.FW", "fw.so"},
        {"Cpu.Options", "15409"}, {"Cpu.sseMXCSR", "32640"}, {"Cpu.sseVUMXCSR", "8064"}, {"Cpu.eeOptions", "7"},
        {"Cpu.vuOptions", "3"}, {"Hacks.EECycleRate", "2"}, {"Hacks.IOPCycleDouble", "enabled"},
        {"Hacks.INTCSTATSlow", "enabled"}, {"Hacks.VUCycleSteal", "4"}, {"Hacks.vuFlagHack", "enabled"},
        {"Hacks.vuMinMax", "enabled"}, {"Hacks.IdleLoopFF", "enabled"}, {"Hacks.ESCExits", "enabled"},
        {"Debugger.RemoteDebugAnyAddress", "enabled"},
    };
    EXPECT_EQ(view, expected);
#endif
}

// The live and pending records are given different values to show which one each key comes from:
// the plugin name is the pending one, the Bios the live one. A plugin override for the current run
// is thus not written to the file.
TEST_F(IniTest, SaveTakesPluginNamesFromThePendingRecord)
{
    settingsSetDefaults(emuSettings);
    settingsSetDefaults(emuSettingsPending);
    strcpy(emuSettings.GS, "override.so");
    strcpy(emuSettingsPending.GS, "configured.so");
    strcpy(emuSettings.Bios, "live.bin");
    strcpy(emuSettingsPending.Bios, "pending.bin");
    emuSettings.Profiler = 1;
    fs::create_directories(work_ / "inis");
    iniSaveSettings();
    EXPECT_EQ(iniKey("Plugins", "GS"), "configured.so");
    EXPECT_EQ(iniKey("Interface", "Bios"), "live.bin");
    EXPECT_EQ(iniKey("Console", "Profiler"), "enabled");
    // The save must not copy the pending name into the live record.
    EXPECT_STREQ(emuSettings.GS, "override.so");
}

TEST_F(IniTest, MemcardSectionAloneStillWritesTheVersion)
{
    settingsSetDefaults(emuSettings);
    strcpy(emuSettings.Slot1_Path, "alone.ps2");
    fs::create_directories(work_ / "inis");
    {
        // Used in a block of its own, so the writer is gone before the file is read back.
        IniFileWriter writer;
        iniMemcardEntries(writer, emuSettings);
    }
    EXPECT_EQ(iniKey("Misc", "IniVersion"), "102");
    EXPECT_EQ(iniKey("Memorycards", "Slot1_Path"), "alone.ps2");
    // Only the memory card entries were requested, so no plugin section may appear.
    EXPECT_EQ(iniKey("Plugins", "GS"), "<missing>");
}

// Versions below 102, missing ones and those that are not a number bring the box and are replaced
// by 102. The value 103 is accepted and kept, and so is -5.
TEST_F(IniTest, OldOrMissingVersionShowsTheBoxOnceAndIsRewritten)
{
    struct Case {
        const char* misc;
        bool box;
        const char* after;
    } const cases[] = {
        {"IniVersion=101\n", true, "102"},  {"IniVersion=\n", true, "102"},     {"Other=1\n", true, "102"},
        {"IniVersion=102\n", false, "102"}, {"IniVersion=103\n", false, "103"}, {"IniVersion=-5\n", false, "-5"},
        {"IniVersion=abc\n", true, "102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misc);
        writeIni(std::string("[Misc]\n") + c.misc + "[Console]\nProfiler=enabled\n");
        boxes.clear();
        // Cleared so that the 1 expected later must come from the file: a version mismatch warns
        // but does not stop the rest from loading.
        emuSettings.Profiler = 0;
        EXPECT_TRUE(iniLoadSettings());
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes[0], "Configuration versions do not match.  Kovra may be unstable.\n"
                                "If you experience problems, delete the kovra.ini file from the ini dir.");
        }
        EXPECT_EQ(iniKey("Misc", "IniVersion"), c.after);
        EXPECT_EQ(emuSettings.Profiler, 1);
        boxes.clear();
        // The version was rewritten by the first load where needed, so the second one has nothing
        // to warn about.
        EXPECT_TRUE(iniLoadSettings());
        EXPECT_TRUE(boxes.empty());
    }
}

// Each row writes one line into an otherwise valid ini, loads it and reads the resulting field.
TEST_F(IniTest, ValueFormsReadBack)
{
    struct Case {
        const char* line;
        const char* section;
        // A lambda without captures converts to this plain function pointer; it is called after
        // the load, so it sees the new value.
        int64_t (*field)();
        int64_t expected;
    };
    // A switch is on only for the exact word "enabled", with or without quotes; other case, other
    // words and an empty value give 0. Text that is not a number also gives 0. An EECycleRate
    // above 2 is lowered to 2, while -1 is kept. A VUCycleSteal of 5 or -1 is not moved to the
    // nearest limit but set to 0.
    const Case cases[] = {
        {"Profiler=enabled", "Console", [] { return int64_t(emuSettings.Profiler); }, 1},
        {"Profiler=Enabled", "Console", [] { return int64_t(emuSettings.Profiler); }, 0},
        {"Profiler=\"enabled\"", "Console", [] { return int64_t(emuSettings.Profiler); }, 1},
        {"Profiler=yes", "Console", [] { return int64_t(emuSettings.Profiler); }, 0},
        {"Profiler=", "Console", [] { return int64_t(emuSettings.Profiler); }, 0},
        {"ConsoleWindow=", "Console", [] { return int64_t(emuSettings.ConsoleWindow); }, 0},
        {"CustomFps=abc", "Framelimiter", [] { return int64_t(emuSettings.CustomFps); }, 0},
        {"CustomFps=-12", "Framelimiter", [] { return int64_t(emuSettings.CustomFps); }, -12},
        {"CustomFps=+7", "Framelimiter", [] { return int64_t(emuSettings.CustomFps); }, 7},
        {"DevLogFlags=2147483649", "Misc", [] { return int64_t(DevLogFlags); }, 2147483649},
        {"DevLogFlags=4294967295", "Misc", [] { return int64_t(DevLogFlags); }, 4294967295},
        {"DevLogFlags=xyz", "Misc", [] { return int64_t(DevLogFlags); }, 0},
        {"EECycleRate=5", "Hacks", [] { return int64_t(emuSettings.EECycleRate); }, 2},
        {"EECycleRate=2", "Hacks", [] { return int64_t(emuSettings.EECycleRate); }, 2},
        {"EECycleRate=-1", "Hacks", [] { return int64_t(emuSettings.EECycleRate); }, -1},
        {"VUCycleSteal=4", "Hacks", [] { return int64_t(emuSettings.VUCycleSteal); }, 4},
        {"VUCycleSteal=5", "Hacks", [] { return int64_t(emuSettings.VUCycleSteal); }, 0},
        {"VUCycleSteal=-1", "Hacks", [] { return int64_t(emuSettings.VUCycleSteal); }, 0},
        {"Options=4294967295", "Cpu", [] { return int64_t(emuSettings.Options); }, 4294967295},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A Misc key goes directly below IniVersion, under the header that is already there, so
        // the section does not appear twice. Other keys get their own header.
        const std::string section = std::string(c.section) == "Misc" ? "" : std::string("[") + c.section + "]\n";
        writeIni("[Misc]\nIniVersion=102\n" + section + c.line + "\n");
        EXPECT_TRUE(iniLoadSettings());
        EXPECT_EQ(c.field(), c.expected);
    }
}

TEST_F(IniTest, LongTextsAreCutAndWarned)
{
    struct Case {
        size_t length;
        size_t stored;
        // At most 254 characters are stored. The warning already starts at 253, where nothing is
        // lost yet: a text that fills the buffer cannot be told from one that was cut. So 253 and
        // 254 are kept whole but warned about, and 400 is cut to 254.
        bool warned;
    } const cases[] = {{0, 0, false}, {252, 252, false}, {253, 253, true}, {254, 254, true}, {400, 254, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        writeIni("[Misc]\nIniVersion=102\n[Interface]\nPluginsDir=" + std::string(c.length, 'p') + "\n");
        // The log grows over all rows, so the search starts at its size before this load;
        // otherwise a warning from an earlier row would count.
        size_t before = log().size();
        EXPECT_TRUE(iniLoadSettings());
        EXPECT_EQ(std::string(emuSettings.folders.PluginsDir), std::string(c.stored, 'p'));
        bool warned = log().find("Loadini Warning > Possible truncated value on key 'PluginsDir'", before) !=
                      std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }

    // Strings go through the 4096-byte workspace.
    const struct {
        size_t length;
        size_t stored;
        bool warned;
    } strings[] = {{4093, 4093, false}, {4094, 4094, true}, {6000, 4095, true}};
    // The same pattern with the larger buffer: 4093 characters pass quietly, 4094 are kept but
    // warned about, and 6000 are cut to 4095, which leaves one byte for the terminator.
    for (const auto& c : strings) {
        SCOPED_TRACE(c.length);
        writeIni("[Misc]\nLong=" + std::string(c.length, 's') + "\n");
        size_t before = log().size();
        IniFileLoader loader;
        std::string value;
        // No section was selected, yet the key under Misc is found: a new loader starts in that
        // section.
        loader.keyString("Long", value, "");
        EXPECT_EQ(value, std::string(c.stored, 's'));
        EXPECT_EQ(log().find("Possible truncated value on key 'Long'", before) != std::string::npos, c.warned);
    }
}

// An enumeration is kept in the file by name and in memory by index. The match respects case, so
// "full" is unknown and falls back to index 1, "Normal", with a warning.
TEST_F(IniTest, EnumKeysStoreNamesAndFallBackWithAWarning)
{
    // The null pointer marks the end of the list, so it has to stay last.
    static const char* const names[] = {"None", "Normal", "Full", nullptr};
    fs::create_directories(ini_.parent_path());
    {
        IniFileWriter writer;
        writer.iniSelectSection("Test");
        int32_t full = 2;
        writer.keyEnum("Mode", full, names, 1);
    }
    EXPECT_EQ(iniKey("Test", "Mode"), "Full");

    struct Case {
        const char* text;
        int32_t index;
        bool warned;
    } const cases[] = {{"Full", 2, false}, {"None", 0, false}, {"full", 1, true}, {"Other", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Written directly, since the enum writer takes an index and could not produce an unknown
        // name.
        hostProfileWrite("Test", "Mode", c.text, ini_.string().c_str());
        size_t before = log().size();
        IniFileLoader loader;
        loader.iniSelectSection("Test");
        // Matches no entry, so a loader that left the index alone would be noticed.
        int32_t index = -1;
        loader.keyEnum("Mode", index, names, 1);
        EXPECT_EQ(index, c.index);
        std::string warning = std::string("Loadini Warning > Unrecognized value '") + c.text +
                              "' on key 'Mode'\n\tUsing the default setting of 'Normal'.";
        EXPECT_EQ(log().find(warning, before) != std::string::npos, c.warned);
    }
}

// Two cases that must stop the load with an error naming the file: a folder in the place of the
// ini, and a configuration file named by the user that does not exist.
TEST_F(IniTest, FolderAtTheIniPathAndMissingConfigFileFail)
{
    // Creates a folder whose own name is that of the ini file.
    fs::create_directories(ini_);
    // Caught by hand because the file name and the full message inside the exception are checked,
    // not just its type.
    try {
        iniLoadSettings();
        ADD_FAILURE() << "no exception";
    } catch (const Exception::Stream& e) {
        EXPECT_EQ(e.streamName, ini_.string());
        EXPECT_EQ(e.message, "Cannot open or create the Kovra ini file because a directory of\n"
                             "the same name already exists!  Please delete it or reinstall Kovra\n"
                             "fresh and try again.\n\tFilename: " +
                                 ini_.string());
    }

    char name[] = "missing.ini";
    cmdConfigFile = name;
    // A name without a folder is looked up in the working folder, not in "inis".
    const std::string path = (work_ / "missing.ini").string();
    EXPECT_EQ(iniFilePath(), path);
    try {
        // A missing default ini only makes the load return false, but a missing file that was
        // asked for by name is an error.
        iniLoadSettings();
        ADD_FAILURE() << "no exception";
    } catch (const Exception::FileNotFound& e) {
        EXPECT_EQ(e.streamName, path);
        EXPECT_EQ(e.message, "User-specified configuration file not found:\n\t" + path +
                                 "\n\nKOVRA will now exit.\n\tFilename: " + path);
    }
}

TEST_F(IniTest, ConfigFileFromTheCommandLine)
{
    char empty[] = "";
    cmdConfigFile = empty;
    EXPECT_FALSE(iniHasConfigFile());
    EXPECT_EQ(iniFilePath(), (work_ / "inis" / "kovra.ini").string());

    const fs::path rooted = work_ / "elsewhere.ini";
    std::string rootedText = rooted.string();
    // Points into rootedText, which therefore has to stay alive and unchanged while the path is in
    // use.
    cmdConfigFile = rootedText.data();
    EXPECT_TRUE(iniHasConfigFile());
    // A full path is used as given, without the working folder in front.
    EXPECT_EQ(iniFilePath(), rootedText);
    writeFile(rooted, "[Misc]\nIniVersion=102\n[Cpu]\neeOptions=3\n");
    EXPECT_TRUE(iniLoadSettings());
    EXPECT_EQ(emuSettings.eeOptions, 3u);
    // With a file of the user's own, the default ini folder is not needed and must not be created.
    EXPECT_FALSE(fs::exists(work_ / "inis"));
}

// Every key fails to write here, but the user should see a single error.
TEST_F(IniTest, FailedSaveIsReportedWithTheFileName)
{
    // The ini folder is missing, so no write can succeed.
    settingsSetDefaults(emuSettings);
    iniSaveSettings();
    const std::string text = log();
    EXPECT_NE(text.find("Error writing the ini file: " + ini_.string()), std::string::npos) << text;
    // Searches again from just behind the first report; finding nothing proves there was no second
    // one.
    EXPECT_EQ(text.find("Error writing", text.find("Error writing") + 1), std::string::npos) << "reported once";
}

#ifndef _WIN32
// A save that runs out of room must leave the previous ini complete and report the failure.
TEST_F(IniTest, SaveBeyondTheFileSizeLimitKeepsTheOldFile)
{
    settingsSetDefaults(emuSettings);
    // The padding makes the old file larger than the 4096 bytes allowed below, so a save that
    // carries its content over cannot fit.
    const std::string old = "[Misc]\nIniVersion=102\n[Console]\nProfiler=enabled\n; padding " +
                            std::string(8000, '-') + "\n";
    writeIni(old);

    {
        FileSizeCap cap(4096); // room for the log, not for the ini
        // Without a limit in force the save would succeed and the checks below would test nothing.
        ASSERT_TRUE(cap.applied());
        iniSaveSettings();
    }

    // Compared in full, so a shortened or partly overwritten file fails as well.
    EXPECT_EQ(readFile(ini_), old);
    EXPECT_NE(log().find("Error writing the ini file: " + ini_.string()), std::string::npos) << log();
    // The ini must be the only file left in the folder, so whatever the failed save created beside
    // it has to be removed again.
    for (const auto& entry : fs::directory_iterator(ini_.parent_path()))
        EXPECT_EQ(entry.path().filename(), "kovra.ini") << "temporary file left behind";
}
#endif
