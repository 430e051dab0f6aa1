// Stand-ins for the IOP-side routines the plugin host hands to the plugins at open. Each
// keeps the name its unit will give it; the IOP interrupt controller and its DMA channels
// replace them. The drive controller's disc callbacks are declared in iop/cdvd.h.
#pragma once

#include <cstdint>

#include "iop/cdvd.h"
#include "system/ps2e.h"

// SPU2: its interrupt, and the completion of DMA channels 4 and 7.
void PS2E_CALL iopSpu2IrqCallback();
void PS2E_CALL iopSpu2Dma4Callback();
void PS2E_CALL iopSpu2Dma7Callback();
// DEV9 and USB: schedule their interrupt events after a number of IOP cycles.
void PS2E_CALL iopDev9IrqCallback(int32_t cycles);
void PS2E_CALL iopUsbIrqCallback(int32_t cycles);
void PS2E_CALL iopFwIrqCallback();
