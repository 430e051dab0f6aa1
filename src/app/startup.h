// Program start and shutdown: the one start sequence both entry points run, and the
// ordered shutdown that ends it on every path.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

extern HINSTANCE guiInstance;
extern HWND mainWindow;
extern HMENU mainMenu;
#endif

// Entry 0 is "en_US", then every name in "Langs" (files and folders) in the order the host
// lists them, each cut to 255 characters; the Language menu's positions are its indexes.
extern std::vector<std::string> languageList;
extern int languageCount;
void languageListBuild();

// Folders, the run log, the host report and the machine's allocation, once; false when the
// emulated memory could not be had.
bool sysStartUp();

// The command line's plugin overrides on the live settings only; the pending copy keeps the
// configured names, so the ini file never receives one.
void guiApplyPluginOverrides();

// Overrides, profiler, plugins, then a GS state replay or the main loop; the exit status.
int guiRunApp();

// The shutdown sequence, once: CPUs, profiler, plugins, console, recompilers, memory. Each
// step is noted in the log, which is opened here if the start-up never got to it.
void guiShutdown();

// The whole program after the command line is split (without the program name): the exit
// status, 0 or 1.
int guiStartApp(int count, char** args);
