// R3000A disassemblers: the IOP trace form with register values and the debugger's plain
// lower-case form.
#pragma once

#include <cstdint>

// "pc word:" and the upper-case mnemonic with each operand's value and name, in a static
// buffer that the next call rebuilds.
const char* iopDisassemble(uint32_t code, uint32_t pc);

// "PC:\t" and the plain text, in a static buffer; iopCpuState.code is borrowed for the call.
const char* iopDisassemblePlain(uint32_t code, uint32_t pc);

// The "0x%08lX" texts of the current word's jump and branch targets.
const char* iopPlainJumpTarget();
const char* iopPlainBranchTarget();
