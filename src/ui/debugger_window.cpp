// Stand-in: the debugger windows are not built yet; their menu items do nothing.
#include "ui/debugger_window.h"

void debuggerDialog() {}
void memoryDumpDialog(HWND) {}
