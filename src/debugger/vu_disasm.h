// VU micro instruction disassembly for the "VUMicro log" trace and the program dumps: one
// line per upper or lower word with the address, the word, the mnemonic with its dest mask
// and every operand with its contents. Each form rebuilds its own static buffer per call.
#pragma once

#include <cstdint>

// The longest lines: MADD or MSUB with mask xyzw and every printed float at -FLT_MAX.
inline constexpr int kVu0DisasmLineMax = 860;
inline constexpr int kVu1DisasmLineMax = 997;

const char* vu0DisasmUpper(uint32_t code, uint32_t pc);
const char* vu0DisasmLower(uint32_t code, uint32_t pc);
// VU1 shows values only while it runs on its interpreter; otherwise names alone.
const char* vu1DisasmUpper(uint32_t code, uint32_t pc);
const char* vu1DisasmLower(uint32_t code, uint32_t pc);
