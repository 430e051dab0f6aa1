// The silent SPU2: registers read 0, sound goes nowhere, and every DMA transfer completes
// at once through the host's completion callback of its channel.
#include <cstring>

#include "common/plugin_common.h"

PS2E_SPU2_EXPORTS(PS2E_DECLARE_EXPORT)
PLUGIN_IDENTIFY(PS2E_LT_SPU2, PS2E_SPU2_VERSION, "KOVRA null SPU2", "SPU2")
PLUGIN_UNLOAD_JOURNAL("SPU2")
PLUGIN_SETUP_EXPORTS(SPU2)

namespace {

PluginIrqCallback dma4Done = nullptr;
PluginIrqCallback dma7Done = nullptr;

// A read gives silence; either way the transfer is over at once.
void transfer(const char* call, uint16_t* mem, int32_t size, bool read, PluginIrqCallback done)
{
    plugin::journal("%s %d", call, size);
    if (read && mem && size > 0)
        memset(mem, 0, size_t(size) * 2);
    if (done)
        done();
}

} // namespace

PLUGIN_JOURNALED_LIFECYCLE(SPU2)

void PS2E_CALL SPU2write(uint32_t, uint16_t) {}

uint16_t PS2E_CALL SPU2read(uint32_t)
{
    return 0;
}

void PS2E_CALL SPU2readDMA4Mem(uint16_t* mem, int32_t size)
{
    transfer("SPU2readDMA4Mem", mem, size, true, dma4Done);
}

void PS2E_CALL SPU2writeDMA4Mem(uint16_t* mem, int32_t size)
{
    transfer("SPU2writeDMA4Mem", mem, size, false, dma4Done);
}

void PS2E_CALL SPU2interruptDMA4()
{
    plugin::journal("SPU2interruptDMA4");
}

void PS2E_CALL SPU2readDMA7Mem(uint16_t* mem, int32_t size)
{
    transfer("SPU2readDMA7Mem", mem, size, true, dma7Done);
}

void PS2E_CALL SPU2writeDMA7Mem(uint16_t* mem, int32_t size)
{
    transfer("SPU2writeDMA7Mem", mem, size, false, dma7Done);
}

void PS2E_CALL SPU2interruptDMA7()
{
    plugin::journal("SPU2interruptDMA7");
}

uint32_t PS2E_CALL SPU2ReadMemAddr(int32_t)
{
    return 0;
}

void PS2E_CALL SPU2WriteMemAddr(int32_t, uint32_t) {}

void PS2E_CALL SPU2irqCallback(PluginIrqCallback, PluginIrqCallback dma4, PluginIrqCallback dma7)
{
    plugin::journal("SPU2irqCallback");
    dma4Done = dma4;
    dma7Done = dma7;
}
