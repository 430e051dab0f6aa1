// The plain R5900 disassembler of the debugger and the block dumps: one line of lower-case
// assembly with register names, branch and jump targets as addresses preceded by the name
// of a symbol at exactly that address.
#pragma once

#include <cstdint>
#include <string>

#include "ee/opcode_list.h"

// The address of the word being disassembled; it keeps the last one.
extern uint32_t disasmPc;

extern const char* const disasmGprNames[32];
extern const char* const disasmCop0Names[32];
extern const char* const disasmFprNames[32];
extern const char* const disasmFcrNames[32];
extern const char* const disasmVfNames[32];
extern const char* const disasmViNames[32];
extern const char* const disasmPmfhlNames[32]; // fmt 5-31 have no name

// Replaces out with "ADDRESS:\t" and the text of code at pc; cpuRegs.code is left as it was.
void eeDisassemble(std::string& out, uint32_t code, uint32_t pc);

// Appends a code address: the exact-match symbol name and a blank, then "0x%08X".
void disasmAppendTarget(std::string& out, uint32_t address);
void disasmBranchTarget(std::string& out);
void disasmJumpTarget(std::string& out);

// The disassembler column of the instruction records: each appends the text of the word in
// cpuRegs.code at disasmPc.
#define EE_DECLARE_DISASM(name, cost) void eeDis##name(std::string& out);
EE_OPCODES_ALL(EE_DECLARE_DISASM)
#undef EE_DECLARE_DISASM

// VU0 macro instructions (the COP2 record), decoded through tables of their own.
void disasmCOP2(std::string& out);
void disasmCOP2_BC2(std::string& out);
void disasmCOP2_SPECIAL1(std::string& out);
void disasmCOP2_SPECIAL2(std::string& out);
void disasmCOP2_Unknown(std::string& out);
// The letters of the dest mask (x, y, z, w) in a static buffer that the next call reuses.
const char* disasmDestMask();
char disasmFsfLetter();
char disasmFtfLetter();
