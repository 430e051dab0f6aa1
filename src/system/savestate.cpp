#include "system/savestate.h"

#include <cstring>
#include <memory>

#include "dma/gif.h"
#include "dma/ipu.h"
#include "dma/spr.h"
#include "dma/vif.h"
#include "ee/cop0.h"
#include "ee/events.h"
#include "ee/counters.h"
#include "ee/interpreter.h"
#include "ee/memory.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/i18n.h"
#include "foundation/paths.h"
#include "foundation/state_archive.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "iop/cdrom.h"
#include "iop/cdvd.h"
#include "iop/counters.h"
#include "iop/events.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "iop/sif.h"
#include "iop/sio.h"
#include "iop/sio2.h"
#include "plugin_host/plugins.h"
#include "settings/settings.h"
#include "system/bios.h"
#include "system/lifecycle.h"
#include "system/patch.h"
#include "system/plugin_lifecycle.h"
#include "system/recovery.h"
#include "vu/vumicro.h"

namespace {

constexpr int32_t kBiosDescriptionSize = 128;
constexpr int32_t kEeHwPageSize = 0x10000;
constexpr int32_t kIopHwPageSize = 0x10000;

// A plugin slot left unbound keeps no state.
int32_t PS2E_CALL freezeNone(int32_t mode, PluginFreezeData* data)
{
    if (mode == kFreezeSize)
        data->size = 0;
    return 0;
}

PluginFreezeFn orNone(PluginFreezeFn freeze)
{
    return freeze != nullptr ? freeze : freezeNone;
}

void freezeBiosDescription(StateArchive& archive)
{
    char current[kBiosDescriptionSize] = {};
    std::string description;
    biosDescribeFile(emuSettings.Bios, description);
    std::strncpy(current, description.c_str(), sizeof current - 1);
    char stored[kBiosDescriptionSize];
    std::memcpy(stored, current, sizeof stored);
    archive.freezeBytes(stored, sizeof stored);
    stored[sizeof stored - 1] = 0; // from outside: keep it a terminated text
    if (std::memcmp(current, stored, sizeof stored) != 0)
        conPrintErr("\n\tWarning: BIOS Version Mismatch, savestate may be unstable!\n\t\tCurrent BIOS:   %s\n"
                    "\t\tSavestate BIOS: %s\n",
            0, current, stored);
}

// The IOP's debt is settled at every event check, a few thousand EE cycles apart, and the
// sync point is the cycle of the last check: values far from that (here, about a second of
// EE time) would overflow the debt or hold the IOP in one slice for billions of cycles.
constexpr int32_t kIopDebtLimit = 1 << 28;

bool cyclesAreSound()
{
    const int32_t sinceSync = int32_t(cpuRegs.cycle - eeIopSyncCycle);
    return eeIopCycleDebt >= -kIopDebtLimit && eeIopCycleDebt <= kIopDebtLimit && sinceSync >= -kIopDebtLimit &&
           sinceSync <= kIopDebtLimit;
}

} // namespace

