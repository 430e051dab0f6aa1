// The console window: standard output and standard error bound to it unbuffered, a deep
// scroll-back and a window 100 columns wide.
#include "foundation/console_host.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

int conFileDescriptor = -1;
FILE* conStream = nullptr;
bool conAllocated = false; // a console of our own
bool conAttached = false; // the console of the process that started us

void makeUnbuffered(FILE* stream)
{
    fflush(stream);
    setvbuf(stream, nullptr, _IONBF, 0);
}

bool isUsableHandle(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void releaseConsole()
{
    if (conAllocated || conAttached)
        FreeConsole();
    conAllocated = false;
    conAttached = false;
}

} // namespace

void* conHostOpen(const char* title)
{
    // Standard output handed over by whoever started the program (a file, a pipe, a console
    // it inherited) is used as it is. Otherwise the console of the parent, when it was
    // started from one, else a console of its own.
    HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!isUsableHandle(stdOut)) {
        conAttached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
        conAllocated = !conAttached && AllocConsole() != 0;
        if (conAttached || conAllocated) {
            stdOut = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                nullptr, OPEN_EXISTING, 0, nullptr);
            SetStdHandle(STD_OUTPUT_HANDLE, stdOut);
            SetStdHandle(STD_ERROR_HANDLE, stdOut);
            // The C library's streams were bound at start, to nothing.
            freopen("CONOUT$", "w", stdout);
            freopen("CONOUT$", "w", stderr);
        }
    }
    HANDLE own = nullptr;
    // A handle of our own, so that closing our stream leaves the process's standard
    // output handle alone.
    if (!isUsableHandle(stdOut)
        || !DuplicateHandle(GetCurrentProcess(), stdOut, GetCurrentProcess(), &own, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
        releaseConsole();
        return nullptr;
    }
    conFileDescriptor = _open_osfhandle(reinterpret_cast<intptr_t>(own), _O_TEXT);
    conStream = conFileDescriptor >= 0 ? _fdopen(conFileDescriptor, "w") : nullptr;
    if (!conStream) {
        if (conFileDescriptor >= 0)
            _close(conFileDescriptor);
        else
            CloseHandle(own);
        conFileDescriptor = -1;
        releaseConsole();
        return nullptr;
    }
    setvbuf(conStream, nullptr, _IONBF, 0);
    makeUnbuffered(stdout);
    makeUnbuffered(stderr);
    if (!conAllocated)
        return own;

    // The parent's console keeps its title and size; our own gets both.
    SetConsoleTitleA(title);
    COORD size = {100, 2048};
    SetConsoleScreenBufferSize(own, size);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(own, &info)) {
        SMALL_RECT window = info.srWindow;
        window.Right = static_cast<SHORT>(window.Left + 99);
        window.Bottom = static_cast<SHORT>(window.Top + 64);
        SetConsoleWindowInfo(own, TRUE, &window);
    }
    return own;
}

void conHostClose(void*)
{
    if (conStream)
        fclose(conStream);
    conStream = nullptr;
    conFileDescriptor = -1;
    releaseConsole();
}

void conHostSetTitle(void*, const char* title)
{
    if (conAllocated)
        SetConsoleTitleA(title);
}

void conHostWrite(void*, const char* text)
{
    if (conStream)
        fputs(text, conStream);
}

void conHostEndLine(void* handle)
{
    conHostWrite(handle, "\r\n");
}

void conHostSetAttribute(void* handle, unsigned attribute)
{
    SetConsoleTextAttribute(static_cast<HANDLE>(handle), static_cast<WORD>(attribute));
}

void conHostMessageBox(const char* text, const char* caption)
{
    MessageBoxA(nullptr, text, caption, MB_OK);
}
