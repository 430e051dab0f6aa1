// High-level calls of the IOP's resident modules: their console output (sysmem's Kprintf,
// ioman's write to descriptor 1) printed on the host console in host code, and the tables
// of the PS1-style BIOS call vectors A0, B0 and C0.
#pragma once

using BiosHleHandler = void (*)();

extern const char* const biosA0Names[256];
extern const char* const biosB0Names[256];
extern const char* const biosC0Names[256];
extern BiosHleHandler biosA0Handlers[256];
extern BiosHleHandler biosB0Handlers[256];
extern BiosHleHandler biosC0Handlers[256];

// Kprintf: format a0 with the arguments a1-a3 and the caller's stack words; pc = ra.
void bios_printf();
// write(1, a1, a2): prints a2 bytes at a1 and counts a2 down to 0; pc = ra.
void bios_write();
void bios_puts();
void bios_putchar();

void biosHleReset();
void biosHleShutdown();
