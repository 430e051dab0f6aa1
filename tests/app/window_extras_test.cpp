// More of the main window under Wine and Xvfb: Escape ending the program when the speed-hack
// box says so, the file choosers of the File menu (cancelled and used), and a German catalog
// read back from the menus and from every options dialog built in this process.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "foundation/i18n.h"
#include "settings/settings.h"
#include "support/gui_driver.h"
#include "support/mo_file.h"
#include "support/program_window.h"
#include "ui/main_window.h"
#include "ui/memcard_dialog.h"
#include "ui/options_dialogs.h"

namespace fs = std::filesystem;

namespace {

using WindowExtras = ProgramWindow;

// The dialog opened by a menu id that is not one of the program's own (a file chooser).
HWND waitChooser(DWORD pid, HWND window)
{
    return gui::waitForWindow(pid, [&](const gui::WindowInfo& w) {
        return gui::isDialog(w) && w.hwnd != window && w.text != "Kovra Msg";
    }).hwnd;
}

// With "Esc Hack" ticked in the speed hacks, Escape in a resumed run ends the program, in
// the shutdown order.
TEST_F(WindowExtras, EscapeWithTheEscHackEndsTheProgramInShutdownOrder)
{
    padScript("10 27 press\n11 27 release\n120 27 press\n121 27 release\n");
    const HWND window = start("-nogui run.elf");
    ASSERT_NE(window, nullptr);
    const HWND dialog = open(window, 40102, "Speed Hacks");
    ASSERT_NE(dialog, nullptr);
    press(dialog, 1304);
    pressLater(dialog, IDOK);
    ASSERT_TRUE(waitGone(dialog));
    gui::command(window, 40004);
    EXPECT_EQ(kovra_->wait(60000), 0) << "Escape ends the program";
    EXPECT_EQ(iniKeys()["Hacks.ESCExits"], "enabled");
    const std::string text = log();
    size_t at = 0;
    for (const char* step : {"* Shutdown: CPUs", "* Shutdown: profiler", "* Shutdown: plugins", "* Shutdown: console",
             "* Shutdown: recompilers", "* Shutdown: memory"}) {
        const size_t next = text.find(step, at);
        ASSERT_NE(next, std::string::npos) << step << "\n" << text;
        at = next;
    }
}

// A cancelled chooser changes nothing; Open ELF with the guest's file runs it, and Escape
// brings the window back.
TEST_F(WindowExtras, FileChoosersCancelledAndUsed)
{
    padScript("10 27 press\n11 27 release\n");
    const HWND window = start();
    ASSERT_NE(window, nullptr);
    for (int menuId : {40001, 40105}) {
        gui::command(window, menuId);
        const HWND chooser = waitChooser(kovra_->pid(), window);
        ASSERT_NE(chooser, nullptr) << menuId;
        screenshot("chooser_" + std::to_string(menuId));
        PostMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(waitGone(chooser)) << menuId;
    }
    Sleep(300);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(count(log(), "ExecuteBios"), 0u) << "nothing ran";
    for (const gui::WindowInfo& w : gui::topWindows(kovra_->pid()))
        EXPECT_FALSE(gui::isDialog(w)) << w.text;

    gui::command(window, 40001);
    const HWND chooser = waitChooser(kovra_->pid(), window);
    ASSERT_NE(chooser, nullptr);
    // The file name box of the explorer-style chooser.
    HWND name = GetDlgItem(chooser, 1148);
    if (name == nullptr)
        name = GetDlgItem(chooser, 1152);
    ASSERT_NE(name, nullptr) << gui::openWindowsReport(kovra_->pid());
    SendMessageA(name, WM_SETTEXT, 0, LPARAM((folder_ / "run.elf").string().c_str()));
    PostMessageA(chooser, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitGone(chooser));
    ASSERT_TRUE(waitVisible(window, false)) << "hidden for the run";
    ASSERT_TRUE(waitVisible(window, true)) << "back after Escape";
    EXPECT_EQ(count(log(), "Hello from the guest."), 1u) << log();
    EXPECT_EQ(quit(window), 0);
}

std::string menuLabel(HMENU menu, UINT position)
{
    char label[128] = "";
    GetMenuStringA(menu, position, label, sizeof label, MF_BYPOSITION);
    return label;
}

// A German catalog: the menus and every dialog show its texts, those from the program's
// tables as well as those of the resources.
class GermanCatalog : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* display = std::getenv("DISPLAY"); display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        saved_ = emuSettings;
        folder_ = fs::temp_directory_path() / ("kovra_catalog_" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(folder_ / "Langs" / "de_DE" / "LC_MESSAGES");
        std::ofstream(folder_ / "Langs" / "de_DE" / "LC_MESSAGES" / "kovra.mo", std::ios::binary) << moFile({
            {"", "Content-Type: text/plain; charset=UTF-8\n"},
            {"&File", "&Datei"},
            {"&Config", "&Einstellungen"},
            {"Cpu Config", "CPU-Einstellungen"},
            {"VU Recompilers", "VU-Rekompilierer"},
            {"Advanced Options", "Erweitert"},
            {"Nearest", "Naechste"},
            {"Full", "Voll"},
            {"Speed Hacks", "Beschleuniger"},
            {"Speedup for 3D games.\nCurrently off", "Schneller in 3D.\nAus"},
            {"Logging", "Protokolle"},
            {"Cpu log", "CPU-Protokoll"},
            {"Symbols log", "Symbol-Protokoll"},
            {"Game Special Fixes", "Spielkorrekturen"},
            {"VU Add Hack - Special fix for Tri-Ace games!", "VU-Add - fuer Tri-Ace-Spiele!"},
            {"Program arguments", "Programmargumente"},
            {"MemoryCard Config - Kovra", "Speicherkarten - Kovra"},
            {"Memory Card Slot 1", "Speicherkarte 1"},
            {"Browse...", "Suchen..."},
            {"Cancel", "Abbrechen"},
        });
        const std::string langs = (folder_ / "Langs").string() + "\\";
        trBindDomain(langs.c_str());
        trSetLanguage("de_DE");
        guiInstance = GetModuleHandleA(nullptr);
    }
    void TearDown() override
    {
        trSetLanguage("");
        emuSettings = saved_;
        languageList = {"en_US"};
        languageCount = 1;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // A dialog of the resources built modelessly with its procedure, as its opening shows it.
    static HWND build(int resource, DLGPROC procedure)
    {
        return CreateDialogParamA(guiInstance, MAKEINTRESOURCEA(resource), nullptr, procedure, 0);
    }

    EmuSettings saved_ = {};
    fs::path folder_;
};

// Picking de_DE in the Language menu destroys the window, writes Language=de_DE and reads
// the settings back; the window built again shows the catalog's "&File".
TEST_F(GermanCatalog, LanguageCommandRebuildsTheWindowInGerman)
{
    emuSettings.folders.workingFolder = folder_.string();
    fs::create_directories(folder_ / "inis");
    std::snprintf(emuSettings.Language, sizeof emuSettings.Language, "en_US");
    trSetLanguage("en_US");
    languageList = {"en_US", "de_DE"};
    languageCount = 2;
    gui::leaveWindowsUnmanaged("test_app.exe");
    guiCreateMainWindow();
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_EQ(menuLabel(mainMenu, 0), "&File");
    SendMessageA(mainWindow, WM_COMMAND, 50001, 0);
    EXPECT_EQ(mainWindow, nullptr) << "the window is gone";
    EXPECT_TRUE(guiRecreateWindow);
    EXPECT_STREQ(emuSettings.Language, "de_DE");
    guiCreateMainWindow();
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_EQ(menuLabel(mainMenu, 0), "&Datei");
    DestroyWindow(mainWindow);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    guiRecreateWindow = false;
    std::ifstream in(folder_ / "inis" / "kovra.ini");
    const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(ini.find("Language=de_DE"), std::string::npos) << ini;
}

TEST_F(GermanCatalog, MenusAndDialogsShowTheTranslations)
{
    buildMainMenu();
    ASSERT_NE(mainMenu, nullptr);
    EXPECT_EQ(menuLabel(mainMenu, 0), "&Datei");
    EXPECT_EQ(menuLabel(mainMenu, 1), "&Run") << "a text the catalog lacks stays";
    EXPECT_EQ(menuLabel(mainMenu, 2), "&Einstellungen");
    DestroyMenu(mainMenu);
    mainMenu = nullptr;

    struct Expected {
        int resource;
        DLGPROC procedure;
        std::string caption;
        std::vector<std::pair<int, std::string>> texts;
    };
    const Expected dialogs[] = {
        {126, cpuConfigProc, "CPU-Einstellungen", {{1208, "VU-Rekompilierer"}, {IDCANCEL, "Abbrechen"}, {IDOK, "OK"}}},
        {140, advancedOptionsProc, "Erweitert", {{1305, "Naechste"}, {1311, "Naechste"}, {1322, "Voll"}}},
        {135, speedHacksProc, "Beschleuniger", {{1328, "Schneller in 3D.\nAus"}}},
        {119, loggingProc, "Protokolle", {{1500, "CPU-Protokoll"}, {1531, "Symbol-Protokoll"}}},
        {134, gameFixesProc, "Spielkorrekturen", {{1301, "VU-Add - fuer Tri-Ace-Spiele!"}}},
        {120, argumentsDialogProc, "Programmargumente", {{IDCANCEL, "Abbrechen"}}},
        {180, memcardDialogProc, "Speicherkarten - Kovra", {{1313, "Speicherkarte 1"}, {1320, "Suchen..."},
                                                                {1321, "Suchen..."}}},
    };
    emuSettings.VUCycleSteal = 0;
    for (const Expected& e : dialogs) {
        const HWND dialog = build(e.resource, e.procedure);
        ASSERT_NE(dialog, nullptr) << e.resource;
        EXPECT_EQ(gui::windowText(dialog), e.caption) << e.resource;
        for (const auto& [id, label] : e.texts)
            EXPECT_EQ(gui::windowText(GetDlgItem(dialog, id)), label) << e.resource << " " << id;
        DestroyWindow(dialog);
    }
}

} // namespace

#endif
