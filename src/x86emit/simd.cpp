/*
 * Appends SIMD instructions at the thread's output position, so call order is byte order. Prefix
 * and opcode come first, then the operand encoding, then any immediate.
 */
#include "x86emit/simd.h"

#include "x86emit/output.h"

void emitSimdOpcode(uint8_t prefix, uint16_t opcode)
{
    if (simdIsThreeByte(opcode)) {
        // Little-endian storage puts prefix, 0F, map and opcode in order: 0x66 with 0x1D38 gives
        // 0x1D380F66, stored as 66 0F 38 1D.
        if (prefix)
            emitWrite32(prefix | 0x0F00u | static_cast<uint32_t>(opcode) << 16);
        else {
            emitWrite8(0x0F);
            emitWrite16(opcode);
        }
    } else {
        if (prefix)
            emitWrite8(prefix);
        // Opcode 0x6E becomes 0x6E0F, stored as 0F 6E.
        emitWrite16(static_cast<uint16_t>(0x0F | (opcode & 0xFF) << 8));
    }
}

void emitSimdRegReg(uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86Register& rm)
{
    emitSimdOpcode(prefix, opcode);
    emitModRMDirect(static_cast<uint32_t>(reg.id), rm);
}

void emitSimdRegRegImm8(
    uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86Register& rm, uint8_t imm8)
{
    emitSimdRegReg(prefix, opcode, reg, rm);
    emitWrite8(imm8);
}

void emitSimdRegAbsValue(uint8_t prefix, uint16_t opcode, uint32_t regField, uint32_t address)
{
    emitSimdOpcode(prefix, opcode);
    emitModRMAbs(regField, address);
}

void emitSimdRegAbsImm8(
    uint8_t prefix, uint16_t opcode, const X86Register& reg, X86AbsAddress address, uint8_t imm8)
{
    emitSimdRegAbs(prefix, opcode, reg, address);
    emitWrite8(imm8);
}

void emitSimdRegMem(uint8_t prefix, uint16_t opcode, uint32_t regField, const X86MemOperand& operand)
{
    emitSimdOpcode(prefix, opcode);
    emitSibOperand(regField, operand);
}

void emitSimdRegMemImm8(
    uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86MemOperand& operand, uint8_t imm8)
{
    emitSimdRegMem(prefix, opcode, reg, operand);
    emitWrite8(imm8);
}

X86MemOperand simdRegisterOffset(int base, int32_t offset)
{
    // The register goes in as index, with factor 0 taken as 1. The mask turns -1 into 7, so a
    // register is always present.
    return X86Address { -1, base & 7, 0, offset }.normalize();
}
