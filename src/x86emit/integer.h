// General-purpose instructions of the typed interface: register objects, normalised
// X86MemOperand operands (ri), absolute addresses (m, written as [disp32]) and immediates.
// Names follow the mnemonic and the operands in Intel order, destination first. Every
// function ends in one of the family encoders at the top of this header, which the
// register-number interface (integer_legacy.h) shares, so both write the same bytes.
//
// Immediates: the 32-bit and 16-bit group-1 forms take 83 /n ib whenever the value as
// given fits a signed byte (EAX and AX included), then the accumulator form, then 81; a
// 16-bit form writes the low 16 bits of the value. The 8-bit forms take the AL opcode for
// AL. Shifts by a count of 0 write nothing, by 1 the D1 (D0) form, else C1 (C0) with the
// count byte.
#pragma once

#include <cstdint>

#include "x86emit/modrm.h"

enum X86OpSize : int { kX86Size8, kX86Size16, kX86Size32 };

// Group 1; the value is the /n extension.
enum X86Group1Op : int { kX86Add, kX86Or, kX86Adc, kX86Sbb, kX86And, kX86Sub, kX86Xor, kX86Cmp };
// Group 2 (the /n extension).
enum X86ShiftOp : int { kX86Ror = 1, kX86Rcr = 3, kX86Shl = 4, kX86Shr = 5, kX86Sar = 7 };
// Groups 3 and 5.
enum X86UnaryOp : int { kX86Not, kX86Neg, kX86Mul, kX86Imul, kX86Div, kX86Idiv, kX86Inc, kX86Dec };

// Family encoders. Two-register forms put src in ModRM reg and dst in rm; the register
// of a reg, r/m form goes to ModRM reg.
void emitGroup1RR(X86Group1Op op, X86OpSize size, const X86Register& dst, const X86Register& src);
void emitGroup1RM(X86Group1Op op, X86OpSize size, const X86Register& reg, const X86MemOperand& operand);
void emitGroup1MR(X86Group1Op op, X86OpSize size, const X86MemOperand& operand, const X86Register& reg);
void emitGroup1RI(X86Group1Op op, X86OpSize size, const X86Register& reg, int32_t imm);
void emitGroup1MI(X86Group1Op op, X86OpSize size, const X86MemOperand& operand, int32_t imm);
void emitTestRR(X86OpSize size, const X86Register& dst, const X86Register& src);
void emitTestRI(X86OpSize size, const X86Register& reg, int32_t imm);
void emitTestMI(X86OpSize size, const X86MemOperand& operand, int32_t imm);
void emitShiftRI(X86ShiftOp op, X86OpSize size, const X86Register& reg, uint8_t count);
void emitShiftMI(X86ShiftOp op, X86OpSize size, const X86MemOperand& operand, uint8_t count);
void emitShiftRCL(X86ShiftOp op, X86OpSize size, const X86Register& reg);
// SHLD (0F A4) or SHRD (0F AC): from in ModRM reg, the shifted register in rm.
void emitDoubleShift(uint8_t opcode, const X86Register32& from, const X86Register32& shifted, uint8_t count);
// 16 and 32 bits; INC and DEC of a register take 40+r and 48+r.
void emitUnaryR(X86UnaryOp op, X86OpSize size, const X86Register& reg);
void emitUnaryM(X86UnaryOp op, X86OpSize size, const X86MemOperand& operand);
// 0F opcode with reg in ModRM reg.
void emitTwoByteRR(uint8_t opcode, const X86Register& reg, const X86Register& rm);
void emitTwoByteRM(uint8_t opcode, const X86Register& reg, const X86MemOperand& operand);
// Nothing when both are the same register.
void emitMovRR(X86OpSize size, const X86Register& dst, const X86Register& src);
// A1/A3 (A0/A2 for 8 bits) for the accumulator with an absolute operand, else 8B/89 (8A/88).
void emitMovRM(X86OpSize size, const X86Register& reg, const X86MemOperand& operand);
void emitMovMR(X86OpSize size, const X86MemOperand& operand, const X86Register& reg);
void emitMovMI(X86OpSize size, const X86MemOperand& operand, int32_t imm);
// 8 and 16 bits: B0+r / 66 B8+r, or XOR r, r for 0 when the flags need not be kept.
void emitMovRI(X86OpSize size, const X86Register& reg, int32_t imm, bool keepFlags);

