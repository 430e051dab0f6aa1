#include "app/remote_debug_cli.h"

#include <cstdio>

#include "app/command_line.h"
#include "debugger/remote_debug.h"
#include "ee/events.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "foundation/threads.h"
#include "settings/settings.h"
#include "system/lifecycle.h"

namespace {

// Lines come from the server and the run thread; one at a time on the console.
HostMutex consoleLogLock;

void consoleLog(const char* line)
{
    consoleLogLock.acquire();
    conPutLine(line);
    // The log is read while the session runs, also through a pipe.
    std::fflush(stdout);
    consoleLogLock.release();
}

} // namespace

bool remoteDebugFromCommandLine()
{
    if (emuSettings.Options & optEeRec) {
        showMsgBox(tr("Nah, you have to be in\nInterpreter Mode to debug"));
        return false;
    }
    if (cmdOptions.remoteDebugPort != nullptr)
        remoteDebugState.remoteDebugPort = remoteDebugPortFromText(cmdOptions.remoteDebugPort);
    try {
        eeCpuReset();
    } catch (const Exception::BaseException& ex) {
        showMsgBox(ex.message.c_str());
        return false;
    }
    sysSelectCpuProviders();
    ExecuteBios();

    remoteDebugView = RemoteDebugView{consoleLog, nullptr, nullptr};
    if (!remoteDebugSessionOpen())
        return false;
    remoteDebugSessionWaitServer();
    remoteDebugSessionClose();
    return true;
}
