// R5900 instruction tables: one record per instruction, walked from the main table by
// selector records until a record with routines is reached.
#pragma once

#include <cstdint>
#include <string>

#include "ee/opcode_list.h"

struct EeOpcodeInfo;
using EeOpcodeSelector = const EeOpcodeInfo* (*)();
using EeOpcodeRoutine = void (*)();
using EeDisasmRoutine = void (*)(std::string& out);

struct EeOpcodeInfo {
    char name[16];
    uint32_t cycles;                // eighths of an EE cycle; the interpreter adds the low byte
    EeOpcodeSelector selector;      // only in the selector records
    EeOpcodeRoutine interpret;
    EeOpcodeRoutine recompile;
    EeDisasmRoutine disassemble;
};
static_assert(sizeof(EeOpcodeInfo) == 36);

struct EeOpcodeTables {
    EeOpcodeInfo main[64];
    EeOpcodeInfo special[64];
    EeOpcodeInfo regimm[32];
    EeOpcodeInfo mmi[64];
    EeOpcodeInfo mmi0[32];
    EeOpcodeInfo mmi1[32];
    EeOpcodeInfo mmi2[32];
    EeOpcodeInfo mmi3[32];
    EeOpcodeInfo cop0[32];
    EeOpcodeInfo cop0Bc0[32];
    EeOpcodeInfo cop0C0[64];
    EeOpcodeInfo cop1[32];
    EeOpcodeInfo cop1Bc1[32];
    EeOpcodeInfo cop1S[64];
    EeOpcodeInfo cop1W[64];
};

extern const EeOpcodeTables eeOpcodeTables;

// The record of the instruction word in cpuRegs.code; never null.
const EeOpcodeInfo* eeOpcodeLookup();

// The same walk for a word the caller holds, for the interpreter's step: the SPECIAL
// table (whose records are all leaves) and the leaves of the main table without a call.
inline const EeOpcodeInfo* eeOpcodeLookupWord(uint32_t code)
{
    const uint32_t op = code >> 26;
    if (op == 0)
        return &eeOpcodeTables.special[code & 0x3f];
    const EeOpcodeInfo* record = &eeOpcodeTables.main[op];
    while (record->selector != nullptr)
        record = record->selector();
    return record;
}

#define EE_DECLARE_INTERP(name, cost) void interp##name();
EE_OPCODES_ALL(EE_DECLARE_INTERP)
#undef EE_DECLARE_INTERP
