// The EE debugger, the memory view and the remote-debugging dialogs.
#pragma once

#include <windows.h>

void debuggerDialog();
void memoryDumpDialog(HWND owner);
// The connection setup; non-zero when the user asked to connect.
int remoteDebugSetupDialog();
void remoteDebugConnectionDialog();
