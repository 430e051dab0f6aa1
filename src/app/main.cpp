// The program without its windows: start-up, one run from the command line, shutdown.
// Message boxes become red console lines, since there is no window to show them in.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "app/command_line.h"
#include "app/remote_debug_cli.h"
#include "ee/events.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"
#include "foundation/profiler.h"
#include "foundation/timing.h"
#include "iop/disc.h"
#include "iop/iso_reader.h"
#include "plugin_host/plugins.h"
#include "settings/ini.h"
#include "settings/settings.h"
#include "system/function_keys.h"
#include "system/lifecycle.h"
#include "system/plugin_lifecycle.h"

namespace {

bool sysStartUpDone;

#ifndef _WIN32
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
#endif

void headlessMessageBox(const char* text, const char*)
{
    conPutErr(text);
}

// Folders, the run log, the host report and the machine's allocation; false when the
// emulated memory could not be had.
bool sysStartUp()
{
    if (sysStartUpDone)
        return true;
    sysStartUpDone = true;
    pathMakeDir("memcards");
    pathMakeDir("sstates");
    pathMakeDir("snaps");
    ntfsSetCompression("memcards", emuSettings.EnableNTFS != 0);
    if (!emuLogFile)
        emuLogFile = fopen(pathToHost("logs\\emuLog.txt").c_str(), "w");
    sysReportHost();
    if (!sysAllocMemory())
        return false;
    sysAllocRecompilers();
    return true;
}

void applyOverride(char (&field)[255], const char* path, const char* kind)
{
    if (path == nullptr || path[0] == '\0')
        return;
    std::snprintf(field, sizeof field, "%s", path);
    conPrintWarn("* %s plugin override: \n\t%s\n", 0, kind, path);
}

// The run the command line asks for: a file argument alone runs as an ELF file; with
// -bootmode the mode's low half chooses the disc source and bit 16 boots through the BIOS.
// False when the run could not start or ended on an error.
bool runFromCommandLine()
{
    const int32_t mode = cmdOptions.bootMode;
    if (cmdOptions.runFile != nullptr && (mode == 0 || mode == 1)) {
        // The loader would only skip a file it cannot size and leave the BIOS running.
        if (!statIsFile(cmdOptions.runFile))
            throw Exception::FileNotFound(cmdOptions.runFile, "File not found");
        return sysRunProgram(cmdOptions.runFile, false);
    }
    switch (mode & 0xffff) {
    case 1:
        break;
    case 2:
        activeDiscSource = isoDiscSource;
        if (cmdOptions.runFile != nullptr)
            std::snprintf(isoImagePath, sizeof isoImagePath, "%s", cmdOptions.runFile);
        break;
    case 3:
        activeDiscSource = noDiscSource;
        break;
    default:
        activeDiscSource = cdvdPluginSource;
        break;
    }
    return sysRunProgram(nullptr, (mode & 0x10000) != 0);
}

// The program's exit status: 0, or 1 when something failed on the way (its message shown).
int guiRunApp()
{
    emuSettingsPending = emuSettings;
    applyOverride(emuSettings.GS, cmdOptions.gsOverride, "GS");
    applyOverride(emuSettings.CDVD, cmdOptions.cdvdOverride, "CDVD");
    applyOverride(emuSettings.SPU2, cmdOptions.spu2Override, "SPU2");
    applyOverride(emuSettings.PAD1, cmdOptions.pad1Override, "PAD1");
    applyOverride(emuSettings.PAD2, cmdOptions.pad2Override, "PAD2");
    applyOverride(emuSettings.DEV9, cmdOptions.dev9Override, "DEV9");
    if (emuSettings.Profiler)
        profStart();
    hostTickRateInit();
    // Without the plugin dialog there is nothing to retry with.
    if (pluginsLoadAll() == -1)
        return 1;
    // A GS state file replays with the GS and the first pad alone, and the program ends with it;
    // the plugins are initialised before they are opened, with the disc source a run would take.
    if (cmdGsStateFile != nullptr) {
        if (activeDiscSource.CDVDinit == nullptr)
            activeDiscSource = cdvdPluginSource;
        if (pluginsInitAll() != 0)
            return 1;
        gsStateReplay(cmdGsStateFile);
        return 0;
    }
    if (emuSettings.ConsoleWindow) {
        conPutLineColor(kColorWhite, "Hotkeys:");
        conPutLineColor(kColorWhite, "\tF1  - save state\n\t(Shift +) F2 - cycle states\n\tF3  - load state");
        conPutLineColor(kColorWhite, "\tF11 - save GS state\n");
        conDefaultColor();
    }
    if (cmdOptions.remoteDebug)
        return remoteDebugFromCommandLine() ? 0 : 1;
    if (cmdOptions.runNow && !runFromCommandLine())
        return 1;
    return 0;
}

void reportFatal(const char* message)
{
    // A failure before the console and the log were open is shown on a console of its own.
    if (!emuLogFile)
        conCreate();
    showMsgBoxFmt("An unhandled or unrecoverable exception occurred, with the message:\n\n%s\n\n"
                  "Kovra will now close.  More details may be available via the emuLog.txt file.",
        0, message);
}

} // namespace

int main(int argc, char** argv)
{
    pathMakeDir("logs");
    showMsgBoxHook = headlessMessageBox;
    emuSettings.folders.workingFolder = pathCurrentDir();
    // The settings are read before the console and the log exist.
    conKeepEarly();
#ifndef _WIN32
    installStopSignal();
#endif

    const int parsed = parseCommandLine(argc - 1, argv + 1);
    if (parsed == 1) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (parsed == 2) {
        conCreate(); // shows what the command line reported
        conDestroy();
        return 1;
    }

    int exitCode = 0;
    try {
        const bool firstRun = !iniLoadSettings();
        if (firstRun || emuSettings.Language[0] == '\0')
            std::snprintf(emuSettings.Language, sizeof emuSettings.Language, "%s", "en_US");
        if (firstRun || emuSettings.ConsoleWindow)
            conCreate();
        // Without the emulated memory nothing can run: go straight to the shutdown.
        const bool started = sysStartUp();
        conEndEarly();
        if (started) {
            if (firstRun)
                showMsgBox(tr("Kovra needs to be configured."));
            if (emuSettings.ConsoleWindow)
                conCreate();
            else
                conDestroy();
            exitCode = guiRunApp();
        } else {
            exitCode = 1;
        }
    } catch (const Exception::BaseException& ex) {
        reportFatal(ex.message.c_str());
        exitCode = 1;
    } catch (const std::exception& ex) {
        reportFatal(ex.what());
        exitCode = 1;
    }

    eeCpuShutdown();
    profStop();
    pluginsRelease();
    conDestroy();
    sysFreeRecompilers();
    sysFreeMemory();
    if (emuLogFile) {
        fclose(emuLogFile);
        emuLogFile = nullptr;
    }
    return exitCode;
}
