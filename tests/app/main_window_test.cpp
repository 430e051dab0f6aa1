// The main window built in this process: its class, caption and size, the menus read back
// against the tables (order, ids, labels, separators), the check marks and the greyed load
// items, the status text, the language labels, and commands the window does not know.
#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "ee/registers.h"
#include "foundation/exceptions.h"
#include "foundation/timing.h"
#include "support/gui_driver.h"
#include "settings/settings.h"
#include "system/gui_run.h"
#include "system/lifecycle.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;

namespace {

// One menu as read back: an item's id (0 for a separator or a popup), its label, and the
// popup's own items.
struct Item {
    UINT id;
    std::string label;
    // Items nest to any depth; std::vector may be declared here while Item is still incomplete.
    std::vector<Item> popup;
    // The defaulted comparison goes through the popup vectors too, so comparing two menus compares
    // their whole trees, order included.
    bool operator==(const Item&) const = default;
};

// Walks the menu by position and calls itself for each popup, so one call on the menu bar returns
// the whole tree.
std::vector<Item> readMenu(HMENU menu)
{
    std::vector<Item> items;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[256] = "";
        // Filled anew for each item because GetMenuItemInfoA writes the label's length back into
        // cch; a reused structure would cut a long label that follows a short one.
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        GetMenuItemInfoA(menu, UINT(i), TRUE, &info);
        // A popup's own wID is dropped, so popups compare by label and contents. A separator keeps
        // the id it has, which must be 0 to equal kSep.
        Item item{info.hSubMenu ? 0 : info.wID, (info.fType & MFT_SEPARATOR) ? "-" : text, {}};
        if (info.hSubMenu)
            item.popup = readMenu(info.hSubMenu);
        items.push_back(item);
    }
    return items;
}

// Prints the tree for a failed comparison, two blanks of indent for each level.
std::string show(const std::vector<Item>& items, int depth = 0)
{
    std::string out;
    for (const Item& i : items) {
        out += std::string(size_t(depth) * 2, ' ') + std::to_string(i.id) + " " + i.label + "\n";
        out += show(i.popup, depth + 1);
    }
    return out;
}

// Must stay above kExpectedMenus, which copies it: globals of one source file are initialised in
// the order they are defined.
const Item kSep{0, "-", {}};

// The five slots take consecutive ids and "&Other..." the next one: slots(40018) covers 40018 to
// 40023, slots(40024) covers 40024 to 40029.
std::vector<Item> slots(UINT first)
{
    std::vector<Item> items;
    for (UINT n = 0; n < 5; ++n)
        items.push_back({first + n, "Slot &" + std::to_string(n), {}});
    items.push_back({first + 5, "&Other...", {}});
    return items;
}

// The language items depend on the list SetUp installs: ids count up from 50000 in list order, and
// xx_YY, which has no known name, appears as its bare code.
const std::vector<Item> kExpectedMenus = {
    {0, "&File", {{40015, "&Run CD/DVD", {}}, {40105, "Run &ISO Image...", {}}, {40107, "Run &BIOS (No Disc)", {}},
                     {40001, "&Open ELF File...", {}}, kSep,
                     {0, "&States", {{0, "&Load", slots(40018)}, {0, "&Save", slots(40024)}}}, kSep,
                     {40003, "E&xit", {}}}},
    {0, "&Run", {{40004, "E&xecute", {}}, {40005, "Re&set", {}}, {40014, "&Arguments", {}}}},
    {0, "&Config", {{40007, "&Configure", {}}, kSep, {40009, "&Graphics", {}}, {40010, "C&ontrollers", {}},
                       {40012, "&Sound", {}}, {40013, "C&dvdrom", {}}, {40017, "D&ev9", {}}, {40031, "U&SB", {}},
                       {40030, "Fire&Wire", {}}, kSep, {40032, "&Memcards", {}}, {40008, "C&pu", {}},
                       {40044, "&Patches", {}}, {40103, "Gamefixes", {}}, {40102, "Speed &Hacks", {}},
                       {40104, "Advanced", {}}}},
    {0, "&Language", {{50000, "English", {}}, {50001, "German", {}}, {50002, "xx_YY", {}}}},
    {0, "&Debug", {{40016, "Enter &Debugger...", {}}, {122, "&Remote Debugging", {}}, {40002, "Memory Dump", {}},
                      {40011, "&Logging", {}}}},
    {0, "&Misc", {{40101, "Patch &Browser...", {}}, {40100, "Patch &Finder...", {}}, kSep,
                     {40106, "Enable &Block Dumping", {}}, {40056, "Enable &Console", {}},
                     {40057, "Enable &Patches", {}}, {40066, "Enable &Profiler", {}}, kSep,
                     {40070, "Close GS Window on Esc", {}}, {40067, "Print cdvd &Info", {}}}},
    {0, "&Help", {{40006, "&About...", {}}, {40063, "&Kovra Website...", {}}}},
};

