// The GIF draining the MFIFO ring that SPR0 fills: one step per tag or data block, the
// empty-ring wait that SPR0's hand-off ends, and the end of the transfer (EE event slot 11).
#pragma once

#include <cstdint>

// One step; qwc: quadwords SPR0 has just added to the ring (0 from the event).
void mfifoGIFtransfer(uint32_t qwc);
void gifMFIFOEvent();
