// The memory-card configuration dialog of the Config menu.
#pragma once

#include <windows.h>

inline constexpr int kMemcardDialogId = 180;

// Runs the dialog modally, owned by the main window, then reads the [Memorycards] section
// back from the ini file: what OK wrote stays, what a cancelled dialog changed is undone.
// 1 after OK, 0 after Cancel.
INT_PTR memcardDialogRun();
INT_PTR CALLBACK memcardDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The Browse button of slot 1 or 2: a chosen file into the slot's edit.
void memcardBrowse(HWND dialog, int slot);
