#include "iop/dma.h"

#include "iop/events.h"
#include "iop/hw.h"

void iopRaiseIrq(int n)
{
    iopHwSetWord(kIopIreg, iopHwWord(kIopIreg) | (1u << n));
    iopTestIntc();
}

// No channel is attached yet: a start moves nothing and leaves the channel busy.
void iopDma4(uint32_t, uint32_t, uint32_t) {}
void iopDma6(uint32_t, uint32_t, uint32_t) {}
void iopDma7(uint32_t, uint32_t, uint32_t) {}
void iopDma8(uint32_t, uint32_t, uint32_t) {}
void iopDma9(uint32_t, uint32_t, uint32_t) {}
void iopDma10(uint32_t, uint32_t, uint32_t) {}
