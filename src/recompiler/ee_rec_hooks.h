// What the EE core needs of the recompilers: the flag that says recompiled code is running
// and the rebuild of the virtual-TLB dispatch stubs.
#pragma once

#include <cstdint>

// 1 while recompiled EE code runs (host MMX/XMM registers then hold guest state).
extern uint8_t eeRecCodeActive;

// Rebuilds the generated stubs that dispatch through vtlbHandlers.
void vtlbGenDispatchStubs();