// Builds the real main window before each test from fixed settings and globals, then destroys it,
// so a test may change menus and settings freely.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* display = std::getenv("DISPLAY"); display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        gui::leaveWindowsUnmanaged("test_app.exe");
        // Taken before the first change below, as TearDown writes this copy back.
        savedSettings = emuSettings;
        guiInstance = GetModuleHandleA(nullptr);
        // List and count have to agree. German sits at index 1, so with Language set to de_DE the
        // item 50001 carries the check mark.
        languageList = {"en_US", "de_DE", "xx_YY"};
        languageCount = 3;
        std::snprintf(emuSettings.Language, sizeof emuSettings.Language, "de_DE");
        // Two switches are on and four off, so the menu test sees both states of the check marks.
        // They have to be set before the window is created, because that test reads the marks
        // without any refresh.
        emuSettings.Patching = 1;
        emuSettings.ConsoleWindow = 0;
        emuSettings.Profiler = 0;
        emuSettings.CdvdVerbose = 0;
        emuSettings.CloseGsOnEscape = 1;
        emuSettings.Blockdump = 0;
        gameElfCrc = 0;
        guiCreateMainWindow();
        ASSERT_NE(mainWindow, nullptr);
    }
    void TearDown() override
    {
        if (mainWindow != nullptr)
            DestroyWindow(mainWindow);
        // Messages still queued for this thread are taken out here, or the next test would receive
        // them.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        emuSettings = savedSettings;
    }
    EmuSettings savedSettings = {};
};

