#include "recompiler/rec_providers_pending.h"

#include "foundation/exceptions.h"

namespace {

void eeRecReserve()
{
    throw Exception::HardwareDeficiency("EE recompiler: not built into this program.");
}
void iopRecReserve()
{
    throw Exception::HardwareDeficiency("IOP recompiler: not built into this program.");
}
void recNothing() { }
void recNoRange(uint32_t, uint32_t) { }
int32_t iopRecRunSlice(int32_t budget)
{
    return budget;
}

} // namespace

const EeCpuProvider eeRecProvider
    = { eeRecReserve, recNothing, recNothing, eeRecRunLoop, recNothing, recNoRange, recNothing };
const IopCpuProvider iopRecProvider
    = { iopRecReserve, recNothing, recNothing, iopRecRunSlice, recNoRange, recNothing };

void eeRecRunLoop()
{
    throw Exception::InvalidOperation("EE recompiler: not built into this program.");
}
