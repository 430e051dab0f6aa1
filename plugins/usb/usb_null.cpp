// The empty USB port: registers read 0, writes are dropped, and its interrupt handler never
// claims an interrupt.
#include "common/plugin_common.h"

PS2E_USB_EXPORTS(PS2E_DECLARE_EXPORT)
PLUGIN_IDENTIFY(PS2E_LT_USB, PS2E_USB_VERSION, "KOVRA null USB", "USB")
PLUGIN_UNLOAD_JOURNAL("USB")
PLUGIN_SETUP_EXPORTS(USB)

PLUGIN_JOURNALED_LIFECYCLE(USB)

uint8_t PS2E_CALL USBread8(uint32_t) { return 0; }
uint16_t PS2E_CALL USBread16(uint32_t) { return 0; }
uint32_t PS2E_CALL USBread32(uint32_t) { return 0; }
void PS2E_CALL USBwrite8(uint32_t, uint8_t) {}
void PS2E_CALL USBwrite16(uint32_t, uint16_t) {}
void PS2E_CALL USBwrite32(uint32_t, uint32_t) {}

void PS2E_CALL USBirqCallback(PluginCyclesIrqCallback)
{
    plugin::journal("USBirqCallback");
}

PluginIrqHandler PS2E_CALL USBirqHandler()
{
    plugin::journal("USBirqHandler");
    return plugin::noInterrupt;
}

void PS2E_CALL USBsetRAM(void*)
{
    plugin::journal("USBsetRAM");
}
