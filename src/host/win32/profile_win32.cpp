#include "foundation/profile.h"

#include <windows.h>

#include "foundation/paths.h"

uint32_t hostProfileRead(const char* section, const char* key, const char* defaultText, char* buffer,
                         uint32_t size, const char* path)
{
    return GetPrivateProfileStringA(section, key, defaultText, buffer, size, pathToHost(path).c_str());
}

bool hostProfileWrite(const char* section, const char* key, const char* value, const char* path)
{
    return WritePrivateProfileStringA(section, key, value, pathToHost(path).c_str()) != 0;
}
