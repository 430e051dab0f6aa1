// Stand-in allocator: every slot stays free, so nothing is ever cached or written back.
#include "microvu/microvu_regalloc.h"

#include "foundation/exceptions.h"

void XmmRegAllocator::bindRegs(VuUnitState* r)
{
    regs = r;
    reset();
}

void XmmRegAllocator::reset()
{
    for (XmmSlot& s : slots)
        s = {-1, 0, 0, 0};
    useCounter = 0;
}

int XmmRegAllocator::acquireReg(int, int, int, bool)
{
    throw Exception::LogicError("microVU: the vector register allocator is not built yet");
}

void XmmRegAllocator::writeBackReg(int, bool) {}
void XmmRegAllocator::clearNeeded(int) {}
void XmmRegAllocator::discardReg(int) {}
void XmmRegAllocator::flushAll(bool) {}
