// A guest that works for many fields: it stirs a 64 KB table round after round, then prints
// the last value and a checksum of the table and of its other RAM through the debug-output
// call (SYSCALL 0x7c), then idles until the host ends the run. A run saved part way and
// loaded again must print the same line as a run never stopped.

#include "c_guest.h"

#define kWords 16384
#define kRounds 400

static unsigned table[kWords];
static char* appendHex(char* at, unsigned value)
{
    for (int shift = 28; shift >= 0; shift -= 4)
        *at++ = "0123456789abcdef"[(value >> shift) & 15];
    return at;
}

// FNV-1a over the words of a RAM range.
static unsigned checksum(const unsigned* from, const unsigned* to, unsigned h)
{
    for (const unsigned* p = from; p < to; ++p)
        h = (h ^ *p) * 16777619u;
    return h;
}

__attribute__((noreturn, used)) void countMain(void)
{
    installSyscallHandler();

    put("Counting.\n");
    unsigned x = 1;
    for (unsigned round = 0; round < kRounds; ++round)
        for (unsigned i = 0; i < kWords; ++i) {
            x = x * 1103515245u + 12345u;
            table[i] ^= x + round;
        }
    // The table, then the guest's whole first megabyte from its load address.
    const unsigned sum = checksum((const unsigned*)0x00200000, (const unsigned*)0x00300000,
        checksum(table, table + kWords, 2166136261u));
    char* at = append(line, "result ");
    at = appendHex(at, x);
    at = append(at, " checksum ");
    endLine(appendHex(at, sum));
    for (;;)
        ;
}

GUEST_ENTRY(countMain);
