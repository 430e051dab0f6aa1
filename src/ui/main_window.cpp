/*
 * Builds the main window, runs its message loop and turns menu commands into calls on the rest of
 * the program. guiMainLoop registers the window hooks, deals with command-line runs, then repeats
 * guiCreateMainWindow and pumpUntilQuit for as long as a rebuild is asked for. Messages reach
 * guiMainWndProc, which hands menu ids to command and from there to runCommand. Choosing a
 * language sets guiRecreateWindow and destroys the window, so that the menus are made again. The
 * window, menu, status bar and bitmap handles are cleared when the window dies, and the hook
 * functions test the handle they use.
 */
#include "ui/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/plugin_dialog.h"
#include "app/remote_debug_cli.h"
#include "app/startup.h"
#include "ee/events.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "foundation/profiler.h"
#include "foundation/timing.h"
#include "iop/disc.h"
#include "iop/iso_reader.h"
#include "plugin_host/plugins.h"
#include "settings/ini.h"
#include "settings/settings.h"
#include "system/gui_run.h"
#include "system/lifecycle.h"
#include "system/patch_xml.h"
#include "system/plugin_lifecycle.h"
#include "ui/about_box.h"
#include "ui/debugger_window.h"
#include "ui/memcard_dialog.h"
#include "ui/options_dialogs.h"
#include "ui/patch_dialogs.h"
#include "ui/remote_debug_window.h"
#include "ui/state_menu.h"

HWND statusBar = nullptr;
HBITMAP mainBitmap = nullptr;
bool guiRecreateWindow = false;

const LanguageRecord languageTable[25] = {
    {"ar_AR", "Arabic"}, {"bg_BG", "Bulgarian"}, {"ca_CA", "Catalan"}, {"cz_CZ", "Czech"},
    {"du_DU", "Dutch"}, {"de_DE", "German"}, {"el_EL", "Greek"}, {"en_US", "English"},
    {"fr_FR", "French"}, {"hb_HB", "Hebrew"}, {"hu_HU", "Hungarian"}, {"it_IT", "Italian"},
    {"ja_JA", "Japanese"}, {"pe_PE", "Persian"}, {"po_PO", "Portuguese"}, {"po_BR", "Portuguese BR"},
    {"pl_PL", "Polish"}, {"ro_RO", "Romanian"}, {"ru_RU", "Russian"}, {"es_ES", "Spanish"},
    {"sh_SH", "S-Chinese"}, {"sw_SW", "Swedish"}, {"tc_TC", "T-Chinese"}, {"tr_TR", "Turkish"},
    {"", ""},
};

