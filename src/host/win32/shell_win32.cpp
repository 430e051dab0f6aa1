#include "foundation/shell.h"

#include <windows.h>

#include <shellapi.h>

void (*hostShellOpenHook)(const char* address) = nullptr;

bool hostShellOpen(const char* address)
{
    if (hostShellOpenHook != nullptr) {
        hostShellOpenHook(address);
        return true;
    }
    // The shell reports success with a value above 32.
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", address, nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}
