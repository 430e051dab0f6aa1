// The absent network/hard-disk adapter: registers read 0, writes and DMA are dropped, and
// its interrupt handler never claims an interrupt.
#include "common/plugin_common.h"

PS2E_DEV9_EXPORTS(PS2E_DECLARE_EXPORT)
PLUGIN_IDENTIFY(PS2E_LT_DEV9, PS2E_DEV9_VERSION, "KOVRA null DEV9", "DEV9")
PLUGIN_UNLOAD_JOURNAL("DEV9")
PLUGIN_SETUP_EXPORTS(DEV9)

PLUGIN_JOURNALED_LIFECYCLE(DEV9)

uint8_t PS2E_CALL DEV9read8(uint32_t) { return 0; }
uint16_t PS2E_CALL DEV9read16(uint32_t) { return 0; }
uint32_t PS2E_CALL DEV9read32(uint32_t) { return 0; }
void PS2E_CALL DEV9write8(uint32_t, uint8_t) {}
void PS2E_CALL DEV9write16(uint32_t, uint16_t) {}
void PS2E_CALL DEV9write32(uint32_t, uint32_t) {}
void PS2E_CALL DEV9readDMA8Mem(uint32_t*, int32_t) {}
void PS2E_CALL DEV9writeDMA8Mem(uint32_t*, int32_t) {}

void PS2E_CALL DEV9irqCallback(PluginCyclesIrqCallback)
{
    plugin::journal("DEV9irqCallback");
}

PluginIrqHandler PS2E_CALL DEV9irqHandler()
{
    plugin::journal("DEV9irqHandler");
    return plugin::noInterrupt;
}
