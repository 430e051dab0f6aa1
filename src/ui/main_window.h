// The main window: the picture, the seven menus and the status bar; the message loop the
// program lives in between start-up and shutdown. GUI thread only.
#pragma once

#include <windows.h>

#include <string>

extern HWND statusBar;
extern HBITMAP mainBitmap;
// A language command destroyed the window: the loop builds it again.
extern bool guiRecreateWindow;

inline constexpr int kMainBitmapId = 0x71;
inline constexpr int kMainIconId = 0x6c;
inline constexpr int kStatusBarId = 100;
inline constexpr UINT kLanguageIdBase = 50000;

// Menu command ids.
enum MainMenuId : UINT {
    idRunCd = 40015, idRunIso = 40105, idRunBios = 40107, idOpenElf = 40001, idExit = 40003,
    idLoadSlot0 = 40018, idLoadOther = 40023, idSaveSlot0 = 40024, idSaveOther = 40029,
    idExecute = 40004, idReset = 40005, idArguments = 40014,
    idConfigure = 40007, idGraphics = 40009, idControllers = 40010, idSound = 40012, idCdvdrom = 40013,
    idDev9 = 40017, idUsb = 40031, idFireWire = 40030, idMemcards = 40032, idCpu = 40008,
    idPatches = 40044, idGamefixes = 40103, idSpeedHacks = 40102, idAdvanced = 40104,
    idDebugger = 40016, idRemoteDebug = 122, idMemoryDump = 40002, idLogging = 40011,
    idPatchBrowser = 40101, idPatchFinder = 40100, idBlockDump = 40106, idConsole = 40056,
    idPatching = 40057, idProfiler = 40066, idCloseGsOnEsc = 40070, idCdvdInfo = 40067,
    idAbout = 40006, idWebsite = 40063,
};

struct LanguageRecord {
    char code[8];
    char name[64];
};
// 24 records, ended by one with an empty code.
extern const LanguageRecord languageTable[25];

// The translated display name of the language of that code, else the code itself.
std::string languageLabel(const char* code);
// The code into the Language setting, then the ini file written and read back.
void guiChangeLanguage(const char* code);
void guiSetStatusBarText(const char* text);
// Open-file dialogs; true with the path stored when a file that can be examined was chosen.
bool chooseElfFile(std::string& path);
bool chooseDiscImageFile(std::string& path);

void buildMainMenu();
void guiCreateMainWindow();
LRESULT CALLBACK guiMainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The caption: the program, the build date and the compiler.
std::string mainWindowCaption();
