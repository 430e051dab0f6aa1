// The plugin dialog's lists built without a window, over the project's plugins and the
// test-only libraries (.so here, .dll on Windows): which library lands in which list with
// which label and selection, what the console says about the others, the BIOS size limit,
// the button exports, the folder settings and what OK stores.
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/plugin_scan.h"
#include "foundation/console.h"
#include "settings/settings.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "system/bios.h"

namespace fs = std::filesystem;

namespace {

// Added to bare library names for both the copied files and the expected labels. It is a
// std::string so that a string literal can be joined to it with +.
const std::string kSuffix = KOVRA_MODULE_SUFFIX;

std::vector<std::string> boxes;
// Takes the place of the program's message box through showMsgBoxHook, so a test never blocks on a
// window. The hook is a plain function pointer and cannot carry the fixture, which is why the
// texts go into a namespace-level vector. The second argument is dropped.
void recordBox(const char* text, const char*)
{
    boxes.push_back(text);
}

// Binary mode keeps the line ends as written. A file that cannot be opened reads as an empty
// string, so a comparison fails with readable output rather than an exception.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A list as labels, with the selected one marked "*".
std::vector<std::string> shown(const PluginList& list)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < list.entries.size(); ++i)
        out.push_back((int(i) == list.selected ? "*" : "") + list.entries[i].label + " <" +
                      list.entries[i].fileName + ">");
    return out;
}

// Gives each test its own plugin and BIOS folders under the temp directory, and puts back the
// process-wide settings, message hook and journal variable that the tests change. Tests fill the
// folders through plugin() and bios(), choose saved names through pending(), then call the scan.
class PluginScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        // The process id separates test programs running at the same time, and the counter
        // separates the tests within one process. A tree left by an earlier process with the same
        // id is removed before use.
        root_ = fs::temp_directory_path() /
                ("kovra_scan_" + std::to_string(KOVRA_TEST_PID) + "_" + std::to_string(++serial));
        fs::remove_all(root_);
        fs::create_directories(root_ / "plugins");
        fs::create_directories(root_ / "bios");
        // Both copies must be taken before setFolders below, which writes into the live settings.
        savedLive_ = emuSettings;
        savedPending_ = emuSettingsPending;
        savedHook_ = showMsgBoxHook;
        showMsgBoxHook = recordBox;
        boxes.clear();
        setFolders(root_ / "plugins", root_ / "bios");
        journal_ = root_ / "journal.txt";
        // The libraries write the calls they receive to this file, which the button test reads
        // back.
        setEnv("KOVRA_PLUGIN_JOURNAL", journal_.string());
    }
    void TearDown() override
    {
        setEnv("KOVRA_PLUGIN_JOURNAL", "");
        emuSettings = savedLive_;
        emuSettingsPending = savedPending_;
        showMsgBoxHook = savedHook_;
        // The error_code overload keeps a failed removal, such as a library file still in use,
        // from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    static void setFolders(const fs::path& plugins, const fs::path& bios)
    {
        std::snprintf(emuSettings.folders.PluginsDir, 255, "%s", plugins.string().c_str());
        std::snprintf(emuSettings.folders.BiosDir, 255, "%s", bios.string().c_str());
    }
    // Without copy options copy_file throws when the target exists, so a test must not add the
    // same name twice.
    void plugin(const char* folder, const std::string& name, const std::string& as = {})
    {
        fs::copy_file(fs::path(folder) / (name + kSuffix), root_ / "plugins" / (as.empty() ? name + kSuffix : as));
    }
    // The boot ROM, padded with zeros to size when given.
    void bios(const std::string& name, uintmax_t size = 0)
    {
        const fs::path to = root_ / "bios" / name;
        fs::copy_file(fs::path(KOVRA_RUN_DIR) / "bios" / "kovra-boot.bin", to);
        if (size != 0)
            fs::resize_file(to, size);
    }
    // The member pointer selects the slot, so one helper serves every 255-byte name in the pending
    // settings.
    static void pending(char (EmuSettings::*field)[255], const char* name)
    {
        std::snprintf(emuSettingsPending.*field, 255, "%s", name);
    }

    fs::path root_, journal_;
    EmuSettings savedLive_ = {}, savedPending_ = {};
    void (*savedHook_)(const char*, const char*) = nullptr;
    LogCapture log_;
};

