#include "foundation/profile.h"

#include <string>
#include <windows.h>

#include "foundation/paths.h"

namespace {

// The system looks for a bare file name in the Windows folder; here it means the current
// folder, as it does for every other file the program opens.
std::string profilePath(const char* path)
{
    std::string host = pathToHost(path);
    if (host.find_first_of(kPathSeparators) == std::string::npos && !pathHasRoot(host))
        host = ".\\" + host;
    return host;
}

} // namespace

uint32_t hostProfileRead(const char* section, const char* key, const char* defaultText, char* buffer,
                         uint32_t size, const char* path)
{
    return GetPrivateProfileStringA(section, key, defaultText, buffer, size, profilePath(path).c_str());
}

bool hostProfileWrite(const char* section, const char* key, const char* value, const char* path)
{
    return WritePrivateProfileStringA(section, key, value, profilePath(path).c_str()) != 0;
}
