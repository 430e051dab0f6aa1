/*
 * Translates integer instructions given as register numbers and 32-bit addresses into calls on the
 * shared encoders. Small helpers wrap each number in a register type and each memory form in an
 * operand; the public functions then pick the operation, width and argument order. Group 1
 * register forms are stamped out by macros, the rest are written by hand. No state is kept here,
 * but the emitted instructions are linked through CPU flags and fixed registers, so callers must
 * order their calls with both in mind.
 */
#include "x86emit/integer_legacy.h"

#include "x86emit/memwriters.h"

namespace {

// The encoders read only the number; the width comes with the size argument.
X86Register reg(int number)
{
    // The mask wraps instead of rejecting: 9 becomes 1 (ECX) and -1 becomes 7 (EDI), so -1 cannot
    // be passed in to mean "no register".
    return X86Register(number & 7);
}
X86Register32 r32(int number)
{
    return X86Register32(number & 7);
}
X86Register16 r16(int number)
{
    return X86Register16(number & 7);
}
X86Register8 r8(int number)
{
    // Numbers 4..7 select the high bytes, so 5 is CH here although it is EBP in r32().
    return X86Register8(number & 7);
}

X86MemOperand absolute(uint32_t address)
{
    // The address goes into the operand as a number; nothing here reads the memory behind it.
    return X86MemOperand::fromAddress(address);
}
X86MemOperand rm(int base, int32_t offset)
{
    // The lone register takes the second slot with a factor of 0, and -1 in the first slot stands
    // for no base. normalize() has to run before the operand reaches an encoder.
    return X86Address { -1, base & 7, 0, offset }.normalize();
}
X86MemOperand rrm(int base, int index, int32_t offset)
{
    // Factor 1 leaves the index unscaled, so the address is the plain sum: base 5, index 1, offset
    // 16 is [EBP + ECX + 16].
    return X86Address { base & 7, index & 7, 1, offset }.normalize();
}
X86MemOperand sm(int index, int shift, int32_t offset)
{
    // The shift becomes a factor, so shift 2 gives index * 4. x86 scales by 1, 2, 4 or 8, which
    // makes 0..3 the useful range, and it cannot scale ESP (index 4).
    return X86Address { -1, index & 7, 1 << shift, offset }.normalize();
}

} // namespace

// Group 1, register forms, one line per function: name, operation, width.
#define KOVRA_GROUP1_RR(name, op, size)                                                                      \
    void name(int dst, int src)                                                                              \
    {                                                                                                        \
        emitGroup1RR(op, size, reg(dst), reg(src));                                                          \
    }
// The type argument decides how a negative immediate arrives: -1 stays -1 as int32_t but is 0xFFFF
// as uint16_t and 0xFF as uint8_t. The register parameter is called r because a parameter named
// reg would hide the helper used in the body.
#define KOVRA_GROUP1_RI(name, op, size, type)                                                                \
    void name(int r, type imm)                                                                               \
    {                                                                                                        \
        emitGroup1RI(op, size, reg(r), imm);                                                                 \
    }
// The register is the destination and memory the source; for CMP the register is the left operand
// and nothing is stored.
#define KOVRA_GROUP1_RM(name, op, size)                                                                      \
    void name(int r, uint32_t address)                                                                       \
    {                                                                                                        \
        emitGroup1RM(op, size, reg(r), absolute(address));                                                   \
    }
// Memory is read, changed and written back. CMP has no line of this form below.
#define KOVRA_GROUP1_MR(name, op, size)                                                                      \
    void name(uint32_t address, int r)                                                                       \
    {                                                                                                        \
        emitGroup1MR(op, size, absolute(address), reg(r));                                                   \
    }

