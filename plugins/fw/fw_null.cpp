// The empty FireWire port: registers read 0 and writes are dropped.
#include "common/plugin_common.h"

PS2E_FW_EXPORTS(PS2E_DECLARE_EXPORT)
PLUGIN_IDENTIFY(PS2E_LT_FW, PS2E_FW_VERSION, "KOVRA null FW", "FW")
PLUGIN_UNLOAD_JOURNAL("FW")
PLUGIN_SETUP_EXPORTS(FW)

PLUGIN_JOURNALED_LIFECYCLE(FW)

uint32_t PS2E_CALL FWread32(uint32_t) { return 0; }
void PS2E_CALL FWwrite32(uint32_t, uint32_t) {}

void PS2E_CALL FWirqCallback(PluginIrqCallback)
{
    plugin::journal("FWirqCallback");
}
