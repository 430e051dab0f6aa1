// What every project plugin shares: the library identification, settings read from the
// environment, and the call journal. Header-only: a plugin links nothing of the emulator.
//
// KOVRA_PLUGIN_JOURNAL names a file each plugin appends one line per entry call to, so that
// all plugins of a run write one journal in call order. Without it nothing is written.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "plugin_host/ps2e.h"

namespace plugin {

// A variable of the process environment, empty when unset. Read through the system on
// Win32: a plugin's own C runtime does not see what the host changed after it started.
inline std::string envText(const char* name)
{
#ifdef _WIN32
    char buffer[1024];
    DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
    const char* value = getenv(name);
    return value ? value : "";
#endif
}

// Appends one formatted line to the file named by the environment variable, if it is set.
inline void appendLineV(const char* fileVariable, const char* fmt, va_list args)
{
    const std::string path = envText(fileVariable);
    if (path.empty())
        return;
    FILE* file = fopen(path.c_str(), "ab");
    if (!file)
        return;
    vfprintf(file, fmt, args);
    fputc('\n', file);
    fclose(file);
}

inline void journal(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    appendLineV("KOVRA_PLUGIN_JOURNAL", fmt, args);
    va_end(args);
}

// The interrupt handler of a device that never interrupts.
inline int32_t PS2E_CALL noInterrupt()
{
    return 0;
}

} // namespace plugin

// The three identification exports of a library of one kind; tag names it in the journal.
#define PLUGIN_IDENTIFY(kindValue, versionValue, nameText, tag)             \
    PS2E_LIB_EXPORTS(PS2E_DECLARE_EXPORT)                                   \
    uint32_t PS2E_CALL PS2EgetLibType()                                     \
    {                                                                       \
        plugin::journal("PS2EgetLibType %s", tag);                          \
        return kindValue;                                                   \
    }                                                                       \
    uint32_t PS2E_CALL PS2EgetLibVersion2(uint32_t)                         \
    {                                                                       \
        plugin::journal("PS2EgetLibVersion2 %s", tag);                      \
        return (uint32_t(versionValue) << 16) | 1;                          \
    }                                                                       \
    const char* PS2E_CALL PS2EgetLibName()                                  \
    {                                                                       \
        plugin::journal("PS2EgetLibName %s", tag);                          \
        return nameText;                                                    \
    }

// Journals the library's unloading, so that a test sees the release order. At process exit
// Windows gives a reserved pointer; only an explicit unload is journaled there.
#ifdef _WIN32
#define PLUGIN_UNLOAD_JOURNAL(tag)                                          \
    extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) \
    {                                                                       \
        if (reason == DLL_PROCESS_DETACH && !reserved)                      \
            plugin::journal("unload %s", tag);                              \
        return TRUE;                                                        \
    }
#else
#define PLUGIN_UNLOAD_JOURNAL(tag)                                          \
    __attribute__((destructor)) static void pluginUnloadJournal()          \
    {                                                                       \
        plugin::journal("unload %s", tag);                                  \
    }
#endif

// init, shutdown, open and close of a device with nothing to set up: each only journals.
#define PLUGIN_JOURNALED_LIFECYCLE(P)                                       \
    int32_t PS2E_CALL P##init()                                             \
    {                                                                       \
        plugin::journal(#P "init");                                         \
        return 0;                                                           \
    }                                                                       \
    void PS2E_CALL P##shutdown()                                            \
    {                                                                       \
        plugin::journal(#P "shutdown");                                     \
    }                                                                       \
    int32_t PS2E_CALL P##open(void*)                                        \
    {                                                                       \
        plugin::journal(#P "open");                                         \
        return 0;                                                           \
    }                                                                       \
    void PS2E_CALL P##close()                                               \
    {                                                                       \
        plugin::journal(#P "close");                                        \
    }

// The configure, about and test exports of a library whose exports begin with prefix
// (GS, PAD, SPU2, ...): each notes its call in the journal and does nothing else; test
// reports the library usable (0).
#define PLUGIN_SETUP_EXPORTS(prefix)                                        \
    void PS2E_CALL prefix##configure()                                      \
    {                                                                       \
        plugin::journal(#prefix "configure");                               \
    }                                                                       \
    void PS2E_CALL prefix##about()                                          \
    {                                                                       \
        plugin::journal(#prefix "about");                                   \
    }                                                                       \
    int32_t PS2E_CALL prefix##test()                                        \
    {                                                                       \
        plugin::journal(#prefix "test");                                    \
        return 0;                                                           \
    }
