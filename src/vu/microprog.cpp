// Starting micro programs on either unit, driving a VU0 program to its end, and clearing a
// unit's run state.
#include "ee/events.h"
#include "ee/hw_page.h"
#include "foundation/console.h"
#include "foundation/trace.h"
#include "vu/vumicro.h"

namespace {

inline bool microLogOn() { return (DevLogFlags & traceMask(kTraceVuMicro)) != 0; }

// Grows only while the micro trace is on, so it numbers traced starts, not every start.
uint32_t vu1StartCount;

void vuExecMicroCommon(VuUnitState& unit, const VuCpuProvider& provider, uint32_t addr)
{
    // kVuContinueAtTpc resumes where TPC was left. Other values are byte addresses, since the
    // interpreter adds TPC straight to the micro memory base.
    if (addr != kVuContinueAtTpc)
        unit.vi[kVuRegTpc].u = addr;
    if (microLogOn())
        traceVuMicro("_vuExecMicro: %8.8x", unit.vi[kVuRegTpc].u);
    provider.runSlice();
}

} // namespace

void vu0ExecMicro(uint32_t addr)
{
    if (microLogOn())
        traceVuMicro("vu0ExecMicro %x", addr);
    // The running program has to end first, because the new start overwrites its TPC.
    if ((vpuStat & 1) != 0) {
        conPutWarn("vu0ExecMicro > Stalling for previous microprogram to finish");
        vu0CompleteProgram();
    }
    vpuStat = (vpuStat & ~0xaeu) | 1;
    vuExecMicroCommon(vu0State, vu0ActiveProvider, addr);
    if ((vpuStat & 1) != 0)
        eeNextCheckDelta(192);
}

bool (*vu1WaitStopRequested)();

bool vu1WaitForProgram()
{
    while ((vpuStat & 0x100) != 0) {
        if (microLogOn())
            traceVuMicro("vu1ExecMicro > Stalling until current microprogram finishes");
        vu1ActiveProvider.runSlice();
        // The hook is asked only after a slice that left the program running. If it answers true,
        // the program stays unfinished and vu1ExecMicro drops the new start.
        if ((vpuStat & 0x100) != 0 && vu1WaitStopRequested && vu1WaitStopRequested())
            return false;
    }
    return true;
}

void vu1ExecMicro(uint32_t addr)
{
    if (!vu1WaitForProgram())
        return;
    if (microLogOn()) {
        traceVuMicro("vu1ExecMicro %x", addr);
        traceVuMicro("vu1ExecMicro %x (count=%d)", addr, int(vu1StartCount));
        ++vu1StartCount;
    }
    vpuStat = (vpuStat & ~0x7e000u) | 0x100;
    hwReg(kHwVif1Stat) |= 0x4;
    vuExecMicroCommon(*vu1State, vu1ActiveProvider, addr);
}

void vu0CompleteProgram()
{
    if ((vpuStat & 1) == 0)
        return;
    for (int i = 0; i < 32; ++i) {
        vu0ActiveProvider.runSlice();
        if ((vpuStat & 1) == 0)
            return;
    }
    // After 32 slices without an end, the run bit is cleared by force, so that an endless program
    // cannot hold the caller here.
    vpuStat &= ~1u;
}

void vu0ClearRunState()
{
    vpuStat &= ~0xffu;
    vu0State.vi[kVuRegFbrst].u &= ~0xffu;
    hwReg(kHwVif0Regs) &= ~0x4u; // VIF0_STAT, the first register of the block
}

void vu1ClearRunState()
{
    vpuStat &= ~0xff00u;
    // FBRST is kept in VU0's registers for both units, with VU1's bits in the second byte.
    vu0State.vi[kVuRegFbrst].u &= ~0xff00u;
    hwReg(kHwVif1Stat) &= ~0x4u;
}
