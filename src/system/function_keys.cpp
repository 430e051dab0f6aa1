/*
 * Dispatches function-key presses to small handlers and reads and writes GS state files. Saving,
 * loading, selecting and file naming share saveSlot. Most failures are reported on the console and
 * the run goes on, but a load that has already touched the machine and cannot be undone throws
 * CpuStateShutdown, which the key handler catches. F9 only captures state, closes plugins and sets
 * flags; the run loop does the resuming. For a GS recording, gsRecordStart opens the stream, the
 * transfer and vsync hooks fill it, and gsStateReplay reads the same layout back.
 */
#include "system/function_keys.h"

#include <cctype>
#include <memory>

#include "ee/events.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"
#include "foundation/state_archive.h"
#include "foundation/threads.h"
#include "foundation/trace.h"
#include "gs/frame_skip.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "iop/registers.h"
#include "plugin_host/plugins.h"
#include "recompiler/debug_hooks.h"
#include "settings/settings.h"
#include "system/gui_run.h"
#include "system/lifecycle.h"
#include "system/patch.h"
#include "system/plugin_lifecycle.h"
#include "system/recovery.h"
#include "system/savestate.h"

int32_t saveSlot = 0;
// Starts as the limiter, so the first toggle from no limit turns limiting on even if nothing was
// stored before.
uint32_t frameLimitLastMode = 0x400;
uint32_t recordingEnabled = 0;
// First field of a GS state file: gsRecordStart writes it and gsStateReplay reads it back.
uint32_t gsRecordFrameCount = 0;
bool fkeyRestartRun = false;

