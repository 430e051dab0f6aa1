#include "system/gui_pending.h"

#include "foundation/console.h"
#include "system/lifecycle.h"
#include "system/plugins.h"

namespace {

constexpr uint32_t kKeyEscape = 27;

} // namespace

void guiRunEmulation()
{
    sysExecuteLoop();
}

void guiKeyEvent(PluginKeyEvent* event)
{
    if (event == nullptr)
        return;
    if (event->evt == kKeyPress && event->key == kKeyEscape) {
        sysSuspendRun();
        return;
    }
    if (GSkeyEvent)
        GSkeyEvent(event);
}

void guiSetStatus(const char* text)
{
    conPutInfo(text);
}
