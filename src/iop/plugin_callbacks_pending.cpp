#include "iop/plugin_callbacks_pending.h"

#include "system/plugins.h"

// The IOP interrupt lines and DMA channel states are not here yet: what reaches a plugin
// is the part of each callback that concerns it.
void PS2E_CALL iopSpu2IrqCallback() {}

void PS2E_CALL iopSpu2Dma4Callback()
{
    SPU2interruptDMA4();
}

void PS2E_CALL iopSpu2Dma7Callback()
{
    SPU2interruptDMA7();
}

void PS2E_CALL iopDev9IrqCallback(int32_t) {}
void PS2E_CALL iopUsbIrqCallback(int32_t) {}
void PS2E_CALL iopFwIrqCallback() {}
