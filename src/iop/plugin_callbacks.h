// The routines the plugin host hands to the SPU2, DEV9, USB and FW plugins when it opens them,
// and the IOP event slots that deliver the DEV9 and USB interrupts they schedule.
#pragma once

#include <cstdint>

#include "plugin_host/ps2e.h"

// SPU2: its interrupt, and the end of DMA channels 4 and 7.
void PS2E_CALL spu2IrqCallback();
void PS2E_CALL spu2Dma4Done();
void PS2E_CALL spu2Dma7Done();
// DEV9 and USB: their interrupt events, cycles IOP cycles from now.
void PS2E_CALL dev9IrqSchedule(int32_t cycles);
void PS2E_CALL usbIrqSchedule(int32_t cycles);
void PS2E_CALL fwIrqCallback();

// IOP event slots 20 and 21: the plugin's handler, when it has one, decides with 1 that the
// interrupt is raised.
void dev9IrqEvent();
void usbIrqEvent();