// Each line expands to a complete function definition, hence no semicolons. Name and parameter
// types must match the header: a different immediate type would define a new overload and leave
// the declared function without a body at link time.
KOVRA_GROUP1_RR(emitADD_r32_r32_legacy, kX86Add, kX86Size32)
KOVRA_GROUP1_RI(emitADD_r32_i32_legacy, kX86Add, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitADD_r32_m32_legacy, kX86Add, kX86Size32)
KOVRA_GROUP1_MR(emitADD_m32_r32_legacy, kX86Add, kX86Size32)
KOVRA_GROUP1_RR(emitADD_r16_r16_legacy, kX86Add, kX86Size16)
KOVRA_GROUP1_RI(emitADD_r16_i16, kX86Add, kX86Size16, uint16_t)
KOVRA_GROUP1_RM(emitADD_r16_m16_legacy, kX86Add, kX86Size16)
KOVRA_GROUP1_MR(emitADD_m16_r16_legacy, kX86Add, kX86Size16)
KOVRA_GROUP1_RM(emitADD_r8_m8_legacy, kX86Add, kX86Size8)

KOVRA_GROUP1_RR(emitOR_r32_r32_legacy, kX86Or, kX86Size32)
KOVRA_GROUP1_RI(emitOR_r32_i32_legacy, kX86Or, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitOR_r32_m32_legacy, kX86Or, kX86Size32)
KOVRA_GROUP1_MR(emitOR_m32_r32_legacy, kX86Or, kX86Size32)
KOVRA_GROUP1_RR(emitOR_r16_r16_legacy, kX86Or, kX86Size16)
KOVRA_GROUP1_RI(emitOR_r16_i16_legacy, kX86Or, kX86Size16, uint16_t)
KOVRA_GROUP1_RM(emitOR_r16_m16_legacy, kX86Or, kX86Size16)
KOVRA_GROUP1_MR(emitOR_m16_r16_legacy, kX86Or, kX86Size16)
KOVRA_GROUP1_RR(emitOR_r8_r8_legacy, kX86Or, kX86Size8)
KOVRA_GROUP1_RM(emitOR_r8_m8_legacy, kX86Or, kX86Size8)
KOVRA_GROUP1_MR(emitOR_m8_r8_legacy, kX86Or, kX86Size8)

KOVRA_GROUP1_RR(emitADC_r32_r32_legacy, kX86Adc, kX86Size32)
KOVRA_GROUP1_RI(emitADC_r32_i32_legacy, kX86Adc, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitADC_r32_m32_legacy, kX86Adc, kX86Size32)
KOVRA_GROUP1_MR(emitADC_m32_r32_legacy, kX86Adc, kX86Size32)

KOVRA_GROUP1_RR(emitSBB_r32_r32_legacy, kX86Sbb, kX86Size32)
KOVRA_GROUP1_RI(emitSBB_r32_i32_legacy, kX86Sbb, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitSBB_r32_m32_legacy, kX86Sbb, kX86Size32)
KOVRA_GROUP1_MR(emitSBB_m32_r32_legacy, kX86Sbb, kX86Size32)

KOVRA_GROUP1_RR(emitAND_r32_r32_legacy, kX86And, kX86Size32)
KOVRA_GROUP1_RI(emitAND_r32_i32_legacy, kX86And, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitAND_r32_m32_legacy, kX86And, kX86Size32)
KOVRA_GROUP1_MR(emitAND_m32_r32_legacy, kX86And, kX86Size32)
KOVRA_GROUP1_RR(emitAND_r16_r16_legacy, kX86And, kX86Size16)
KOVRA_GROUP1_RI(emitAND_r16_i16_legacy, kX86And, kX86Size16, uint16_t)
KOVRA_GROUP1_RM(emitAND_r16_m16_legacy, kX86And, kX86Size16)
KOVRA_GROUP1_MR(emitAND_m16_r16_legacy, kX86And, kX86Size16)
KOVRA_GROUP1_RR(emitAND_r8_r8_legacy, kX86And, kX86Size8)
KOVRA_GROUP1_RI(emitAND_r8_i8_legacy, kX86And, kX86Size8, uint8_t)
KOVRA_GROUP1_RM(emitAND_r8_m8_legacy, kX86And, kX86Size8)
KOVRA_GROUP1_MR(emitAND_m8_r8_legacy, kX86And, kX86Size8)

