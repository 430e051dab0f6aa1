// Private-profile (ini) files: "[section]" lines and "key=value" lines. Both hosts keep the
// Win32 rules: section and key names match without ASCII case, blanks around keys and
// values and matching quotes around a value are dropped, an empty value is empty (not the
// default), and LF and CRLF files read alike.
#pragma once

#include <cstdint>

// Copies the key's value into buffer, or the default when the file, the section or the key
// is missing, cut to size - 1 characters; returns the number of characters copied.
uint32_t hostProfileRead(const char* section, const char* key, const char* defaultText, char* buffer,
                         uint32_t size, const char* path);

// Sets the key's value: replaces the key's line, or appends it to its section, creating
// the section and the file as needed (not the folder). False when the file was not written.
bool hostProfileWrite(const char* section, const char* key, const char* value, const char* path);
