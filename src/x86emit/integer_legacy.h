// General-purpose instructions of the register-number interface: registers are numbers in
// hardware order (8-bit 4..7 are AH, CH, DH, BH), m operands absolute addresses, and
// the memory codes build an X86MemOperand that is normalised before encoding:
//   rm  (register, offset)           [register + offset]
//   rrm (two registers, offset)      [register + register + offset]
//   sm  (index, shift, offset)       [index << shift + offset], no base
// Offsets come last. Only the low three bits of a register number are used. Each function
// ends in the same encoder as its typed twin (integer.h), so both write the same bytes.
//
// The 16-bit group-1 immediates are zero-extended from 16 bits before the immediate
// choice, so only 0..127 take the 83 ib form (AX with 0xFF80 is 66 05 80 FF).
#pragma once

#include <cstdint>

#include "x86emit/integer.h"

// Group 1, register forms.
void emitADD_r32_r32_legacy(int dst, int src);
void emitADD_r32_i32_legacy(int reg, int32_t imm);
void emitADD_r32_m32_legacy(int reg, uint32_t address);
void emitADD_m32_r32_legacy(uint32_t address, int reg);
void emitADD_r16_r16_legacy(int dst, int src);
void emitADD_r16_i16(int reg, uint16_t imm);
void emitADD_r16_m16_legacy(int reg, uint32_t address);
void emitADD_m16_r16_legacy(uint32_t address, int reg);
void emitADD_r8_m8_legacy(int reg, uint32_t address);
void emitOR_r32_r32_legacy(int dst, int src);
void emitOR_r32_i32_legacy(int reg, int32_t imm);
void emitOR_r32_m32_legacy(int reg, uint32_t address);
void emitOR_m32_r32_legacy(uint32_t address, int reg);
void emitOR_r16_r16_legacy(int dst, int src);
void emitOR_r16_i16_legacy(int reg, uint16_t imm);
void emitOR_r16_m16_legacy(int reg, uint32_t address);
void emitOR_m16_r16_legacy(uint32_t address, int reg);
void emitOR_r8_r8_legacy(int dst, int src);
void emitOR_r8_m8_legacy(int reg, uint32_t address);
void emitOR_m8_r8_legacy(uint32_t address, int reg);
void emitADC_r32_r32_legacy(int dst, int src);
void emitADC_r32_i32_legacy(int reg, int32_t imm);
void emitADC_r32_m32_legacy(int reg, uint32_t address);
void emitADC_m32_r32_legacy(uint32_t address, int reg);
void emitSBB_r32_r32_legacy(int dst, int src);
void emitSBB_r32_i32_legacy(int reg, int32_t imm);
void emitSBB_r32_m32_legacy(int reg, uint32_t address);
void emitSBB_m32_r32_legacy(uint32_t address, int reg);
void emitAND_r32_r32_legacy(int dst, int src);
void emitAND_r32_i32_legacy(int reg, int32_t imm);
void emitAND_r32_m32_legacy(int reg, uint32_t address);
void emitAND_m32_r32_legacy(uint32_t address, int reg);
void emitAND_r16_r16_legacy(int dst, int src);
void emitAND_r16_i16_legacy(int reg, uint16_t imm);
void emitAND_r16_m16_legacy(int reg, uint32_t address);
void emitAND_m16_r16_legacy(uint32_t address, int reg);
void emitAND_r8_r8_legacy(int dst, int src);
void emitAND_r8_i8_legacy(int reg, uint8_t imm);
void emitAND_r8_m8_legacy(int reg, uint32_t address);
void emitAND_m8_r8_legacy(uint32_t address, int reg);
void emitSUB_r32_r32_legacy(int dst, int src);
void emitSUB_r32_i32_legacy(int reg, int32_t imm);
void emitSUB_r32_m32_legacy(int reg, uint32_t address);
void emitSUB_m32_r32_legacy(uint32_t address, int reg);
void emitSUB_r16_r16_legacy(int dst, int src);
void emitSUB_r16_i16_legacy(int reg, uint16_t imm);
void emitSUB_r16_m16_legacy(int reg, uint32_t address);
void emitXOR_r32_r32_legacy(int dst, int src);
void emitXOR_r32_i32_legacy(int reg, int32_t imm);
void emitXOR_r32_m32_legacy(int reg, uint32_t address);
void emitXOR_m32_r32_legacy(uint32_t address, int reg);
void emitXOR_r16_r16_legacy(int dst, int src);
void emitXOR_r16_i16_legacy(int reg, uint16_t imm);
void emitXOR_m16_r16_legacy(uint32_t address, int reg);
void emitCMP_r32_r32_legacy(int dst, int src);
void emitCMP_r32_i32_legacy(int reg, int32_t imm);
void emitCMP_r32_m32_legacy(int reg, uint32_t address);
void emitCMP_r16_r16_legacy(int dst, int src);
void emitCMP_r16_i16_legacy(int reg, uint16_t imm);
void emitCMP_r16_m16_legacy(int reg, uint32_t address);
void emitCMP_r8_i8_legacy(int reg, uint8_t imm);
void emitCMP_r8_m8_legacy(int reg, uint32_t address);