KOVRA_GROUP1_RR(emitSUB_r32_r32_legacy, kX86Sub, kX86Size32)
KOVRA_GROUP1_RI(emitSUB_r32_i32_legacy, kX86Sub, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitSUB_r32_m32_legacy, kX86Sub, kX86Size32)
KOVRA_GROUP1_MR(emitSUB_m32_r32_legacy, kX86Sub, kX86Size32)
KOVRA_GROUP1_RR(emitSUB_r16_r16_legacy, kX86Sub, kX86Size16)
KOVRA_GROUP1_RI(emitSUB_r16_i16_legacy, kX86Sub, kX86Size16, uint16_t)
KOVRA_GROUP1_RM(emitSUB_r16_m16_legacy, kX86Sub, kX86Size16)

KOVRA_GROUP1_RR(emitXOR_r32_r32_legacy, kX86Xor, kX86Size32)
KOVRA_GROUP1_RI(emitXOR_r32_i32_legacy, kX86Xor, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitXOR_r32_m32_legacy, kX86Xor, kX86Size32)
KOVRA_GROUP1_MR(emitXOR_m32_r32_legacy, kX86Xor, kX86Size32)
KOVRA_GROUP1_RR(emitXOR_r16_r16_legacy, kX86Xor, kX86Size16)
KOVRA_GROUP1_RI(emitXOR_r16_i16_legacy, kX86Xor, kX86Size16, uint16_t)
KOVRA_GROUP1_MR(emitXOR_m16_r16_legacy, kX86Xor, kX86Size16)

KOVRA_GROUP1_RR(emitCMP_r32_r32_legacy, kX86Cmp, kX86Size32)
KOVRA_GROUP1_RI(emitCMP_r32_i32_legacy, kX86Cmp, kX86Size32, int32_t)
KOVRA_GROUP1_RM(emitCMP_r32_m32_legacy, kX86Cmp, kX86Size32)
KOVRA_GROUP1_RR(emitCMP_r16_r16_legacy, kX86Cmp, kX86Size16)
KOVRA_GROUP1_RI(emitCMP_r16_i16_legacy, kX86Cmp, kX86Size16, uint16_t)
KOVRA_GROUP1_RM(emitCMP_r16_m16_legacy, kX86Cmp, kX86Size16)
KOVRA_GROUP1_RI(emitCMP_r8_i8_legacy, kX86Cmp, kX86Size8, uint8_t)
KOVRA_GROUP1_RM(emitCMP_r8_m8_legacy, kX86Cmp, kX86Size8)

#undef KOVRA_GROUP1_RR
#undef KOVRA_GROUP1_RI
#undef KOVRA_GROUP1_RM
#undef KOVRA_GROUP1_MR

// Group 1 on memory. The 16-bit ADD is the recompilers' own memory writer, which makes the
// same choice.
void emitADD_m32_i32(uint32_t address, int32_t imm)
{
    emitADD_ri_i32(absolute(address), imm);
}
// The immediate comes before the offset so that the offset can default to 0: (5, 1) adds 1 to
// [EBP], (5, 1, 8) adds 1 to [EBP + 8].
void emitADD_rm32_i32(int base, int32_t imm, int32_t offset)
{
    emitADD_ri_i32(rm(base, offset), imm);
}
void emitADD_m16_i16(uint32_t address, uint16_t imm)
{
    emitAddMemImm16(absolute(address), imm);
}
void emitOR_m32_i32(uint32_t address, int32_t imm)
{
    emitOR_ri_i32(absolute(address), imm);
}
void emitOR_m16_i16(uint32_t address, uint16_t imm)
{
    emitOR_ri16_i16(absolute(address), imm);
}
void emitOR_m8_i8(uint32_t address, uint8_t imm)
{
    emitOR_ri8_i8(absolute(address), imm);
}
// ADC also adds the carry left by earlier code, so a 64-bit add is ADD on the low half, then ADC
// on the high half. With low 0xFFFFFFFF plus 1, the low half becomes 0 and the carry adds 1 to the
// high half. Nothing that changes the carry may be emitted between them, including a register move
// of 0, which is an XOR and clears it.
void emitADC_m32_i32(uint32_t address, int32_t imm)
{
    emitADC_ri_i32(absolute(address), imm);
}
// Subtracts the immediate and the borrow left in the carry flag, so it follows the SUB of the low
// half under the same rule as ADC.
void emitSBB_m32_i32(uint32_t address, int32_t imm)
{
    emitSBB_ri_i32(absolute(address), imm);
}
void emitAND_m32_i32(uint32_t address, int32_t imm)
{
    emitAND_ri_i32(absolute(address), imm);
}
void emitAND_m16_i16(uint32_t address, uint16_t imm)
{
    emitAND_ri16_i16(absolute(address), imm);
}
void emitAND_m8_i8(uint32_t address, uint8_t imm)
{
    emitAND_ri8_i8(absolute(address), imm);
}
void emitSUB_m32_i32(uint32_t address, int32_t imm)
{
    emitSUB_ri_i32(absolute(address), imm);
}
void emitSUB_m16_i16(uint32_t address, uint16_t imm)
{
    emitSUB_ri16_i16(absolute(address), imm);
}
void emitXOR_m32_i32(uint32_t address, int32_t imm)
{
    emitXOR_ri_i32(absolute(address), imm);
}
void emitCMP_m32_i32(uint32_t address, int32_t imm)
{
    emitCMP_ri_i32(absolute(address), imm);
}
void emitCMP_m16_i16(uint32_t address, uint16_t imm)
{
    emitCMP_ri_i16(absolute(address), imm);
}