// Group 1.
void emitADD_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitADD_r16_i16_typed(const X86Register16& reg, int32_t imm);
void emitADD_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitADD_r32_m32(const X86Register32& reg, uint32_t address);
void emitADD_m32_r32(uint32_t address, const X86Register32& reg);
void emitADD_r16_m16(const X86Register16& reg, uint32_t address);
void emitADD_m16_r16(uint32_t address, const X86Register16& reg);
void emitADD_r8_m8(const X86Register8& reg, uint32_t address);

void emitOR_r32_r32(const X86Register32& dst, const X86Register32& src);
void emitOR_r32_i32(const X86Register32& reg, int32_t imm);
void emitOR_r32_m32(const X86Register32& reg, uint32_t address);
void emitOR_m32_r32(uint32_t address, const X86Register32& reg);
void emitOR_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitOR_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitOR_r16_i16(const X86Register16& reg, int32_t imm);
void emitOR_r16_m16(const X86Register16& reg, uint32_t address);
void emitOR_m16_r16(uint32_t address, const X86Register16& reg);
void emitOR_ri16_i16(const X86MemOperand& operand, int32_t imm);
void emitOR_r8_r8(const X86Register8& dst, const X86Register8& src);
void emitOR_r8_m8(const X86Register8& reg, uint32_t address);
void emitOR_m8_r8(uint32_t address, const X86Register8& reg);
void emitOR_ri8_i8(const X86MemOperand& operand, uint8_t imm);

void emitADC_r32_r32(const X86Register32& dst, const X86Register32& src);
void emitADC_r32_i32(const X86Register32& reg, int32_t imm);
void emitADC_r32_m32(const X86Register32& reg, uint32_t address);
void emitADC_m32_r32(uint32_t address, const X86Register32& reg);
void emitADC_ri_i32(const X86MemOperand& operand, int32_t imm);

void emitSBB_r32_r32(const X86Register32& dst, const X86Register32& src);
void emitSBB_r32_i32(const X86Register32& reg, int32_t imm);
void emitSBB_r32_m32(const X86Register32& reg, uint32_t address);
void emitSBB_m32_r32(uint32_t address, const X86Register32& reg);
void emitSBB_ri_i32(const X86MemOperand& operand, int32_t imm);

void emitAND_r32_r32(const X86Register32& dst, const X86Register32& src);
void emitAND_r32_i32(const X86Register32& reg, int32_t imm);
void emitAND_r32_m32(const X86Register32& reg, uint32_t address);
void emitAND_m32_r32(uint32_t address, const X86Register32& reg);
void emitAND_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitAND_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitAND_r16_i16(const X86Register16& reg, int32_t imm);
void emitAND_r16_m16(const X86Register16& reg, uint32_t address);
void emitAND_m16_r16(uint32_t address, const X86Register16& reg);
void emitAND_ri16_i16(const X86MemOperand& operand, int32_t imm);
void emitAND_r8_r8(const X86Register8& dst, const X86Register8& src);
void emitAND_r8_i8(const X86Register8& reg, uint8_t imm);
void emitAND_r8_m8(const X86Register8& reg, uint32_t address);
void emitAND_m8_r8(uint32_t address, const X86Register8& reg);
void emitAND_ri8_i8(const X86MemOperand& operand, uint8_t imm);

void emitSUB_m32_r32(uint32_t address, const X86Register32& reg);
void emitSUB_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitSUB_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitSUB_r16_i16(const X86Register16& reg, int32_t imm);
void emitSUB_r16_m16(const X86Register16& reg, uint32_t address);
void emitSUB_ri16_i16(const X86MemOperand& operand, int32_t imm);

void emitXOR_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitXOR_r32_i32(const X86Register32& reg, int32_t imm);
void emitXOR_r32_m32(const X86Register32& reg, uint32_t address);
void emitXOR_m32_r32(uint32_t address, const X86Register32& reg);
void emitXOR_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitXOR_r16_i16(const X86Register16& reg, int32_t imm);
void emitXOR_m16_r16(uint32_t address, const X86Register16& reg);
void emitXOR_r8_r8(const X86Register8& dst, const X86Register8& src);

