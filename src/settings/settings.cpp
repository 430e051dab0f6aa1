#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/paths.h"

// Both records live in zero-initialised static storage until start-up fills them.
EmuSettings emuSettings;
EmuSettings emuSettingsPending;

uint32_t DevLogFlags = 0;
bool logEnabled = true;

const char* const gameFixLabels[kGameFixCount] = {
    "VU Add Hack", "VU Clip Hack", "FPU Compare Hack", "FPU Mul Hack", "DMA Execution Hack", "VU XGkick Hack",
};

const char* const eeClampModeNames[kClampModeCount] = {"None", "Normal", "Extra + Preserve Sign", "Full"};
const char* const vuClampModeNames[kClampModeCount] = {"None", "Normal", "Extra", "Extra + Preserve Sign"};

namespace {

// The working folder joined with the folder "memcards" and the card's file; a path too long
// for the field raises PathTooLong rather than naming another file.
template <size_t N>
void setCardPath(char (&out)[N], const EmuSettings& s, int slot)
{
    static_assert(N >= kPathMax, "a joined path fits the field");
    snprintf(out, N, "%s", settingsDefaultCardPath(s, slot).c_str());
}

template <size_t N>
void setText(char (&out)[N], const char* text)
{
    snprintf(out, N, "%s", text);
}

} // namespace

std::string settingsDefaultCardPath(const EmuSettings& s, int slot)
{
    return pathJoin(pathJoin(s.folders.workingFolder, "memcards"), slot == 0 ? "Mcd001.ps2" : "Mcd002.ps2");
}

void settingsSetDefaults(EmuSettings& s)
{
    for (char* text : {s.Bios, s.GS, s.PAD1, s.PAD2, s.SPU2, s.CDVD, s.DEV9, s.USB, s.FW, s.Language})
        text[0] = '\0';
    setText(s.folders.PluginsDir, "plugins");
    setText(s.folders.BiosDir, "bios");
    setCardPath(s.Slot1_Path, s, 0);
    s.Slot1_Enabled = 1;
    setCardPath(s.Slot2_Path, s, 1);
    s.Slot2_Enabled = 1;
    s.EnableNTFS = 1;
    s.EnableEjection = 1;
    s.Options = optMtgs | optEeRec | optVu0Rec | optVu1Rec | 0x0400;
    s.ConsoleWindow = 1;
    s.Profiler = 0;
    s.CdvdVerbose = 0;
    s.CloseGsOnEscape = 1;
    s.videoModeFlags = 0;
    s.Patching = 0;
    s.CustomFps = 0;
    s.EECycleRate = 0;
    s.IOPCycleDouble = 0;
    s.INTCSTATSlow = 0;
    s.IdleLoopFF = 0;
    s.VUCycleSteal = 0;
    s.vuFlagHack = 0;
    s.vuMinMax = 0;
    s.ESCExits = 0;
    s.GameFixes = 0;
    s.FrameskipMode = 0;
    s.ConsecutiveFramesToRender = 0;
    s.ConsecutiveFramesToSkip = 0;
    // All exceptions masked, round toward zero, flush to zero, denormals are zero.
    s.sseMXCSR = 0xFFC0;
    s.sseVUMXCSR = 0xFFC0;
    s.eeOptions = clampNormal;
    s.vuOptions = clampNormal;
    s.Blockdump = 0;
    s.RemoteDebugAnyAddress = 0;
}

void settingsEnforceRanges(EmuSettings& s)
{
    if (s.EECycleRate > 2)
        s.EECycleRate = 2;
    if (s.VUCycleSteal < 0 || s.VUCycleSteal > 4)
        s.VUCycleSteal = 0;
}
