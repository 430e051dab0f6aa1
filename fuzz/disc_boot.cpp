// The disc boot on a booted machine: bootReadSystemCnf, then loadElfFile of the boot file
// it names, then bootIdentifyGame (the boot file's CRC and the patches of the game).
//
// Input: the blocks of a plain 2048-byte disc image as SparseDisc records
// (fuzz_support.h): u32 block number, u16 n, n bytes of the block; blocks not given are
// zero, block numbers from 4096 up are dropped. The image reader is the disc source.

#include "foundation/exceptions.h"
#include "fuzz_support.h"
#include "iop/disc.h"
#include "iop/iso_reader.h"
#include "system/boot.h"
#include "system/elf.h"
#include "system/lifecycle.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    fuzz::bootMachineOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    fuzz::SparseDisc disc;
    disc.read(in);
    const std::vector<uint8_t> image = fuzz::plainImage(disc, 4096);
    static const std::string path = fuzz::workPath("boot.iso");
    fuzz::writeFile(path, image.data(), image.size());

    fuzz::coldReset();
    activeDiscSource = isoDiscSource;
    isoLayer1Start = -1;
    discForgetType();
    gameElfCrc = 0;
    std::snprintf(elfBootArgString, sizeof elfBootArgString, "%s", "ez.m2v");
    try {
        if (discSourceOpen(path.c_str()) == 0) {
            char bootPath[264] = {};
            bootReadSystemCnf(bootPath);
            loadElfFile(bootPath);
            gameElfCrc = 0;
            bootIdentifyGame();
        }
    } catch (const Exception::BaseException&) {
        // A broken boot file ends the boot with an exception the caller reports.
    }
    discSourceClose();
    return 0;
}
