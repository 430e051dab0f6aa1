// The EE side of the link to the GS plugin: the copy of the GS privileged registers behind
// the windows at 0x12000000, CSR and IMR, the hand-offs of GIF paths 1-3, vsync, reset,
// open and close, the GS state in savestates and the replay of GS recordings. With the GS
// thread running (gsRingThread set) every call into the plugin becomes a ring packet.
#pragma once

#include <cstdint>

#include "plugin_host/ps2e.h"

inline constexpr uint32_t kGsRegisterCopySize = 0x2000;

extern uint8_t gsRegisterCopy[kGsRegisterCopySize];
// CSR event bits (SIGNAL, FINISH, HSINT, VSINT, EDWINT) ever written as 1; all five after a
// reset through CSR. They enable the matching events and are what GSwriteCSR receives.
extern uint32_t gsCsrWritten;

// Offsets in the register copy.
inline constexpr uint32_t kGsSmode1 = 0x0010;
inline constexpr uint32_t kGsSmode2 = 0x0020;
inline constexpr uint32_t kGsCsr = 0x1000;
inline constexpr uint32_t kGsImr = 0x1010;
inline constexpr uint32_t kGsSiglblid = 0x1080;
inline constexpr uint32_t kGsCsrSignal = 0x1;
inline constexpr uint32_t kGsCsrFinish = 0x2;
inline constexpr uint32_t kGsCsrHsint = 0x4;
inline constexpr uint32_t kGsCsrVsint = 0x8;
inline constexpr uint32_t kGsCsrEvents = 0x1F;
inline constexpr uint32_t kGsCsrFlush = 0x100;
inline constexpr uint32_t kGsCsrReset = 0x200;
inline constexpr uint32_t kGsCsrField = 0x2000;
inline constexpr uint32_t kGsCsrAfterReset = 0x551B4000;
inline constexpr uint32_t kGsImrAfterReset = 0x7F00;
inline constexpr uint32_t kGsImrSigmsk = 0x100;
inline constexpr uint32_t kGsImrFinishmsk = 0x200;
inline constexpr uint32_t kGsImrHsmsk = 0x400;
inline constexpr uint32_t kGsImrVsmsk = 0x800;

inline uint32_t& gsRegCopy32(uint32_t offset) { return *reinterpret_cast<uint32_t*>(gsRegisterCopy + offset); }

// The GS plugin is open, directly or through the GS thread.
extern bool gsOpened;
// Opens the GS plugin: 0 on success, non-zero when the plugin refused. A plugin that fails
// to open on the GS thread throws Exception::PluginFailure.
int gsOpen();
void gsClose();
// The GS interrupt line of the EE interrupt controller; handed to the plugin as its IRQ callback.
void PS2E_CALL gsRaiseIrq();

void gsCsrWrite(uint32_t value);
// IMR = (value & 0x1F00) | 0x6000; raises at once for a pending unmasked event.
void gsImrWrite(uint32_t value);
// Acts only on a change of mode.
void gsSetVideoMode(bool pal);

uint8_t gsRegRead8(uint32_t address);
uint16_t gsRegRead16(uint32_t address);
uint32_t gsRegRead32(uint32_t address);
void gsRegRead64(uint32_t address, uint64_t* dest);
void gsRegWrite8(uint32_t address, uint8_t value);
void gsRegWrite16(uint32_t address, uint16_t value);
void gsRegWrite32(uint32_t address, uint32_t value);
void gsRegWrite64(uint32_t address, const uint64_t* src);
void gsRegWrite128(uint32_t address, const uint64_t* src);
void gsRegWrite64Page0(uint32_t address, const uint64_t* src);
void gsRegWrite128Page0(uint32_t address, const uint64_t* src);
void gsRegWrite64Page1(uint32_t address, const uint64_t* src);
void gsRegWrite128Page1(uint32_t address, const uint64_t* src);

// GIF data for the plugin on the emulation thread (no GS thread). Path 1 takes VU1's data
// memory and the byte address of the packet in it; paths 2 and 3 a quadword count. Without
// a bound GS library (machines of unit tests) the data is dropped.
void gsPath1Transfer(uint8_t* vu1Memory, uint32_t address);
void gsPath2Transfer(const void* data, uint32_t qwc);
void gsPath3Transfer(const void* data, uint32_t qwc);

// GIF path reset for the paths in mask (bits 0-2 = paths 1-3); false when the plugin cannot.
bool gsGifSoftReset(uint32_t mask);
void gifSoftResetRegs();
void gsResetState();

void gsVsyncEvent(int flag);
void gsSetVsyncRate(uint32_t rate, uint32_t ticksPerVsync);
void gsAddLimiterTicks(int32_t ticks);
void gsCheckFrameskip();

// GS recording: 0 none, 1 stream opened, 2 recording, 3 replaying, 4 replay asked to stop.
extern int32_t gsRecordState;
class StateArchive;
// The writing archive the hand-offs append to while gsRecordState is 2.
extern StateArchive* gsRecordStream;
void gsRecordVsync();

// Record types of a GS recording.
inline constexpr uint32_t kGsRecordPath1 = 1;
inline constexpr uint32_t kGsRecordPath2 = 2;
inline constexpr uint32_t kGsRecordPath3 = 3;
inline constexpr uint32_t kGsRecordVsync = 4;

// Plays the recording that follows the GS state in archive. Every record is read and
// checked first (Exception::BadSavedState naming the file for truncated data and unknown
// types); then the records play in a loop until gsRecordState leaves 3, or once when the
// recording holds no vsync.
void gsReplayRecording(StateArchive& archive);
// Polled at every replayed vsync (the pads' keys; Escape stops the replay).
extern void (*gsReplayPollKeys)();

// The freeze function of the "GS" plugin section.
int32_t PS2E_CALL gsFreezeRouter(int32_t mode, PluginFreezeData* data);
// At the first vsync after gsRecordStart: the GS block and the "GS" plugin section, then
// the records (state 2).
void gsRecordBegin();
// Ends a requested or running recording and closes its file.
void gsRecordStop();
