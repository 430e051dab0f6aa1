// A guest program for the ELF loader and the demo run: it prints its argument block (the
// loader hands its address in a0: {flag, argc, argv[argc]}) and whether its .bss came up
// cleared, through the debug-output call (SYSCALL 0x7c, a0 = 0x10, a1 = address of a word
// holding the text's address), then idles until the host ends the run.

#include "c_guest.h"

// Large enough that the loader must clear it rather than find it cleared by chance.
static volatile unsigned char scratch[4096];

__attribute__((noreturn, used)) void runMain(const unsigned* block)
{
    installSyscallHandler();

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

GUEST_ENTRY(runMain);
