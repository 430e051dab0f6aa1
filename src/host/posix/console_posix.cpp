// The console is the process's standard output: ANSI colours on a terminal, plain text
// when it goes to a file or a pipe. Message boxes become lines on standard error.
#include "foundation/console_host.h"

#include <cstdio>
#include <unistd.h>

namespace {

bool conOnTerminal = false;

// Attribute bits are blue, green, red; ANSI numbers its colours red, green, blue.
constexpr const char* kAnsiByAttribute[16] = {
    "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[0m",
    "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m", "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m",
};

} // namespace

const char* conAnsiSequence(unsigned attribute)
{
    return kAnsiByAttribute[attribute & 15];
}

void* conHostOpen(const char* title)
{
    conOnTerminal = isatty(fileno(stdout)) != 0;
    conHostSetTitle(stdout, title);
    return stdout;
}

void conHostClose(void* handle)
{
    fflush(static_cast<FILE*>(handle));
    conOnTerminal = false;
}

void conHostSetTitle(void* handle, const char* title)
{
    if (conOnTerminal)
        fprintf(static_cast<FILE*>(handle), "\x1b]0;%s\x07", title);
}

void conHostWrite(void* handle, const char* text)
{
    fputs(text, static_cast<FILE*>(handle));
}

void conHostEndLine(void* handle)
{
    fputc('\n', static_cast<FILE*>(handle));
}

void conHostSetAttribute(void* handle, unsigned attribute)
{
    if (conOnTerminal)
        fputs(conAnsiSequence(attribute), static_cast<FILE*>(handle));
}

void conHostMessageBox(const char* text, const char*)
{
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}
