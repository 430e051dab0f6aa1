// Disassembler column of the R5900 instruction records: each routine appends the text of
// the instruction word in cpuRegs.code.
#pragma once

#include <string>

#include "ee/opcode_list.h"

#define EE_DECLARE_DISASM(name, cost) void eeDis##name(std::string& out);
EE_OPCODES_ALL(EE_DECLARE_DISASM)
#undef EE_DECLARE_DISASM
