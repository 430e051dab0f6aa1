// The options dialogs of the Run, Config and Debug menus: each runs modally with the owner
// given, shows the live settings and writes them back on OK.
#pragma once

#include <windows.h>

#include "app/options_accept.h"

inline constexpr int kAdvancedDialogId = 140;
inline constexpr int kCpuDialogId = 126;
inline constexpr int kSpeedHacksDialogId = 135;
inline constexpr int kArgumentsDialogId = 120;
inline constexpr int kLoggingDialogId = 119;
inline constexpr int kGameFixesDialogId = 134;

void programArgumentsDialog(HWND owner);
void cpuDialog(HWND owner);
void gameFixesDialog(HWND owner);
void speedHacksDialog(HWND owner);
void advancedOptionsDialog(HWND owner);
void loggingDialog(HWND owner);

INT_PTR CALLBACK advancedOptionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK cpuConfigProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK speedHacksProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK argumentsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK loggingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK gameFixesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The rounding and clamping controls as given.
void advancedDialogShow(HWND dialog, const AdvancedControls& values);
// Shows the description of a cycle-stealing level (outside 0-4: level 0, the bar moved to 0);
// the level shown.
int cycleStealShow(HWND dialog, int level);
