/*
 * Feeds plugin key events to the emulator and drives the execution loop without a window.
 * guiKeyEvent tracks modifiers and handles its own keys before passing the rest to the GS plugin;
 * guiRunEmulation repeats the loop when F9 has set fkeyRestartRun.
 */
#include "system/gui_pending.h"

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "gs/gs_link.h"
#include "plugin_host/plugins.h"
#include "system/function_keys.h"
#include "system/lifecycle.h"
#include "system/recovery.h"

uint32_t guiKeyModifiers = 0;

namespace {

uint32_t modifierBit(uint32_t key)
{
    switch (key) {
    case kKeyShift: return kModShift;
    case kKeyControl: return kModCtrl;
    case kKeyAlt: return kModAlt;
    default: return 0;
    }
}

bool isFunctionKey(uint32_t key, int& number)
{
    if (key < kKeyF1 || key > kKeyF1 + 11)
        return false;
    number = static_cast<int>(key - kKeyF1) + 1;
    // F5 to F7 come out as 5 to 7 and are refused, so they reach the GS plugin like ordinary keys.
    return number <= 4 || number >= 8;
}

} // namespace

void guiRunEmulation()
{
    for (;;) {
        sysExecuteLoop();
        if (!fkeyRestartRun)
            return;
        // Cleared before resuming, otherwise the next normal end of the loop would restart the run
        // again.
        fkeyRestartRun = false;
        stateRecoveryResume();
        if ((pluginOpenMask & kPluginOpenGS) == 0)
            return; // the plugins did not reopen; the recovery state waits for the next run
    }
}

void guiKeyEvent(PluginKeyEvent* event)
{
    if (event == nullptr)
        return;
    if (uint32_t bit = modifierBit(event->key)) {
        if (event->evt == kKeyPress)
            guiKeyModifiers |= bit;
        else if (event->evt == kKeyRelease)
            guiKeyModifiers &= ~bit;
        return;
    }
    int number = 0;
    if (event->evt == kKeyPress && isFunctionKey(event->key, number)) {
        try {
            processFunctionKey(number, guiKeyModifiers);
        } catch (const Exception::CpuStateShutdown& ex) {
            // The emulated machine is unusable here, so the recovery state is dropped too, which
            // keeps a later run from resuming it.
            conPutErr(ex.message.c_str());
            stateRecoveryClear();
            sysStateLive = false;
            sysExitRequested = true;
            sysRunFailed = true;
        }
        return;
    }
    if (event->evt == kKeyPress && event->key == kKeyTab) {
        frameLimitSetMode(0);
        return;
    }
    if (event->evt == kKeyPress && event->key == kKeyEscape) {
        // During a replay Escape only changes the state; gsReplayRecording sees it at its next
        // vsync.
        if (gsRecordState == 3)
            gsRecordState = 4;
        else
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

void guiRefreshLoadSlots() {}
