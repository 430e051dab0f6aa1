// loadElfFile on a booted machine.
//
// Input: the bytes of an ELF file, exactly as on the host disk. Every input runs from a cold
// reset: the boot ROM runs to its hand-off, then the program headers load into EE RAM, the
// section headers are scanned (with the ELF trace on, so that section names are read too),
// the boot arguments are built below the lowest section and the patches start.

#include "foundation/exceptions.h"
#include "fuzz_support.h"
#include "system/elf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    fuzz::bootMachineOnce();
    DevLogFlags = traceMask(kTraceElf);
    logEnabled = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::workPath("bios/game.elf");
    fuzz::writeFile(path, data, size);
    fuzz::coldReset();
    std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", "ez.m2v");
    try {
        loadElfFile(path.c_str());
    } catch (const Exception::BaseException&) {
        // A broken file ends the load with an exception the caller reports.
    }
    return 0;
}