// Group 1 on memory.
void emitADD_m32_i32(uint32_t address, int32_t imm);
void emitADD_rm32_i32(int reg, int32_t imm, int32_t offset = 0);
void emitADD_m16_i16(uint32_t address, uint16_t imm);
void emitOR_m32_i32(uint32_t address, int32_t imm);
void emitOR_m16_i16(uint32_t address, uint16_t imm);
void emitOR_m8_i8(uint32_t address, uint8_t imm);
void emitADC_m32_i32(uint32_t address, int32_t imm);
void emitSBB_m32_i32(uint32_t address, int32_t imm);
void emitAND_m32_i32(uint32_t address, int32_t imm);
void emitAND_m16_i16(uint32_t address, uint16_t imm);
void emitAND_m8_i8(uint32_t address, uint8_t imm);
void emitSUB_m32_i32(uint32_t address, int32_t imm);
void emitSUB_m16_i16(uint32_t address, uint16_t imm);
void emitXOR_m32_i32(uint32_t address, int32_t imm);
void emitCMP_m32_i32(uint32_t address, int32_t imm);
void emitCMP_m16_i16(uint32_t address, uint16_t imm);

// TEST.
void emitTEST_r32_i32_legacy(int reg, int32_t imm);
void emitTEST_r32_r32_legacy(int dst, int src);
void emitTEST_r16_i16_legacy(int reg, uint16_t imm);
void emitTEST_r16_r16_legacy(int dst, int src);
void emitTEST_r8_i8_legacy(int reg, uint8_t imm);
void emitTEST_r8_r8_legacy(int dst, int src);
void emitTEST_m32_i32(uint32_t address, int32_t imm);
// TEST dword [reg], imm.
void emitTEST_rm32_i32(int reg, int32_t imm);
void emitTEST_m8_i8(uint32_t address, uint8_t imm);

// Shifts and rotates; the cl forms shift by CL, the others by the low byte of count.
void emitSHL_r32_cl_legacy(int reg);
void emitSHL_r32_i8_legacy(int reg, int count);
void emitSHL_r16_i8_legacy(int reg, int count);
void emitSHL_r8_i8_legacy(int reg, int count);
void emitSHR_r32_cl_legacy(int reg);
void emitSHR_r32_i8_legacy(int reg, int count);
void emitSHR_r16_i8_legacy(int reg, int count);
void emitSHR_r8_i8_legacy(int reg, int count);
void emitSAR_r32_cl_legacy(int reg);
void emitSAR_r32_i8_legacy(int reg, int count);
void emitSAR_r16_i8_legacy(int reg, int count);
void emitROR_r32_i8_legacy(int reg, int count);
void emitRCR_r32_i8_legacy(int reg, int count);
void emitSHL_m32_i8(uint32_t address, int count);
void emitSHR_m32_i8(uint32_t address, int count);
void emitSAR_m32_i8(uint32_t address, int count);
void emitRCR_m32_i8(uint32_t address, int count);

// Single operand (emitPUSH_m32 in integer.h).
void emitINC_r32_legacy(int reg);
void emitINC_r16_legacy(int reg);
void emitDEC_r32_legacy(int reg);
void emitDEC_r16_legacy(int reg);
void emitNOT_r32_legacy(int reg);
void emitNEG_r32_legacy(int reg);
void emitNEG_r16_legacy(int reg);
void emitMUL_r32_legacy(int reg);
void emitIMUL_r32_legacy(int reg);
void emitDIV_r32_legacy(int reg);
void emitIDIV_r32_legacy(int reg);
void emitINC_m32(uint32_t address);
void emitINC_m16(uint32_t address);
void emitDEC_m32(uint32_t address);
void emitDEC_m16(uint32_t address);
void emitNOT_m32(uint32_t address);
void emitNEG_m32(uint32_t address);
void emitMUL_m32(uint32_t address);
void emitIMUL_m32(uint32_t address);
void emitDIV_m32(uint32_t address);
void emitIDIV_m32(uint32_t address);

