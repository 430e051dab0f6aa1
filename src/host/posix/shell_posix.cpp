#include "foundation/shell.h"

void (*hostShellOpenHook)(const char* address) = nullptr;

// The program without windows has no shell to hand an address to.
bool hostShellOpen(const char* address)
{
    if (hostShellOpenHook != nullptr) {
        hostShellOpenHook(address);
        return true;
    }
    return false;
}
