// The function keys while a program runs: slot save, load and selection, the frame-limiter
// modes, snapshots, the GS open mode, logging, GS state recording and the recording switch;
// and the replay of a GS state file. GUI thread only, between two runs of the CPUs.
#pragma once

#include <cstdint>
#include <string>

// Modifier bits of processFunctionKey.
inline constexpr uint32_t kModShift = 0x1;
inline constexpr uint32_t kModCtrl = 0x2;
inline constexpr uint32_t kModAlt = 0x4;

// The current savestate slot, 0 to 9.
extern int32_t saveSlot;
// The limiter mode Tab returns to.
extern uint32_t frameLimitLastMode;
extern uint32_t recordingEnabled;
extern uint32_t gsRecordFrameCount;
// F9 ended the run: the caller resumes from the recovery state and runs again.
extern bool fkeyRestartRun;

// key: 1-4 or 8-12.
void processFunctionKey(int key, uint32_t modifiers);
// 0 toggles, positive steps to the next mode, negative selects skip.
void frameLimitSetMode(int direction);
// The GS state file name F11 would start: the game title's first word in lower case, "_"
// and the second word, or the CRC; then the slot.
std::string gsStateFileName();
void gsRecordStart(const std::string& path);
void gsStateReplay(const std::string& path);
