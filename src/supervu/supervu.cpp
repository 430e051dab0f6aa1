#include "supervu/supervu.h"

#include "foundation/exceptions.h"
#include "vu/vumicro.h"

// Stand-in until the superVU code generator exists.

void SuperVUAlloc(int vuIndex)
{
    throw Exception::HardwareDeficiency(vuIndex == 0
        ? "superVU: no VU0 recompiler is built into this program."
        : "superVU: no VU1 recompiler is built into this program.");
}

void SuperVUFree(int) {}
void SuperVUClearAll(int) {}
void SuperVUFlushRange(uint32_t, uint32_t, int) {}

// With nothing compiled the program ends at once; leaving the running bit set would keep
// VU1's slice loop, which waits for it to clear, turning for ever.
void SuperVUExecuteProgram(uint32_t, int vuIndex) { vpuStat &= vuIndex == 0 ? ~0x1u : ~0x100u; }
