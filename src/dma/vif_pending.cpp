// Stand-ins until VIF command processing and VIF DMA land: no transfer runs, so the event
// slots have nothing to continue, the channel starts and FIFO words go nowhere, and the
// chain steps an FBRST.STC resume runs do nothing. Each keeps the name the unit will give it.
#include "dma/vif.h"

void vif0Interrupt() {}
void vif1Interrupt() {}
void vifMFIFOEvent() {}

void dmaVIF0() {}
void dmaVIF1() {}

int VIF0transfer(uint32_t*, int, int) { return 0; }
int VIF1transfer(uint32_t*, int, int) { return 0; }

void vif0ChainTag() {}
void VIF0chain() {}

void mfifoVIF1transfer(int) {}
