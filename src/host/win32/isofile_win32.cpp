// Image files on Win32: CreateFile with share mode 0, 64-bit positions through
// SetFilePointerEx.
#include "foundation/isofile.h"

#include <new>
#include <windows.h>

#include "foundation/paths.h"

// Owned by the caller from isoFileOpen until isoFileClose, which closes the handle and frees the
// struct together.
struct IsoFile {
    HANDLE handle;
    // The position the handle is at, so that sequential reads skip the seek call.
    int64_t position;
};

// The replace flag counts only together with the write flag: alone it still opens an existing file
// for reading. Writing without it uses CREATE_NEW, which fails if the file is already there.
IsoFile* isoFileOpen(const char* path, uint32_t flags)
{
    const bool write = (flags & isoFileFlagWrite) != 0;
    DWORD disposition = OPEN_EXISTING;
    if (write)
        disposition = (flags & isoFileFlagReplace) ? CREATE_ALWAYS : CREATE_NEW;
    HANDLE handle = CreateFileA(pathToHost(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, 0, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // The nothrow form gives null when memory runs out, so the handle can be closed here instead
    // of leaking.
    IsoFile* file = new (std::nothrow) IsoFile{handle, 0};
    if (!file)
        CloseHandle(handle);
    return file;
}

int64_t isoFileTell(IsoFile* file)
{
    return file->position;
}

// A whence of 0 counts from the start and any other value from the end, so -2048 with whence 1
// lands 2048 bytes before the end.
bool isoFileSeek(IsoFile* file, int64_t position, int whence)
{
    if (whence == 0 && position == file->position)
        return true;
    LARGE_INTEGER distance, at;
    distance.QuadPart = position;
    if (!SetFilePointerEx(file->handle, distance, &at, whence == 0 ? FILE_BEGIN : FILE_END))
        return false;
    file->position = at.QuadPart;
    return true;
}

// ReadFile may deliver less than asked, so the loop goes on until size bytes, end of file or an
// error; the last two both show as a short count.
int32_t isoFileRead(IsoFile* file, void* buffer, int32_t size)
{
    int32_t done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!ReadFile(file->handle, static_cast<char*>(buffer) + done, DWORD(size - done), &n, nullptr) || n == 0)
            break;
        done += int32_t(n);
    }
    file->position += done;
    return done;
}

int32_t isoFileWrite(IsoFile* file, const void* data, int32_t size)
{
    int32_t done = 0;
    while (done < size) {
        DWORD n = 0;
        if (!WriteFile(file->handle, static_cast<const char*>(data) + done, DWORD(size - done), &n, nullptr) || n == 0)
            break;
        done += int32_t(n);
    }
    file->position += done;
    return done;
}

void isoFileClose(IsoFile* file)
{
    if (!file)
        return;
    CloseHandle(file->handle);
    delete file;
}
