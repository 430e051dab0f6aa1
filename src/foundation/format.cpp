#include "foundation/format.h"

#include <cstdio>

// Interim engine over the C library; the program's own engine replaces it.
void strAppendFormatV(std::string& out, const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return;
    size_t old = out.size();
    out.resize(old + n + 1);
    vsnprintf(&out[old], n + 1, fmt, args);
    out.resize(old + n);
}

void strAppendFormat(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    strAppendFormatV(out, fmt, args);
    va_end(args);
}

void strFormatV(std::string& out, const char* fmt, va_list args)
{
    out.clear();
    out.reserve(96);
    strAppendFormatV(out, fmt, args);
}

void strFormat(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    strFormatV(out, fmt, args);
    va_end(args);
}

std::string strFromFormatV(const char* fmt, va_list args)
{
    std::string out;
    strFormatV(out, fmt, args);
    return out;
}

std::string strFromFormat(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = strFromFormatV(fmt, args);
    va_end(args);
    return out;
}
