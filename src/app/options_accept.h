// What the options and memory-card dialogs do with their controls, apart from the controls:
// the values a dialog shows when it opens, and what its OK makes of the values the user left
// in it. The Windows dialog procedures only move these values to and from their controls,
// then run the side effects a result asks for, in the order its comments give.
#pragma once

#include <cstdint>
#include <string>

#include "settings/settings.h"

// The rounding and clamping dialog: radio indexes 0-3 of each group, the boxes.
struct AdvancedControls {
    int eeRounding, vuRounding; // bits 13-14 of each MXCSR image
    bool eeFlushToZero, vuFlushToZero;
    bool eeDenormalsAreZero, vuDenormalsAreZero;
    bool denormalsEnabled; // false: both Denormals-are-Zero boxes are greyed
    int eeClamp, vuClamp; // indexes into clampModeValues
};

// The radio of a clamp mode: bit 2 the fourth, else bit 1 the third, else bit 0 the second.
int clampRadioIndex(uint32_t mode);

// The controls for the settings. Without SSE2 the host has no Denormals-are-Zero: bit 6 is
// cleared in both images of the settings here, whatever the dialog's end.
AdvancedControls advancedShowValues(EmuSettings& settings, bool hasSse2);

// "Defaults": both images become 0xffc0 (0xff80 without SSE2) at once; the controls show
// them with both clamp modes "Normal" (the modes themselves change only on OK).
AdvancedControls advancedDefaults(EmuSettings& settings, bool hasSse2);

// OK: the images and clamp modes into the settings. True when a clamp mode changed, so that
// the machine state is captured for recovery; the caller applies the images
// (applyMxcsrConfig) and saves the ini file either way.
bool advancedAccept(const AdvancedControls& controls, EmuSettings& settings);

// The CPU dialog.
struct CpuControls {
    bool eeRec, vu0Rec, vu1Rec, vu0MicroVU, vu1MicroVU, mtgs;
    int frameLimit; // radio 0 normal, 1 limit, 2 skip; -1 none selected
    std::string customFps, frameskipMode, framesToRender, framesToSkip; // the edits' texts
};

CpuControls cpuShowValues(const EmuSettings& settings);

// OK's result. The four numbers are in the settings already; when optionsChanged the caller
// captures the machine state, re-initialises the GS when mtgsChanged (with mtgsMessage on the
// console), then stores options. Otherwise, with an EE provider active, it renews the vsync
// rate for the numbers. Then it saves the ini file.
struct CpuAccepted {
    uint32_t options;
    bool optionsChanged;
    bool mtgsChanged;
    const char* mtgsMessage; // null when the MTGS bit stays
};
CpuAccepted cpuAccept(const CpuControls& controls, EmuSettings& settings);

// A number field's value: its first 19 characters read as a decimal integer, 0 where no digit
// starts them.
int32_t dialogNumber(const std::string& text);

// The text of the host processor's features: "MMX" when present, then ",SSE", ",SSE2",
// ",SSE3", ",SSSE3", ",SSE4.1" for each present.
std::string cpuFeatureText(bool mmx, bool sse, bool sse2, bool sse3, bool ssse3, bool sse41);

// The speed hacks dialog.
struct SpeedHackControls {
    int cycleRate; // radio 0-2
    bool iopCycleDouble, intcStatSlow, idleLoopFF, escExits, vuFlagHack, vuMinMax;
    int cycleSteal; // the track bar's position
};

// A VUCycleSteal outside 0-4 shows as 0, so that the next OK stores 0.
SpeedHackControls speedHacksShowValues(const EmuSettings& settings);
// A track-bar level as shown and stored: outside 0-4 it is 0.
int cycleStealLevel(int level);
extern const char* const cycleStealText[5];

// OK: true when a value (the level forced into 0-4) differs from its setting; the caller
// then captures the machine state, stores the values (speedHacksStore) and saves the ini file.
bool speedHacksChanged(const SpeedHackControls& controls, const EmuSettings& settings);
void speedHacksStore(const SpeedHackControls& controls, EmuSettings& settings);

// Program arguments: at most 255 characters of the text go into the 256-byte argument text.
void argumentsAccept(const std::string& text, char (&arguments)[256]);

// Logging: box i for bit i of the trace switch word.
struct LoggingControls {
    bool bits[32];
};
LoggingControls loggingShowValues(uint32_t flags);
uint32_t loggingAccept(const LoggingControls& controls);

// Game fixes: box i for bit i, six of them.
struct GameFixControls {
    bool fixes[kGameFixCount];
};
GameFixControls gameFixesShowValues(int32_t gameFixes);
// OK: the new word in the settings; true when it changed (capture, then save).
bool gameFixesAccept(const GameFixControls& controls, EmuSettings& settings);

// The memory-card dialog's opening: an empty path becomes its slot's default (254 characters
// at most); the edits' texts are the paths without the base folder.
struct MemcardEdits {
    std::string slot[2];
};
MemcardEdits memcardShowValues(EmuSettings& settings);

// OK: the edits (254 characters of each) joined to the base folder and stored without it.
// reinsert[i] when a state is live and slot i is disabled or its path text changed. Throws
// Exception::PathTooLong, with the settings untouched, when an edit cannot be joined.
struct MemcardAccepted {
    bool reinsert[2];
};
MemcardAccepted memcardAccept(const MemcardEdits& edits, EmuSettings& settings, bool stateLive);

// A chosen card file as its slot's edit shows it: joined to the base folder (an absolute name
// stays) and stripped of it. Throws Exception::PathTooLong.
std::string memcardBrowseText(const std::string& chosen);
