// Stand-in for the main window's message loop: the program runs what its command line asks
// for and returns, as the program without windows always does.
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
bool runFromCommandLine()
{
    if (!cmdOptions.runNow)
        return true;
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

// The emulated-RAM write faults of every run are caught by the host page-fault filter
// that the machine's memory allocation installed; nothing to guard here.
bool guiMainLoop()
{
    if (cmdOptions.remoteDebug)
        return remoteDebugFromCommandLine();
    return runFromCommandLine();
}
