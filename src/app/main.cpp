#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/console.h"
#include "system/settings.h"

#ifdef _WIN32
static const char kLogPath[] = "logs\\emuLog.txt";
#else
static const char kLogPath[] = "logs/emuLog.txt";
#endif

int main()
{
    // An existing folder is fine; without one the run simply has no log.
    std::error_code ignored;
    std::filesystem::create_directory("logs", ignored);
    if (!emuLogFile)
        emuLogFile = fopen(kLogPath, "w");

    settingsSetDefaults(emuSettings);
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
