// The move-immediate and memory-access writers that the recompilers and the typed
// integer forms share.
#pragma once

#include <cstdint>

#include "x86emit/modrm.h"

// MOV r32, imm32 (B8+r); XOR r32, r32 for 0 unless the flags must be kept.
void emitMovRegImm32(const X86Register32& reg, uint32_t value, bool keepFlags);
// ADD word [operand], imm: 66 83 /0 ib when the zero-extended value fits a signed byte,
// else 66 81 /0 iw.
void emitAddMemImm16(const X86MemOperand& operand, uint16_t value);
// MOV byte [operand], r8: A2 for AL with an absolute operand, else 88 /r.
void emitStoreMem8(const X86MemOperand& operand, const X86Register8& reg);
// MOV word [operand], r16: 66, then A3 for AX with an absolute operand, else 89 /r.
void emitStoreMem16(const X86MemOperand& operand, const X86Register16& reg);
// MOVZX r32, byte (0F B6); MOVSX r32, word (0F BF); MOVSX r32, byte (0F BE).
void emitLoadMemZx8(const X86Register32& reg, const X86MemOperand& operand);
void emitLoadMemSx16(const X86Register32& reg, const X86MemOperand& operand);
void emitLoadMemSx8(const X86Register32& reg, const X86MemOperand& operand);