// TEST.

void emitTEST_r32_i32_legacy(int r, int32_t imm)
{
    emitTestRI(kX86Size32, reg(r), imm);
}
// TEST sets the flags from dst AND src and stores nothing, so dst keeps its value. Passing the
// same register twice checks it for zero or a set sign bit.
void emitTEST_r32_r32_legacy(int dst, int src)
{
    emitTestRR(kX86Size32, reg(dst), reg(src));
}
void emitTEST_r16_i16_legacy(int r, uint16_t imm)
{
    emitTestRI(kX86Size16, reg(r), imm);
}
void emitTEST_r16_r16_legacy(int dst, int src)
{
    emitTestRR(kX86Size16, reg(dst), reg(src));
}
void emitTEST_r8_i8_legacy(int r, uint8_t imm)
{
    emitTestRI(kX86Size8, reg(r), imm);
}
void emitTEST_r8_r8_legacy(int dst, int src)
{
    emitTestRR(kX86Size8, reg(dst), reg(src));
}
void emitTEST_m32_i32(uint32_t address, int32_t imm)
{
    emitTEST_ri_i32(absolute(address), imm);
}
void emitTEST_rm32_i32(int base, int32_t imm)
{
    emitTEST_ri_i32(rm(base, 0), imm);
}
void emitTEST_m8_i8(uint32_t address, uint8_t imm)
{
    emitTEST_ri8_i8(absolute(address), imm);
}

// Shifts and rotates.

void emitSHL_r32_cl_legacy(int r)
{
    emitShiftRCL(kX86Shl, kX86Size32, reg(r));
}
// The cast keeps the low byte, so 256 reaches the encoder as 0 and -1 as 255, which the CPU would
// mask to 31.
void emitSHL_r32_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Shl, kX86Size32, reg(r), static_cast<uint8_t>(count));
}
// The CPU masks the count to five bits at this width too, so counts 16..31 are not reduced to
// 0..15 and leave the 16-bit register 0.
void emitSHL_r16_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Shl, kX86Size16, reg(r), static_cast<uint8_t>(count));
}
void emitSHL_r8_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Shl, kX86Size8, reg(r), static_cast<uint8_t>(count));
}
void emitSHR_r32_cl_legacy(int r)
{
    emitShiftRCL(kX86Shr, kX86Size32, reg(r));
}
void emitSHR_r32_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Shr, kX86Size32, reg(r), static_cast<uint8_t>(count));
}
void emitSHR_r16_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Shr, kX86Size16, reg(r), static_cast<uint8_t>(count));
}
void emitSHR_r8_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Shr, kX86Size8, reg(r), static_cast<uint8_t>(count));
}
void emitSAR_r32_cl_legacy(int r)
{
    emitShiftRCL(kX86Sar, kX86Size32, reg(r));
}
// Copies of the sign bit come in from the top, so the result rounds down: -7 shifted by 1 is -4,
// where IDIV by 2 gives -3.
void emitSAR_r32_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Sar, kX86Size32, reg(r), static_cast<uint8_t>(count));
}
void emitSAR_r16_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Sar, kX86Size16, reg(r), static_cast<uint8_t>(count));
}
void emitROR_r32_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Ror, kX86Size32, reg(r), static_cast<uint8_t>(count));
}
// Rotates through the carry flag, so the carry left by the previous instruction becomes the top
// bit. To shift a 64-bit value right by 1, emit SHR on the high half, then RCR on the low half:
// high 1, low 0 becomes high 0, low 0x80000000.
void emitRCR_r32_i8_legacy(int r, int count)
{
    emitShiftRI(kX86Rcr, kX86Size32, reg(r), static_cast<uint8_t>(count));
}
// The memory shifts pass count on as an int, while the register forms above cut it to a byte
// first.
void emitSHL_m32_i8(uint32_t address, int count)
{
    emitSHL_ri_i8(absolute(address), count);
}
void emitSHR_m32_i8(uint32_t address, int count)
{
    emitSHR_ri_i8(absolute(address), count);
}
void emitSAR_m32_i8(uint32_t address, int count)
{
    emitSAR_ri_i8(absolute(address), count);
}
void emitRCR_m32_i8(uint32_t address, int count)
{
    emitRCR_ri_i8(absolute(address), count);
}