namespace {

constexpr int32_t kSlotCount = 10;
// Values of the optFrameLimitMask bits in emuSettings.Options. They lie 0x400 apart, which lets
// frameLimitSetMode step through them by addition.
constexpr uint32_t kLimitNone = 0;
constexpr uint32_t kLimitOn = 0x400;
constexpr uint32_t kLimitSkip = 0x800;

// Puts back the machine a failed load replaced; false when even that fails.
bool restoreRunning(SafeArray<uint8_t>& running)
{
    try {
        // The failed load may have left the CPUs half replaced, so they are reset and their
        // providers chosen again before the copy is read in.
        eeCpuReset();
        sysSelectCpuProviders();
        StateArchiveMemReader reader(running);
        reader.freezeMachine();
        return true;
    } catch (const Exception::RuntimeError& ex) {
        conPutErr(ex.message.c_str());
        return false;
    }
}

void saveToSlot()
{
    try {
        StateArchiveFileWriter writer(stateSlotFileName(saveSlot));
        writer.freezeMachine();
        // The slot list is refreshed only after finish has returned; an exception from any earlier
        // step skips the refresh and ends in the message below.
        writer.finish();
        guiRefreshLoadSlots();
    } catch (const Exception::BaseException& ex) {
        conPrintErr(tr("Error > Could not save state to slot %d"), 0, saveSlot);
        conPutErr(ex.message.c_str());
    }
}

void selectSlot(bool back)
{
    // Stepping back adds 9 instead of subtracting 1, so the remainder never goes negative: slot 0
    // gives 9 % 10 = 9, and slot 9 going forward gives 10 % 10 = 0.
    saveSlot = (saveSlot + (back ? kSlotCount - 1 : 1)) % kSlotCount;
    conPrintWarn(tr(" > Selected savestate slot %d"), 0, saveSlot);
    if (GSchangeSaveState)
        GSchangeSaveState(saveSlot, stateSlotFileName(saveSlot).c_str());
}

// Failures fall into two groups, split by accepted. Before acceptance the machine is untouched, so
// the function reports the problem, or stays silent for a refused version, and returns. After
// acceptance the machine may be partly overwritten, so it must be restored from the copy or the
// run has to end.
void loadFromSlot()
{
    // The walk checks every section and record as it loads them; the running machine is kept
    // in memory from the moment the file is accepted until the load is through, and comes
    // back when the file fails a check.
    SafeArray<uint8_t> running("Unnamed");
    bool accepted = false;
    bool keepRunning = false;
    const auto keepTheRunningMachine = [&] {
        // Set before the copy is attempted, so that a failure from here on counts as one that may
        // have changed the machine, even when no copy could be made.
        accepted = true;
        // With no live machine there is nothing worth copying, and a later failure goes straight
        // to the shutdown below.
        keepRunning = sysStateLive;
        if (!keepRunning)
            return;
        try {
            StateArchiveMemWriter writer(running);
            writer.freezeMachine();
        } catch (const Exception::RuntimeError& ex) {
            // Without the copy the load goes ahead as it always did, with no way back.
            conPutErr(ex.message.c_str());
            keepRunning = false;
        }
    };
    try {
        stateLoadFromFile(stateSlotFileName(saveSlot), keepTheRunningMachine);
        return;
    } catch (const Exception::RuntimeError& ex) {
        if (!accepted) {
            // The version was refused before anything of the machine was touched.
            if (dynamic_cast<const Exception::StateLoadError_Recoverable*>(&ex) != nullptr)
                return;
            if (dynamic_cast<const Exception::FileNotFound*>(&ex) != nullptr) {
                conPrintWarn(tr("Saveslot %d cannot be loaded; slot does not exist (file not found)"), 0, saveSlot);
                return;
            }
        }
        conPrintErr(tr("An error occured while trying to load saveslot %d"), 0, saveSlot);
        conPutErr(ex.message.c_str());
        if (!accepted)
            return; // the stream was cut short or failed its check: the game runs on
        // keepRunning is tested first, so an empty or partial copy is never loaded.
        if (keepRunning && restoreRunning(running))
            return;
    }
    showMsgBox("Kovra encountered an error while trying to load the savestate\nand emulation had to be aborted.");
    // The plugins are closed before the throw; guiKeyEvent then drops the recovery state and marks
    // the run as failed.
    pluginsClose(true);
    throw Exception::CpuStateShutdown("Saveslot load failed; PS2 emulated state had to be shut down.");
}

// F9: the run ends here and the caller resumes it, so repeated presses never nest loops.
void switchGsRenderMode()
{
    // The capture comes first, while the GS is still open and the state still counts as live.
    // Closing the plugins before it would leave nothing to capture from.
    recoveryCaptureGs();
    sysStateLive = false;
    pluginsClosePadsAndGs();
    gsRenderSwitch = !gsRenderSwitch;
    // Both flags are needed: sysExitRequested asks the execution loop to end, and fkeyRestartRun
    // tells guiRunEmulation to resume from the recovery state instead of returning.
    fkeyRestartRun = true;
    sysExitRequested = true;
}

void toggleLogging()
{
    logEnabled = !logEnabled;
    if (GSprintf)
        GSprintf(10, logEnabled ? "Logging Enabled." : "Logging Disabled.");
}

// With Shift it only dumps registers and leaves the recording switch alone. Otherwise it flips
// recordingEnabled between 0 and 1 and passes the new value on to the GS and SPU2 plugins.
void recordingKey(bool shift)
{
    if (shift) {
        recDumpRegsHook(cpuRegs.pc, 0);
        conPrintWarn("hardware registers dumped EE:%x, IOP:%x\n", 0, cpuRegs.pc, iopCpuState.pc);
        return;
    }
    recordingEnabled ^= 1;
    // With a ring thread the switch travels as a packet through the ring; the plugin is called
    // directly only when there is no such thread.
    if (gsRingThread) {
        gsRingThread->sendSimplePacket(kGsPacketRecording, recordingEnabled, 0, 0);
    } else if (GSsetupRecording) {
        GSsetupRecording(static_cast<int32_t>(recordingEnabled), nullptr);
    }
    if (SPU2setupRecording)
        SPU2setupRecording(static_cast<int32_t>(recordingEnabled), nullptr);
}

void startGsState()
{
    if (gsRingThread != nullptr) {
        conPutWarn("Cannot make gsstates in MTGS mode");
        return;
    }
    // A second F11 ends the recording it started.
    if (gsRecordState == 1 || gsRecordState == 2) {
        gsRecordStop();
        return;
    }
    const std::string path = pathJoin("sstates", gsStateFileName());
    try {
        // During a replay (states 3 and 4) this does nothing, because gsRecordStart returns unless
        // the state is 0.
        gsRecordStart(path);
    } catch (const Exception::BaseException& ex) {
        conPrintErr(tr("Error > Could not save GS state to %s"), 0, path.c_str());
        conPutErr(ex.message.c_str());
    }
}

void setFrameLimit(int32_t limit)
{
    if (GSsetFrameLimit)
        GSsetFrameLimit(limit);
    else
        conPutWarn("Notice: GS Plugin does not implement GSsetFrameLimit.");
}

} // namespace

void processFunctionKey(int key, uint32_t modifiers)
{
    const bool shift = (modifiers & kModShift) != 0;
    // Keys without a case, such as 5 to 7, are ignored. An exception from loadFromSlot passes
    // through to the caller.
    switch (key) {
    case 1: saveToSlot(); break;
    case 2: selectSlot(shift); break;
    case 3: loadFromSlot(); break;
    case 4: frameLimitSetMode(shift ? -1 : 1); break;
    case 8:
        if (GSmakeSnapshot)
            GSmakeSnapshot("snaps/");
        break;
    case 9: switchGsRenderMode(); break;
    case 10: toggleLogging(); break;
    case 11: startGsState(); break;
    case 12: recordingKey(shift); break;
    default: break;
    }
}

