#include "dma/vif.h"

#include "ee/hw_page.h"

// Stand-ins until the VIF units land: no transfer runs, so the slots have nothing to
// continue, the channel starts and FIFO words go nowhere, and a register is plain storage
// in the page image.
VifUnitState vif1Unit;

void vif0Interrupt() {}
void vif1Interrupt() {}
void vifMFIFOEvent() {}
void vif0ResetState() {}
void vif1ResetState() {}

void dmaVIF0() {}
void dmaVIF1() {}
void mfifoVIF1transfer(int) {}

int VIF0transfer(uint32_t*, int, int) { return 0; }
int VIF1transfer(uint32_t*, int, int) { return 0; }

void vif0RegWrite32(uint32_t address, uint32_t value) { hwImageWrite<uint32_t>(address, value); }
void vif1RegWrite32(uint32_t address, uint32_t value) { hwImageWrite<uint32_t>(address, value); }

void vif0HwInit() {}
void vif1HwInit() {}
void vifInitNop() {}