// Two-byte opcodes; the destination sits in ModRM reg. The double shifts put the first
// register in ModRM reg (the bits shifted in) and write nothing for count 0.
void emitIMUL_r32_r32_legacy(int dst, int src);
void emitBSR_r32_r32(int dst, int src);
void emitCMOVE_r32_r32(int dst, int src);
void emitMOVZX_r32_r16(int dst, int src);
void emitMOVZX_r32_r8(int dst, int src);
void emitMOVSX_r32_r16(int dst, int src);
void emitMOVSX_r32_r8(int dst, int src);
void emitSHLD_r32_r32_i8_legacy(int from, int shifted, int count);
void emitSHRD_r32_r32_i8_legacy(int from, int shifted, int count);
void emitSETNBE_r8(int reg);
void emitSETNB_r8(int reg);
void emitSETB_r8(int reg);
void emitSETE_r8(int reg);
void emitSETNE_r8(int reg);
void emitSETG_r8(int reg);
void emitSETGE_r8(int reg);
void emitSETL_r8(int reg);
void emitSETS_r8(int reg);

// Stack and one-byte instructions.
void emitPUSH_r32_legacy(int reg);
void emitPOP_r32_legacy(int reg);
void emitPUSH_i32_legacy(int32_t imm);
void emitPUSHFD_legacy();
void emitPOPFD_legacy();
void emitRET_legacy();
void emitCBW_legacy();
void emitCWDE_legacy();
void emitCDQ_legacy();
void emitLAHF_legacy();
void emitSAHF_legacy();
void emitCLC_legacy();
void emitNOP_legacy();
void emitBSWAP_r32_legacy(int reg);

// Moves. A move of a register to itself writes nothing; the move of the value 0 into a
// register is XOR and changes the flags.
void emitMOV_r32_r32_legacy(int dst, int src);
void emitMOV_r32_i32_legacy(int reg, uint32_t imm);
void emitMOV_r16_r16_legacy(int dst, int src);
void emitMOV_r16_i16_legacy(int reg, uint16_t imm);
void emitMOV_r8_i8_legacy(int reg, uint8_t imm);
void emitMOV_r32_m32_legacy(int reg, uint32_t address);
void emitMOV_m32_r32_legacy(uint32_t address, int reg);
void emitMOV_r16_m16_legacy(int reg, uint32_t address);
void emitMOV_m16_r16_legacy(uint32_t address, int reg);
void emitMOV_r8_m8_legacy(int reg, uint32_t address);
void emitMOV_m8_r8_legacy(uint32_t address, int reg);
void emitMOV_m32_i32(uint32_t address, int32_t imm);
void emitMOV_rm32_i32(int reg, int32_t imm, int32_t offset = 0);
void emitMOV_r32_rm32(int dst, int reg, int32_t offset = 0);
void emitMOV_rm32_r32(int reg, int src, int32_t offset = 0);
// [base + index + offset] = src.
void emitMOV_rrm32_r32(int index, int base, int src, int32_t offset = 0);
// dst = [base + index + offset].
void emitMOV_r32_rrm32(int dst, int index, int base, int32_t offset = 0);
// dst = [index << shift + offset].
void emitMOV_r32_sm32(int dst, int index, int32_t offset, int shift);
void emitMOV_m16_i16(uint32_t address, uint16_t imm);
void emitMOV_r16_rm16(int dst, int reg, int32_t offset = 0);
void emitMOV_rm16_r16(int reg, int src, int32_t offset = 0);
void emitMOV_rrm16_r16(int index, int base, int src, int32_t offset = 0);
void emitMOV_m8_i8(uint32_t address, uint8_t imm);
void emitMOV_rm8_i8(int reg, uint8_t imm, int32_t offset = 0);
void emitMOV_r8_rm8(int dst, int reg, int32_t offset = 0);
void emitMOV_rm8_r8(int reg, int src, int32_t offset = 0);

// Loads with zero or sign extension.
void emitMOVZX_r32_rm16(int dst, int reg, int32_t offset = 0);
void emitMOVZX_r32_m16(int dst, uint32_t address);
void emitMOVZX_r32_rm8(int dst, int reg, int32_t offset = 0);
void emitMOVZX_r32_m8(int dst, uint32_t address);
void emitMOVSX_r32_rm16(int dst, int reg, int32_t offset = 0);
void emitMOVSX_r32_m16(int dst, uint32_t address);
void emitMOVSX_r32_rm8(int dst, int reg, int32_t offset = 0);
void emitMOVSX_r32_m8(int dst, uint32_t address);

// LEA lowerings with the flags free to change.
void emitLEA_r32_rm32(int dst, int reg, int32_t offset = 0);
void emitLEA_r32_rrm32(int dst, int base, int index, int32_t offset = 0);
void emitLEA_r32_ri_scaled(int dst, int index, int shift, int32_t offset = 0);
void emitLEA_r16_rm16(int dst, int reg, int32_t offset = 0);
void emitLEA_r16_rrm16(int dst, int base, int index, int32_t offset = 0);
void emitLEA_r16_sm16(int dst, int index, int shift, int32_t offset = 0);
