// The options dialogs of the Run, Config and Debug menus.
#pragma once

#include <windows.h>

void programArgumentsDialog(HWND owner);
void cpuDialog(HWND owner);
void gameFixesDialog(HWND owner);
void speedHacksDialog(HWND owner);
void advancedOptionsDialog(HWND owner);
void loggingDialog(HWND owner);
