#include "iop/exceptions.h"

#include "foundation/trace.h"
#include "iop/registers.h"

void iopException(uint32_t code, uint32_t inDelaySlot)
{
    IopCpuState& r = iopCpuState;
    uint32_t& cause = r.CP0[13];
    uint32_t& status = r.CP0[12];
    // BD tells the handler of this exception where EPC points, so every entry writes it.
    cause = (cause & ~0x8000007fu) | code;
    if (inDelaySlot != 0) {
        if (DevLogFlags & traceMask(kTraceIopCpu))
            traceIopCpu("bd set");
        cause |= 0x80000000u;
        r.CP0[14] = r.pc - 4;
    } else {
        r.CP0[14] = r.pc;
    }
    r.pc = (status & 0x400000) != 0 ? 0xbfc00180 : 0x80000080;
    // Push the interrupt-enable / kernel-mode stack: IEc and KUc end up clear.
    status = (status & ~0x3fu) | ((status & 0x0f) << 2);
}
