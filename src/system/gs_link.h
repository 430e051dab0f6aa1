// The GS link as the EE core reaches it: the GS thread's idle wait, the video mode, and the
// privileged-register copy behind the GS windows at 0x12000000.
#pragma once

#include <cstdint>

inline constexpr uint32_t kGsRegisterCopySize = 0x2000;

extern uint8_t gsRegisterCopy[kGsRegisterCopySize];
// CSR event bits (SIGNAL, FINISH, HSINT, VSINT, EDWINT) ever written as 1; all five after a reset.
extern uint32_t gsCsrWritten;

void mtgsWaitIdle();

class StateArchive;
// The GS thread's savestate section "mtgs".
void mtgsFreeze(StateArchive& archive);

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

// Stand-in for the GS plugin's path-1 export until the plugin host binds it: null while no
// plugin is attached.
extern void (*gsPluginGifTransfer1)(uint32_t* vu1Mem, uint32_t address);
// XGKICK without the GS thread: the packet at byte address in VU1's data memory.
void gsPath1Transfer(uint8_t* vu1Mem, uint32_t address);
