// printf-style formatting that appends to a std::string.
// Besides the usual conversions: %hs (std::string*), %a (IPv4), %la/%lA (MAC address).
#pragma once

#include <cstdarg>
#include <string>

void strAppendFormatV(std::string& out, const char* fmt, va_list args);
void strAppendFormat(std::string& out, const char* fmt, ...);
void strFormatV(std::string& out, const char* fmt, va_list args);
void strFormat(std::string& out, const char* fmt, ...);
std::string strFromFormat(const char* fmt, ...);
std::string strFromFormatV(const char* fmt, va_list args);
