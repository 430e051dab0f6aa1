#include "supervu/supervu.h"

#include "foundation/exceptions.h"
#include "vu/vumicro.h"

// The builder's tables live in static storage until the program cache owns them.
namespace {
SvuBlock* vu0BlockSlots[svuMicroSize[0] / 8];
SvuBlock* vu1BlockSlots[svuMicroSize[1] / 8];
} // namespace

SvuBlock** svuBlockSlots[2] = { vu0BlockSlots, vu1BlockSlots };
std::vector<SvuBlock*> svuBlocks;
int svuCurVu = 0;
SvuProgram* svuCurProgram = nullptr;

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
