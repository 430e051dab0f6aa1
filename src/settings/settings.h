// The settings record: every user setting, filled from the ini file at start-up.
#pragma once

#include <cstdint>
#include <string>

// Folders the program finds its files in.
struct ConfigPathSet {
    std::string workingFolder; // the current folder at start-up; relative paths join to it
    char PluginsDir[255];
    char BiosDir[255];
};

struct EmuSettings {
    char Bios[255];
    char GS[255];
    char PAD1[255];
    char PAD2[255];
    char SPU2[255];
    char CDVD[255];
    char DEV9[255];
    char USB[255];
    char FW[255];
    ConfigPathSet folders;
    char Language[255];
    char Slot1_Path[255];
    uint8_t Slot1_Enabled;
    char Slot2_Path[255];
    uint8_t Slot2_Enabled;
    uint8_t EnableNTFS;
    uint8_t EnableEjection;
    uint32_t Options;
    uint8_t ConsoleWindow;
    uint8_t Profiler;
    uint8_t CdvdVerbose;
    uint8_t CloseGsOnEscape;
    uint32_t videoModeFlags; // run-time state: bit 0 PAL, bit 1 interlace
    int32_t Patching;
    int32_t CustomFps;
    int32_t EECycleRate;
    uint8_t IOPCycleDouble;
    uint8_t INTCSTATSlow;
    uint8_t IdleLoopFF;
    int32_t VUCycleSteal;
    uint8_t vuFlagHack;
    uint8_t vuMinMax;
    uint8_t ESCExits;
    int32_t GameFixes;
    int32_t FrameskipMode;
    int32_t ConsecutiveFramesToRender;
    int32_t ConsecutiveFramesToSkip;
    uint32_t sseMXCSR;
    uint32_t sseVUMXCSR;
    uint32_t eeOptions;
    uint32_t vuOptions;
    int32_t Blockdump;
    // The remote-debugging server listens on every local address, not only 127.0.0.1.
    uint8_t RemoteDebugAnyAddress;
};

// Options bits.
inline constexpr uint32_t optMtgs = 0x0001;
inline constexpr uint32_t optEeRec = 0x0010;
inline constexpr uint32_t optVu0Rec = 0x0020;
inline constexpr uint32_t optVu1Rec = 0x0040;
inline constexpr uint32_t optFrameLimitMask = 0x0C00; // 0 none, 0x400 limit, 0x800 skip
inline constexpr uint32_t optVu0MicroVU = 0x1000;
inline constexpr uint32_t optVu1MicroVU = 0x2000;

// GameFixes bits, each named after its check box.
inline constexpr int32_t fixVuAdd = 0x01;
inline constexpr int32_t fixVuClip = 0x02;
inline constexpr int32_t fixFpuCompare = 0x04;
inline constexpr int32_t fixFpuMul = 0x08;
inline constexpr int32_t fixDmaExec = 0x10;
inline constexpr int32_t fixXgkick = 0x20;
inline constexpr int kGameFixCount = 6;
extern const char* const gameFixLabels[kGameFixCount]; // by bit number

// Clamp modes of eeOptions and vuOptions; each holds the bits of the smaller ones.
inline constexpr uint32_t clampNone = 0;
inline constexpr uint32_t clampNormal = 1;
inline constexpr uint32_t clampExtra = 3;
inline constexpr uint32_t clampFull = 7;
inline constexpr int kClampModeCount = 4;
inline constexpr uint32_t clampModeValues[kClampModeCount] = {clampNone, clampNormal, clampExtra, clampFull};
extern const char* const eeClampModeNames[kClampModeCount]; // in the order of clampModeValues
extern const char* const vuClampModeNames[kClampModeCount];

extern EmuSettings emuSettings;
extern EmuSettings emuSettingsPending;

// Trace-source mask (bit 31 routes trace lines to the console) and the trace master switch.
extern uint32_t DevLogFlags;
extern bool logEnabled;

// Puts every default into the record; the memory-card paths join its workingFolder.
void settingsSetDefaults(EmuSettings& settings);
// The default card file of slot 0 or 1: "memcards" in the working folder, "Mcd001.ps2" or
// "Mcd002.ps2".
std::string settingsDefaultCardPath(const EmuSettings& settings, int slot);
// Brings the values the loader takes on trust into their ranges.
void settingsEnforceRanges(EmuSettings& settings);
