/*
 * Forwards the operations of the IOP provider table to iopInterpProvider, passing arguments and
 * results through unchanged.
 */
#include "recompiler/rec_providers_pending.h"

namespace {

void iopRecReserve()
{
    iopInterpProvider.reserve();
}
void iopRecResetState()
{
    iopInterpProvider.resetState();
}
void iopRecRunLoop()
{
    iopInterpProvider.runLoop();
}
int32_t iopRecRunSlice(int32_t budget)
{
    return iopInterpProvider.runSlice(budget);
}
void iopRecInvalidateRange(uint32_t address, uint32_t words)
{
    iopInterpProvider.invalidateRange(address, words);
}
void iopRecRelease()
{
    iopInterpProvider.release();
}

} // namespace

// The initializers are positional, so the wrappers must follow the member order of IopCpuProvider.
const IopCpuProvider iopRecProvider = { iopRecReserve, iopRecResetState, iopRecRunLoop, iopRecRunSlice,
    iopRecInvalidateRange, iopRecRelease };
