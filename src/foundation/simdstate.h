// The MXCSR images of EE and VU code, and the savers that keep the host's MMX and XMM
// registers (which recompiled EE code fills with guest state) across host C code.
#pragma once

#include <cstdint>

// 0xFFC0: all exceptions masked, round toward zero, flush to zero, denormals are zero.
inline constexpr uint32_t kMxcsrDefault = 0xFFC0;
inline constexpr uint32_t kMxcsrDenormalsAreZero = 0x40;

extern uint32_t activeEeMxcsr;
extern uint32_t activeVuMxcsr;

extern uint64_t mmxStashArea[8];
struct alignas(16) XmmStashSlot {
    uint8_t bytes[16];
};
extern XmmStashSlot xmmStashArea[8];

extern uint8_t g_globalMMXSaved;
extern uint8_t g_globalXMMSaved;

// 1 while recompiled EE code runs: the host's MMX and XMM registers then hold guest state.
// The recompiler sets it; host code that uses those registers saves them around itself.
extern uint8_t eeRecCodeActive;


// Keeps the low 16 bits of each image, drops denormals-are-zero on hosts without SSE2,
// stores both and loads the EE image into the calling thread's MXCSR. The values come
// from the settings record whenever it is loaded or changed.
void applyMxcsrConfig(uint32_t eeValue, uint32_t vuValue);

// Nesting savers: only the outermost save/restore pair moves registers.
void stashMmxRegs(bool save);
void stashXmmRegs(bool save);
// Both, and only while recompiled EE code is active.
void stashHostRegs(bool save);

// Emit one aligned 16-byte store of an XMM register into its stash slot, or the load back.
void emitXmmStash(int xmmReg);
void emitXmmUnstash(int xmmReg);
