// The emitter's output position and the raw writers every encoder rests on. The position
// is per thread; the caller that sets it owns the buffer and guarantees the room.
#pragma once

#include <cstdint>
#include <cstring>

extern thread_local uint8_t* emitOutPtr;

// Per XMM register: 0 while it holds integer data, non-zero for floating-point data.
// The register cache writes it; the type-choosing SSE forms read it.
extern thread_local int32_t xmmRegDataType[8];

uint8_t* emitSetOutPtr(uint8_t* ptr);
void emitSetOutPtr_legacy(uint8_t* ptr);
uint8_t* emitGetOutPtr();

// Rounds the position up to a multiple of n (a power of two); the skipped bytes keep
// whatever the buffer held.
void emitAlignOutPtr(uint32_t n);
void emitAlignOutPtr_legacy(uint32_t n);

inline void emitWrite8(uint8_t value)
{
    *emitOutPtr = value;
    emitOutPtr += 1;
}

inline void emitWrite16(uint16_t value)
{
    std::memcpy(emitOutPtr, &value, 2);
    emitOutPtr += 2;
}

inline void emitWrite32(uint32_t value)
{
    std::memcpy(emitOutPtr, &value, 4);
    emitOutPtr += 4;
}

inline void emitWrite64(uint32_t low, uint32_t high)
{
    emitWrite32(low);
    emitWrite32(high);
}

// Pads with INT3, for late-patched displacements and unused room in code buffers.
void emitINT3Fill(int count);

// True when value is its own low byte sign-extended (-128..127).
inline bool fitsInt8(int32_t value)
{
    return value == static_cast<int8_t>(value);
}
