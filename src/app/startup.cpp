#include "app/startup.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <commctrl.h>
#endif

#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/plugin_dialog.h"
#include "ee/events.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"
#include "foundation/profiler.h"
#include "foundation/timing.h"
#include "iop/disc.h"
#include "plugin_host/plugins.h"
#include "settings/ini.h"
#include "settings/settings.h"
#include "system/function_keys.h"
#include "system/lifecycle.h"
#include "system/memory_setup.h"
#include "system/plugin_lifecycle.h"

#ifdef _WIN32
HINSTANCE guiInstance;
HWND mainWindow;
HMENU mainMenu;
#endif

std::vector<std::string> languageList;
int languageCount;

namespace {

bool sysStartUpDone;
bool guiShutdownDone;

// What a plugin setting holds: 254 characters and the terminator.
constexpr size_t kPluginNameMax = 254;

void applyOverride(char (&field)[255], const char* path, const char* kind)
{
    if (path == nullptr || path[0] == '\0')
        return;
    if (std::strlen(path) > kPluginNameMax) {
        // Cut short it would name some other file; the configured plugin stays.
        conPrintErr("* %s plugin override refused, the path is longer than %u characters: \n\t%s\n", 0, kind,
            unsigned(kPluginNameMax), path);
        return;
    }
    std::snprintf(field, sizeof field, "%s", path);
    conPrintWarn("* %s plugin override: \n\t%s\n", 0, kind, path);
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

// A line for the log alone: the console is gone half way through the shutdown.
void logShutdownStep(const char* step)
{
    if (emuLogFile) {
        std::fprintf(emuLogFile, "* Shutdown: %s\n", step);
        std::fflush(emuLogFile);
    }
}

void showUsage()
{
#ifdef _WIN32
    // Started from a console, a windowed program writes to that console only once attached.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) == FILE_TYPE_UNKNOWN)
        && AttachConsole(ATTACH_PARENT_PROCESS))
        std::freopen("CONOUT$", "w", stdout);
#endif
    std::fputs(kUsageText, stdout);
    std::fflush(stdout);
#ifdef _WIN32
    MessageBoxA(nullptr, kUsageText, tr("Kovra Help"), MB_OK);
#endif
}

// Settings, languages, console, the machine and the run, inside the start's exception
// handler; the exit status.
int guiStartSettingsAndRun()
{
    const bool firstRun = !iniLoadSettings();
    if (firstRun || emuSettings.Language[0] == '\0') {
        std::snprintf(emuSettings.Language, sizeof emuSettings.Language, "%s", "en_US");
        trSetLanguage(emuSettings.Language);
    }
    languageListBuild();
    if (firstRun || emuSettings.ConsoleWindow)
        conCreate();
    // Without the emulated memory nothing can run: go straight to the shutdown.
    const bool started = sysStartUp();
    conEndEarly();
    if (!started)
        return 1;
    if (firstRun) {
        showMsgBox(tr("Kovra needs to be configured."));
        pluginDialogRun(nullptr);
        iniLoadSettings(); // the dialog wrote the ini file
    }
    if (emuSettings.ConsoleWindow)
        conCreate();
    else
        conDestroy();
    return guiRunApp();
}

} // namespace

void languageListBuild()
{
    languageList.assign(1, "en_US");
    std::error_code error;
    for (std::filesystem::directory_iterator it(pathToHost("Langs"), error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.size() > 255)
            name.resize(255);
        languageList.push_back(name);
    }
    languageCount = int(languageList.size());
}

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
        emuLogFile = std::fopen(pathToHost("logs\\emuLog.txt").c_str(), "w");
    // Write faults on protected EE RAM pages are caught from here on by the host page-fault
    // filter that the memory allocation installs, until sysFreeMemory removes it.
    sysReportHost();
    if (!sysAllocMemory())
        return false;
    sysAllocRecompilers();
    return true;
}

void guiApplyPluginOverrides()
{
    emuSettingsPending = emuSettings;
    applyOverride(emuSettings.GS, cmdOptions.gsOverride, "GS");
    applyOverride(emuSettings.CDVD, cmdOptions.cdvdOverride, "CDVD");
    applyOverride(emuSettings.SPU2, cmdOptions.spu2Override, "SPU2");
    applyOverride(emuSettings.PAD1, cmdOptions.pad1Override, "PAD1");
    applyOverride(emuSettings.PAD2, cmdOptions.pad2Override, "PAD2");
    applyOverride(emuSettings.DEV9, cmdOptions.dev9Override, "DEV9");
}

int guiRunApp()
{
    guiApplyPluginOverrides();
    if (emuSettings.Profiler)
        profStart();
    hostTickRateInit();
    while (pluginsLoadAll() == -1) {
#ifdef _WIN32
        // Cancelling the dialog is the user's choice, not a failure.
        if (pluginDialogRun(nullptr) == 0)
            return 0;
#else
        return 1; // no dialog on this host to choose other plugins with
#endif
    }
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
    return guiMainLoop() ? 0 : 1;
}

void guiShutdown()
{
    if (guiShutdownDone)
        return;
    guiShutdownDone = true;
    // A program that ends before the start-up opened the log still leaves its reason there.
    if (!emuLogFile)
        emuLogFile = std::fopen(pathToHost("logs\\emuLog.txt").c_str(), "w");
    conEndEarly();
    logShutdownStep("CPUs");
    eeCpuShutdown();
    logShutdownStep("profiler");
    profStop();
    logShutdownStep("plugins");
    pluginsRelease();
    logShutdownStep("console");
    conDestroy();
    logShutdownStep("recompilers");
    sysFreeRecompilers();
    logShutdownStep("memory");
    sysFreeMemory();
    if (emuLogFile) {
        std::fclose(emuLogFile);
        emuLogFile = nullptr;
    }
}

int guiStartApp(int count, char** args)
{
    pathMakeDir("logs");
#ifdef _WIN32
    InitCommonControls();
    mainWindow = nullptr;
    mainMenu = nullptr;
#endif
    trBindDomain(pathToHost("Langs\\").c_str());
    emuSettings.folders.workingFolder = pathCurrentDir();
    // The settings are read before the console and the log exist.
    conKeepEarly();

    switch (parseCommandLine(count, args)) {
    case kCmdHelp:
        showUsage();
        return 0;
    case kCmdFailed:
        conCreate(); // shows what the command line reported
        guiShutdown();
        return 1;
    case kCmdDone:
        guiShutdown();
        return 0;
    default:
        break;
    }

    int exitCode = 0;
    try {
        exitCode = guiStartSettingsAndRun();
    } catch (const Exception::BaseException& ex) {
        reportFatal(ex.message.c_str());
        exitCode = 1;
    } catch (const std::exception& ex) {
        reportFatal(ex.what());
        exitCode = 1;
    }
    guiShutdown();
    return exitCode;
}