// Single operand.

void emitINC_r32_legacy(int r)
{
    emitUnaryR(kX86Inc, kX86Size32, reg(r));
}
void emitINC_r16_legacy(int r)
{
    emitUnaryR(kX86Inc, kX86Size16, reg(r));
}
void emitDEC_r32_legacy(int r)
{
    emitUnaryR(kX86Dec, kX86Size32, reg(r));
}
void emitDEC_r16_legacy(int r)
{
    emitUnaryR(kX86Dec, kX86Size16, reg(r));
}
// NOT changes no flags, while NEG sets the carry unless its operand was 0.
void emitNOT_r32_legacy(int r)
{
    emitUnaryR(kX86Not, kX86Size32, reg(r));
}
void emitNEG_r32_legacy(int r)
{
    emitUnaryR(kX86Neg, kX86Size32, reg(r));
}
void emitNEG_r16_legacy(int r)
{
    emitUnaryR(kX86Neg, kX86Size16, reg(r));
}
// The other factor is always EAX and the 64-bit product goes to EDX:EAX, so EDX is lost even when
// the product fits in 32 bits.
void emitMUL_r32_legacy(int r)
{
    emitUnaryR(kX86Mul, kX86Size32, reg(r));
}
void emitIMUL_r32_legacy(int r)
{
    emitUnaryR(kX86Imul, kX86Size32, reg(r));
}
// Divides EDX:EAX, so EDX must be set first, to 0 for a 32-bit dividend. With EDX 0, EAX 7 and
// divisor 2, EAX becomes 3 and EDX the remainder 1. A zero divisor or a quotient above 32 bits
// raises a CPU exception.
void emitDIV_r32_legacy(int r)
{
    emitUnaryR(kX86Div, kX86Size32, reg(r));
}
// The signed dividend is EDX:EAX too, so emitCDQ_legacy() normally comes first to spread the sign
// of EAX into EDX. -7 by 2 gives -3, remainder -1.
void emitIDIV_r32_legacy(int r)
{
    emitUnaryR(kX86Idiv, kX86Size32, reg(r));
}
void emitINC_m32(uint32_t address)
{
    emitINC_ri(absolute(address));
}
void emitINC_m16(uint32_t address)
{
    emitINC_ri16(absolute(address));
}
void emitDEC_m32(uint32_t address)
{
    emitDEC_ri(absolute(address));
}
void emitDEC_m16(uint32_t address)
{
    emitDEC_ri16(absolute(address));
}
void emitNOT_m32(uint32_t address)
{
    emitNOT_ri(absolute(address));
}
void emitNEG_m32(uint32_t address)
{
    emitNEG_ri(absolute(address));
}
void emitMUL_m32(uint32_t address)
{
    emitMUL_ri(absolute(address));
}
void emitIMUL_m32(uint32_t address)
{
    emitIMUL_ri(absolute(address));
}
void emitDIV_m32(uint32_t address)
{
    emitDIV_ri(absolute(address));
}
void emitIDIV_m32(uint32_t address)
{
    emitIDIV_ri(absolute(address));
}

