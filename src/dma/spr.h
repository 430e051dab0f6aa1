// Scratchpad DMA: the event-slot routines of channels 8 (from) and 9 (to the scratchpad).
#pragma once

void spr0Interrupt();
void spr1Interrupt();
