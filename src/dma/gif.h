// GIF: the event-slot routines and the start routine of its DMA channel, and of its MFIFO.
#pragma once

void gsInterrupt();
void gifMFIFOEvent();
void dmaGIFstart();