TEST_F(PluginScan, EachLibraryLandsInTheListsOfItsKinds)
{
    for (const char* name : {"gsRecord", "padScript", "spu2Null", "cdvdImage", "dev9Null", "usbNull", "fwNull"})
        plugin(KOVRA_PLUGINS_DIR, name);
    for (const char* name :
        {"gsWrongVersion", "probeTwoKinds", "probePadSecond", "probePadNoQuery", "probeNoVersion", "probeTestFails"})
        plugin(KOVRA_TEST_PLUGINS_DIR, name);
    std::ofstream(root_ / "plugins" / ("broken" + kSuffix)) << "not a library";
    std::ofstream(root_ / "plugins" / "readme.txt") << "not matched";
    bios("kovra-boot.bin");
    // The size limit is inclusive: 0x400000 bytes is listed, and one byte more is left out.
    bios("limit.bin", 0x400000);
    bios("over.bin", 0x400001);
    std::ofstream(root_ / "bios" / "notes.txt") << "no ROM directory here";
    // Three of these names check how a selection is found. "GSRECORD" selects gsRecord, so case is
    // ignored; probePadSecond is selected although it is second in its list; "missing" matches
    // nothing, so DEV9 falls back to its first entry.
    pending(&EmuSettings::GS, ("GSRECORD" + kSuffix).c_str());
    pending(&EmuSettings::PAD2, ("probePadSecond" + kSuffix).c_str());
    pending(&EmuSettings::SPU2, ("spu2null" + kSuffix).c_str());
    pending(&EmuSettings::DEV9, ("missing" + kSuffix).c_str());
    // The BIOS selection is taken from the live settings, while the plugin selections above come
    // from the pending ones.
    std::snprintf(emuSettings.Bios, 255, "LIMIT.BIN");

    PluginLists lists;
    ASSERT_TRUE(pluginScanFill(lists));
    auto lib = [](const char* label, const char* file) { return std::string(label) + " <" + file + kSuffix + ">"; };
    // Rows follow pluginTypeTable, and entries within a row stand in file name order. One library
    // can appear in several rows: padScript is in both pad lists, and probeTwoKinds is in the
    // first and fourth.
    const std::array<std::vector<std::string>, kPluginRowCount> expected = {{
        {"*" + lib("KOVRA GS recorder 0.1.0", "gsRecord"), lib("KOVRA two-kind probe 1.3.2", "probeTwoKinds")},
        {"*" + lib("KOVRA scripted pad 0.1.0", "padScript")},
        {lib("KOVRA scripted pad 0.1.0", "padScript"), "*" + lib("KOVRA pad probe 1.3.2", "probePadSecond")},
        {lib("KOVRA two-kind probe 1.3.2", "probeTwoKinds"), "*" + lib("KOVRA null SPU2 0.1.0", "spu2Null")},
        {"*" + lib("KOVRA image disc 0.1.0", "cdvdImage")},
        {"*" + lib("KOVRA null DEV9 0.1.0", "dev9Null"), lib("KOVRA failing DEV9 1.3.2", "probeTestFails")},
        {"*" + lib("KOVRA null USB 0.1.0", "usbNull")},
        {"*" + lib("KOVRA null FW 0.1.0", "fwNull")},
    }};
    for (int row = 0; row < kPluginRowCount; ++row)
        EXPECT_EQ(shown(lists[size_t(row)]), expected[size_t(row)]) << "list " << pluginTypeTable[row].listId;

    std::string rom;
    // The description is read from the ROM itself instead of being spelled out here. The zero
    // padding does not change it, so both images carry the same label and only the file names
    // differ.
    ASSERT_TRUE(biosDescribeFile("kovra-boot.bin", rom));
    EXPECT_EQ(shown(lists[kBiosList]),
        (std::vector<std::string>{rom + " <kovra-boot.bin>", "*" + rom + " <limit.bin>"}));

    const std::string text = log_.text();
    EXPECT_NE(text.find("GS Plugin gsWrongVersion" + kSuffix + ":  Version 5 != 6"), std::string::npos) << text;
    const std::string broken = "Plugin load failure: " + (root_ / "plugins").string();
    // Folder and file name are searched for separately, which leaves the separator between them
    // open. The text after "SysLibError Message: " comes from the host and is not compared.
    EXPECT_NE(text.find(broken), std::string::npos) << text;
    EXPECT_NE(text.find("broken" + kSuffix + "\n\tSysLibError Message: "), std::string::npos) << text;
    // The libraries left out silently, and the one whose version was wrong, say nothing more.
    for (const char* quiet : {"probePadNoQuery", "probeNoVersion", "readme", "notes", "over.bin"})
        EXPECT_EQ(text.find(quiet), std::string::npos) << quiet << "\n" << text;
    EXPECT_TRUE(boxes.empty());
}

