#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/paths.h"
#include "system/settings.h"

int main()
{
    // An existing folder is fine; without one the run simply has no log.
    std::error_code ignored;
    std::filesystem::create_directory("logs", ignored);
    if (!emuLogFile)
        emuLogFile = fopen(pathToHost("logs\\emuLog.txt").c_str(), "w");

    try {
        settingsSetDefaults(emuSettings);
    } catch (const Exception::BaseException& e) {
        conPutErr(e.message.c_str());
        return 1;
    }
    if (emuSettings.ConsoleWindow)
        conCreate();

    conPutInfo("KOVRA 0.1");
    conPutLine("PS2 emulator for 32-bit x86");

    conDestroy();
    if (emuLogFile) {
        fclose(emuLogFile);
        emuLogFile = nullptr;
    }
    return 0;
}
