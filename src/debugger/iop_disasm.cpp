#include "debugger/iop_disasm.h"

// Stand-in until the debugger's R3000A tables arrive: every word disassembles to an empty
// text, so the IOP trace lines stay empty rather than wrong.
const char* iopDisassemble(uint32_t, uint32_t)
{
    static char text[1] = {'\0'};
    return text;
}
