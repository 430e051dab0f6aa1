// Stand-in: the debugger windows are not built yet; their menu items do nothing and the
// remote-debugging setup is cancelled at once.
#include "ui/debugger_window.h"

void debuggerDialog() {}
void memoryDumpDialog(HWND) {}
int remoteDebugSetupDialog()
{
    return 0;
}
void remoteDebugConnectionDialog() {}