void emitCMP_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitCMP_ri_i16(const X86MemOperand& operand, int32_t imm);
void emitCMP_r32_r32(const X86Register32& dst, const X86Register32& src);
void emitCMP_r32_m32(const X86Register32& reg, uint32_t address);
void emitCMP_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitCMP_r16_m16(const X86Register16& reg, uint32_t address);
void emitCMP_r8_i8(const X86Register8& reg, uint8_t imm);
void emitCMP_r8_m8(const X86Register8& reg, uint32_t address);

// TEST: A9/A8 for the accumulator, else F7/F6 /0; no sign-extended byte form.
void emitTEST_r32_i32(const X86Register32& reg, int32_t imm);
void emitTEST_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitTEST_r32_r32(const X86Register32& dst, const X86Register32& src);
void emitTEST_r16_i16(const X86Register16& reg, int32_t imm);
void emitTEST_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitTEST_r8_i8(const X86Register8& reg, uint8_t imm);
void emitTEST_ri8_i8(const X86MemOperand& operand, uint8_t imm);
void emitTEST_r8_r8(const X86Register8& dst, const X86Register8& src);

// Shifts and rotates; the CL object only selects the form. The ri forms count modulo 256.
void emitSHL_r32_i8(const X86Register32& reg, uint8_t count);
void emitSHL_r16_i8(const X86Register16& reg, uint8_t count);
void emitSHL_r8_i8(const X86Register8& reg, uint8_t count);
void emitSHL_ri_i8(const X86MemOperand& operand, int count);
void emitSHL_r32_cl(const X86Register32& reg, const X86RegisterCL& count);
void emitSHR_r16_i8(const X86Register16& reg, uint8_t count);
void emitSHR_r8_i8(const X86Register8& reg, uint8_t count);
void emitSHR_ri_i8(const X86MemOperand& operand, int count);
void emitSHR_r32_cl(const X86Register32& reg, const X86RegisterCL& count);
void emitSAR_r32_i8(const X86Register32& reg, uint8_t count);
void emitSAR_r16_i8(const X86Register16& reg, uint8_t count);
void emitSAR_ri_i8(const X86MemOperand& operand, int count);
void emitSAR_r32_cl(const X86Register32& reg, const X86RegisterCL& count);
void emitROR_r32_i8(const X86Register32& reg, uint8_t count);
void emitRCR_r32_i8(const X86Register32& reg, uint8_t count);
void emitRCR_ri_i8(const X86MemOperand& operand, int count);

// Double shifts: from supplies the bits shifted into the second register; count 0
// writes nothing.
void emitSHLD_r32_r32_i8(const X86Register32& from, const X86Register32& shifted, uint8_t count);
void emitSHRD_r32_r32_i8(const X86Register32& from, const X86Register32& shifted, uint8_t count);

// Groups 3 and 5.
void emitNOT_r32(const X86Register32& reg);
void emitNOT_ri(const X86MemOperand& operand);
void emitNEG_r32(const X86Register32& reg);
void emitNEG_ri(const X86MemOperand& operand);
void emitNEG_r16(const X86Register16& reg);
void emitMUL_r32(const X86Register32& reg);
void emitMUL_ri(const X86MemOperand& operand);
void emitIMUL_r32(const X86Register32& reg);
void emitIMUL_ri(const X86MemOperand& operand);
void emitDIV_r32(const X86Register32& reg);
void emitDIV_ri(const X86MemOperand& operand);
void emitIDIV_r32(const X86Register32& reg);
void emitIDIV_ri(const X86MemOperand& operand);
void emitINC_r32(const X86Register32& reg);
void emitINC_ri(const X86MemOperand& operand);
void emitINC_r16(const X86Register16& reg);
void emitINC_ri16(const X86MemOperand& operand);
void emitDEC_r32(const X86Register32& reg);
void emitDEC_ri(const X86MemOperand& operand);
void emitDEC_r16(const X86Register16& reg);
void emitDEC_ri16(const X86MemOperand& operand);

