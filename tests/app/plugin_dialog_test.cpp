// The configuration dialog in the Windows program, driven as a user would: the nine lists
// read back with their selections from the ini, the console lines of the libraries left
// out, the Test box, Configure and About reaching the library, OK writing the ini; an empty
// plugin folder; and the first run that now ends in the main window.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kovra_window.h"

namespace fs = std::filesystem;

namespace {

using namespace kovra_window;

// The combo box's entries, the selected one marked "*".
std::vector<std::string> comboShown(HWND dialog, int id)
{
    HWND combo = GetDlgItem(dialog, id);
    std::vector<std::string> items = gui::listItems(combo, "ComboBox");
    const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (selected >= 0 && size_t(selected) < items.size())
        items[size_t(selected)] = "*" + items[size_t(selected)];
    return items;
}

void selectEntry(HWND dialog, int id, int index)
{
    SendMessageA(GetDlgItem(dialog, id), CB_SETCURSEL, WPARAM(index), 0);
}

class PluginDialog : public KovraWindowTest {
protected:
    void addTestPlugins()
    {
        for (const char* name :
            {"gsWrongVersion", "probeTwoKinds", "probePadSecond", "probePadNoQuery", "probeNoVersion", "probeTestFails"})
            fs::copy_file(buildPath(KOVRA_TEST_PLUGINS_DIR) / (std::string(name) + ".dll"),
                folder_ / "plugins" / (std::string(name) + ".dll"));
        std::ofstream(folder_ / "plugins" / "broken.dll") << "not a library";
        const fs::path rom = folder_ / "bios" / "kovra-boot.bin";
        fs::copy_file(rom, folder_ / "bios" / "limit.bin");
        fs::resize_file(folder_ / "bios" / "limit.bin", 0x400000);
        fs::copy_file(rom, folder_ / "bios" / "over.bin");
        fs::resize_file(folder_ / "bios" / "over.bin", 0x400001);
        std::ofstream(folder_ / "bios" / "notes.txt") << "no ROM directory here";
    }
};

TEST_F(PluginDialog, ConfigureListsTheLibrariesAndOkWritesTheChoice)
{
    addTestPlugins();
    gui::Process kovra(program(), "", folder_.string(), (root_ / "out.txt").string());
    ASSERT_TRUE(kovra.started);
    const HWND window = waitMainWindow(kovra);
    ASSERT_NE(window, nullptr);
    gui::command(window, 40007);
    const HWND dialog = waitConfiguration(kovra);
    ASSERT_NE(dialog, nullptr);

    // The labels as the resource and the translation give them.
    const std::vector<gui::WindowInfo> controls = gui::children(dialog);
    const std::map<int, std::string> texts = {{1165, "Graphics"}, {1167, "First Controller"},
        {1168, "Second Controller"}, {1166, "Sound"}, {1169, "Cdvdrom"}, {1170, "Bios"}, {1171, "Dev9"},
        {1172, "Usb"}, {1716, "FireWire"}, {1254, "Set Bios Directory"}, {1255, "Set Plugins Directory"},
        {1056, "Configure..."}, {1057, "Test..."}, {1058, "About..."}, {1, "OK"}, {2, "Cancel"}};
    for (const auto& [id, text] : texts) {
        const gui::WindowInfo* control = gui::findChild(controls, id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_EQ(control->text, text) << id;
    }

    const std::map<int, std::vector<std::string>> expected = {
        {1052, {"*KOVRA GS recorder 0.1.0", "KOVRA two-kind probe 1.3.2"}},
        {1066, {"*KOVRA scripted pad 0.1.0"}},
        {1070, {"*KOVRA scripted pad 0.1.0", "KOVRA pad probe 1.3.2"}},
        {1053, {"KOVRA two-kind probe 1.3.2", "*KOVRA null SPU2 0.1.0"}},
        {1054, {"*KOVRA image disc 0.1.0"}},
        {1065, {"*KOVRA null DEV9 0.1.0", "KOVRA failing DEV9 1.3.2"}},
        {1077, {"*KOVRA null USB 0.1.0"}},
        {1081, {"*KOVRA null FW 0.1.0"}},
        {1055, {"*Europe v01.20(01/01/2024) Console", "Europe v01.20(01/01/2024) Console"}},
    };
    for (const auto& [id, items] : expected)
        EXPECT_EQ(comboShown(dialog, id), items) << "list " << id;

    Sleep(300); // the first paint
    const std::string png = (root_ / "configuration.png").string();
    EXPECT_TRUE(gui::screenshot(gui::unixPath(png)));

    // Test on the failing DEV9, then on one without a test export (success); Configure and
    // About reach the library.
    selectEntry(dialog, 1065, 1);
    pressPosted(dialog, 1075);
    EXPECT_EQ(nextBox(kovra), "Test Failed.\nThis plugin may not work correctly.");
    pressPosted(dialog, 1074);
    EXPECT_TRUE(waitJournal("DEV9configure probe\n"));
    pressPosted(dialog, 1076);
    EXPECT_TRUE(waitJournal("DEV9about probe\n"));
    selectEntry(dialog, 1065, 0);
    pressPosted(dialog, 1075);
    EXPECT_EQ(nextBox(kovra), "Success!\nThis plugin reports that should work correctly.");
    const std::string calls = readText(journal());
    EXPECT_NE(calls.find("DEV9test probe\nDEV9configure probe\nDEV9about probe\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("DEV9test\n"), std::string::npos) << calls;

    // OK with the padded BIOS copy chosen: every name reaches the ini file.
    selectEntry(dialog, 1055, 1);
    pressPosted(dialog, 1);
    for (int i = 0; i < 200 && IsWindow(dialog); ++i)
        Sleep(50);
    EXPECT_FALSE(IsWindow(dialog));
    Sleep(300);
    gui::close(window);
    std::vector<gui::Box> later;
    EXPECT_EQ(kovra.waitDismissingBoxes(later, 30000), 0);
    for (const gui::Box& box : later)
        ADD_FAILURE() << "box after OK: " << box.text;

    const std::map<std::string, std::string> names = {{"GS", "gsRecord.dll"}, {"PAD1", "padScript.dll"},
        {"PAD2", "padScript.dll"}, {"SPU2", "spu2Null.dll"}, {"CDVD", "cdvdImage.dll"}, {"DEV9", "dev9Null.dll"},
        {"USB", "usbNull.dll"}, {"FW", "fwNull.dll"}};
    for (const auto& [key, name] : names)
        EXPECT_EQ(iniValue(ini(), "Plugins", key.c_str()), name) << key;
    EXPECT_EQ(iniValue(ini(), "Interface", "Bios"), "limit.bin");

    const std::string text = log();
    EXPECT_NE(text.find("GS Plugin gsWrongVersion.dll:  Version 5 != 6"), std::string::npos) << text;
    EXPECT_NE(text.find("Plugin load failure: plugins\\broken.dll\r\n\tSysLibError Message: "), std::string::npos)
        << text;
}

// Plugins that do not load at start bring the dialog up; with no library in the plugin
// folder every list is empty, and Cancel ends the program normally.
TEST_F(PluginDialog, AnEmptyPluginFolderLeavesEveryListEmpty)
{
    // A folder the program's own folder has no namesake of: Windows looks for a library
    // named by a relative path beside the program first.
    fs::create_directories(folder_ / "noplugins");
    std::string text = readText(ini());
    text.replace(text.find("PluginsDir=plugins"), 18, "PluginsDir=noplugins");
    std::ofstream(ini(), std::ios::binary) << text;
    gui::Process kovra(program(), "", folder_.string(), (root_ / "out.txt").string());
    ASSERT_TRUE(kovra.started);
    EXPECT_NE(nextBox(kovra, "Could Not Load GS Plugin"), "");
    const HWND dialog = waitConfiguration(kovra);
    ASSERT_NE(dialog, nullptr);
    for (int id : {1052, 1066, 1070, 1053, 1054, 1065, 1077, 1081, 1055})
        EXPECT_TRUE(comboShown(dialog, id).empty()) << id;
    pressPosted(dialog, 2);
    EXPECT_EQ(kovra.wait(30000), 0);
}

// A folder chosen with "Set Plugins Directory" is scanned at once and stays in the live
// settings after Cancel: the next opening scans it again. Cancelling the picker changes nothing.
TEST_F(PluginDialog, AChosenFolderStaysAfterCancel)
{
    gui::Process kovra(program(), "", folder_.string(), (root_ / "out.txt").string());
    ASSERT_TRUE(kovra.started);
    const HWND window = waitMainWindow(kovra);
    ASSERT_NE(window, nullptr);
    gui::command(window, 40007);
    HWND dialog = waitConfiguration(kovra);
    ASSERT_NE(dialog, nullptr);
    const std::vector<std::string> gs = comboShown(dialog, 1052);
    ASSERT_FALSE(gs.empty());
    auto picker = [&] {
        return waitDismissingOthers(kovra, [&](const gui::WindowInfo& w) {
            return gui::isDialog(w) && w.hwnd != dialog &&
                   gui::readBox(w).text.find("Select Plugins Directory") != std::string::npos;
        });
    };

    pressPosted(dialog, 1255);
    HWND browse = picker();
    ASSERT_NE(browse, nullptr);
    pressPosted(browse, IDCANCEL);
    for (int i = 0; i < 100 && IsWindow(browse); ++i)
        Sleep(50);
    EXPECT_EQ(comboShown(dialog, 1052), gs) << "a cancelled picker changes nothing";

    // The picker's own first folder: no library there.
    pressPosted(dialog, 1255);
    browse = picker();
    ASSERT_NE(browse, nullptr);
    pressPosted(browse, IDOK);
    for (int i = 0; i < 100 && IsWindow(browse); ++i)
        Sleep(50);
    for (int i = 0; i < 100 && !comboShown(dialog, 1052).empty(); ++i)
        Sleep(50);
    EXPECT_TRUE(comboShown(dialog, 1052).empty());
    pressPosted(dialog, 2);
    for (int i = 0; i < 100 && IsWindow(dialog); ++i)
        Sleep(50);

    gui::command(window, 40007);
    dialog = waitConfiguration(kovra);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(comboShown(dialog, 1052).empty()) << "the chosen folder is still the live one";
    pressPosted(dialog, 2);
    for (int i = 0; i < 100 && IsWindow(dialog); ++i)
        Sleep(50);
    gui::close(window);
    std::vector<gui::Box> boxes;
    EXPECT_EQ(kovra.waitDismissingBoxes(boxes, 30000), 0);
    EXPECT_EQ(iniValue(ini(), "Interface", "PluginsDir"), "plugins") << "Cancel wrote nothing";
}

// The first run: the box, the dialog, OK with the first entry of each list, and the
// program goes on to its main window with those plugins.
TEST_F(PluginDialog, FirstRunEndsInTheMainWindowAfterOk)
{
    fs::remove(ini());
    gui::Process kovra(program(), "", folder_.string(), (root_ / "out.txt").string());
    ASSERT_TRUE(kovra.started);
    EXPECT_EQ(nextBox(kovra, "Kovra needs"), "Kovra needs to be configured.");
    const HWND dialog = waitConfiguration(kovra);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(comboShown(dialog, 1052), std::vector<std::string>{"*KOVRA GS recorder 0.1.0"});
    pressPosted(dialog, 1);
    const HWND window = waitMainWindow(kovra);
    ASSERT_NE(window, nullptr) << gui::openWindowsReport(kovra.pid());
    EXPECT_EQ(iniValue(ini(), "Plugins", "GS"), "gsRecord.dll");
    EXPECT_EQ(iniValue(ini(), "Interface", "Bios"), "kovra-boot.bin");
    gui::close(window);
    EXPECT_EQ(kovra.wait(30000), 0);
}

} // namespace

#endif
