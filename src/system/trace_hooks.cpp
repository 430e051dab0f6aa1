// The state the foundation's trace writers stamp their lines with.
#include "foundation/trace.h"

#include "ee/registers.h"
#include "iop/registers.h"
#include "system/settings.h"

const TraceHooks traceHooks = {
    &DevLogFlags,
    &logEnabled,
    {&cpuRegs.pc, &cpuRegs.cycle},
    {&iopCpuState.pc, &iopCpuState.cycle},
};
