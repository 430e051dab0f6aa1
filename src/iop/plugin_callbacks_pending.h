// Stand-ins for the IOP-side routines the plugin host hands to the plugins at open, and
// for the drive controller's disc identification. Each keeps the name its unit will give
// it; the IOP interrupt controller, its DMA channels and the drive controller replace them.
#pragma once

#include <cstdint>

#include "system/ps2e.h"

// SPU2: its interrupt, and the completion of DMA channels 4 and 7.
void PS2E_CALL iopSpu2IrqCallback();
void PS2E_CALL iopSpu2Dma4Callback();
void PS2E_CALL iopSpu2Dma7Callback();
// DEV9 and USB: schedule their interrupt events after a number of IOP cycles.
void PS2E_CALL iopDev9IrqCallback(int32_t cycles);
void PS2E_CALL iopUsbIrqCallback(int32_t cycles);
void PS2E_CALL iopFwIrqCallback();

// The drive controller: a new disc in the source, and the identification after opening it.
void PS2E_CALL cdvdNewDiscCallback();
void cdvdIdentifyDisc();
