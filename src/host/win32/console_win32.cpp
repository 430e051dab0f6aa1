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
bool conAllocated = false;

void makeUnbuffered(FILE* stream)
{
    fflush(stream);
    setvbuf(stream, nullptr, _IONBF, 0);
}

} // namespace

void* conHostOpen(const char* title)
{
    // Fails when the process was started from a console; that one is used then.
    conAllocated = AllocConsole() != 0;
    HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE own = nullptr;
    // A handle of our own, so that closing our stream leaves the process's standard
    // output handle alone.
    if (stdOut == nullptr || stdOut == INVALID_HANDLE_VALUE
        || !DuplicateHandle(GetCurrentProcess(), stdOut, GetCurrentProcess(), &own, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
        if (conAllocated)
            FreeConsole();
        conAllocated = false;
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
        if (conAllocated)
            FreeConsole();
        conAllocated = false;
        return nullptr;
    }
    setvbuf(conStream, nullptr, _IONBF, 0);
    SetConsoleTitleA(title);

    // A new console is not yet behind the C library's streams.
    if (conAllocated) {
        freopen("CONOUT$", "w", stdout);
        freopen("CONOUT$", "w", stderr);
    }
    makeUnbuffered(stdout);
    makeUnbuffered(stderr);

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
    // A console the process was started with belongs to its parent.
    if (conAllocated)
        FreeConsole();
    conAllocated = false;
}

void conHostSetTitle(void*, const char* title)
{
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
