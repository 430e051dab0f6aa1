// The run the command line asks for; without windows it is all the main loop does, the
// Windows program's loop (ui/main_window) runs it before its window comes up.
#include "app/main_loop.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/remote_debug_cli.h"
#include "foundation/exceptions.h"
#include "foundation/paths.h"
#include "iop/disc.h"
#include "iop/iso_reader.h"
#include "system/lifecycle.h"

// A file argument alone runs as an ELF file; with -bootmode the mode's low half chooses
// the disc source and bit 16 boots through the BIOS.
bool commandLineRunsElf()
{
    const int32_t mode = cmdOptions.bootMode;
    return cmdOptions.runFile != nullptr && (mode == 0 || mode == 1);
}

void selectCommandLineDisc()
{
    switch (cmdOptions.bootMode & 0xffff) {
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
}

bool runFromCommandLine()
{
    if (!cmdOptions.runNow)
        return true;
    if (commandLineRunsElf()) {
        // The loader would only skip a file it cannot size and leave the BIOS running.
        if (!statIsFile(cmdOptions.runFile))
            throw Exception::FileNotFound(cmdOptions.runFile, "File not found");
        return sysRunProgram(cmdOptions.runFile, false);
    }
    selectCommandLineDisc();
    return sysRunProgram(nullptr, (cmdOptions.bootMode & 0x10000) != 0);
}

#ifndef _WIN32
// The emulated-RAM write faults of every run are caught by the host page-fault filter
// that the machine's memory allocation installed; nothing to guard here.
bool guiMainLoop()
{
    if (cmdOptions.remoteDebug)
        return remoteDebugFromCommandLine();
    return runFromCommandLine();
}
#endif
