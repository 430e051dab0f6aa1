// A guest program for the ELF loader and the demo run: it prints its argument block (the
// loader hands its address in a0: {flag, argc, argv[argc]}) and whether its .bss came up
// cleared, through the debug-output call (SYSCALL 0x7c, a0 = 0x10, a1 = address of a word
// holding the text's address), then idles until the host ends the run.

// Large enough that the loader must clear it rather than find it cleared by chance.
static volatile unsigned char scratch[4096];
static char line[160];

// The syscall exception handler: step over the SYSCALL and return.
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

static char* append(char* at, const char* text)
{
    while (*text && at < line + sizeof line - 2)
        *at++ = *text++;
    return at;
}

static char* appendNumber(char* at, unsigned value)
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

static void endLine(char* at)
{
    *at++ = '\n';
    *at = '\0';
    put(line);
}

__attribute__((noreturn, used)) void runMain(const unsigned* block)
{
    volatile unsigned* vector = (volatile unsigned*)0x80000180;
    for (unsigned i = 0; i < sizeof kSyscallHandler / sizeof kSyscallHandler[0]; ++i)
        vector[i] = kSyscallHandler[i];

    put("Hello from the guest.\n");
    if (block == 0) {
        put("no arguments\n");
    } else {
        const unsigned argc = block[1];
        const char* const* argv = (const char* const*)(block + 2);
        endLine(appendNumber(append(line, "argc "), argc));
        for (unsigned i = 0; i < argc; ++i)
            endLine(append(append(appendNumber(append(line, "argv["), i), "] "), argv[i]));
    }

    unsigned dirty = 0;
    for (unsigned i = 0; i < sizeof scratch; ++i)
        dirty |= scratch[i];
    put(dirty == 0 ? "bss clear\n" : "bss NOT clear\n");
    put("The guest idles now.\n");
    for (;;)
        ;
}

// The entry: small data is reached through gp, which the loader points elsewhere.
__asm__(".section .text.startup, \"ax\", @progbits\n"
        ".globl _start\n"
        "_start:\n"
        ".set push\n"
        ".set noreorder\n"
        "\tlui $gp, %hi(_gp)\n"
        "\taddiu $gp, $gp, %lo(_gp)\n"
        "\tj runMain\n"
        "\tnop\n"
        ".set pop\n"
        ".previous\n");
