// The prefix, escape and opcode bytes that open every MMX/SSE instruction, and the generic
// writers that every SIMD instruction form of the typed and the register-number interface
// ends in.
#pragma once

#include <cstdint>

#include "x86emit/modrm.h"
#include "x86emit/registers.h"

// Mandatory prefixes (0 = none).
inline constexpr uint8_t kSimdPrefixNone = 0x00;
inline constexpr uint8_t kSimdPrefix66 = 0x66;
inline constexpr uint8_t kSimdPrefixF2 = 0xF2;
inline constexpr uint8_t kSimdPrefixF3 = 0xF3;

// Opcode values: xx for the two-byte map 0F xx; for the three-byte maps 0F 38 xx and
// 0F 3A xx the low byte names the map and the high byte is xx (0F 38 1D is 0x1D38).
inline constexpr uint16_t kSimdMap0F38 = 0x38;
inline constexpr uint16_t kSimdMap0F3A = 0x3A;

constexpr uint16_t simdOpcode0F38(uint8_t op) { return static_cast<uint16_t>(op << 8 | kSimdMap0F38); }
constexpr uint16_t simdOpcode0F3A(uint8_t op) { return static_cast<uint16_t>(op << 8 | kSimdMap0F3A); }

constexpr bool simdIsThreeByte(uint16_t opcode)
{
    return (opcode & 0xFF) == kSimdMap0F38 || (opcode & 0xFF) == kSimdMap0F3A;
}

// Writes the prefix when non-zero, 0F, then the opcode byte or the map byte and the opcode.
void emitSimdOpcode(uint8_t prefix, uint16_t opcode);

// The absolute address of an m128/m64/m32 operand, given as a host pointer or as a value;
// encoded as [disp32].
struct X86AbsAddress {
    constexpr X86AbsAddress(uint32_t address)
        : value(address)
    {
    }
    constexpr X86AbsAddress(int32_t address)
        : value(static_cast<uint32_t>(address))
    {
    }
    X86AbsAddress(const void* address)
        : value(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)))
    {
    }

    uint32_t value;
};

// Generic writers: the opcode, then the operand encoding, then the immediate byte if any.
// reg fills ModRM reg (a register, or an opcode extension as a register number).
void emitSimdRegReg(uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86Register& rm);
void emitSimdRegRegImm8(uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86Register& rm,
    uint8_t imm8);
void emitSimdRegAbsValue(uint8_t prefix, uint16_t opcode, uint32_t regField, uint32_t address);
void emitSimdRegAbsImm8(uint8_t prefix, uint16_t opcode, const X86Register& reg, X86AbsAddress address,
    uint8_t imm8);
// operand must be normalised.
void emitSimdRegMem(uint8_t prefix, uint16_t opcode, uint32_t regField, const X86MemOperand& operand);
void emitSimdRegMemImm8(uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86MemOperand& operand,
    uint8_t imm8);

inline void emitSimdRegAbs(uint8_t prefix, uint16_t opcode, const X86Register& reg, X86AbsAddress address)
{
    emitSimdRegAbsValue(prefix, opcode, static_cast<uint32_t>(reg.id), address.value);
}
inline void emitSimdRegRegNoPrefix(uint16_t opcode, const X86Register& reg, const X86Register& rm)
{
    emitSimdRegReg(kSimdPrefixNone, opcode, reg, rm);
}
inline void emitSimdRegRegImm8NoPrefix(uint16_t opcode, const X86Register& reg, const X86Register& rm,
    uint8_t imm8)
{
    emitSimdRegRegImm8(kSimdPrefixNone, opcode, reg, rm, imm8);
}
inline void emitSimdRegAbsNoPrefix(uint16_t opcode, const X86Register& reg, X86AbsAddress address)
{
    emitSimdRegAbs(kSimdPrefixNone, opcode, reg, address);
}
inline void emitSimdRegAbsImm8NoPrefix(uint16_t opcode, const X86Register& reg, X86AbsAddress address,
    uint8_t imm8)
{
    emitSimdRegAbsImm8(kSimdPrefixNone, opcode, reg, address, imm8);
}
inline void emitSimdRegAbsValueNoPrefix(uint16_t opcode, uint32_t regField, uint32_t address)
{
    emitSimdRegAbsValue(kSimdPrefixNone, opcode, regField, address);
}
inline void emitSimdRegMemNoPrefix(uint16_t opcode, uint32_t regField, const X86MemOperand& operand)
{
    emitSimdRegMem(kSimdPrefixNone, opcode, regField, operand);
}
inline void emitSimdRegMem(uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86MemOperand& operand)
{
    emitSimdRegMem(prefix, opcode, static_cast<uint32_t>(reg.id), operand);
}
inline void emitSimd0FRegReg(uint16_t opcode, const X86Register& reg, const X86Register& rm)
{
    emitSimdRegRegNoPrefix(opcode, reg, rm);
}
inline void emitSimd0FRegAbs(uint16_t opcode, const X86Register& reg, X86AbsAddress address)
{
    emitSimdRegAbsNoPrefix(opcode, reg, address);
}
inline void emitSimd0FRegMem(uint16_t opcode, const X86Register& reg, const X86MemOperand& operand)
{
    emitSimdRegMem(kSimdPrefixNone, opcode, reg, operand);
}

// The register-number interface keeps only the low three bits of a number, so no number
// reaches another field of an instruction.
template <class Reg>
constexpr Reg simdReg(int number)
{
    return Reg(number & 7);
}

// [base register + offset] of the register-number rm forms, normalised.
X86MemOperand simdRegisterOffset(int base, int32_t offset);

// Declaration and definition makers for the instruction tables of the SIMD families. A
// register-register form and an absolute-memory form (destination in ModRM reg), each with
// its register-number twin (suffix _legacy) that wraps the numbers and calls it.
#define X86_SIMD_DECLARE_RR(fn, DstT, SrcT)                                                                 \
    void fn(DstT to, SrcT from);                                                                             \
    void fn##_legacy(int to, int from);
#define X86_SIMD_DECLARE_RM(fn, DstT)                                                                       \
    void fn(DstT to, X86AbsAddress from);                                                                    \
    void fn##_legacy(int to, X86AbsAddress from);
#define X86_SIMD_DEFINE_RR(fn, DstT, SrcT, prefix, opcode)                                                  \
    void fn(DstT to, SrcT from) { emitSimdRegReg(prefix, opcode, to, from); }                                \
    void fn##_legacy(int to, int from) { fn(simdReg<DstT>(to), simdReg<SrcT>(from)); }
#define X86_SIMD_DEFINE_RM(fn, DstT, prefix, opcode)                                                        \
    void fn(DstT to, X86AbsAddress from) { emitSimdRegAbs(prefix, opcode, to, from); }                       \
    void fn##_legacy(int to, X86AbsAddress from) { fn(simdReg<DstT>(to), from); }
