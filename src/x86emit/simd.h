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

constexpr uint16_t simdOpcode0F38(uint8_t op)
{
    return static_cast<uint16_t>(op << 8 | kSimdMap0F38);
}
constexpr uint16_t simdOpcode0F3A(uint8_t op)
{
    return static_cast<uint16_t>(op << 8 | kSimdMap0F3A);
}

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
void emitSimdRegRegImm8(
    uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86Register& rm, uint8_t imm8);
void emitSimdRegAbsValue(uint8_t prefix, uint16_t opcode, uint32_t regField, uint32_t address);
void emitSimdRegAbsImm8(
    uint8_t prefix, uint16_t opcode, const X86Register& reg, X86AbsAddress address, uint8_t imm8);
// operand must be normalised.
void emitSimdRegMem(uint8_t prefix, uint16_t opcode, uint32_t regField, const X86MemOperand& operand);
void emitSimdRegMemImm8(
    uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86MemOperand& operand, uint8_t imm8);

inline void emitSimdRegAbs(uint8_t prefix, uint16_t opcode, const X86Register& reg, X86AbsAddress address)
{
    emitSimdRegAbsValue(prefix, opcode, static_cast<uint32_t>(reg.id), address.value);
}
inline void emitSimdRegRegNoPrefix(uint16_t opcode, const X86Register& reg, const X86Register& rm)
{
    emitSimdRegReg(kSimdPrefixNone, opcode, reg, rm);
}
inline void emitSimdRegRegImm8NoPrefix(
    uint16_t opcode, const X86Register& reg, const X86Register& rm, uint8_t imm8)
{
    emitSimdRegRegImm8(kSimdPrefixNone, opcode, reg, rm, imm8);
}
inline void emitSimdRegAbsNoPrefix(uint16_t opcode, const X86Register& reg, X86AbsAddress address)
{
    emitSimdRegAbs(kSimdPrefixNone, opcode, reg, address);
}
inline void emitSimdRegAbsImm8NoPrefix(
    uint16_t opcode, const X86Register& reg, X86AbsAddress address, uint8_t imm8)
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
inline void emitSimdRegMem(
    uint8_t prefix, uint16_t opcode, const X86Register& reg, const X86MemOperand& operand)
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
template <class Reg> constexpr Reg simdReg(int number)
{
    return Reg(number & 7);
}

// [base register + offset] of the register-number rm forms, normalised.
X86MemOperand simdRegisterOffset(int base, int32_t offset);

// Declaration and definition makers for the instruction tables of the SIMD families. A
// register-register form and an absolute-memory form (destination in ModRM reg), each with
// its register-number twin (suffix _legacy) that wraps the numbers and calls it.
#define X86_SIMD_DECLARE_RR(fn, DstT, SrcT)                                                                  \
    void fn(DstT to, SrcT from);                                                                             \
    void fn##_legacy(int to, int from);
#define X86_SIMD_DECLARE_RM(fn, DstT)                                                                        \
    void fn(DstT to, X86AbsAddress from);                                                                    \
    void fn##_legacy(int to, X86AbsAddress from);
#define X86_SIMD_DEFINE_RR(fn, DstT, SrcT, prefix, opcode)                                                   \
    void fn(DstT to, SrcT from)                                                                              \
    {                                                                                                        \
        emitSimdRegReg(prefix, opcode, to, from);                                                            \
    }                                                                                                        \
    void fn##_legacy(int to, int from)                                                                       \
    {                                                                                                        \
        fn(simdReg<DstT>(to), simdReg<SrcT>(from));                                                          \
    }
#define X86_SIMD_DEFINE_RM(fn, DstT, prefix, opcode)                                                         \
    void fn(DstT to, X86AbsAddress from)                                                                     \
    {                                                                                                        \
        emitSimdRegAbs(prefix, opcode, to, from);                                                            \
    }                                                                                                        \
    void fn##_legacy(int to, X86AbsAddress from)                                                             \
    {                                                                                                        \
        fn(simdReg<DstT>(to), from);                                                                         \
    }