// No library in the plugin folder: nothing is listed, the BIOS images neither.
TEST_F(PluginScan, AFolderWithoutLibrariesFillsNoList)
{
    std::ofstream(root_ / "plugins" / "readme.txt") << "not matched";
    bios("kovra-boot.bin");
    PluginLists lists;
    // A leftover entry shows that the scan empties the lists it is given even when it returns
    // false.
    lists[0].entries.push_back({"stale", "stale"});
    EXPECT_FALSE(pluginScanFill(lists));
    for (const PluginList& list : lists) {
        EXPECT_TRUE(list.entries.empty());
        EXPECT_EQ(list.selected, -1);
    }
}

// A name that a 255-byte setting could not hold, or whose path in its folder is past the
// host's path limit, is left out with a warning; a shorter one is listed.
TEST_F(PluginScan, NamesTooLongForTheSettingsAreLeftOut)
{
    const fs::path before = fs::current_path();
    // Relative folders keep the path lengths independent of where the host's temp directory lies.
    // The current directory belongs to the whole process, so each way out below restores it first.
    fs::current_path(root_);
    setFolders("plugins", "bios");
    // Lengths include the suffix. With "plugins" and one separator, the 240-character name makes a
    // path of 248 and is listed, while the 254-character name makes 262 and is refused for its
    // path.
    const std::string listed = std::string(240 - kSuffix.size(), 'g') + kSuffix;
    const std::string pathTooLong = std::string(kSettingNameMax - kSuffix.size(), 'h') + kSuffix;
    const std::string nameTooLong = std::string(kSettingNameMax + 1 - kSuffix.size(), 'i') + kSuffix;
    // The first failed copy stops the remaining ones, and the test is then skipped rather than
    // failed.
    std::error_code error;
    for (const std::string& name : {listed, pathTooLong, nameTooLong})
        if (!error)
            fs::copy_file(fs::path(KOVRA_PLUGINS_DIR) / ("gsRecord" + kSuffix), root_ / "plugins" / name, error);
    for (const std::string& name : {std::string(240, 'b'), std::string(kSettingNameMax, 'c'),
             std::string(kSettingNameMax + 1, 'd')})
        if (!error)
            fs::copy_file(fs::path(KOVRA_RUN_DIR) / "bios" / "kovra-boot.bin", root_ / "bios" / name, error);
    if (error) {
        fs::current_path(before);
        GTEST_SKIP() << "the host's paths cannot hold a " << nameTooLong.size() << "-character name here";
    }

    PluginLists lists;
    const bool filled = pluginScanFill(lists);
    // Restored before the assertion, because a failed ASSERT returns at once and TearDown would
    // then try to delete the current directory.
    fs::current_path(before);
    ASSERT_TRUE(filled);
    ASSERT_EQ(lists[0].entries.size(), 1u);
    EXPECT_EQ(lists[0].entries[0].fileName, listed);
    ASSERT_EQ(lists[kBiosList].entries.size(), 1u);
    EXPECT_EQ(lists[kBiosList].entries[0].fileName, std::string(240, 'b'));
    const std::string text = log_.text();
    // These names are too long for the path as well, yet the name message is the one expected, so
    // the name length is checked first.
    for (const std::string& name : {nameTooLong, std::string(kSettingNameMax + 1, 'd')})
        EXPECT_NE(text.find("Skipping " + name + ": the file name is longer than 254 characters."),
            std::string::npos)
            << text;
    for (const std::string& name : {pathTooLong, std::string(kSettingNameMax, 'c')})
        EXPECT_NE(text.find("Skipping " + name + ": its path in the folder is too long."), std::string::npos)
            << text;
}