// Picks the wanted mode from the current option bits, applies it to the frame skipper and the
// plugin, then stores what was really applied, which can differ from what was asked.
void frameLimitSetMode(int direction)
{
    const uint32_t current = emuSettings.Options & optFrameLimitMask;
    uint32_t mode;
    if (direction == 0) {
        if (current != kLimitNone) {
            // Only switching off by toggle remembers the mode, so the next toggle brings back the
            // limiter or skipping, whichever was on.
            frameLimitLastMode = current;
            mode = kLimitNone;
        } else {
            mode = frameLimitLastMode;
        }
    } else if (direction > 0) {
        // Steps 0 to 0x400 to 0x800; the next sum, 0xC00, is past kLimitSkip and wraps to 0.
        mode = current + kLimitOn;
        if (mode > kLimitSkip)
            mode = kLimitNone;
    } else {
        mode = kLimitSkip;
    }

    // Skipping is switched off whatever the new mode is; the skip branch then starts again from a
    // fresh resync.
    frameSkipOff();
    const char* name = "None/Normal";
    if (mode == kLimitOn) {
        setFrameLimit(0x400);
        name = "Limit";
    } else if (mode == kLimitSkip && GSsetFrameSkip) {
        frameSkipResync();
        setFrameLimit(0);
        name = "Skip";
    } else {
        // Skip was asked for but the plugin has no GSsetFrameSkip, so the mode drops to none and
        // that is what gets stored.
        if (mode == kLimitSkip)
            conPutWarn("Notice: GS Plugin does not support frameskipping.");
        mode = kLimitNone;
        setFrameLimit(0);
    }
    // Replaces only the limiter bits; the other options keep their values, and the whole word is
    // stored in one exchange.
    const uint32_t options = (emuSettings.Options & ~optFrameLimitMask) | mode;
    atomicSwap(reinterpret_cast<volatile int32_t*>(&emuSettings.Options), static_cast<int32_t>(options));
    conPrintWarn("Frame Limit Mode Changed: %s", 0, name);
}

// With slot 3, the title "Sky Racer Deluxe" gives "sky_Racer.3.gs": the second word keeps its case
// and later words are dropped. A lone "Sky" gives "sky_.3.gs", and a blank title with CRC 0x1A2B
// gives "00001A2B.3.gs".
std::string gsStateFileName()
{
    const std::string title = gameTitle;
    const size_t first = title.find_first_not_of(' ');
    if (first == std::string::npos)
        return strFromFormat("%8.8X.%d.gs", gameElfCrc, saveSlot);
    // find returns npos when no space follows, so the end is clamped to the title's length.
    const size_t firstEnd = std::min(title.find(' ', first), title.size());
    std::string name = title.substr(first, firstEnd - first);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name += "_";
    const size_t second = title.find_first_not_of(' ', firstEnd);
    if (second != std::string::npos)
        name += title.substr(second, std::min(title.find(' ', second), title.size()) - second);
    return strFromFormat("%s.%d.gs", name.c_str(), saveSlot);
}

// Leaves the state at 1, with only the frame count written. The next gsRecordVsync hands over to
// gsRecordBegin, and transfers are not recorded until the state is 2.
void gsRecordStart(const std::string& path)
{
    if (gsRecordState != 0)
        return;
    conPutLine(tr("Saving GS State..."));
    conPrintLine("\t%s", 0, path.c_str());
    auto stream = std::make_unique<StateArchiveFileWriter>(path);
    gsRecordFrameCount = 2;
    stream->freezeBytes(&gsRecordFrameCount, sizeof gsRecordFrameCount);
    // Ownership leaves the unique_ptr only after the first write succeeded; if that write throws,
    // the writer is destroyed and the state stays 0.
    gsRecordStream = stream.release();
    gsRecordState = 1;
}



// Opens the file before the GS, so a missing file leaves the plugins alone. The reads must keep
// the file's order: frame count, GS registers, the plugin's section, then the records.
void gsStateReplay(const std::string& path)
{
    conPutInfo("Loading GS State...");
    std::unique_ptr<StateArchiveFileReader> reader;
    try {
        reader = std::make_unique<StateArchiveFileReader>(path);
    } catch (const Exception::FileNotFound&) {
        // A path without a root is tried as given and then under sstates; a rooted path has no
        // second place to look.
        if (pathHasRoot(path))
            throw;
        reader = std::make_unique<StateArchiveFileReader>(pathJoin("sstates", path));
    }
    // As for a run: the GS reads its privileged registers from the copy the file loads.
    GSsetBaseMem(gsRegisterCopy);
    GSirqCallback(gsRaiseIrq);
    if (GSopen(&gsWindowHandle, "KOVRA", 0) != 0)
        throw Exception::PluginFailure("GS", "A plugin encountered a critical error.");
    PAD1open(&gsWindowHandle);
    try {
        reader->freezeBytes(&gsRecordFrameCount, sizeof gsRecordFrameCount);
        reader->freezeGsState();
        reader->freezePluginSection("GS", gsFreezeRouter);
        gsReplayRecording(*reader);
    } catch (...) {
        // The replay may have left the state at 3 or 4. It has to return to 0, or gsRecordStart
        // would refuse later recordings.
        gsRecordState = 0;
        reader.reset();
        GSclose();
        PAD1close();
        throw;
    }
    gsRecordState = 0;
    reader.reset();
    GSclose();
    PAD1close();
}