// With MF_BYCOMMAND the search includes the popups, so the menu bar's handle is enough. An id that
// is not found yields all bits set, for which both this helper and grayed answer true.
bool checked(UINT id)
{
    return (GetMenuState(mainMenu, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}
bool grayed(UINT id)
{
    return (GetMenuState(mainMenu, id, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

TEST_F(MainWindow, ClassCaptionAndSize)
{
    char cls[64] = "";
    GetClassNameA(mainWindow, cls, sizeof cls);
    EXPECT_STREQ(cls, "KOVRA Main");
    char caption[256] = "";
    GetWindowTextA(mainWindow, caption, sizeof caption);
    const std::string text = caption;
    const std::string expectedStart = "KOVRA (beta) - Compile Date - ";
    EXPECT_EQ(text.rfind(expectedStart, 0), 0u) << text;
    const std::string tag = " (g++ " + std::to_string(__GNUC__) + ")";
    // Guards the subtractions below: the sizes are unsigned, so a caption that is too short would
    // wrap around to a huge length.
    ASSERT_GT(text.size(), expectedStart.size() + tag.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tag.size()), tag) << text;
    // "Aug 22 2009": month, day without padding, year.
    const std::string date = text.substr(expectedStart.size(), text.size() - expectedStart.size() - tag.size());
    // __DATE__ pads a day below 10 with a second blank, as in "Aug  2 2009"; the caption must show
    // "Aug 2 2009".
    EXPECT_EQ(date.find("  "), std::string::npos) << date;
    EXPECT_EQ(date.substr(0, 3), std::string(__DATE__).substr(0, 3));
    // Position 7 of __DATE__ starts the year, so the last five characters must be a blank and the
    // year. The day is not compared.
    EXPECT_EQ(date.substr(date.size() - 5), std::string(" ") + std::string(__DATE__).substr(7));

    RECT r = {};
    GetWindowRect(mainWindow, &r);
    RECT status = {};
    HWND bar = GetDlgItem(mainWindow, 100);
    ASSERT_NE(bar, nullptr);
    GetWindowRect(bar, &status);
    RECT menuItem = {};
    GetMenuItemRect(mainWindow, mainMenu, 0, &menuItem);
    EXPECT_EQ(r.left, 60);
    EXPECT_EQ(r.top, 60);
    EXPECT_EQ(r.right - r.left, 384);
    // The status bar and the menu row are measured because their heights vary with the system's
    // fonts; with 20 and 19 pixels the window would be 257 high.
    EXPECT_EQ(r.bottom - r.top, 218 + (status.bottom - status.top) + (menuItem.bottom - menuItem.top));
    EXPECT_TRUE(IsWindowVisible(mainWindow));
    EXPECT_EQ(GetWindowLongA(mainWindow, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX), 0);

    char statusText[256] = "";
    // SB_GETTEXTA takes no buffer size, so the array must be large enough for the text. The plain
    // pointer works because the window belongs to this process.
    SendMessageA(bar, SB_GETTEXTA, 0, LPARAM(statusText));
    EXPECT_STREQ(statusText, "F1 - save, F2 - next state, Shift+F2 - prev state, F3 - load, F8 - snapshot");
    guiSetStatus("Ready");
    SendMessageA(bar, SB_GETTEXTA, 0, LPARAM(statusText));
    EXPECT_STREQ(statusText, "Ready");
}

TEST_F(MainWindow, MenusMatchTheTables)
{
    const std::vector<Item> menus = readMenu(mainMenu);
    EXPECT_EQ(menus, kExpectedMenus) << show(menus);
    EXPECT_TRUE(checked(50001));
    EXPECT_FALSE(checked(50000));
    EXPECT_TRUE(checked(40057));
    EXPECT_TRUE(checked(40070));
    for (UINT id : {40056u, 40066u, 40067u, 40106u})
        EXPECT_FALSE(checked(id)) << id;
    // No game has run: the five load items are greyed, the save items are not.
    for (UINT slot = 0; slot < 5; ++slot) {
        EXPECT_TRUE(grayed(40018 + slot)) << slot;
        EXPECT_FALSE(grayed(40024 + slot)) << slot;
    }
}

// Once a game has run and a slot's file is there, that slot's load item is enabled.
TEST_F(MainWindow, LoadItemsFollowTheSlotFiles)
{
    // The process id keeps test programs running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("kovra_slots_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder / "sstates");
    const fs::path before = fs::current_path();
    // The slot files are looked up relative to the current folder, so the test moves there for the
    // refresh.
    fs::current_path(folder);
    gameElfCrc = 0x12345678;
    // The name is the CRC as eight hex digits with the slot as a three-digit extension. The
    // temporary stream closes at the end of this statement, so the file is complete before the
    // refresh.
    std::ofstream(folder / "sstates" / "12345678.000") << "x";
    guiRefreshLoadSlots();
    EXPECT_FALSE(grayed(40018));
    for (UINT slot = 1; slot < 5; ++slot)
        EXPECT_TRUE(grayed(40018 + slot)) << slot;
    // The file is still there, but with a CRC of 0 no game counts as run, and the item goes grey
    // again.
    gameElfCrc = 0;
    guiRefreshLoadSlots();
    EXPECT_TRUE(grayed(40018));
    // Leave the folder before removing it: Windows does not delete a process's current folder.
    fs::current_path(before);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST_F(MainWindow, LanguageLabels)
{
    EXPECT_EQ(languageLabel("de_DE"), "German");
    EXPECT_EQ(languageLabel("po_BR"), "Portuguese BR");
    EXPECT_EQ(languageLabel("tr_TR"), "Turkish");
    // Only a complete code is translated; a shortened one comes back unchanged, as does empty
    // text.
    EXPECT_EQ(languageLabel("de_D"), "de_D");
    EXPECT_EQ(languageLabel(""), "");
}

TEST_F(MainWindow, UnknownCommandsReturnOneAndChangeNothing)
{
    const std::vector<Item> before = readMenu(mainMenu);
    // 49999 and 50003 lie just outside the three language ids 50000 to 50002, and 65535 is the
    // largest id WM_COMMAND can carry.
    for (UINT id : {0u, 1u, 40033u, 40108u, 49999u, 50003u, 65535u})
        EXPECT_EQ(SendMessageA(mainWindow, WM_COMMAND, id, 0), 1) << id;
    EXPECT_NE(mainWindow, nullptr);
    EXPECT_EQ(readMenu(mainMenu), before);
}

void nothing() {}
void nothingRange(uint32_t, uint32_t) {}
bool hiddenDuringRun = false;
int periodDuringRun = 0;
// Records the window and timer state from inside the run, the only moment it can be seen, since
// both are restored by the time the exception reaches the test.
void faultingRun()
{
    hiddenDuringRun = !IsWindowVisible(mainWindow);
    periodDuringRun = hostTimerPeriodDepth();
    throw Exception::RuntimeError("guest fault");
}
// The entries go by position: the fourth is the one the run enters, and the others do nothing.
const EeCpuProvider kFaultingCpu = {nothing, nothing, nothing, faultingRun, nothing, nothingRange, nothing};

// A run hides the window and sets the 1 ms timer; a run that ends on a fault still shows the
// window again and gives the timer period back.
TEST_F(MainWindow, ARunEndingOnAFaultRestoresTheWindowAndTheTimer)
{
    ShowWindow(mainWindow, SW_SHOW);
    const EeCpuProvider* savedCpu = eeActiveCpu;
    emuSettings.Options = 0;
    eeActiveCpu = &kFaultingCpu;
    const int before = hostTimerPeriodDepth();
    EXPECT_THROW(guiRunEmulation(), Exception::RuntimeError);
    // EXPECT_THROW catches the exception, so this line is reached after the fault too. The fixture
    // does not restore this pointer; the test has to.
    eeActiveCpu = savedCpu;
    EXPECT_TRUE(hiddenDuringRun);
    // Compared with the depth before the run, so a timer period already held elsewhere does not
    // matter.
    EXPECT_EQ(periodDuringRun, before + 1);
    EXPECT_EQ(hostTimerPeriodDepth(), before);
    EXPECT_TRUE(IsWindowVisible(mainWindow));
}

TEST_F(MainWindow, ScreenSaverRefusedOnlyWhileRunning)
{
    // Setting the flag is enough to test the refusal without a real run.
    guiEmulationRunning = true;
    EXPECT_EQ(SendMessageA(mainWindow, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(SendMessageA(mainWindow, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 0);
    // TearDown does not reset this global, so it is cleared here for the tests that follow.
    guiEmulationRunning = false;
}

} // namespace

#endif
