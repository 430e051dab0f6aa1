// The EE debugger and the memory view.
#pragma once

#include <windows.h>

void debuggerDialog();
void memoryDumpDialog(HWND owner);
