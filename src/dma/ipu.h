// IPU: the event-slot routines of its two DMA channels.
#pragma once

void ipu0Interrupt();
void ipu1Interrupt();
