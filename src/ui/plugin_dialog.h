// Dialog 101, the plugin and BIOS selection: its procedure and the steps its buttons take.
// pluginDialogRun (app/plugin_dialog.h) shows it.
#pragma once

#include <windows.h>

#include <string>

inline constexpr int kPluginDialogId = 101;
inline constexpr int kSetBiosDirId = 1254;
inline constexpr int kSetPluginsDirId = 1255;

INT_PTR CALLBACK pluginDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The nine lists from the folders; 0 when the plugin folder holds no library.
int pluginDialogFill(HWND dialog);
// Empties the nine lists and frees the file names they own.
void pluginDialogClear(HWND dialog);
void pluginDialogOk(HWND dialog);
void pluginDialogCancel(HWND dialog);
// The system's folder picker owned by the dialog; false when it was cancelled.
bool browseForFolder(HWND owner, const char* title, std::string& folder);
void pluginDialogSetPluginsDir(HWND dialog);
void pluginDialogSetBiosDir(HWND dialog);
