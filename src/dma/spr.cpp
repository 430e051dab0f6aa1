#include "dma/spr.h"

// No scratchpad transfer runs yet.
void spr0Interrupt() {}
void spr1Interrupt() {}