namespace {

const char* const kWindowClass = "KOVRA Main";
const char* const kWebsite = "https://kovra.example.org/";

struct MenuEntry {
    UINT id; // 0: a separator
    const char* label;
};

// The tables list each popup's items in their order on screen.
const MenuEntry kRunMenu[] = {{idExecute, "E&xecute"}, {idReset, "Re&set"}, {idArguments, "&Arguments"}};
const MenuEntry kConfigMenu[] = {
    {idConfigure, "&Configure"}, {0, nullptr}, {idGraphics, "&Graphics"}, {idControllers, "C&ontrollers"},
    {idSound, "&Sound"}, {idCdvdrom, "C&dvdrom"}, {idDev9, "D&ev9"}, {idUsb, "U&SB"}, {idFireWire, "Fire&Wire"},
    {0, nullptr}, {idMemcards, "&Memcards"}, {idCpu, "C&pu"}, {idPatches, "&Patches"}, {idGamefixes, "Gamefixes"},
    {idSpeedHacks, "Speed &Hacks"}, {idAdvanced, "Advanced"}};
const MenuEntry kDebugMenu[] = {{idDebugger, "Enter &Debugger..."}, {idRemoteDebug, "&Remote Debugging"},
    {idMemoryDump, "Memory Dump"}, {idLogging, "&Logging"}};
const MenuEntry kMiscMenu[] = {{idPatchBrowser, "Patch &Browser..."}, {idPatchFinder, "Patch &Finder..."},
    {0, nullptr}, {idBlockDump, "Enable &Block Dumping"}, {idConsole, "Enable &Console"},
    {idPatching, "Enable &Patches"}, {idProfiler, "Enable &Profiler"}, {0, nullptr},
    {idCloseGsOnEsc, "Close GS Window on Esc"}, {idCdvdInfo, "Print cdvd &Info"}};
const MenuEntry kHelpMenu[] = {{idAbout, "&About..."}, {idWebsite, "&Kovra Website..."}};

// Labels are translated while the menu is being built, so the tables can hold the English text and
// a new language needs new menus.
void insertFirst(HMENU menu, const MenuEntry& entry)
{
    if (entry.id == 0)
        InsertMenuA(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    else
        InsertMenuA(menu, 0, MF_BYPOSITION | MF_STRING, entry.id, tr(entry.label));
}

void insertFirstPopup(HMENU menu, HMENU popup, const char* label)
{
    InsertMenuA(menu, 0, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), tr(label));
}

// Items go in at position 0, so each table is walked from its end.
template <size_t N>
HMENU popupFrom(const MenuEntry (&entries)[N])
{
    HMENU popup = CreatePopupMenu();
    for (size_t i = N; i-- > 0;)
        insertFirst(popup, entries[i]);
    return popup;
}

// Insertions go to the top, so Other is put in first and ends up below Slot 0 to Slot 4. The slot
// number is the offset from firstId: with idLoadSlot0, 40018, slot 3 gets 40021, which runCommand
// turns back into 3.
HMENU slotMenu(UINT firstId, UINT otherId)
{
    HMENU popup = CreatePopupMenu();
    insertFirst(popup, {otherId, "&Other..."});
    static const char* const kSlots[] = {"Slot &0", "Slot &1", "Slot &2", "Slot &3", "Slot &4"};
    for (int slot = 4; slot >= 0; --slot)
        insertFirst(popup, {firstId + UINT(slot), kSlots[slot]});
    return popup;
}

// Written from the bottom of the menu to the top: on screen it runs from Run CD/DVD down to Exit,
// and States shows Load above Save. A popup belongs to the menu it is inserted into and is
// destroyed along with it.
HMENU fileMenu()
{
    HMENU states = CreatePopupMenu();
    insertFirstPopup(states, slotMenu(idSaveSlot0, idSaveOther), "&Save");
    insertFirstPopup(states, slotMenu(idLoadSlot0, idLoadOther), "&Load");
    HMENU popup = CreatePopupMenu();
    insertFirst(popup, {idExit, "E&xit"});
    insertFirst(popup, {0, nullptr});
    insertFirstPopup(popup, states, "&States");
    insertFirst(popup, {0, nullptr});
    insertFirst(popup, {idOpenElf, "&Open ELF File..."});
    insertFirst(popup, {idRunBios, "Run &BIOS (No Disc)"});
    insertFirst(popup, {idRunIso, "Run &ISO Image..."});
    insertFirst(popup, {idRunCd, "&Run CD/DVD"});
    return popup;
}

// The command id is kLanguageIdBase plus the index into languageList, so index 3 gets 50003, and
// command subtracts the base to find the entry again. Walking from the end keeps the list's order
// on screen.
HMENU languageMenu()
{
    HMENU popup = CreatePopupMenu();
    for (int i = languageCount; i-- > 0;) {
        const std::string label = languageLabel(languageList[size_t(i)].c_str());
        UINT flags = MF_BYPOSITION | MF_STRING;
        if (languageList[size_t(i)] == emuSettings.Language)
            flags |= MF_CHECKED;
        InsertMenuA(popup, 0, flags, kLanguageIdBase + UINT(i), label.c_str());
    }
    return popup;
}

void setCheck(UINT id, bool on)
{
    CheckMenuItem(mainMenu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// A nonzero setting becomes 0 and a zero one becomes 1. The check mark and the ini file follow at
// once, so a caller only has to act on the new value.
template <typename T>
void toggle(UINT id, T& setting)
{
    setting = setting ? 0 : 1;
    setCheck(id, setting != 0);
    iniSaveSettings();
}

// The timer period is begun even without a window, because command-line runs use this hook too.
// restoreAfterRun ends the period, so the two have to be called in pairs.
void hideForRun()
{
    if (mainWindow != nullptr)
        ShowWindow(mainWindow, SW_HIDE);
    hostTimerPeriodBegin();
}

void restoreAfterRun()
{
    hostTimerPeriodEnd();
    if (mainWindow != nullptr) {
        ShowWindow(mainWindow, SW_SHOW);
        SetForegroundWindow(mainWindow);
    }
}

void destroyMainWindow()
{
    if (mainWindow != nullptr)
        DestroyWindow(mainWindow);
}

void refreshLoadSlots()
{
    if (mainMenu == nullptr)
        return;
    // File has to stay the first popup of buildMainMenu. The slot items sit deeper, under States
    // and Load, but a search by command id goes through the submenus as well.
    HMENU file = GetSubMenu(mainMenu, 0);
    for (int slot = 0; slot < 5; ++slot)
        EnableMenuItem(file, idLoadSlot0 + UINT(slot),
            MF_BYCOMMAND | (stateSlotExists(slot) ? MF_ENABLED : MF_GRAYED));
}

void registerHooks()
{
    guiWindowHooks = {hideForRun, restoreAfterRun, destroyMainWindow, guiSetStatusBarText, refreshLoadSlots};
}

// Returns false and leaves path untouched when the user cancels or stat fails on the chosen name.
// The filter is a list of zero-terminated strings closed by one more zero; for the literals passed
// in, that last zero is the literal's own terminator.
bool chooseFile(std::string& path, const char* filter, DWORD extraFlags)
{
    char name[256] = "";
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = mainWindow;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = 255;
    ofn.lpstrDefExt = "ELF";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | extraFlags;
    if (!GetOpenFileNameA(&ofn))
        return false;
    struct stat info;
    if (stat(name, &info) != 0)
        return false;
    path = name;
    return true;
}

void configurePads()
{
    if (PAD1configure)
        PAD1configure();
    // When both settings name the same plugin, the first call has already covered it.
    if (PAD2configure && std::strcmp(emuSettings.PAD1, emuSettings.PAD2) != 0)
        PAD2configure();
}

// Refused while optEeRec is set. Otherwise a nonzero answer from the setup dialog leads to the
// reset, and the CPU providers are selected again before ExecuteBios; the connection dialog comes
// last.
void remoteDebugging()
{
    if (emuSettings.Options & optEeRec) {
        MessageBoxA(mainWindow, tr("Nah, you have to be in\nInterpreter Mode to debug"), nullptr, MB_OK);
        return;
    }
    if (remoteDebugSetupDialog() != 0) {
        eeCpuReset();
        sysSelectCpuProviders();
        ExecuteBios();
        remoteDebugConnectionDialog();
    }
}

// True when the id is one of the menus' commands (its action has run).
bool runCommand(UINT id)
{
    std::string path;
    // Slot commands are recognised by range: 40020 loads slot 2, while 40023 is already
    // idLoadOther and falls through to the switch. The save slots work the same way from 40024.
    if (id >= idLoadSlot0 && id < idLoadSlot0 + 5) {
        guiLoadStateSlot(int(id - idLoadSlot0));
        return true;
    }
    if (id >= idSaveSlot0 && id < idSaveSlot0 + 5) {
        guiSaveStateToSlot(int(id - idSaveSlot0));
        return true;
    }
    switch (id) {
    case idRunCd:
        // The disc source has to be in place before the run starts; the ISO and BIOS commands keep
        // the same order.
        activeDiscSource = cdvdPluginSource;
        sysRunProgram(nullptr, false);
        return true;
    case idRunIso:
        if (chooseDiscImageFile(path)) {
            std::snprintf(isoImagePath, sizeof isoImagePath, "%s", path.c_str());
            activeDiscSource = isoDiscSource;
            sysRunProgram(nullptr, false);
        }
        return true;
    case idRunBios:
        activeDiscSource = noDiscSource;
        sysRunProgram(nullptr, true);
        return true;
    case idOpenElf:
        if (chooseElfFile(path)) {
            // The reset waits until a file has been chosen, so cancelling the dialog leaves the
            // machine alone.
            sysResetMachine();
            sysRunProgram(path.c_str(), false);
        }
        return true;
    case idExit: DestroyWindow(mainWindow); return true;
    case idLoadOther: guiLoadStateOther(); return true;
    case idSaveOther: guiSaveStateOther(); return true;
    case idExecute: sysRunProgram(nullptr, true); return true;
    case idReset: sysResetMachine(); return true;
    case idArguments: programArgumentsDialog(mainWindow); return true;
    case idConfigure:
        // The plugins are loaded again however the dialog ends, as its result is not looked at.
        pluginDialogRun(mainWindow);
        pluginsLoadAll();
        return true;
    // A plugin's configure entry can be null; the command then does nothing but still counts as
    // handled.
    case idGraphics: if (GSconfigure) GSconfigure(); return true;
    case idControllers: configurePads(); return true;
    case idSound: if (SPU2configure) SPU2configure(); return true;
    case idCdvdrom: if (CDVDconfigure) CDVDconfigure(); return true;
    case idDev9: if (DEV9configure) DEV9configure(); return true;
    case idUsb: if (USBconfigure) USBconfigure(); return true;
    case idFireWire: if (FWconfigure) FWconfigure(); return true;
    case idMemcards: memcardDialogRun(); return true;
    case idCpu: cpuDialog(mainWindow); return true;
    case idPatches: patchesBrowserDialog(mainWindow); return true;
    case idGamefixes: gameFixesDialog(mainWindow); return true;
    case idSpeedHacks: speedHacksDialog(mainWindow); return true;
    case idAdvanced: advancedOptionsDialog(mainWindow); return true;
    case idDebugger: debuggerDialog(); return true;
    case idRemoteDebug: remoteDebugging(); return true;
    case idMemoryDump: memoryDumpDialog(mainWindow); return true;
    case idLogging: loggingDialog(mainWindow); return true;
    case idPatchBrowser: patchListDialog(mainWindow); return true;
    case idPatchFinder: cheatFinderDialog(mainWindow); return true;
    case idBlockDump: toggle(id, emuSettings.Blockdump); return true;
    case idConsole:
        // The setting is flipped and saved first, so the test after it sees the new value and
        // opens or closes the console to match. The profiler command works alike.
        toggle(id, emuSettings.ConsoleWindow);
        if (emuSettings.ConsoleWindow)
            conCreate();
        else
            conDestroy();
        return true;
    case idPatching: toggle(id, emuSettings.Patching); return true;
    case idProfiler:
        toggle(id, emuSettings.Profiler);
        if (emuSettings.Profiler)
            profStart();
        else
            profStop();
        return true;
    case idCloseGsOnEsc: toggle(id, emuSettings.CloseGsOnEscape); return true;
    case idCdvdInfo: toggle(id, emuSettings.CdvdVerbose); return true;
    case idAbout: aboutBox(mainWindow); return true;
    case idWebsite: ShellExecuteA(nullptr, "open", kWebsite, nullptr, nullptr, SW_SHOWNORMAL); return true;
    default: return false;
    }
}

LRESULT command(HWND hwnd, UINT id)
{
    if (runCommand(id))
        return 0;
    if (id >= kLanguageIdBase && id < kLanguageIdBase + UINT(languageCount)) {
        const std::string code = languageList[id - kLanguageIdBase];
        // The flag is set before DestroyWindow, whose WM_NCDESTROY posts the quit message. The
        // loop picks that message up only after this handler has returned, so the new language is
        // stored before the menus are built again.
        guiRecreateWindow = true;
        DestroyWindow(hwnd);
        guiChangeLanguage(code.c_str());
        return 0;
    }
    return 1;
}

void paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint are called even without a picture: they mark the window as painted,
    // and WM_PAINT would otherwise keep coming.
    HDC dc = BeginPaint(hwnd, &ps);
    if (mainBitmap != nullptr) {
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, mainBitmap);
        const RECT& r = ps.rcPaint;
        BitBlt(dc, r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, memory, r.left, r.top, SRCCOPY);
        // The bitmap has to leave the memory DC, since WM_DESTROY could not delete it while it is
        // selected there.
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    EndPaint(hwnd, &ps);
}

void showError(const char* text)
{
    MessageBoxA(mainWindow, text, tr("Error"), MB_OK | MB_ICONERROR);
}

// The one message loop; false when the window could not be made.
void pumpUntilQuit()
{
    // Polls instead of waiting, and the sleep in each pass keeps an idle loop from using a whole
    // processor. The loop ends on the WM_QUIT that guiMainWndProc posts.
    for (;;) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
    mainWindow = nullptr;
}

} // namespace

std::string languageLabel(const char* code)
{
    for (const LanguageRecord* r = languageTable; r->code[0] != '\0'; ++r)
        if (std::strcmp(r->code, code) == 0)
            return tr(r->name);
    return code;
}

void guiChangeLanguage(const char* code)
{
    // The code is cut to the size of the setting. Saving comes before loading, as the ini file
    // would otherwise bring the old language back.
    std::snprintf(emuSettings.Language, sizeof emuSettings.Language, "%s", code);
    iniSaveSettings();
    iniLoadSettings();
}

void guiSetStatusBarText(const char* text)
{
    // Without a window, as in a command-line run, the text is dropped.
    if (statusBar != nullptr)
        SendMessageA(statusBar, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text));
}

