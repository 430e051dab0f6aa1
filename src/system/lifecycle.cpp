/*
 * Starts, runs, suspends and resets the emulated machine, and chooses between recompilers and
 * interpreters. sysAllocRecompilers comes before a run, as it fills sysRecFailMask, which
 * sysUseRecompilers reads for both the provider selection and the loop. sysRunProgram builds a
 * machine only while sysStateLive is false, then hands over to guiRunEmulation; sysExecuteLoop
 * sets sysStateLive and turns until sysExitRequested. sysSuspendRun raises that flag, whereas an
 * EE exception leaves the loop with sysRunFailed set. Suspending keeps the machine for a later
 * resume; sysResetMachine drops it.
 */
#include "system/lifecycle.h"

#include <cstddef>
#include <string>

#include "ee/events.h"
#include "ee/exceptions.h"
#include "ee/interpreter.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/hostmem.h"
#include "foundation/i18n.h"
#include "foundation/state_archive.h"
#include "gs/gs_link.h"
#include "iop/cpu_provider.h"
#include "iop/disc.h"
#include "iop/registers.h"
#include "plugin_host/plugins.h"
#include "recompiler/ee_rec.h"
#include "recompiler/iop_rec.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "system/boot.h"
#include "system/elf.h"
#include "system/function_keys.h"
#include "system/gui_run.h"
#include "system/plugin_lifecycle.h"
#include "system/recovery.h"
#include "vu/vumicro.h"

bool sysStateLive;
bool sysExitRequested;
bool sysReportDone;
bool sysRunFailed;
volatile std::sig_atomic_t sysStopRequested;
uint32_t gameElfCrc;
int32_t bootMode;

// The report prints the program counters' places in the register files; recompiled code
// and savestates rely on them.
static_assert(offsetof(EeRegisterFile, pc) == 680);
static_assert(offsetof(IopCpuState, pc) == 520);