// Two-byte opcodes.

void emitIMUL_r32_r32_legacy(int dst, int src)
{
    emitIMUL_r32_r32(r32(dst), r32(src));
}
// Gives the position of the highest set bit: 0x00010000 yields 16. For src 0 the zero flag is set
// and dst has no defined result, so callers must handle that case.
void emitBSR_r32_r32(int dst, int src)
{
    emitBSR_r32_r32_typed(r32(dst), r32(src));
}
// Copies src only if the zero flag is set when the code runs, so the compare must come before it
// with no flag change in between.
void emitCMOVE_r32_r32(int dst, int src)
{
    emitCMOVE_r32_r32_typed(r32(dst), r32(src));
}
// 0xB7 is the byte after the 0F prefix. In these four opcodes bit 0 selects a 16-bit source over
// an 8-bit one and bit 3 sign over zero extension. dst 0, src 1 gives 0F B7 C1, MOVZX EAX, CX.
void emitMOVZX_r32_r16(int dst, int src)
{
    emitTwoByteRR(0xB7, reg(dst), reg(src));
}
// A source of 4..7 reads AH, CH, DH or BH, so the low bytes of ESP, EBP, ESI and EDI cannot be
// reached this way.
void emitMOVZX_r32_r8(int dst, int src)
{
    emitTwoByteRR(0xB6, reg(dst), reg(src));
}
void emitMOVSX_r32_r16(int dst, int src)
{
    emitTwoByteRR(0xBF, reg(dst), reg(src));
}
void emitMOVSX_r32_r8(int dst, int src)
{
    emitTwoByteRR(0xBE, reg(dst), reg(src));
}
// The register that changes is the second argument; from only supplies bits. With from 0x12345678,
// shifted 0xAABBCCDD and count 8, shifted becomes 0xBBCCDD12.
void emitSHLD_r32_r32_i8_legacy(int from, int shifted, int count)
{
    emitSHLD_r32_r32_i8(r32(from), r32(shifted), static_cast<uint8_t>(count));
}
// Bits enter at the top here: the SHLD example values give shifted = 0x78AABBCC.
void emitSHRD_r32_r32_i8_legacy(int from, int shifted, int count)
{
    emitSHRD_r32_r32_i8(r32(from), r32(shifted), static_cast<uint8_t>(count));
}
// SETcc writes 0 or 1 to one byte and keeps the other 24 bits. Clear the register before the
// compare, as a move of 0 changes the flags, or widen the byte afterwards with emitMOVZX_r32_r8().
// NBE, NB and B compare unsigned, G, GE and L signed: for 0xFFFFFFFF against 1, SETNBE gives 1 and
// SETG gives 0.
void emitSETNBE_r8(int r)
{
    emitSETNBE_r8_typed(r8(r));
}
void emitSETNB_r8(int r)
{
    emitSETNB_r8_typed(r8(r));
}
void emitSETB_r8(int r)
{
    emitSETB_r8_typed(r8(r));
}
void emitSETE_r8(int r)
{
    emitSETE_r8_typed(r8(r));
}
void emitSETNE_r8(int r)
{
    emitSETNE_r8_typed(r8(r));
}
void emitSETG_r8(int r)
{
    emitSETG_r8_typed(r8(r));
}
void emitSETGE_r8(int r)
{
    emitSETGE_r8_typed(r8(r));
}
void emitSETL_r8(int r)
{
    emitSETL_r8_typed(r8(r));
}
// Copies the sign flag alone. After a compare that overflows this differs from SETL, which also
// takes the overflow flag into account.
void emitSETS_r8(int r)
{
    emitSETS_r8_typed(r8(r));
}

// Stack and one-byte instructions.