bool chooseElfFile(std::string& path)
{
    return chooseFile(path, "ELF Files (*.ELF)\0*.ELF\0", OFN_HIDEREADONLY);
}

bool chooseDiscImageFile(std::string& path)
{
    return chooseFile(path, "Compatible Disc Image Files (*.ISO, *.MDF)\0*.ISO;*.MDF\0", 0);
}

// The order matters elsewhere: refreshLoadSlots finds File at position 0, and guiCreateMainWindow
// measures the item there. Once SetMenu has attached the menu, it is destroyed with the window, so
// there is no DestroyMenu here.
void buildMainMenu()
{
    mainMenu = CreateMenu();
    AppendMenuA(mainMenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(fileMenu()), tr("&File"));
    AppendMenuA(mainMenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popupFrom(kRunMenu)), tr("&Run"));
    AppendMenuA(mainMenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popupFrom(kConfigMenu)), tr("&Config"));
    AppendMenuA(mainMenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(languageMenu()), tr("&Language"));
    AppendMenuA(mainMenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popupFrom(kDebugMenu)), tr("&Debug"));
    AppendMenuA(mainMenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popupFrom(kMiscMenu)), tr("&Misc"));
    AppendMenuA(mainMenu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popupFrom(kHelpMenu)), tr("&Help"));
}