// An instruction on registers of kind reg (type RegT): emit<name>_<reg>_<reg> and
// emit<name>_<reg>_<mem>, each with its _legacy twin.
#define X86_SIMD_DECLARE_RR_MEM(name, reg, RegT, mem)                                                        \
    X86_SIMD_DECLARE_RR(emit##name##_##reg##_##reg, RegT, RegT)                                              \
    X86_SIMD_DECLARE_RM(emit##name##_##reg##_##mem, RegT)
#define X86_SIMD_DEFINE_RR_MEM(name, reg, RegT, mem, prefix, opcode)                                         \
    X86_SIMD_DEFINE_RR(emit##name##_##reg##_##reg, RegT, RegT, prefix, opcode)                               \
    X86_SIMD_DEFINE_RM(emit##name##_##reg##_##mem, RegT, prefix, opcode)

// A shift by an immediate: opcode /extension on the register, then the count;
// emit<name>_<reg>_i8 and its _legacy twin.
#define X86_SIMD_DECLARE_SHIFT_I8(name, reg, RegT)                                                           \
    void emit##name##_##reg##_i8(RegT to, uint8_t count);                                                    \
    void emit##name##_##reg##_i8_legacy(int to, uint8_t count);
#define X86_SIMD_DEFINE_SHIFT_I8(name, reg, RegT, prefix, opcode, extension)                                 \
    void emit##name##_##reg##_i8(RegT to, uint8_t count)                                                     \
    {                                                                                                        \
        emitSimdRegRegImm8(prefix, opcode, X86Register(extension), to, count);                               \
    }                                                                                                        \
    void emit##name##_##reg##_i8_legacy(int to, uint8_t count)                                               \
    {                                                                                                        \
        emit##name##_##reg##_i8(simdReg<RegT>(to), count);                                                   \
    }

// The same with an immediate byte after the operand.
#define X86_SIMD_DEFINE_RR_I8(fn, DstT, SrcT, prefix, opcode)                                                \
    void fn(DstT to, SrcT from, uint8_t imm8)                                                                \
    {                                                                                                        \
        emitSimdRegRegImm8(prefix, opcode, to, from, imm8);                                                  \
    }                                                                                                        \
    void fn##_legacy(int to, int from, uint8_t imm8)                                                         \
    {                                                                                                        \
        fn(simdReg<DstT>(to), simdReg<SrcT>(from), imm8);                                                    \
    }
#define X86_SIMD_DEFINE_RM_I8(fn, DstT, prefix, opcode)                                                      \
    void fn(DstT to, X86AbsAddress from, uint8_t imm8)                                                       \
    {                                                                                                        \
        emitSimdRegAbsImm8(prefix, opcode, to, from, imm8);                                                  \
    }                                                                                                        \
    void fn##_legacy(int to, X86AbsAddress from, uint8_t imm8)                                               \
    {                                                                                                        \
        fn(simdReg<DstT>(to), from, imm8);                                                                   \
    }

// The forms of a move between a register of kind reg (type RegT) and memory: the load
// (prefix and opcode `load`, the register in ModRM reg as destination) and the store (`store`,
// the register in ModRM reg as source). ABS: emit<name>_<reg>_<mem> and emit<name>_<mem>_<reg>;
// ABS_LEGACY: their _legacy twins; RI: emit<name>_<reg>_ri and emit<name>_ri_<reg>; RM:
// emit<name>_<reg>_<rm> (register, base, offset) and emit<name>_<rm>_<reg> (base, register,
// offset) at [base register + offset].
#define X86_SIMD_DEFINE_MOVE_ABS(name, reg, RegT, mem, loadPrefix, load, storePrefix, store)                 \
    void emit##name##_##reg##_##mem(RegT to, X86AbsAddress from)                                             \
    {                                                                                                        \
        emitSimdRegAbs(loadPrefix, load, to, from);                                                          \
    }                                                                                                        \
    void emit##name##_##mem##_##reg(X86AbsAddress to, RegT from)                                             \
    {                                                                                                        \
        emitSimdRegAbs(storePrefix, store, from, to);                                                        \
    }
#define X86_SIMD_DEFINE_MOVE_ABS_LEGACY(name, reg, RegT, mem)                                                \
    void emit##name##_##reg##_##mem##_legacy(int to, X86AbsAddress from)                                     \
    {                                                                                                        \
        emit##name##_##reg##_##mem(simdReg<RegT>(to), from);                                                 \
    }                                                                                                        \
    void emit##name##_##mem##_##reg##_legacy(X86AbsAddress to, int from)                                     \
    {                                                                                                        \
        emit##name##_##mem##_##reg(to, simdReg<RegT>(from));                                                 \
    }
#define X86_SIMD_DEFINE_MOVE_RI(name, reg, RegT, loadPrefix, load, storePrefix, store)                       \
    void emit##name##_##reg##_ri(RegT to, const X86MemOperand& from)                                         \
    {                                                                                                        \
        emitSimdRegMem(loadPrefix, load, to, from);                                                          \
    }                                                                                                        \
    void emit##name##_ri_##reg(const X86MemOperand& to, RegT from)                                           \
    {                                                                                                        \
        emitSimdRegMem(storePrefix, store, from, to);                                                        \
    }
#define X86_SIMD_DEFINE_MOVE_RM(name, reg, RegT, rm, loadPrefix, load, storePrefix, store)                   \
    void emit##name##_##reg##_##rm(int to, int base, int32_t offset)                                         \
    {                                                                                                        \
        emitSimdRegMem(loadPrefix, load, simdReg<RegT>(to), simdRegisterOffset(base, offset));               \
    }                                                                                                        \
    void emit##name##_##rm##_##reg(int base, int from, int32_t offset)                                       \
    {                                                                                                        \
        emitSimdRegMem(storePrefix, store, simdReg<RegT>(from), simdRegisterOffset(base, offset));           \
    }
// A register-register move that writes nothing for a register onto itself, with its twin.
#define X86_SIMD_DEFINE_MOVE_RR(fn, RegT, prefix, opcode)                                                    \
    void fn(RegT to, RegT from)                                                                              \
    {                                                                                                        \
        if (to.differs(from))                                                                                \
            emitSimdRegReg(prefix, opcode, to, from);                                                        \
    }                                                                                                        \
    void fn##_legacy(int to, int from)                                                                       \
    {                                                                                                        \
        fn(simdReg<RegT>(to), simdReg<RegT>(from));                                                          \
    }
// The store-only moves: emit<name>_<mem>_<reg> and emit<name>_ri_<reg>.
#define X86_SIMD_DEFINE_STORE(name, reg, RegT, mem, prefix, opcode)                                          \
    void emit##name##_##mem##_##reg(X86AbsAddress to, RegT from)                                             \
    {                                                                                                        \
        emitSimdRegAbs(prefix, opcode, from, to);                                                            \
    }                                                                                                        \
    void emit##name##_ri_##reg(const X86MemOperand& to, RegT from)                                           \
    {                                                                                                        \
        emitSimdRegMem(prefix, opcode, from, to);                                                            \
    }

// MOVD between a register of kind reg and a 32-bit register or memory (prefix, 0F 6E to the
// register, 0F 7E from it): emit<MOVD>_<reg>_r32, _<reg>_m32, _<reg>_ri, _r32_<reg>, _m32_<reg>,
// _ri_<reg>, the _legacy twins of the r32 and m32 forms, _<reg>_rm32 and _rm32_<reg>.
#define X86_SIMD_DECLARE_MOVD(reg, RegT)                                                                     \
    X86_SIMD_DECLARE_RR(emitMOVD_##reg##_r32, RegT, X86Register32)                                           \
    X86_SIMD_DECLARE_RR(emitMOVD_r32_##reg, X86Register32, RegT)                                             \
    void emitMOVD_##reg##_m32(RegT to, X86AbsAddress from);                                                  \
    void emitMOVD_m32_##reg(X86AbsAddress to, RegT from);                                                    \
    void emitMOVD_##reg##_m32_legacy(int to, X86AbsAddress from);                                            \
    void emitMOVD_m32_##reg##_legacy(X86AbsAddress to, int from);                                            \
    void emitMOVD_##reg##_ri(RegT to, const X86MemOperand& from);                                            \
    void emitMOVD_ri_##reg(const X86MemOperand& to, RegT from);                                              \
    void emitMOVD_##reg##_rm32(int to, int base, int32_t offset);                                            \
    void emitMOVD_rm32_##reg(int base, int from, int32_t offset);
#define X86_SIMD_DEFINE_MOVD(reg, RegT, prefix)                                                              \
    X86_SIMD_DEFINE_RR(emitMOVD_##reg##_r32, RegT, X86Register32, prefix, 0x6E)                              \
    void emitMOVD_r32_##reg(X86Register32 to, RegT from)                                                     \
    {                                                                                                        \
        emitSimdRegReg(prefix, 0x7E, from, to);                                                              \
    }                                                                                                        \
    void emitMOVD_r32_##reg##_legacy(int to, int from)                                                       \
    {                                                                                                        \
        emitMOVD_r32_##reg(simdReg<X86Register32>(to), simdReg<RegT>(from));                                 \
    }                                                                                                        \
    X86_SIMD_DEFINE_MOVE_ABS(MOVD, reg, RegT, m32, prefix, 0x6E, prefix, 0x7E)                               \
    X86_SIMD_DEFINE_MOVE_ABS_LEGACY(MOVD, reg, RegT, m32)                                                    \
    X86_SIMD_DEFINE_MOVE_RI(MOVD, reg, RegT, prefix, 0x6E, prefix, 0x7E)                                     \
    X86_SIMD_DEFINE_MOVE_RM(MOVD, reg, RegT, rm32, prefix, 0x6E, prefix, 0x7E)
