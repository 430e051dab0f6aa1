// The EE debugger window with its register sheet and IOP sheet, and the memory view.
#pragma once

#include <windows.h>

INT_PTR CALLBACK eeDebuggerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK memoryViewProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The register sheet, owned by parent; every page shows all values when it is created.
HWND dbgRegisterSheetCreate(HWND parent);
// Writes every register value into the pages created so far.
void dbgUpdateRegisterPages();
HWND iopDebuggerSheetCreate(HWND parent);

// "Enter Debugger...": dialog 108, modal.
void debuggerDialog();
// The memory view, dialog 110, modal and owned by owner.
void memoryDumpDialog(HWND owner);