void emitPUSH_r32_legacy(int r)
{
    emitPUSH_r32(r32(r));
}
void emitPOP_r32_legacy(int r)
{
    emitPOP_r32(r32(r));
}
void emitPUSH_i32_legacy(int32_t imm)
{
    emitPUSH_i32(imm);
}
void emitPUSHFD_legacy()
{
    emitPUSHFD();
}
void emitPOPFD_legacy()
{
    emitPOPFD();
}
void emitRET_legacy()
{
    emitRET();
}
// Widens AL into AX and keeps the upper half of EAX. Followed by CWDE it widens AL fully: 0x80,
// then 0xFF80, then 0xFFFFFF80.
void emitCBW_legacy()
{
    emitCBW();
}
void emitCWDE_legacy()
{
    emitCWDE();
}
void emitCDQ_legacy()
{
    emitCDQ();
}
// Puts the sign, zero, auxiliary, parity and carry flags into AH, overwriting it. Overflow is not
// included, so LAHF and SAHF cannot preserve a signed compare; PUSHFD and POPFD can.
void emitLAHF_legacy()
{
    emitLAHF();
}
void emitSAHF_legacy()
{
    emitSAHF();
}
void emitCLC_legacy()
{
    emitCLC();
}
void emitNOP_legacy()
{
    emitNOP();
}
void emitBSWAP_r32_legacy(int r)
{
    emitBSWAP_r32(r32(r));
}

// Moves.

void emitMOV_r32_r32_legacy(int dst, int src)
{
    emitMovRR(kX86Size32, reg(dst), reg(src));
}
// The final false permits the XOR form for 0, so this must not be emitted between a compare and
// the instruction that reads its flags.
void emitMOV_r32_i32_legacy(int r, uint32_t imm)
{
    emitMovRegImm32(r32(r), imm, false);
}
void emitMOV_r16_r16_legacy(int dst, int src)
{
    emitMovRR(kX86Size16, reg(dst), reg(src));
}
// The callee can keep the flags, but false is passed, so a move of 0 may change them here as well.
void emitMOV_r16_i16_legacy(int r, uint16_t imm)
{
    emitMOV_r16_i16_keepFlags(r16(r), imm, false);
}
void emitMOV_r8_i8_legacy(int r, uint8_t imm)
{
    emitMovRI(kX86Size8, reg(r), imm, false);
}
void emitMOV_r32_m32_legacy(int r, uint32_t address)
{
    emitMOV_r32_m32(r32(r), address);
}
void emitMOV_m32_r32_legacy(uint32_t address, int r)
{
    emitMOV_m32_r32(address, r32(r));
}
void emitMOV_r16_m16_legacy(int r, uint32_t address)
{
    emitMOV_r16_m16(r16(r), address);
}
void emitMOV_m16_r16_legacy(uint32_t address, int r)
{
    emitMOV_m16_r16(address, r16(r));
}
void emitMOV_r8_m8_legacy(int r, uint32_t address)
{
    emitMOV_r8_m8(r8(r), address);
}
void emitMOV_m8_r8_legacy(uint32_t address, int r)
{
    emitMOV_m8_r8(address, r8(r));
}
void emitMOV_m32_i32(uint32_t address, int32_t imm)
{
    emitMOV_ri_i32(absolute(address), imm);
}
void emitMOV_rm32_i32(int base, int32_t imm, int32_t offset)
{
    emitMOV_ri_i32(rm(base, offset), imm);
}
void emitMOV_r32_rm32(int dst, int base, int32_t offset)
{
    emitMOV_r32_ri(r32(dst), rm(base, offset));
}
void emitMOV_rm32_r32(int base, int src, int32_t offset)
{
    emitMOV_ri_r32(rm(base, offset), r32(src));
}
// Index comes before base here, while rrm() and the LEA functions take base first. (1, 5, 0, 16)
// stores EAX to [EBP + ECX + 16].
void emitMOV_rrm32_r32(int index, int base, int src, int32_t offset)
{
    emitMOV_ri_r32(rrm(base, index, offset), r32(src));
}
void emitMOV_r32_rrm32(int dst, int index, int base, int32_t offset)
{
    emitMOV_r32_ri(r32(dst), rrm(base, index, offset));
}
// Offset comes before shift here, the reverse of sm() and the scaled LEA functions. Both are
// integers, so the compiler will not catch a swap. (0, 1, 0x1000, 2) loads EAX from [ECX * 4 +
// 0x1000].
void emitMOV_r32_sm32(int dst, int index, int32_t offset, int shift)
{
    emitMOV_r32_ri(r32(dst), sm(index, shift, offset));
}
void emitMOV_m16_i16(uint32_t address, uint16_t imm)
{
    emitMOV_ri_i16(absolute(address), imm);
}
// Replaces the low 16 bits of the register and keeps the upper half; emitMOVZX_r32_rm16() is the
// load that clears it.
void emitMOV_r16_rm16(int dst, int base, int32_t offset)
{
    emitMOV_r16_ri(r16(dst), rm(base, offset));
}
void emitMOV_rm16_r16(int base, int src, int32_t offset)
{
    emitStoreMem16(rm(base, offset), r16(src));
}
void emitMOV_rrm16_r16(int index, int base, int src, int32_t offset)
{
    emitStoreMem16(rrm(base, index, offset), r16(src));
}
void emitMOV_m8_i8(uint32_t address, uint8_t imm)
{
    emitMOV_ri8_i8(absolute(address), imm);
}
void emitMOV_rm8_i8(int base, uint8_t imm, int32_t offset)
{
    emitMOV_ri8_i8(rm(base, offset), imm);
}
void emitMOV_r8_rm8(int dst, int base, int32_t offset)
{
    emitMOV_r8_ri(r8(dst), rm(base, offset));
}
// src is an 8-bit number while base is a 32-bit one: (4, 4) stores AH at [ESP].
void emitMOV_rm8_r8(int base, int src, int32_t offset)
{
    emitStoreMem8(rm(base, offset), r8(src));
}

