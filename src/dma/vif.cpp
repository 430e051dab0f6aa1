#include "dma/vif.h"

// The VIF channels do not transfer yet: their slots have nothing to continue and the units
// have no state to reset.
void vif0Interrupt() {}
void vif1Interrupt() {}
void vifMFIFOEvent() {}
void vif0ResetState() {}
void vif1ResetState() {}
