/*
 * Runs the execution loop between hiding and restoring the host window and routes key events to
 * the emulator or the GS plugin. The window is reached only through guiWindowHooks, whose entries
 * may be null, so the same code works without one. Key handling runs while the loop does and ends
 * a run by setting shared flags such as sysExitRequested; runLoopWithRestarts then decides whether
 * to go round again.
 */
#include "system/gui_run.h"

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/paths.h"
#include "gs/gs_link.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "system/function_keys.h"
#include "system/lifecycle.h"
#include "system/recovery.h"
#include "system/savestate.h"

uint32_t guiKeyModifiers = 0;
bool guiEmulationRunning = false;
GuiWindowHooks guiWindowHooks = {};

namespace {

uint32_t modifierBit(uint32_t key)
{
    switch (key) {
    case kKeyShift: return kModShift;
    case kKeyControl: return kModCtrl;
    case kKeyAlt: return kModAlt;
    case kKeyCapsLock: return kModCapsLock;
    default: return 0;
    }
}

bool isFunctionKey(uint32_t key, int& number)
{
    if (key < kKeyF1 || key > kKeyF1 + 11)
        return false;
    number = static_cast<int>(key - kKeyF1) + 1;
    // Key code 0x77 gives 8 and is accepted, while 0x74 to 0x76 give 5 to 7 and are left for the
    // GS plugin.
    return number <= 4 || number >= 8;
}

void runLoopWithRestarts()
{
    for (;;) {
        sysExecuteLoop();
        if (!fkeyRestartRun)
            return;
        // Cleared before resuming, so that only another F9 can cause a further restart.
        fkeyRestartRun = false;
        stateRecoveryResume();
        if ((pluginOpenMask & kPluginOpenGS) == 0)
            return; // the plugins did not reopen; the recovery state waits for the next run
    }
}

void escapePressed()
{
    // State 4 is included so that a second Escape, pressed before the replay has stopped, does not
    // suspend the run as well.
    if (gsRecordState >= 3) {
        gsRecordState = 4; // the replay ends; the run goes on
        return;
    }
    if (emuSettings.ESCExits != 0) {
        sysStateLive = false;
        if (guiWindowHooks.destroyWindow)
            guiWindowHooks.destroyWindow();
        sysSuspendRun();
        return;
    }
    guiEmulationRunning = false;
    sysSuspendRun();
}

} // namespace

void guiRunEmulation()
{
    guiEmulationRunning = true;
    if (guiWindowHooks.hideWindow)
        guiWindowHooks.hideWindow();
    try {
        runLoopWithRestarts();
    } catch (const Exception::BaseException&) {
        // The window must come back on failure too; the exception then goes on to the caller.
        guiRestoreWindow();
        throw;
    }
    guiRestoreWindow();
}

void guiRestoreWindow()
{
    if (guiWindowHooks.restoreWindow)
        guiWindowHooks.restoreWindow();
    guiEmulationRunning = false;
}

void guiKeyEvent(PluginKeyEvent* event)
{
    if (event == nullptr)
        return;
    if (event->evt == kKeyRelease) {
        // modifierBit gives 0 for other keys, which leaves the mask unchanged. Releases go on to
        // the GS plugin, even those of keys whose press was handled here.
        guiKeyModifiers &= ~modifierBit(event->key);
        if (GSkeyEvent)
            GSkeyEvent(event);
        return;
    }
    if (event->evt != kKeyPress)
        return;
    if (uint32_t bit = modifierBit(event->key)) {
        // Caps Lock is kept like Shift: its bit is set while the key is down and is not a toggle.
        guiKeyModifiers |= bit;
        return;
    }
    int number = 0;
    if (isFunctionKey(event->key, number)) {
        try {
            processFunctionKey(number, guiKeyModifiers);
        } catch (const Exception::CpuStateShutdown& ex) {
            conPutErr(ex.message.c_str());
            // The failed load left no usable machine, so the recovery state goes as well and the
            // loop is asked to end as a failed run.
            stateRecoveryClear();
            sysStateLive = false;
            sysExitRequested = true;
            sysRunFailed = true;
        }
        return;
    }
    if (event->key == kKeyTab) {
        frameLimitSetMode(0);
        return;
    }
    if (event->key == kKeyEscape) {
        escapePressed();
        return;
    }
    if (GSkeyEvent)
        GSkeyEvent(event);
}

void guiSetStatus(const char* text)
{
    conPutInfo(text);
    if (guiWindowHooks.setStatusText)
        guiWindowHooks.setStatusText(text);
}

void guiRefreshLoadSlots()
{
    if (guiWindowHooks.refreshLoadSlots)
        guiWindowHooks.refreshLoadSlots();
}

bool stateSlotExists(int32_t slot)
{
    // A CRC of 0 gives false at once, without looking at the file system.
    return gameElfCrc != 0 && statIsFile(stateSlotFileName(slot));
}

void vsyncFrameHook(uint32_t) {}
