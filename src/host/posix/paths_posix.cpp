#include "foundation/paths.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Win32 codes have bit 29 free for application-defined values: errno values without a
// Win32 counterpart travel there, so they never pose as one of the named codes.
constexpr uint32_t kCustomErrorBit = 0x20000000u;

} // namespace

uint32_t hostLastFileError()
{
    switch (errno) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EBADF: return 6;
    case EBUSY:
    case ETXTBSY: return 32;
    default: return kCustomErrorBit | static_cast<uint32_t>(errno);
    }
}

int pathMakeDir(const std::string& path)
{
    return mkdir(pathToHost(path).c_str(), 0777) == 0 ? 0 : -1;
}

bool pathReplaceFile(const std::string& from, const std::string& to)
{
    return rename(pathToHost(from).c_str(), pathToHost(to).c_str()) == 0;
}

// POSIX file systems have no per-file compression switch: nothing to do.
bool ntfsSetCompression(const std::string&, bool)
{
    return true;
}
