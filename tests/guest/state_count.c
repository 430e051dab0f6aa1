// A guest that works for many fields: it stirs a 64 KB table round after round, then prints
// the last value and a checksum of the table and of its other RAM through the debug-output
// call (SYSCALL 0x7c), then idles until the host ends the run. A run saved part way and
// loaded again must print the same line as a run never stopped.

#define kWords 16384
#define kRounds 400

static unsigned table[kWords];
static char line[96];

static const unsigned kSyscallHandler[] = {
    0x401a7000, // mfc0  $k0, EPC
    0x275a0004, // addiu $k0, $k0, 4
    0x409a7000, // mtc0  $k0, EPC
    0x0000000f, // sync
    0x42000018, // eret
    0x00000000,
};

static void put(const char* text)
{
    volatile unsigned holder = (unsigned)text;
    register unsigned a0 __asm__("$4") = 0x10;
    register volatile unsigned* a1 __asm__("$5") = &holder;
    register unsigned v1 __asm__("$3") = 0x7c;
    __asm__ volatile("syscall\n\tnop" : : "r"(a0), "r"(a1), "r"(v1) : "memory");
}

static char* appendText(char* at, const char* text)
{
    while (*text)
        *at++ = *text++;
    return at;
}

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
    volatile unsigned* vector = (volatile unsigned*)0x80000180;
    for (unsigned i = 0; i < sizeof kSyscallHandler / sizeof kSyscallHandler[0]; ++i)
        vector[i] = kSyscallHandler[i];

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
    char* at = appendText(line, "result ");
    at = appendHex(at, x);
    at = appendText(at, " checksum ");
    at = appendHex(at, sum);
    *at++ = '\n';
    *at = '\0';
    put(line);
    for (;;)
        ;
}

__asm__(".section .text.startup, \"ax\", @progbits\n"
        ".globl _start\n"
        "_start:\n"
        ".set push\n"
        ".set noreorder\n"
        "\tlui $gp, %hi(_gp)\n"
        "\taddiu $gp, $gp, %lo(_gp)\n"
        "\tj countMain\n"
        "\tnop\n"
        ".set pop\n"
        ".previous\n");