void StateArchive::freezeMachine()
{
    const bool loading = !isWriting();
    if (loading)
        sysSelectCpuProviders();

    freezeBiosDescription(*this);
    freezeBytes(memRam, kMemRamSize);
    freezeBytes(memScratchpad, kMemScratchpadSize);
    freezeBytes(memHw, kEeHwPageSize);
    freezeBytes(iopRam, kIopRamSize);
    freezeBytes(iopHwRegs, kIopHwPageSize);
    freezeBytes(iopSifRegs, kIopSifRegsSize);

    freezeSection("cpuRegs");
    // The instruction costs the interpreter has not folded into the cycle count yet travel in
    // the register file's last reserved word: without them a loaded run reaches each fold up
    // to a cycle behind the saved one, and its events drift.
    if (!loading)
        cpuRegs.savedCycleEighths = eeInterpCycleAcc;
    freezeBytes(&cpuRegs, sizeof cpuRegs);
    if (loading)
        eeInterpCycleAcc = cpuRegs.savedCycleEighths;
    cpuRegs.savedCycleEighths = 0;
    freezeBytes(&iopCpuState, sizeof iopCpuState);
    freezeBytes(&cop1Regs, sizeof cop1Regs);
    freezeBytes(tlbEntries, sizeof tlbEntries);

    freezeSection("Cycles");
    freezeBytes(&eeIopCycleDebt, sizeof eeIopCycleDebt);
    freezeBytes(&eeIopSyncCycle, sizeof eeIopSyncCycle);
    freezeBytes(&eeNextCheckCycle, sizeof eeNextCheckCycle);
    freezeBytes(&iopNextEventCycle, sizeof iopNextEventCycle);
    freezeBytes(&cop0CountSyncCycle, sizeof cop0CountSyncCycle);
    freezeBytes(perfSyncCycles, sizeof perfSyncCycles);
    if (loading && !cyclesAreSound())
        throw Exception::BadSavedState("Cycles", "Savestate data is corrupted or incomplete");

    eeCountersFreeze(*this);
    freezeGsState();
    freezeVuMicro(*this);
    vif0DmaFreeze(*this);
    vif1DmaFreeze(*this);
    freezeSifDma(*this);
    ipuFreeze(*this);
    gifDmaFreeze(*this);
    sprDmaFreeze(*this);
    freezeIopCounters(*this);
    freezeSio(*this);
    freezeSio2(*this);
    freezeCdrom(*this);
    freezeCdvd(*this);

    freezePluginSection("GS", gsFreezeRouter);
    freezePluginSection("SPU2", orNone(SPU2freeze));
    freezePluginSection("DEV9", orNone(DEV9freeze));
    freezePluginSection("USB", orNone(USBfreeze));
    freezePluginSection("PAD1", orNone(PAD1freeze));
    freezePluginSection("PAD2", orNone(PAD2freeze));

    if (loading)
        for (int i = 0; i < kTlbEntryCount; ++i)
            tlbMapEntry(i);
}

static_assert(sizeof cpuRegs == 984 && sizeof iopCpuState == 792 && sizeof cop1Regs == 264);
static_assert(sizeof eeIopCycleDebt + sizeof eeIopSyncCycle + sizeof eeNextCheckCycle + sizeof iopNextEventCycle +
                  sizeof cop0CountSyncCycle ==
              20);
static_assert(sizeof perfSyncCycles == 8);

std::string stateSlotFileName(int32_t slot)
{
    return pathJoin("sstates", strFromFormat("%8.8X.%3.3d", gameElfCrc, slot));
}

bool stateSaveToFile(const std::string& path)
{
    if (recoveryFullState != nullptr) {
        std::unique_ptr<RecoveryConvertWriter> writer;
        try {
            writer = std::make_unique<RecoveryConvertWriter>(path, *recoveryFullState);
        } catch (const Exception::FileNotFound&) {
            showMsgBoxFmt(tr("File permissions error while trying to save to file:\n\t%s"), 0, path.c_str());
            return false;
        }
        writer->freezeMachine();
        if (!writer->consumedAll())
            throw Exception::BadSavedState("memory", "Savestate data is corrupted or incomplete");
        writer->finish();
    } else if (recoveryGsState != nullptr) {
        RecoveryFileWriter writer(path);
        writer.freezeMachine();
        writer.finish();
    } else if (sysStateLive) {
        StateArchiveFileWriter writer(path);
        writer.freezeMachine();
        writer.finish();
    } else {
        showMsgBox("You need to start a game first before you can save it's state.");
        return false;
    }
    return true;
}

bool stateSaveToSlot(int32_t slot)
{
    return stateSaveToFile(stateSlotFileName(slot));
}

void stateLoadFromFile(const std::string& path, const std::function<void()>& accepted)
{
    StateArchiveFileReader reader(path);
    if (accepted)
        accepted();
    eeCpuReset();
    sysSelectCpuProviders();
    if (pluginsOpen(nullptr) == -1)
        throw Exception::PluginFailure("", "The plugins could not be opened for the savestate load.");
    reader.freezeMachine();
    // The machine kept for a settings change or a closed GS is not this one any more: a
    // later save or resume must not bring the replaced state back.
    stateRecoveryClear();
    if (GSsetGameCRC)
        GSsetGameCRC(static_cast<int32_t>(gameElfCrc), static_cast<int32_t>(gsGameOptions));
}

// With the GS thread every call into the plugin, the size query too, runs on that thread;
// the caller waits for it and gets the plugin's own result.