std::string mainWindowCaption()
{
    // The build's date as "Aug 22 2009": __DATE__ pads a day below 10 with a blank.
    std::string date = __DATE__;
    // "Aug  2 2009" has its padding blank at index 4 and becomes "Aug 2 2009"; in "Aug 22 2009"
    // index 4 is a digit and nothing is removed.
    if (date.size() > 4 && date[4] == ' ')
        date.erase(4, 1);
    char compiler[32];
    std::snprintf(compiler, sizeof compiler, "(g++ %d)", __GNUC__);
    char caption[256];
    // A translation of this format has to keep three %s, in the order tag, date, compiler.
    std::snprintf(caption, sizeof caption, tr("KOVRA %s - Compile Date - %s %s"), "(beta)", date.c_str(), compiler);
    return caption;
}

void guiCreateMainWindow()
{
    registerHooks();
    // WM_DESTROY frees the bitmap, so a rebuilt window loads it again.
    if (mainBitmap == nullptr)
        mainBitmap = LoadBitmapA(guiInstance, MAKEINTRESOURCEA(kMainBitmapId));

    WNDCLASSA wc = {};
    wc.lpfnWndProc = guiMainWndProc;
    wc.hInstance = guiInstance;
    wc.hIcon = LoadIconA(guiInstance, MAKEINTRESOURCEA(kMainIconId));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOWFRAME + 1);
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc); // fails harmlessly when the class is already there

    const std::string caption = mainWindowCaption();
    // Created hidden and at a provisional size, because the final one depends on the picture, the
    // status bar and the menu, which are measured below. On failure mainWindow stays null, which
    // guiMainLoop reports as false.
    mainWindow = CreateWindowExA(0, kWindowClass, caption.c_str(), WS_SYSMENU, 20, 20, 320, 240, nullptr, nullptr,
        guiInstance, nullptr);
    if (mainWindow == nullptr)
        return;
    buildMainMenu();
    SetMenu(mainWindow, mainMenu);
    guiRefreshLoadSlots();

    // A new menu has no check marks on these items, so they are taken from the settings here;
    // toggle keeps them in step afterwards.
    setCheck(idConsole, emuSettings.ConsoleWindow != 0);
    setCheck(idPatching, emuSettings.Patching != 0);
    setCheck(idProfiler, emuSettings.Profiler != 0);
    setCheck(idCdvdInfo, emuSettings.CdvdVerbose != 0);
    setCheck(idCloseGsOnEsc, emuSettings.CloseGsOnEscape != 0);
    setCheck(idBlockDump, emuSettings.Blockdump != 0);

    statusBar = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, mainWindow,
        reinterpret_cast<HMENU>(INT_PTR(kStatusBarId)), guiInstance, nullptr);

    // Without a bitmap bm stays zero and adds nothing to the size. The two rectangles are in
    // screen coordinates, so only their differences count: heights of 400, 22 and 20 add up to
    // 442.
    BITMAP bm = {};
    if (mainBitmap != nullptr)
        GetObjectA(mainBitmap, sizeof bm, &bm);
    RECT statusRect = {};
    GetWindowRect(statusBar, &statusRect);
    RECT menuRect = {};
    GetMenuItemRect(mainWindow, mainMenu, 0, &menuRect);
    MoveWindow(mainWindow, 60, 60, bm.bmWidth,
        bm.bmHeight + (statusRect.bottom - statusRect.top) + (menuRect.bottom - menuRect.top), TRUE);
    // A status bar places itself when it gets WM_SIZE, and guiMainWndProc does not pass that
    // message on, so it is sent by hand after the resize.
    SendMessageA(statusBar, WM_SIZE, SIZE_RESTORED, 0);
    guiSetStatusBarText("F1 - save, F2 - next state, Shift+F2 - prev state, F3 - load, F8 - snapshot");

    ShowWindow(mainWindow, SW_SHOWNORMAL);
    SetWindowPos(mainWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Cases that break go on to DefWindowProcA, the others answer here. A command that throws is
// abandoned and its message shown, and the window carries on.
LRESULT CALLBACK guiMainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // g++ cannot unwind through the system's frames: nothing thrown leaves this procedure.
    try {
        switch (message) {
        case WM_CREATE: return 1;
        case WM_PAINT: paint(hwnd); return 1;
        case WM_CLOSE: DestroyWindow(hwnd); return 1;
        case WM_DESTROY:
            // Clearing the handles makes later hook calls do nothing instead of using dead
            // windows. The system destroys the status bar and the attached menu itself; the bitmap
            // has to be deleted here.
            if (mainBitmap != nullptr) {
                DeleteObject(mainBitmap);
                mainBitmap = nullptr;
            }
            mainWindow = nullptr;
            mainMenu = nullptr;
            statusBar = nullptr;
            break;
        // This is the last message a window gets, so the loop ends only after the teardown is
        // complete, for an exit and a language change alike.
        case WM_NCDESTROY: PostQuitMessage(0); break;
        case WM_SYSCOMMAND: {
            // The system uses the low four bits itself, so they are masked off before the
            // comparison. While emulation runs, the screen saver and monitor power saving are
            // refused by not reaching DefWindowProcA.
            const WPARAM cmd = wParam & 0xfff0;
            if (guiEmulationRunning && (cmd == SC_SCREENSAVE || cmd == SC_MONITORPOWER))
                return 0;
            break;
        }
        case WM_COMMAND: return command(hwnd, LOWORD(wParam));
        default: break;
        }
    } catch (const Exception::BaseException& ex) {
        showError(ex.message.c_str());
        return 0;
    } catch (const std::exception& ex) {
        showError(ex.what());
        return 0;
    } catch (...) {
        showError(tr("Unknown error"));
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool guiMainLoop()
{
    // Remote debugging from the command line replaces everything below: no patches are loaded and
    // no window is made here.
    if (cmdOptions.remoteDebug)
        return remoteDebugFromCommandLine();
    xmlPatchLoad("default");
    bool ok = true;
    registerHooks(); // a command-line run has no window yet, only the timer and the status
    if (cmdOptions.noGui || cmdOptions.runNow) {
        // A run that is not an ELF needs its disc chosen and the plugins opened first; a failed
        // open ends here with false.
        if (cmdOptions.runNow && !commandLineRunsElf()) {
            selectCommandLineDisc();
            if (pluginsOpen(cmdOptions.runFile) == -1)
                return false;
        }
        // When the run returns, the window loop still follows, and ok is kept as the answer for
        // the end.
        ok = runFromCommandLine();
    }
    do {
        guiCreateMainWindow();
        // Cleared before pumping, since a language command handled in the pump is what asks for
        // another round.
        guiRecreateWindow = false;
        if (mainWindow == nullptr)
            return false;
        pumpUntilQuit();
    } while (guiRecreateWindow);
    guiWindowHooks = {};
    return ok;
}
