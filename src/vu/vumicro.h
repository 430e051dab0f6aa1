// The vector units as the EE core sees them: their memories, the VU0 status word and run
// slice, and the clear operations of recompiled microcode.
#pragma once

#include <cstdint>

struct VuUnitState {
    uint8_t* Mem;   // data memory: VU0 4 KB, VU1 16 KB
    uint8_t* Micro; // micro memory: VU0 4 KB, VU1 16 KB
};

struct VuCpuProvider {
    void (*runSlice)();
    void (*invalidateRange)(uint32_t offset, uint32_t length);
};

inline constexpr uint32_t kVu0MemSize = 0x1000;
inline constexpr uint32_t kVu1MemSize = 0x4000;

extern VuUnitState vu0State;
extern VuUnitState vu1State;
// Bit 0 is set while VU0 runs a microprogram, bit 8 while VU1 runs one.
extern uint32_t vpuStat;
extern const VuCpuProvider vu0InterpProvider;
extern const VuCpuProvider* vu0ActiveProvider;

void vuMicroMemInit();
void vuMicroMemRelease();
void vuMicroStateReset();

void vu0RecInvalidateRange(uint32_t offset, uint32_t length);
void vu1RecInvalidateRange(uint32_t offset, uint32_t length);
void vu0InterpInvalidateRange(uint32_t offset, uint32_t length);
void vu1InterpInvalidateRange(uint32_t offset, uint32_t length);
