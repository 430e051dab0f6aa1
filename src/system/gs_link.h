// The GS link as the EE core reaches it: the GS thread's idle wait, the video mode, and the
// privileged-register copy behind the GS windows at 0x12000000.
#pragma once

#include <cstdint>

#include "system/ps2e.h"

inline constexpr uint32_t kGsRegisterCopySize = 0x2000;

extern uint8_t gsRegisterCopy[kGsRegisterCopySize];
// CSR event bits (SIGNAL, FINISH, HSINT, VSINT, EDWINT) ever written as 1; all five after a reset.
// Its HSINT and VSINT bits say whether the EE's blanks signal the GS interrupt at all.
extern uint32_t gsCsrWritten;

// Offsets of CSR and IMR in the register copy.
inline constexpr uint32_t kGsCsr = 0x1000;
inline constexpr uint32_t kGsImr = 0x1010;
inline constexpr uint32_t kGsCsrHsint = 0x4;
inline constexpr uint32_t kGsCsrVsint = 0x8;
inline constexpr uint32_t kGsCsrField = 0x2000;
inline constexpr uint32_t kGsImrHsmsk = 0x400;
inline constexpr uint32_t kGsImrVsmsk = 0x800;

inline uint32_t& gsRegCopy32(uint32_t offset) { return *reinterpret_cast<uint32_t*>(gsRegisterCopy + offset); }

void mtgsWaitIdle();

class StateArchive;
// The GS thread's savestate section "mtgs".
void mtgsFreeze(StateArchive& archive);

// The GS plugin is open. The GS thread does not exist yet, so it always runs direct.
extern bool gsOpened;
// Opens the GS plugin: 0 on success, non-zero when the plugin refused.
int gsOpen();
void gsClose();
// The GS interrupt line of the EE interrupt controller; handed to the plugin as its IRQ callback.
void PS2E_CALL gsRaiseIrq();

void gsSetVideoMode(bool pal);

// The EE video timing's calls. Without a GS plugin the field bit of the CSR copy toggles at
// each vsync, and the limiter values are only kept for the GS side that will take them.
void gsVsyncEvent(int flag);
void gsSetVsyncRate(uint32_t rate, uint32_t ticksPerVsync);
void gsAddLimiterTicks(int32_t ticks);
extern uint32_t gsLimiterRate;
extern uint32_t gsLimiterTicksPerVsync;
extern int64_t gsLimiterTicksAdded;

uint8_t gsRegRead8(uint32_t address);
uint16_t gsRegRead16(uint32_t address);
uint32_t gsRegRead32(uint32_t address);
void gsRegRead64(uint32_t address, uint64_t* dest);
void gsRegWrite8(uint32_t address, uint8_t value);
void gsRegWrite16(uint32_t address, uint16_t value);
void gsRegWrite32(uint32_t address, uint32_t value);
void gsRegWrite64(uint32_t address, const uint64_t* src);
void gsRegWrite128(uint32_t address, const uint64_t* src);
void gsPage0Write64(uint32_t address, const uint64_t* src);
void gsPage0Write128(uint32_t address, const uint64_t* src);
void gsPage1Write64(uint32_t address, const uint64_t* src);
void gsPage1Write128(uint32_t address, const uint64_t* src);

// What the EE unit reset and the GIF registers call of the GS side.
void gsCheckFrameskip();
void gsResetState();
void gifSoftResetRegs();
// GIF path-3 data for the GS, qwords at data.
void gsPath3Transfer(const void* data, uint32_t qwords);
// Stand-in until the GS link's own path-2 hand-off lands: VIF1 DIRECT data for the GS.
void gsPath2Transfer(const void* data, uint32_t qwc);
// Soft reset of the GIF paths in the mask (bits 0-2 = paths 1-3); false when the GS
// cannot do it.
bool gsGifSoftReset(uint32_t mask);
// XGKICK without the GS thread: the packet at byte address in VU1's data memory.
void gsPath1Transfer(uint8_t* vu1Mem, uint32_t address);
