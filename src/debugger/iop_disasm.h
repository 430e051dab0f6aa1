// R3000A disassembler of the IOP trace.
#pragma once

#include <cstdint>

// The text of the instruction word code at address pc, in a static buffer.
const char* iopDisassemble(uint32_t code, uint32_t pc);
