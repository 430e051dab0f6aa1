// What the EE core and the VU back ends need of the recompilers: the flags that say recompiled
// code is running and has used MMX, and the rebuild of the virtual-TLB dispatch stubs.
#pragma once

#include <cstdint>

// eeRecCodeActive, kept with the register savers that test it.
#include "foundation/simdstate.h"

// 1 when emitted code has touched the MMX registers since the last EMMS.
extern uint16_t mmxStateUsed;

// Rebuilds the generated stubs that dispatch through vtlbHandlers.
void vtlbGenDispatchStubs();
