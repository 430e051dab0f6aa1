// iniLoadSettings, then iniSaveSettings of what was loaded.
//
// Input: the text of the ini file "inis\kovra.ini" in the working folder, byte for byte.
// The loader reads every key of the settings table from it (numbers, flags, folder names,
// enumerations); the writer then stores the loaded record back into the same file.

#include <string>

#include "foundation/exceptions.h"
#include "fuzz_support.h"
#include "settings/ini.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietProcess();
    std::filesystem::create_directories(fuzz::workPath("inis"));
    if (fuzz::seedFolder()) {
        // The file the program writes with its defaults.
        iniSaveSettings();
        const std::vector<uint8_t> ini = fuzz::readFile(fuzz::workPath("inis/kovra.ini"));
        fuzz::writeSeed("defaults.ini", ini.data(), ini.size());
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::workPath("inis/kovra.ini");
    fuzz::writeFile(path, data, size);
    try {
        iniLoadSettings();
        settingsEnforceRanges(emuSettings);
        iniSaveSettings();
    } catch (const Exception::BaseException&) {
        // Reported by the caller; the defaults stay in force.
    }
    fuzz::resetSettings();
    return 0;
}
