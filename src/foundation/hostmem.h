// Host virtual memory and dynamic libraries. Failures come back as null or false.
#pragma once

#include <cstddef>
#include <cstdint>

// Access modes of hostPagesAccess.
enum HostPageMode : int { kPagesNoAccess = 0, kPagesReadOnly = 1, kPagesReadWrite = 2 };

// Reserves and commits size bytes with execute, read and write access at addr (anywhere
// when null). Every block lies below 0x80000000. Null when the range cannot be had.
void* hostPagesMap(void* addr, size_t size);
void hostPagesUnmap(void* addr, size_t size);
bool hostPagesAccess(void* addr, size_t size, int mode, bool execute);

// Error of the last failed library open or symbol lookup, 0 when none is pending. The host's
// code on Win32; on POSIX any non-zero value, the loader's text being kept with it.
extern uint32_t dllLastError;

// The library, or null with the loader's error remembered as for a failed lookup.
void* winDllOpen(const char* name);
// The symbol's address, or null with the error remembered in dllLastError.
void* winDllSymbol(void* lib, const char* name);
// Text of the pending lookup error (null when none), forgetting it.
const char* winDllError();
void winDllClose(void* lib);