// The buttons load the library afresh for one call: Test's box follows the answer, a
// missing test export counts as success, a library that does not load does nothing.
TEST_F(PluginScan, ButtonsCallTheExportsOfTheChosenLibrary)
{
    plugin(KOVRA_TEST_PLUGINS_DIR, "probeTestFails");
    plugin(KOVRA_TEST_PLUGINS_DIR, "probeNoVersion");
    plugin(KOVRA_PLUGINS_DIR, "dev9Null");
    std::ofstream(root_ / "plugins" / ("broken" + kSuffix)) << "not a library";

    const std::string failing = "probeTestFails" + kSuffix;
    // The result is 1 when the export was called, 0 when the library lacks it and -1 when the
    // library does not load.
    EXPECT_EQ(pluginCallExport(failing, "DEV9configure"), 1);
    EXPECT_EQ(pluginCallExport(failing, "DEV9about"), 1);
    EXPECT_EQ(pluginCallExport(failing, "GSconfigure"), 0);
    EXPECT_EQ(pluginCallExport("broken" + kSuffix, "DEV9configure"), -1);
    // Read before the cases below, whose test calls can add lines. Only the two successful calls
    // have left a trace.
    EXPECT_EQ(readText(journal_), "DEV9configure probe\nDEV9about probe\n");

    struct Case {
        std::string file;
        const char* exportName;
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {failing, "DEV9test", {"Test Failed.\nThis plugin may not work correctly."}},
        {"dev9Null" + kSuffix, "DEV9test", {"Success!\nThis plugin reports that should work correctly."}},
        {"probeNoVersion" + kSuffix, "GStest", {"Success!\nThis plugin reports that should work correctly."}},
        {"broken" + kSuffix, "DEV9test", {}},
    };
    for (const Case& c : cases) {
        // The recorder keeps adding to one vector, so each case starts it empty.
        boxes.clear();
        pluginTestExport(c.file, c.exportName);
        EXPECT_EQ(boxes, c.boxes) << c.file;
    }
}

// A chosen folder gets its backslash and must fit the 255-byte setting with it.
TEST_F(PluginScan, FoldersMustFitTheirSettingWithTheBackslash)
{
    struct Case {
        std::string folder;
        bool stored;
        std::string setting;
    };
    // The setting holds 254 characters and the terminator. 253 plus a backslash fits exactly, as
    // does a 254-character folder that already ends in one; 254 without it would need 256 bytes.
    const std::string folder253(253, 'd');
    const std::string folder254(254, 'e');
    const std::string slashed254 = std::string(253, 'f') + "\\";
    const std::vector<Case> cases = {
        {"C:\\kovra\\plugins", true, "C:\\kovra\\plugins\\"},
        {"C:\\kovra\\bios\\", true, "C:\\kovra\\bios\\"},
        {folder253, true, folder253 + "\\"},
        {slashed254, true, slashed254},
        {folder254, false, "before"},
        {std::string(300, 'g'), false, "before"},
    };
    for (const Case& c : cases) {
        // A refused folder must leave this earlier value untouched.
        char setting[255] = "before";
        EXPECT_EQ(pluginStoreFolder(setting, c.folder), c.stored) << c.folder.size();
        EXPECT_EQ(std::string(setting), c.setting) << c.folder.size();
    }
}

// OK stores the chosen names in the pending and the live settings; a list without a
// selection keeps its slot's name.
TEST_F(PluginScan, OkStoresTheChosenNamesAndKeepsTheUnchosen)
{
    // Pending and live names differ in each slot, so the result shows which one was kept.
    for (int row = 0; row < kPluginRowCount; ++row) {
        pending(pluginTypeTable[row].setting, ("old" + std::to_string(row)).c_str());
        std::snprintf(emuSettings.*(pluginTypeTable[row].setting), 255, "live%d", row);
    }
    std::snprintf(emuSettingsPending.Bios, 255, "oldBios");
    std::snprintf(emuSettings.Bios, 255, "liveBios");
    std::array<const char*, kPluginListCount> chosen = {"gs", nullptr, "pad2", nullptr, "cdvd", "dev9", nullptr,
        "fw", "rom.bin"};
    pluginApplySelections(chosen);
    // Slots 1, 3 and 6 had no choice: they keep the pending name, and the live "live1" becomes
    // "old1" too.
    const char* const expected[kPluginRowCount] = {"gs", "old1", "pad2", "old3", "cdvd", "dev9", "old6", "fw"};
    for (int row = 0; row < kPluginRowCount; ++row) {
        EXPECT_STREQ(emuSettingsPending.*(pluginTypeTable[row].setting), expected[row]) << row;
        EXPECT_STREQ(emuSettings.*(pluginTypeTable[row].setting), expected[row]) << row;
    }
    EXPECT_STREQ(emuSettings.Bios, "rom.bin");
    // With nothing chosen, a second call must keep the names stored by the first.
    chosen.fill(nullptr);
    pluginApplySelections(chosen);
    EXPECT_STREQ(emuSettings.Bios, "rom.bin");
    EXPECT_STREQ(emuSettings.GS, "gs");
}

} // namespace
