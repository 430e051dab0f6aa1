// Stand-in for the GS link's recording and replay until the GS link unit lands: the record
// stream appended by the direct hand-offs and vsyncs, and its replay loop.
#pragma once

#include <cstdint>

class StateArchive;

// GS recording: 0 none, 1 stream opened, 2 recording, 3 replaying, 4 replay asked to stop.
extern int32_t gsRecordState;
// The writing archive the hand-offs append to while gsRecordState is 2.
extern StateArchive* gsRecordStream;

inline constexpr uint32_t kGsRecordPath1 = 1;
inline constexpr uint32_t kGsRecordPath2 = 2;
inline constexpr uint32_t kGsRecordPath3 = 3;
inline constexpr uint32_t kGsRecordVsync = 4;

// Appends a record of qwc quadwords while recording.
void gsRecordTransfer(uint32_t type, const void* data, uint32_t qwc);
// Appends a vsync record while recording.
void gsRecordVsync();

// Reads every record that follows the GS state in archive (BadSavedState for a truncated
// record or an unknown type), then plays them in a loop until gsRecordState leaves 3; once
// when the recording holds no vsync.
void gsReplayRecording(StateArchive& archive);
// Polled at every replayed vsync (the pads' keys; Escape stops the replay).
extern void (*gsReplayPollKeys)();