namespace {

std::string trimBlanks(const char* text)
{
    std::string s(text);
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

const char* notIf(uint32_t present)
{
    return present ? "" : "Not ";
}

// One guarded recompiler step: a failure is shown, recorded and the unit released.
template <typename Reserve, typename Release>
void reserveOrFallBack(Reserve reserve, Release release, const char* message, uint8_t failBit)
{
    // Only Exception::BaseException is absorbed here; the message needs exactly one %s, for the
    // exception's text. The bit stays set, so later choices avoid the released unit.
    try {
        reserve();
    } catch (const Exception::BaseException& ex) {
        showMsgBoxFmt(message, 0, ex.message.c_str());
        sysRecFailMask |= failBit;
        release();
    }
}

bool vuRecUsed(uint8_t failBit, uint32_t optionBit)
{
    return (sysRecFailMask & failBit) == 0 && (emuSettings.Options & optionBit) != 0;
}

} // namespace

void sysReportHost()
{
    if (sysReportDone)
        return;
    sysReportDone = true;

    conPutWarn("KOVRA (beta) - compiled on " __DATE__);
    conPrintWarn("Savestate version: %x", 0, kStateVersion);
    conPrintWarn("EE pc offset: 0x%x, IOP pc offset: 0x%x", 0, unsigned(offsetof(EeRegisterFile, pc)),
        unsigned(offsetof(IopCpuState, pc)));

    x86DetectCpu();
    const std::string brand = trimBlanks(hostCpu.x86Family);

    conPutLineColor(kColorWhite, "x86Init:");
    conPrintColor(kColorWhite,
        "\tCPU vendor name =  %s\n\tFamilyID  =  %x\n\tx86Family =  %s\n\tCPU speed =  %d.%03d Ghz\n"
        "\tCores     =  %d physical [%d logical]\n\tx86PType  =  %s\n\tx86Flags  =  %8.8x %8.8x\n"
        "\tx86EFlags =  %8.8x\n",
        0, hostCpu.vendorName, hostCpu.family, brand.c_str(), int(hostCpu.speedMhz / 1000),
        int(hostCpu.speedMhz % 1000), hostCpu.physicalCores, hostCpu.logicalCores, hostCpu.x86PType,
        hostCpu.x86Flags, hostCpu.x86FlagsEcx, hostCpu.x86EFlags);
    conPutLineColor(kColorWhite, "Features:");
    conPrintColor(kColorWhite,
        "\t%sDetected MMX\n\t%sDetected SSE\n\t%sDetected SSE2\n\t%sDetected SSE3\n\t%sDetected SSSE3\n"
        "\t%sDetected SSE4.1\n\t%sDetected SSE4.2\n",
        0, notIf(hostCpu.hasMmx), notIf(hostCpu.hasSse), notIf(hostCpu.hasSse2), notIf(hostCpu.hasSse3),
        notIf(hostCpu.hasSsse3), notIf(hostCpu.hasSse41), notIf(hostCpu.hasSse42));
    if (hostCpu.vendorName[0] == 'A') {
        conPutLineColor(kColorWhite, " Extended AMD Features:");
        conPrintColor(kColorWhite,
            "\t%sDetected MMX2\n\t%sDetected 3DNOW\n\t%sDetected 3DNOW2\n\t%sDetected SSE4a\n", 0,
            notIf(hostCpu.hasMmxExt), notIf(hostCpu.has3dnow), notIf(hostCpu.has3dnowExt),
            notIf(hostCpu.hasSse4a));
    }
    conDefaultColor();
}

void sysAllocRecompilers()
{
    // The EE and IOP recompilers are one step with one bit: if only the IOP reserve fails, the EE
    // one is released as well, because sysUseRecompilers switches both together.
    reserveOrFallBack(
        [] {
            eeRecProvider.reserve();
            iopRecProvider.reserve();
        },
        [] {
            eeRecProvider.release();
            iopRecProvider.release();
        },
        "The EE/IOP recompiler failed to initialize with the following error:\n\n%s\n\n"
        "The EE/IOP interpreter will be used instead (slow!).",
        1);
    reserveOrFallBack(vu0RecReserve, vu0RecRelease,
        "The VU0 recompiler failed to initialize with the following error:\n\n%s\n\n"
        "The VU0 interpreter will be used for this session (may slow down some games).",
        2);
    reserveOrFallBack(vu1RecReserve, vu1RecRelease,
        "The VU1 recompiler failed to initialize with the following error:\n\n%s\n\n"
        "The VU1 interpreter will be used for this session (will slow down most games).",
        4);
    // SuperVU stays allocated while either VU recompiler is still usable. With VU0 failed (mask 2)
    // and VU1 enabled and working, vuRecUsed is true for bit 4 and nothing is freed.
    if (!vuRecUsed(2, optVu0Rec) && !vuRecUsed(4, optVu1Rec))
        SuperVUFree(-1);
}

bool sysUseRecompilers()
{
    return (sysRecFailMask & 1) == 0 && (emuSettings.Options & optEeRec) != 0;
}

void sysSelectCpuProviders()
{
    if (sysUseRecompilers()) {
        eeActiveCpu = &eeRecProvider;
        iopActiveCpu = &iopRecProvider;
    } else {
        eeActiveCpu = &eeInterpProvider;
        iopActiveCpu = &iopInterpProvider;
    }
    // The reset goes through the pointers just set, so it reaches the back ends the next run will
    // use and not the former ones.
    eeActiveCpu->resetState();
    iopActiveCpu->resetState();
    vuSelectMicroProviders();
}

bool sysRunProgram(const char* elfPath, bool biosOnly)
{
    if (activeDiscSource.CDVDinit == nullptr)
        activeDiscSource = cdvdPluginSource;
    sysRunFailed = false;

    // A live machine skips the whole block and only resumes. sysExecuteLoop is what turns
    // sysStateLive true, so a start that fails or throws in here leaves it false and the next
    // request begins with a reset again.
    if (!sysStateLive) {
        try {
            eeCpuReset();
        } catch (const Exception::BaseException& ex) {
            showMsgBox(ex.message.c_str());
            sysRunFailed = true;
            return false;
        }
        // Set before pluginsOpen, since with 1 a CDVD plugin that fails to open does not stop the
        // start.
        bootMode = elfPath != nullptr ? 1 : 0;
        if (pluginsOpen(nullptr) == -1) {
            sysRunFailed = true;
            return false;
        }
        if (elfPath != nullptr) {
            loadElfFile(elfPath);
        } else if (!stateRecoveryExists()) {
            // Reached only without a recovery state, which stateRecoveryResume would bring back in
            // place of a fresh boot. With biosOnly the path stays empty, and a failed load is then
            // no error.
            char bootPath[264] = {};
            if (!biosOnly)
                bootReadSystemCnf(bootPath);
            // Without its boot file the BIOS would run on into whatever the disc's name points at.
            if (loadElfFile(bootPath) != 0 && bootPath[0] != '\0')
                throw Exception::FileNotFound(bootPath,
                    strFromFormat("Boot Error > SYSTEM.CNF names %s, which is not on the disc", bootPath));
        }
    }

    stateRecoveryResume();
    guiRunEmulation();
    return !sysRunFailed;
}

namespace {

// Escape seen inside a wait for VU1: acted on at the loop's next turn, where no
// instruction is half done and the plugins may close.
bool stopPending;
uint32_t waitSlices;

// A wait for a VU1 program polls the pad keys every 4096 slices (half a million VU1
// cycles), so that Escape ends a program that never ends. The function keys wait for the
// loop's own poll: they save, load and reset, which must not happen inside an instruction.
bool vu1WaitStopPoll()
{
    // The counter is raised before the test, so the first poll comes on call 4096. Once
    // stopPending is set, no further events are taken from the pads here.
    if (!stopPending && (++waitSlices & 4095) == 0) {
        PluginKeyEvent* event = PAD1keyEvent ? PAD1keyEvent() : nullptr;
        if (event == nullptr && PAD2keyEvent)
            event = PAD2keyEvent();
        if (event != nullptr && event->evt == kKeyPress && event->key == kKeyEscape)
            stopPending = true;
        else if (event != nullptr && !(event->evt == kKeyPress && event->key >= kKeyF1 && event->key < kKeyF1 + 12))
            guiKeyEvent(event);
    }
    return stopPending || sysExitRequested || sysStopRequested != 0;
}

// The wait's poll for the length of the loop only: outside it the pad plugin may be gone.
struct WaitPollScope {
    WaitPollScope()
    {
        stopPending = false;
        waitSlices = 0;
        vu1WaitStopRequested = vu1WaitStopPoll;
    }
    // Also runs when an exception leaves sysExecuteLoop, so the hook never outlives the loop.
    ~WaitPollScope() { vu1WaitStopRequested = nullptr; }
    WaitPollScope(const WaitPollScope&) = delete;
    WaitPollScope& operator=(const WaitPollScope&) = delete;
};

} // namespace

void sysExecuteLoop()
{
    sysStateLive = true;
    sysExitRequested = false;
    const WaitPollScope poll;
    // Read once, so a change of the option or the fail mask during the run does not switch back
    // ends under a running loop.
    const bool recompiled = sysUseRecompilers();
    try {
        while (!sysExitRequested) {
            if (recompiled)
                eeRecRunLoop();
            else
                eeActiveCpu->runLoop();
            if (stopPending) {
                stopPending = false;
                // The press was already taken from the pad plugin inside the wait, so it is
                // replayed here as a new event; the pads are not polled on this turn.
                PluginKeyEvent escape{kKeyEscape, kKeyPress};
                guiKeyEvent(&escape);
            } else {
                sysPollPadKeys();
            }
            // A stop request from outside (SIGTERM) ends the run as Escape does.
            if (sysStopRequested != 0 && !sysExitRequested) {
                sysStopRequested = 0;
                sysSuspendRun();
            }
        }
    } catch (const R5900Exception::BaseExcept& ex) {
        // An EE exception that gets this far ends the loop; it is printed and not passed on, so
        // sysRunFailed is what makes sysRunProgram return false.
        conPutErr(ex.message.c_str());
        conPrintErr("(EE) PC: 0x%8.8x  \tCycle: 0x%8.8x", 0, ex.cpuState.pc, ex.cpuState.cycle);
        sysRunFailed = true;
    }
}

void sysPollPadKeys()
{
    PluginKeyEvent* first = PAD1keyEvent ? PAD1keyEvent() : nullptr;
    PluginKeyEvent* second = PAD2keyEvent ? PAD2keyEvent() : nullptr;
    guiKeyEvent(first != nullptr ? first : second);
}

void sysSuspendRun()
{
    // The order matters: the recording stops and the GS state is captured before the plugins
    // close, and sysExitRequested then lets the loop leave. Without CloseGsOnEscape no GS capture
    // is taken and pluginsClose receives false.
    gsRecordStop();
    const bool closeGs = emuSettings.CloseGsOnEscape != 0;
    if (closeGs)
        recoveryCaptureGs();
    pluginsClose(closeGs);
    sysExitRequested = true;
}

void stateRecoveryCapture()
{
    if (sysStateLive)
        recoveryCaptureFull();
}

void sysResetMachine()
{
    guiSetStatus(tr("Resetting..."));
    conSetCaption(tr("Resetting..."));
    sysStateLive = false;
    gsRecordStop();
    // A recovery state left behind would make the next start skip the boot file and resume the old
    // machine.
    stateRecoveryClear();
    eeCpuShutdown();
    pluginsShutdown();
    // With no CRC, stateSlotExists reports each slot as absent until a game runs again.
    gameElfCrc = 0;
    guiSetStatus(tr("Ready"));
    conSetCaption(tr("*KOVRA* Emulation state is reset."));
}

void sysFreeRecompilers()
{
    SuperVUFree(-1);
    iopRecProvider.release();
    eeRecProvider.release();
}
