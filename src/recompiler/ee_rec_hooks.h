// What the EE core needs of the recompilers: the flag that says recompiled code is running
// and the rebuild of the virtual-TLB dispatch stubs.
#pragma once

#include <cstdint>

// eeRecCodeActive, kept with the register savers that test it.
#include "foundation/simdstate.h"

// Rebuilds the generated stubs that dispatch through vtlbHandlers.
void vtlbGenDispatchStubs();
