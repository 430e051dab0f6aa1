// The micro-mode interpreter providers of VU0 and VU1.
#include "vu/vumicro.h"

namespace {

// The interpreter keeps no state of its own and has no translated code to drop.
void interpResetState() {}

// Stand-in until the micro-mode stepper exists: nothing is executed, and a started program
// ends at its first slice.
void interpStepOnce() {}
void vu0InterpRunSlice() { vpuStat &= ~0x1u; }
void vu1InterpRunSlice() { vpuStat &= ~0x100u; }

} // namespace

void vu0InterpInvalidateRange(uint32_t, uint32_t) {}
void vu1InterpInvalidateRange(uint32_t, uint32_t) {}

const VuCpuProvider vu0InterpProvider = {interpResetState, interpStepOnce, vu0InterpRunSlice,
                                         vu0InterpInvalidateRange};
const VuCpuProvider vu1InterpProvider = {interpResetState, interpStepOnce, vu1InterpRunSlice,
                                         vu1InterpInvalidateRange};
