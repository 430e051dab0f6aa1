// The state the foundation's trace writers stamp their lines with.
#include "foundation/trace.h"

#include "ee/registers.h"
#include "iop/registers.h"

const TraceHooks traceHooks = {
    {&cpuRegs.pc, &cpuRegs.cycle},
    {&iopCpuState.pc, &iopCpuState.cycle},
};
