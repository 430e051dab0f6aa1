// The program's entry points: WinMain on Windows, main for the program without windows.
// Both hand their arguments to the one start sequence.
#include "app/startup.h"

#ifdef _WIN32

#include <windows.h>

#include "app/command_line.h"
#include "foundation/i18n.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    guiInstance = instance;
    int count = 0;
    char** args = splitCommandLine(commandLine, &count);
    if (args == nullptr) {
        MessageBoxA(nullptr, tr("A fatal error occurred while attempting to parse the command line.\n"), tr("Kovra Msg"),
            MB_OK);
        return 2;
    }
    return guiStartApp(count, args);
}

#else

#include <csignal>
#include <signal.h>
#include <unistd.h>

#include "foundation/console.h"
#include "system/lifecycle.h"

namespace {

// SIGTERM ends a run as Escape does, so that plugins, memory cards and the log are closed
// in order; a second one while the first is pending ends the program at once.
void stopOnSignal(int)
{
    if (sysStopRequested != 0)
        _exit(1);
    sysStopRequested = 1;
}

void installStopSignal()
{
    struct sigaction action = {};
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

// No window to show a box in: its text becomes a red console line, which the log keeps too.
void headlessMessageBox(const char* text, const char*)
{
    conPutErr(text);
}

} // namespace

int main(int argc, char** argv)
{
    showMsgBoxHook = headlessMessageBox;
    installStopSignal();
    return guiStartApp(argc - 1, argv + 1);
}

#endif
