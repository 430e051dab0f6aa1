// GIF: the event-slot routines of its DMA channel and of its MFIFO.
#pragma once

void gsInterrupt();
void gifMFIFOEvent();
