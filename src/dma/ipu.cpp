#include "dma/ipu.h"

// No IPU transfer runs yet.
void ipu0Interrupt() {}
void ipu1Interrupt() {}
