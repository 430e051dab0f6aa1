// ModRM encoders shared by every memory and register form.
#pragma once

#include <cstdint>

// One byte (mod << 6) | (reg << 3) | rm.
void emitModRM(uint32_t mod, uint32_t reg, uint32_t rm);

// The absolute [disp32] form: ModRM with mod 00 and rm 101, then the address.
void emitModRMAbs(uint32_t reg, uint32_t address);

inline void emitModRMAbs(uint32_t reg, const void* address)
{
    emitModRMAbs(reg, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}
