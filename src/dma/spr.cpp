#include "dma/spr.h"

// Stand-ins until the scratchpad channels land: no transfer runs.
void spr0Interrupt() {}
void spr1Interrupt() {}
void dmaSPR0() {}
void dmaSPR1() {}
void sprUnitReset() {}
