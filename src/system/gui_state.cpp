/*
 * Carries out the menu's savestate loads and saves on top of the savestate, life-cycle and run
 * routines. A load first replaces the machine through stateLoadFromFile, then sets the status and
 * enters guiRunEmulation; each failure branch returns before that call, so a failed load starts no
 * run. A save reports its result and starts no run. An Exception::BaseException from the load or
 * save itself ends here as a box or a console line and does not reach the caller.
 */
#include "system/gui_state.h"

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"
#include "system/gui_run.h"
#include "system/lifecycle.h"
#include "system/savestate.h"

namespace {

// What a failed load tells the user: the heading, the reset line while a machine state
// exists, and the exception's message.
std::string loadFailureText(const std::string& heading, const char* resetLine, const std::string& message)
{
    std::string text = heading;
    // Without a machine state there is nothing to reset, so the reset line is left out and the
    // text is just the heading and the error.
    if (sysStateLive)
        text += resetLine;
    return text + tr("\nError: ") + message;
}

} // namespace

void guiLoadStateSlot(int32_t slot)
{
    const std::string name = stateSlotFileName(slot);
    if (!statIsFile(name)) {
        conPrintWarn(tr("Saveslot %d is empty."), 0, slot);
        return;
    }
    try {
        stateLoadFromFile(name);
        guiSetStatus(strFromFormat(tr("*KOVRA*: Loaded State %d"), slot).c_str());
    } catch (const Exception::StateLoadError_Recoverable& ex) {
        // This handler stands ahead of the general one and returns, so a recoverable refusal
        // neither shows a box nor suspends anything.
        conPrintWarn(tr("Could not load savestate slot %d.\n\n%s"), 0, slot, ex.message.c_str());
        return;
    } catch (const Exception::BaseException& ex) {
        showMsgBox(loadFailureText(strFromFormat(tr("Encountered an error while loading savestate from slot %d.\n"), slot),
            tr("Since the savestate load was incomplete, the emulator has been reset.\n"), ex.message)
                       .c_str());
        sysSuspendRun();
        return;
    }
    // Stands outside the try block, so an exception from the run itself goes to the caller instead
    // of being reported as a failed load.
    guiRunEmulation();
}

void guiLoadStateFile(const std::string& path)
{
    try {
        stateLoadFromFile(path);
        guiSetStatus(strFromFormat(tr("*KOVRA*: Loaded State %hs"), &path).c_str());
    } catch (const Exception::StateLoadError_Recoverable& ex) {
        conPrintWarn(tr("Could not load savestate file: %hs.\n\n%s"), 0, &path, ex.message.c_str());
        return;
    } catch (const Exception::BaseException& ex) {
        showMsgBox(loadFailureText(strFromFormat(tr("Encountered an error while loading savestate from file: %hs.\n"), &path),
            tr("Since the savestate load was incomplete, the emulator must reset.\n"), ex.message)
                       .c_str());
        // Drops the half-loaded machine: sysStateLive is false afterwards, so the next run request
        // starts from a reset.
        sysResetMachine();
        return;
    }
    guiRunEmulation();
}

void guiSaveStateToSlot(int32_t slot)
{
    try {
        // Nothing written (no machine yet) was shown in a box already: no status then.
        if (stateSaveToSlot(slot))
            guiSetStatus(strFromFormat(tr("State saved to slot %d"), slot).c_str());
    } catch (const Exception::BaseException& ex) {
        conPutErr((strFromFormat(tr("An error occurred while trying to save to slot %d\n"), slot) +
                   tr("Your emulation state has not been saved!\n\nError: ") + ex.message)
                      .c_str());
    }
    // The save may have created the slot's file, whose load item is then still disabled.
    guiRefreshLoadSlots();
}

void guiSaveStateToFile(const std::string& path)
{
    try {
        if (stateSaveToFile(path))
            guiSetStatus(strFromFormat(tr("State saved to file: %hs"), &path).c_str());
    } catch (const Exception::BaseException& ex) {
        conPutErr((strFromFormat(tr("An error occurred while trying to save to file %hs\n"), &path) +
                   tr("Your emulation state has not been saved!\n\nError: ") + ex.message)
                      .c_str());
    }
    guiRefreshLoadSlots();
}