// Loads with extension.

void emitMOVZX_r32_rm16(int dst, int base, int32_t offset)
{
    emitMOVZX_r32_ri16(r32(dst), rm(base, offset));
}
void emitMOVZX_r32_m16(int dst, uint32_t address)
{
    emitMOVZX_r32_ri16(r32(dst), absolute(address));
}
void emitMOVZX_r32_rm8(int dst, int base, int32_t offset)
{
    emitLoadMemZx8(r32(dst), rm(base, offset));
}
void emitMOVZX_r32_m8(int dst, uint32_t address)
{
    emitLoadMemZx8(r32(dst), absolute(address));
}
// The upper half is filled with bit 15 of the loaded word: 0x8000 becomes 0xFFFF8000, where the
// MOVZX load gives 0x00008000.
void emitMOVSX_r32_rm16(int dst, int base, int32_t offset)
{
    emitLoadMemSx16(r32(dst), rm(base, offset));
}
void emitMOVSX_r32_m16(int dst, uint32_t address)
{
    emitLoadMemSx16(r32(dst), absolute(address));
}
void emitMOVSX_r32_rm8(int dst, int base, int32_t offset)
{
    emitLoadMemSx8(r32(dst), rm(base, offset));
}
void emitMOVSX_r32_m8(int dst, uint32_t address)
{
    emitLoadMemSx8(r32(dst), absolute(address));
}

// LEA.

void emitLEA_r32_rm32(int dst, int base, int32_t offset)
{
    emitLEA_r32_ri(r32(dst), rm(base, offset), false);
}
void emitLEA_r32_rrm32(int dst, int base, int index, int32_t offset)
{
    emitLEA_r32_ri(r32(dst), rrm(base, index, offset), false);
}
// With index 1, shift 2, offset 4 and ECX = 3, dst becomes 3 * 4 + 4 = 16.
void emitLEA_r32_ri_scaled(int dst, int index, int shift, int32_t offset)
{
    emitLEA_r32_ri(r32(dst), sm(index, shift, offset), false);
}
// The sum is cut to 16 bits: a base of 0xFFFF with offset 1 gives 0.
void emitLEA_r16_rm16(int dst, int base, int32_t offset)
{
    emitLEA_r16_ri(r16(dst), rm(base, offset), false);
}
void emitLEA_r16_rrm16(int dst, int base, int index, int32_t offset)
{
    emitLEA_r16_ri(r16(dst), rrm(base, index, offset), false);
}
void emitLEA_r16_sm16(int dst, int index, int shift, int32_t offset)
{
    emitLEA_r16_ri(r16(dst), sm(index, shift, offset), false);
}
