/*
 * Does file operations that need Win32 calls of their own, turning each path into its host form
 * with pathToHost first. Results come back as plain success values, and hostLastFileError gives
 * the calling thread's last error, so it has to be read before another system call replaces it.
 */
#include "foundation/paths.h"

#include <direct.h>
#include <windows.h>
#include <winioctl.h>

uint32_t hostLastFileError()
{
    return GetLastError();
}

int pathMakeDir(const std::string& path)
{
    return _mkdir(pathToHost(path).c_str()) == 0 ? 0 : -1;
}

bool pathReplaceFile(const std::string& from, const std::string& to)
{
    return MoveFileExA(pathToHost(from).c_str(), pathToHost(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool ntfsSetCompression(const std::string& path, bool enable)
{
    static constexpr const char* kCaption = "NTFS Compress Notice";
    // CreateFile opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, so whatever is not a
    // plain file gets that flag.
    DWORD flags = statIsFile(path) ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = CreateFileA(pathToHost(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        winErrorReport(path, kCaption, -1);
        return false;
    }
    USHORT format = enable ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
    DWORD returned = 0;
    bool ok = DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                              nullptr) != 0;
    if (!ok)
        winErrorReport(path, kCaption, -1);
    CloseHandle(h);
    return ok;
}
