// Scratchpad DMA: the event-slot routines and start routines of channels 8 (from) and 9
// (to the scratchpad), and the unit reset.
#pragma once

void spr0Interrupt();
void spr1Interrupt();
void dmaSPR0();
void dmaSPR1();
void sprUnitReset();