// Two-byte opcodes; the destination sits in ModRM reg.
void emitIMUL_r32_r32(const X86Register32& dst, const X86Register32& src);
// dst = src * imm (6B /r ib when imm fits a signed byte, else 69 /r id).
void emitIMUL_r32_r32_i32(const X86Register32& dst, const X86Register32& src, int32_t imm);
void emitBSR_r32_r32_typed(const X86Register32& dst, const X86Register32& src);
void emitCMOVE_r32_r32_typed(const X86Register32& dst, const X86Register32& src);
void emitMOVZX_r32_ri16(const X86Register32& dst, const X86MemOperand& operand);
void emitSETNBE_r8_typed(const X86Register8& reg);
void emitSETNB_r8_typed(const X86Register8& reg);
void emitSETB_r8_typed(const X86Register8& reg);
void emitSETE_r8_typed(const X86Register8& reg);
void emitSETNE_r8_typed(const X86Register8& reg);
void emitSETG_r8_typed(const X86Register8& reg);
void emitSETGE_r8_typed(const X86Register8& reg);
void emitSETL_r8_typed(const X86Register8& reg);
void emitSETS_r8_typed(const X86Register8& reg);
void emitBSWAP_r32(const X86Register32& reg);

// Stack and one-byte instructions. PUSH of an immediate is always 68 id.
void emitPUSH_r32(const X86Register32& reg);
void emitPOP_r32(const X86Register32& reg);
void emitPUSH_i32(int32_t imm);
void emitPUSH_ri(const X86MemOperand& operand);
void emitPOP_ri(const X86MemOperand& operand);
void emitPUSH_m32(uint32_t address);
void emitPOP_m32(uint32_t address);
void emitPUSHFD();
void emitPOPFD();
void emitRET();
void emitCBW();
void emitCWDE();
void emitCDQ();
void emitLAHF();
void emitSAHF();
void emitSTC();
void emitCLC();
void emitNOP();

// MOV.
void emitMOV_r32_m32(const X86Register32& reg, uint32_t address);
void emitMOV_m32_r32(uint32_t address, const X86Register32& reg);
void emitMOV_r32_ri(const X86Register32& reg, const X86MemOperand& operand);
void emitMOV_ri_r32(const X86MemOperand& operand, const X86Register32& reg);
void emitMOV_ri_i32(const X86MemOperand& operand, int32_t imm);
void emitMOV_r16_m16(const X86Register16& reg, uint32_t address);
void emitMOV_m16_r16(uint32_t address, const X86Register16& reg);
void emitMOV_r16_ri(const X86Register16& reg, const X86MemOperand& operand);
void emitMOV_ri_r16(const X86MemOperand& operand, const X86Register16& reg);
void emitMOV_ri_i16(const X86MemOperand& operand, uint16_t imm);
void emitMOV_r8_m8(const X86Register8& reg, uint32_t address);
void emitMOV_m8_r8(uint32_t address, const X86Register8& reg);
void emitMOV_r8_ri(const X86Register8& reg, const X86MemOperand& operand);
void emitMOV_ri8_i8(const X86MemOperand& operand, uint8_t imm);
void emitMOV_r16_r16(const X86Register16& dst, const X86Register16& src);
void emitMOV_r16_i16(const X86Register16& reg, uint16_t imm);
void emitMOV_r8_i8(const X86Register8& reg, uint8_t imm);
void emitMOV_r16_i16_keepFlags(const X86Register16& reg, uint16_t imm, bool keepFlags);
void emitMOV_r8_i8_keepFlags(const X86Register8& reg, uint8_t imm, bool keepFlags);

// dst = the address of the operand in the cheapest sequence: MOV, ADD and SHL where the
// flags may change, a real LEA where they must be kept or nothing cheaper exists. The
// 16-bit form writes the same sequences with one 66 prefix per instruction.
void emitLEA_r32_ri(const X86Register32& dst, const X86MemOperand& operand, bool keepFlags);
void emitLEA_r16_ri(const X86Register16& dst, const X86MemOperand& operand, bool keepFlags);
void emitLEA_r16_ri_body(const X86Register16& dst, const X86MemOperand& operand, bool keepFlags);
