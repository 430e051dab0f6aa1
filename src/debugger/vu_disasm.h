// VU micro instruction disassembly for the "VUMicro log" trace: each call fills one buffer,
// overwritten by the next call, with "pc code:" and the mnemonic.
#pragma once

#include <cstdint>

const char* vu0DisasmUpper(uint32_t code, uint32_t pc);
const char* vu0DisasmLower(uint32_t code, uint32_t pc);
const char* vu1DisasmUpper(uint32_t code, uint32_t pc);
const char* vu1DisasmLower(uint32_t code, uint32_t pc);
