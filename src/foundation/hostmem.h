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

extern uint32_t dllLastError;

void* winDllOpen(const char* name);
void* winDllSymbol(void* lib, const char* name);
const char* winDllError();
void winDllClose(void* lib);
