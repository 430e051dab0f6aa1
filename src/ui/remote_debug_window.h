// The remote-debugging dialogs: the setup (121) and the connection (123), which lasts as
// long as remote debugging does.
#pragma once

#include <windows.h>

INT_PTR CALLBACK remoteDebugSetupProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK remoteDebugSessionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The setup dialog: 0 cancelled, 1 OK, 2 OK with "Debug Bios" checked.
int remoteDebugSetupDialog();
// The connection dialog, modal until "E&xit".
void remoteDebugConnectionDialog();
