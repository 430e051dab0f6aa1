// What the C guests share: a syscall handler that steps over the SYSCALL, the debug-output
// call (SYSCALL 0x7c, a0 = 0x10, a1 = address of a word holding the text's address), a line
// built with appends that stop short of its end, and the entry that sets gp.
#pragma once

// The syscall exception handler: step over the SYSCALL and return.
static const unsigned kSyscallHandler[] = {
    0x401a7000, // mfc0  $k0, EPC
    0x275a0004, // addiu $k0, $k0, 4
    0x409a7000, // mtc0  $k0, EPC
    0x0000000f, // sync
    0x42000018, // eret
    0x00000000,
};

// Copies the handler to the general exception vector.
static inline void installSyscallHandler(void)
{
    volatile unsigned* vector = (volatile unsigned*)0x80000180;
    for (unsigned i = 0; i < sizeof kSyscallHandler / sizeof kSyscallHandler[0]; ++i)
        vector[i] = kSyscallHandler[i];
}

static inline void put(const char* text)
{
    volatile unsigned holder = (unsigned)text;
    register unsigned a0 __asm__("$4") = 0x10;
    register volatile unsigned* a1 __asm__("$5") = &holder;
    register unsigned v1 __asm__("$3") = 0x7c;
    __asm__ volatile("syscall\n\tnop" : : "r"(a0), "r"(a1), "r"(v1) : "memory");
}

// The line being built; the appends leave room for the newline and the terminator.
static char line[160];

static inline char* append(char* at, const char* text)
{
    while (*text && at < line + sizeof line - 2)
        *at++ = *text++;
    return at;
}

static inline char* appendNumber(char* at, unsigned value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && at < line + sizeof line - 2)
        *at++ = digits[--n];
    return at;
}

// Ends the line at `at` with a newline and prints it.
static inline void endLine(char* at)
{
    *at++ = '\n';
    *at = '\0';
    put(line);
}

// The entry, jumping to `main`: small data is reached through gp, which the loader points
// elsewhere.
#define GUEST_ENTRY(main)                                                                                        \
    __asm__(".section .text.startup, \"ax\", @progbits\n"                                                       \
            ".globl _start\n"                                                                                    \
            "_start:\n"                                                                                          \
            ".set push\n"                                                                                        \
            ".set noreorder\n"                                                                                   \
            "\tlui $gp, %hi(_gp)\n"                                                                              \
            "\taddiu $gp, $gp, %lo(_gp)\n"                                                                       \
            "\tj " #main "\n"                                                                                    \
            "\tnop\n"                                                                                            \
            ".set pop\n"                                                                                         \
            ".previous\n")
