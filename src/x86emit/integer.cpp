/*
 * Encodes 32-bit x86 integer instructions into the emitter's output. The named functions at the
 * bottom fix an operation, a width and an operand kind, then call a shared encoder, which writes
 * the optional 66 prefix, the opcode, ModRM with any SIB and displacement, and last the immediate.
 * That order of calls is the instruction's byte order. The encoders prefer short forms and drop
 * some instructions without effect, so the emitted length depends on the operands. MOV of a
 * constant and LEA may become arithmetic that changes the flags, which their keepFlags argument
 * prevents.
 */
#include "x86emit/integer.h"

#include "x86emit/jumps.h"
#include "x86emit/memwriters.h"
#include "x86emit/output.h"
#include "x86emit/simd.h"

namespace {

// Each row follows one pattern: eight times the operation number, plus 1, 0, 3, 2, 5 and 4. CMP is
// number 7, so its base is 0x38 and its first entry 0x39.
struct Group1Opcodes {
    // The register field is the source here and r/m the destination, so these serve register to
    // register and register to memory.
    uint8_t rmReg32, rmReg8; // r/m, reg
    // The direction is reversed: the register is the destination and r/m may be memory.
    uint8_t regRm32, regRm8; // reg, r/m
    // These carry no ModRM byte, which makes them one byte shorter than 80 or 81.
    uint8_t acc32, acc8; // EAX/AX or AL, immediate
};

// Indexed by X86Group1Op, which is also the /n of 80, 81 and 83.
constexpr Group1Opcodes kGroup1[8] = {
    { 0x01, 0x00, 0x03, 0x02, 0x05, 0x04 }, // ADD
    { 0x09, 0x08, 0x0B, 0x0A, 0x0D, 0x0C }, // OR
    { 0x11, 0x10, 0x13, 0x12, 0x15, 0x14 }, // ADC
    { 0x19, 0x18, 0x1B, 0x1A, 0x1D, 0x1C }, // SBB
    { 0x21, 0x20, 0x23, 0x22, 0x25, 0x24 }, // AND
    { 0x29, 0x28, 0x2B, 0x2A, 0x2D, 0x2C }, // SUB
    { 0x31, 0x30, 0x33, 0x32, 0x35, 0x34 }, // XOR
    { 0x39, 0x38, 0x3B, 0x3A, 0x3D, 0x3C }, // CMP
};

// One-operand forms: opcode and /n of the r/m form, and the short register opcode (0 when
// there is none).
struct UnaryOpcodes {
    // The register number is ORed into shortReg, so its low three bits must be zero.
    uint8_t opcode, ext, shortReg;
};
// Indexed directly by X86UnaryOp, so the rows must keep that enum's order.
constexpr UnaryOpcodes kUnary[8] = {
    { 0xF7, 2, 0 }, // NOT
    { 0xF7, 3, 0 }, // NEG
    { 0xF7, 4, 0 }, // MUL
    { 0xF7, 5, 0 }, // IMUL
    { 0xF7, 6, 0 }, // DIV
    { 0xF7, 7, 0 }, // IDIV
    { 0xFF, 0, 0x40 }, // INC
    { 0xFF, 1, 0x48 }, // DEC
};

// 66 for the 16-bit forms; returns whether the form is the byte form.
bool sizePrefix(X86OpSize size)
{
    // The prefix must precede the opcode, so encoders call this before they write anything else.
    if (size == kX86Size16)
        emitWrite8(0x66);
    return size == kX86Size8;
}

void emitImmediate(X86OpSize size, int32_t imm)
{
    // Keeps the low bytes of the value: -2 becomes FE, FE FF or FE FF FF FF. The count must match
    // what the opcode and prefix announce, or the processor takes the following bytes as part of
    // this instruction.
    if (size == kX86Size8)
        emitWrite8(static_cast<uint8_t>(imm));
    else if (size == kX86Size16)
        emitWrite16(static_cast<uint16_t>(imm));
    else
        emitWrite32(static_cast<uint32_t>(imm));
}

uint8_t plusRegister(uint8_t opcode, const X86Register& reg)
{
    // OR works as addition because the base opcodes end in three zero bits: 0x50 with register 5
    // gives 0x55, PUSH EBP.
    return static_cast<uint8_t>(opcode | (reg.id & 7));
}

bool isAbsolute(const X86MemOperand& operand)
{
    // A negative register number stands for an absent base or index.
    return operand.base() < 0 && operand.index() < 0;
}

constexpr uint8_t kLea = 0x8D;

} // namespace

// Uses the r/m, reg direction, so the source goes into the reg field: ADD ECX, EDX is 01 D1, where
// D1 is mod 3, reg 2, r/m 1.
void emitGroup1RR(X86Group1Op op, X86OpSize size, const X86Register& dst, const X86Register& src)
{
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? kGroup1[op].rmReg8 : kGroup1[op].rmReg32);
    emitModRMDirect(static_cast<uint32_t>(src.id), dst);
}

// The register is the destination and memory is only read.
void emitGroup1RM(X86Group1Op op, X86OpSize size, const X86Register& reg, const X86MemOperand& operand)
{
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? kGroup1[op].regRm8 : kGroup1[op].regRm32);
    emitSibOperand(reg, operand);
}

// Same opcodes as the register pair form, with memory as the destination. Apart from CMP, which
// only compares, the operation writes its result back to memory.
void emitGroup1MR(X86Group1Op op, X86OpSize size, const X86MemOperand& operand, const X86Register& reg)
{
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? kGroup1[op].rmReg8 : kGroup1[op].rmReg32);
    emitSibOperand(reg, operand);
}

void emitGroup1RI(X86Group1Op op, X86OpSize size, const X86Register& reg, int32_t imm)
{
    const bool byte = sizePrefix(size);
    // Register number 0 is EAX, AX or AL by width, and each has its own immediate opcode.
    const bool accumulator = (reg.id & 7) == 0;
    if (byte) {
        if (accumulator) {
            emitWrite8(kGroup1[op].acc8);
        } else {
            emitWrite8(0x80);
            emitModRMDirect(op, reg);
        }
        emitWrite8(static_cast<uint8_t>(imm));
        return;
    }
    // Tested before the accumulator form because it is shorter at 32 bits: ADD EAX, 1 takes three
    // bytes as 83 C0 01, but five as 05 with a full immediate. The processor sign-extends the
    // byte, so 200 has to take the full form, or it would act as -56.
    if (fitsInt8(imm)) {
        emitWrite8(0x83);
        emitModRMDirect(op, reg);
        emitWrite8(static_cast<uint8_t>(imm));
        return;
    }
    if (accumulator) {
        emitWrite8(kGroup1[op].acc32);
    } else {
        emitWrite8(0x81);
        emitModRMDirect(op, reg);
    }
    // A 16-bit operation writes two bytes here: AND AX, 0xFF00 becomes 66 25 00 FF.
    emitImmediate(size, imm);
}

void emitGroup1MI(X86Group1Op op, X86OpSize size, const X86MemOperand& operand, int32_t imm)
{
    const bool byte = sizePrefix(size);
    // The byte form has a one-byte immediate anyway, so 83 is considered only for the wider sizes.
    const bool shortImm = !byte && fitsInt8(imm);
    emitWrite8(byte ? 0x80 : shortImm ? 0x83 : 0x81);
    emitSibOperand(op, operand);
    // 83 carries one byte whatever the operand width, so the immediate's size follows the chosen
    // opcode and not just the operand.
    emitImmediate(byte || shortImm ? kX86Size8 : size, imm);
}

// TEST is symmetric, so which register lands in which field does not affect the flags.
void emitTestRR(X86OpSize size, const X86Register& dst, const X86Register& src)
{
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? 0x84 : 0x85);
    emitModRMDirect(static_cast<uint32_t>(src.id), dst);
}

// TEST has no sign-extended byte immediate. Even a small mask is written at full width, so TEST
// EAX, 1 is A9 01 00 00 00.
void emitTestRI(X86OpSize size, const X86Register& reg, int32_t imm)
{
    const bool byte = sizePrefix(size);
    if ((reg.id & 7) == 0) {
        emitWrite8(byte ? 0xA8 : 0xA9);
    } else {
        emitWrite8(byte ? 0xF6 : 0xF7);
        emitModRMDirect(0, reg);
    }
    emitImmediate(size, imm);
}

void emitTestMI(X86OpSize size, const X86MemOperand& operand, int32_t imm)
{
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? 0xF6 : 0xF7);
    // The 0 is the /0 that selects TEST within opcode F6 or F7; other values there select NOT, NEG
    // and the multiplies and divides.
    emitSibOperand(0, operand);
    emitImmediate(size, imm);
}

void emitShiftRI(X86ShiftOp op, X86OpSize size, const X86Register& reg, uint8_t count)
{
    // A shift by zero changes neither the operand nor the flags on the processor, so writing
    // nothing is equivalent. Code after it sees the flags of the instruction before.
    if (count == 0)
        return;
    const bool byte = sizePrefix(size);
    // A count of one has its own opcode without an immediate and saves a byte. Other counts follow
    // ModRM: SHL ECX, 4 is C1 E1 04.
    if (count == 1) {
        emitWrite8(byte ? 0xD0 : 0xD1);
        emitModRMDirect(op, reg);
        return;
    }
    emitWrite8(byte ? 0xC0 : 0xC1);
    emitModRMDirect(op, reg);
    emitWrite8(count);
}

void emitShiftMI(X86ShiftOp op, X86OpSize size, const X86MemOperand& operand, uint8_t count)
{
    // As in the register form, zero writes nothing, so the memory operand is not touched either.
    if (count == 0)
        return;
    const bool byte = sizePrefix(size);
    if (count == 1) {
        emitWrite8(byte ? 0xD0 : 0xD1);
        emitSibOperand(op, operand);
        return;
    }
    emitWrite8(byte ? 0xC0 : 0xC1);
    emitSibOperand(op, operand);
    emitWrite8(count);
}

// The count is known only when the code runs, so neither the zero nor the one shortcut applies.
void emitShiftRCL(X86ShiftOp op, X86OpSize size, const X86Register& reg)
{
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? 0xD2 : 0xD3);
    emitModRMDirect(op, reg);
}

// The register being shifted goes into r/m and the one that supplies the incoming bits into reg;
// the supplier is left unchanged.
void emitDoubleShift(uint8_t opcode, const X86Register32& from, const X86Register32& shifted, uint8_t count)
{
    if (count == 0)
        return;
    emitTwoByteRR(opcode, from, shifted);
    emitWrite8(count);
}

void emitUnaryR(X86UnaryOp op, X86OpSize size, const X86Register& reg)
{
    sizePrefix(size);
    // INC and DEC of a register fit in one byte, 40 or 48 plus the register number: INC ECX is 41.
    // Those bytes mean this only in 32-bit code.
    if (kUnary[op].shortReg) {
        emitWrite8(plusRegister(kUnary[op].shortReg, reg));
        return;
    }
    emitWrite8(kUnary[op].opcode);
    emitModRMDirect(kUnary[op].ext, reg);
}

// Memory has no short form, so INC and DEC go through FF /0 and /1 here.
void emitUnaryM(X86UnaryOp op, X86OpSize size, const X86MemOperand& operand)
{
    sizePrefix(size);
    emitWrite8(kUnary[op].opcode);
    emitSibOperand(kUnary[op].ext, operand);
}

// The first register fills the reg field and the second r/m. Which one is the destination depends
// on the opcode: reg for IMUL, BSR and CMOVcc, r/m for SHLD, SHRD and SETcc.
void emitTwoByteRR(uint8_t opcode, const X86Register& reg, const X86Register& rm)
{
    emitSimdOpcode(kSimdPrefixNone, opcode);
    emitModRMDirect(static_cast<uint32_t>(reg.id), rm);
}

void emitTwoByteRM(uint8_t opcode, const X86Register& reg, const X86MemOperand& operand)
{
    emitSimdOpcode(kSimdPrefixNone, opcode);
    emitSibOperand(reg, operand);
}

void emitMovRR(X86OpSize size, const X86Register& dst, const X86Register& src)
{
    // Moving a register onto itself writes nothing. The LEA lowering relies on this when its
    // destination is already the source.
    if ((dst.id & 7) == (src.id & 7))
        return;
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? 0x88 : 0x89);
    emitModRMDirect(static_cast<uint32_t>(src.id), dst);
}

void emitMovRM(X86OpSize size, const X86Register& reg, const X86MemOperand& operand)
{
    const bool byte = sizePrefix(size);
    // Loading the accumulator from a plain address takes A1 and four address bytes, five in all
    // against six with ModRM. With a base or index the general form is needed.
    if ((reg.id & 7) == 0 && isAbsolute(operand)) {
        emitWrite8(byte ? 0xA0 : 0xA1);
        emitWrite32(static_cast<uint32_t>(operand.displacement()));
        return;
    }
    emitWrite8(byte ? 0x8A : 0x8B);
    emitSibOperand(reg, operand);
}

void emitMovMR(X86OpSize size, const X86MemOperand& operand, const X86Register& reg)
{
    // Byte and word stores are handed to the memory writers, which is why no size prefix is
    // written in this function.
    if (size == kX86Size8) {
        emitStoreMem8(operand, X86Register8(reg.id));
        return;
    }
    if (size == kX86Size16) {
        emitStoreMem16(operand, X86Register16(reg.id));
        return;
    }
    // The store counterpart of the short accumulator load.
    if ((reg.id & 7) == 0 && isAbsolute(operand)) {
        emitWrite8(0xA3);
        emitWrite32(static_cast<uint32_t>(operand.displacement()));
        return;
    }
    emitWrite8(0x89);
    emitSibOperand(reg, operand);
}

// MOV has no sign-extended byte immediate, so the constant is written at the operand's full width.
void emitMovMI(X86OpSize size, const X86MemOperand& operand, int32_t imm)
{
    const bool byte = sizePrefix(size);
    emitWrite8(byte ? 0xC6 : 0xC7);
    emitSibOperand(0, operand);
    emitImmediate(size, imm);
}

void emitMovRI(X86OpSize size, const X86Register& reg, int32_t imm, bool keepFlags)
{
    // Cuts the constant to the register's width before the zero test, so a 16-bit 0x10000 counts
    // as zero. At most 16 bits survive, so 32-bit constants go through emitMovRegImm32 instead.
    const int32_t value = size == kX86Size8 ? static_cast<uint8_t>(imm) : static_cast<uint16_t>(imm);
    // XOR of a register with itself is shorter than a 16-bit MOV, three bytes against four, but it
    // overwrites the flags. MOV leaves them alone, so keepFlags rules XOR out.
    if (value == 0 && !keepFlags) {
        emitGroup1RR(kX86Xor, size, reg, reg);
        return;
    }
    const bool byte = sizePrefix(size);
    emitWrite8(plusRegister(byte ? 0xB0 : 0xB8, reg));
    emitImmediate(size, value);
}

// Group 1.

void emitADD_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Add, kX86Size32, operand, imm);
}
void emitADD_r16_i16_typed(const X86Register16& reg, int32_t imm)
{
    emitGroup1RI(kX86Add, kX86Size16, reg, imm);
}
// The 16-bit forms leave the upper half of the 32-bit register as it was.
void emitADD_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitGroup1RR(kX86Add, kX86Size16, dst, src);
}
// The forms that take an address wrap it as an operand without base or index, so they share the
// encoder with register-based operands.
void emitADD_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitGroup1RM(kX86Add, kX86Size32, reg, X86MemOperand::fromAddress(address));
}
void emitADD_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitGroup1MR(kX86Add, kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitADD_r16_m16(const X86Register16& reg, uint32_t address)
{
    emitGroup1RM(kX86Add, kX86Size16, reg, X86MemOperand::fromAddress(address));
}
// Reads and writes two bytes, so the neighbouring halfword is kept.
void emitADD_m16_r16(uint32_t address, const X86Register16& reg)
{
    emitGroup1MR(kX86Add, kX86Size16, X86MemOperand::fromAddress(address), reg);
}
void emitADD_r8_m8(const X86Register8& reg, uint32_t address)
{
    emitGroup1RM(kX86Add, kX86Size8, reg, X86MemOperand::fromAddress(address));
}

void emitOR_r32_r32(const X86Register32& dst, const X86Register32& src)
{
    emitGroup1RR(kX86Or, kX86Size32, dst, src);
}
// A mask such as 0x80 does not fit a signed byte and takes the full immediate, while -128 takes
// the short form; the two set different bits.
void emitOR_r32_i32(const X86Register32& reg, int32_t imm)
{
    emitGroup1RI(kX86Or, kX86Size32, reg, imm);
}
void emitOR_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitGroup1RM(kX86Or, kX86Size32, reg, X86MemOperand::fromAddress(address));
}
void emitOR_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitGroup1MR(kX86Or, kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitOR_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Or, kX86Size32, operand, imm);
}
void emitOR_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitGroup1RR(kX86Or, kX86Size16, dst, src);
}
void emitOR_r16_i16(const X86Register16& reg, int32_t imm)
{
    emitGroup1RI(kX86Or, kX86Size16, reg, imm);
}
void emitOR_r16_m16(const X86Register16& reg, uint32_t address)
{
    emitGroup1RM(kX86Or, kX86Size16, reg, X86MemOperand::fromAddress(address));
}
void emitOR_m16_r16(uint32_t address, const X86Register16& reg)
{
    emitGroup1MR(kX86Or, kX86Size16, X86MemOperand::fromAddress(address), reg);
}
void emitOR_ri16_i16(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Or, kX86Size16, operand, imm);
}
void emitOR_r8_r8(const X86Register8& dst, const X86Register8& src)
{
    emitGroup1RR(kX86Or, kX86Size8, dst, src);
}
void emitOR_r8_m8(const X86Register8& reg, uint32_t address)
{
    emitGroup1RM(kX86Or, kX86Size8, reg, X86MemOperand::fromAddress(address));
}
void emitOR_m8_r8(uint32_t address, const X86Register8& reg)
{
    emitGroup1MR(kX86Or, kX86Size8, X86MemOperand::fromAddress(address), reg);
}
// The unsigned byte reaches the encoder as 0 to 255, and the byte path writes its low eight bits
// without a range test, so 0xF0 is stored as F0.
void emitOR_ri8_i8(const X86MemOperand& operand, uint8_t imm)
{
    emitGroup1MI(kX86Or, kX86Size8, operand, imm);
}

// Adds the carry left by the previous instruction. For a 64-bit sum the low halves are added
// first, and nothing that changes the carry may come between: 0xFFFFFFFF + 1 gives 0 and carries 1
// into the high half.
void emitADC_r32_r32(const X86Register32& dst, const X86Register32& src)
{
    emitGroup1RR(kX86Adc, kX86Size32, dst, src);
}
void emitADC_r32_i32(const X86Register32& reg, int32_t imm)
{
    emitGroup1RI(kX86Adc, kX86Size32, reg, imm);
}
void emitADC_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitGroup1RM(kX86Adc, kX86Size32, reg, X86MemOperand::fromAddress(address));
}
void emitADC_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitGroup1MR(kX86Adc, kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitADC_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Adc, kX86Size32, operand, imm);
}

// Subtracts the borrow as well. A register subtracted from itself becomes 0 or -1, depending on
// the carry alone.
void emitSBB_r32_r32(const X86Register32& dst, const X86Register32& src)
{
    emitGroup1RR(kX86Sbb, kX86Size32, dst, src);
}
void emitSBB_r32_i32(const X86Register32& reg, int32_t imm)
{
    emitGroup1RI(kX86Sbb, kX86Size32, reg, imm);
}
void emitSBB_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitGroup1RM(kX86Sbb, kX86Size32, reg, X86MemOperand::fromAddress(address));
}
void emitSBB_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitGroup1MR(kX86Sbb, kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitSBB_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Sbb, kX86Size32, operand, imm);
}

void emitAND_r32_r32(const X86Register32& dst, const X86Register32& src)
{
    emitGroup1RR(kX86And, kX86Size32, dst, src);
}
// Negative masks are compact: AND EAX, -16 is 83 E0 F0, while 0xFF needs all four immediate bytes.
void emitAND_r32_i32(const X86Register32& reg, int32_t imm)
{
    emitGroup1RI(kX86And, kX86Size32, reg, imm);
}
void emitAND_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitGroup1RM(kX86And, kX86Size32, reg, X86MemOperand::fromAddress(address));
}
void emitAND_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitGroup1MR(kX86And, kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitAND_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86And, kX86Size32, operand, imm);
}
void emitAND_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitGroup1RR(kX86And, kX86Size16, dst, src);
}
// A mask given as 0xFFF0 is 65520 and takes the two-byte immediate; given as -16 it takes the
// short one. Both keep the same bits.
void emitAND_r16_i16(const X86Register16& reg, int32_t imm)
{
    emitGroup1RI(kX86And, kX86Size16, reg, imm);
}
void emitAND_r16_m16(const X86Register16& reg, uint32_t address)
{
    emitGroup1RM(kX86And, kX86Size16, reg, X86MemOperand::fromAddress(address));
}
void emitAND_m16_r16(uint32_t address, const X86Register16& reg)
{
    emitGroup1MR(kX86And, kX86Size16, X86MemOperand::fromAddress(address), reg);
}
void emitAND_ri16_i16(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86And, kX86Size16, operand, imm);
}
void emitAND_r8_r8(const X86Register8& dst, const X86Register8& src)
{
    emitGroup1RR(kX86And, kX86Size8, dst, src);
}
// Touches the low byte only, so the other bits of the containing register remain.
void emitAND_r8_i8(const X86Register8& reg, uint8_t imm)
{
    emitGroup1RI(kX86And, kX86Size8, reg, imm);
}
void emitAND_r8_m8(const X86Register8& reg, uint32_t address)
{
    emitGroup1RM(kX86And, kX86Size8, reg, X86MemOperand::fromAddress(address));
}
void emitAND_m8_r8(uint32_t address, const X86Register8& reg)
{
    emitGroup1MR(kX86And, kX86Size8, X86MemOperand::fromAddress(address), reg);
}
void emitAND_ri8_i8(const X86MemOperand& operand, uint8_t imm)
{
    emitGroup1MI(kX86And, kX86Size8, operand, imm);
}

// Memory minus register, stored back to memory.
void emitSUB_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitGroup1MR(kX86Sub, kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitSUB_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Sub, kX86Size32, operand, imm);
}
void emitSUB_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitGroup1RR(kX86Sub, kX86Size16, dst, src);
}
// The carry after this is the unsigned borrow, which a following SBB would consume.
void emitSUB_r16_i16(const X86Register16& reg, int32_t imm)
{
    emitGroup1RI(kX86Sub, kX86Size16, reg, imm);
}
void emitSUB_r16_m16(const X86Register16& reg, uint32_t address)
{
    emitGroup1RM(kX86Sub, kX86Size16, reg, X86MemOperand::fromAddress(address));
}
void emitSUB_ri16_i16(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Sub, kX86Size16, operand, imm);
}

// With the same register twice this clears it, and it also clears carry and overflow and sets the
// zero flag.
void emitXOR_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitGroup1RR(kX86Xor, kX86Size16, dst, src);
}
void emitXOR_r32_i32(const X86Register32& reg, int32_t imm)
{
    emitGroup1RI(kX86Xor, kX86Size32, reg, imm);
}
void emitXOR_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitGroup1RM(kX86Xor, kX86Size32, reg, X86MemOperand::fromAddress(address));
}
void emitXOR_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitGroup1MR(kX86Xor, kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitXOR_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Xor, kX86Size32, operand, imm);
}
void emitXOR_r16_i16(const X86Register16& reg, int32_t imm)
{
    emitGroup1RI(kX86Xor, kX86Size16, reg, imm);
}
void emitXOR_m16_r16(uint32_t address, const X86Register16& reg)
{
    emitGroup1MR(kX86Xor, kX86Size16, X86MemOperand::fromAddress(address), reg);
}
void emitXOR_r8_r8(const X86Register8& dst, const X86Register8& src)
{
    emitGroup1RR(kX86Xor, kX86Size8, dst, src);
}

// CMP subtracts only to set the flags, so the memory operand is read and not written.
void emitCMP_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Cmp, kX86Size32, operand, imm);
}
void emitCMP_ri_i16(const X86MemOperand& operand, int32_t imm)
{
    emitGroup1MI(kX86Cmp, kX86Size16, operand, imm);
}
// The flags describe dst minus src. Swapping the operands turns a later "below" or "less" test
// round.
void emitCMP_r32_r32(const X86Register32& dst, const X86Register32& src)
{
    emitGroup1RR(kX86Cmp, kX86Size32, dst, src);
}
void emitCMP_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitGroup1RM(kX86Cmp, kX86Size32, reg, X86MemOperand::fromAddress(address));
}
void emitCMP_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitGroup1RR(kX86Cmp, kX86Size16, dst, src);
}
void emitCMP_r16_m16(const X86Register16& reg, uint32_t address)
{
    emitGroup1RM(kX86Cmp, kX86Size16, reg, X86MemOperand::fromAddress(address));
}
// As an unsigned byte 0xFF compares equal to a register holding -1, since both have the same eight
// bits.
void emitCMP_r8_i8(const X86Register8& reg, uint8_t imm)
{
    emitGroup1RI(kX86Cmp, kX86Size8, reg, imm);
}
void emitCMP_r8_m8(const X86Register8& reg, uint32_t address)
{
    emitGroup1RM(kX86Cmp, kX86Size8, reg, X86MemOperand::fromAddress(address));
}

// TEST.

void emitTEST_r32_i32(const X86Register32& reg, int32_t imm)
{
    emitTestRI(kX86Size32, reg, imm);
}
void emitTEST_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitTestMI(kX86Size32, operand, imm);
}
// With the same register twice this sets zero and sign from its value and clears the carry,
// without changing the register.
void emitTEST_r32_r32(const X86Register32& dst, const X86Register32& src)
{
    emitTestRR(kX86Size32, dst, src);
}
void emitTEST_r16_i16(const X86Register16& reg, int32_t imm)
{
    emitTestRI(kX86Size16, reg, imm);
}
void emitTEST_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitTestRR(kX86Size16, dst, src);
}
// For AL this is the two-byte A8 form; other byte registers need F6 with ModRM.
void emitTEST_r8_i8(const X86Register8& reg, uint8_t imm)
{
    emitTestRI(kX86Size8, reg, imm);
}
void emitTEST_ri8_i8(const X86MemOperand& operand, uint8_t imm)
{
    emitTestMI(kX86Size8, operand, imm);
}
void emitTEST_r8_r8(const X86Register8& dst, const X86Register8& src)
{
    emitTestRR(kX86Size8, dst, src);
}

// Shifts and rotates.

void emitSHL_r32_i8(const X86Register32& reg, uint8_t count)
{
    emitShiftRI(kX86Shl, kX86Size32, reg, count);
}
void emitSHL_r16_i8(const X86Register16& reg, uint8_t count)
{
    emitShiftRI(kX86Shl, kX86Size16, reg, count);
}
void emitSHL_r8_i8(const X86Register8& reg, uint8_t count)
{
    emitShiftRI(kX86Shl, kX86Size8, reg, count);
}
// The count is cut to a byte before the encoder's zero and one tests.
void emitSHL_ri_i8(const X86MemOperand& operand, int count)
{
    emitShiftMI(kX86Shl, kX86Size32, operand, static_cast<uint8_t>(count));
}
// The unnamed CL argument only makes the call say where the count is. The opcode implies CL, so
// nothing about it is encoded, and the processor uses the low five bits of the count.
void emitSHL_r32_cl(const X86Register32& reg, const X86RegisterCL&)
{
    emitShiftRCL(kX86Shl, kX86Size32, reg);
}
// Shifts zeros in from the top of the 16-bit value, so it divides unsigned numbers.
void emitSHR_r16_i8(const X86Register16& reg, uint8_t count)
{
    emitShiftRI(kX86Shr, kX86Size16, reg, count);
}
void emitSHR_r8_i8(const X86Register8& reg, uint8_t count)
{
    emitShiftRI(kX86Shr, kX86Size8, reg, count);
}
void emitSHR_ri_i8(const X86MemOperand& operand, int count)
{
    emitShiftMI(kX86Shr, kX86Size32, operand, static_cast<uint8_t>(count));
}
void emitSHR_r32_cl(const X86Register32& reg, const X86RegisterCL&)
{
    emitShiftRCL(kX86Shr, kX86Size32, reg);
}
// Copies the sign bit in from the top, so -8 shifted by 1 is -4. It rounds toward minus infinity:
// -1 stays -1, where IDIV would give 0.
void emitSAR_r32_i8(const X86Register32& reg, uint8_t count)
{
    emitShiftRI(kX86Sar, kX86Size32, reg, count);
}
void emitSAR_r16_i8(const X86Register16& reg, uint8_t count)
{
    emitShiftRI(kX86Sar, kX86Size16, reg, count);
}
void emitSAR_ri_i8(const X86MemOperand& operand, int count)
{
    emitShiftMI(kX86Sar, kX86Size32, operand, static_cast<uint8_t>(count));
}
void emitSAR_r32_cl(const X86Register32& reg, const X86RegisterCL&)
{
    emitShiftRCL(kX86Sar, kX86Size32, reg);
}
// Bits leaving the bottom return at the top, and no bit is lost.
void emitROR_r32_i8(const X86Register32& reg, uint8_t count)
{
    emitShiftRI(kX86Ror, kX86Size32, reg, count);
}
// Rotates through the carry, so the carry set before it enters at the top. Shifting the high half
// right by one and then rotating the low half this way shifts a 64-bit value.
void emitRCR_r32_i8(const X86Register32& reg, uint8_t count)
{
    emitShiftRI(kX86Rcr, kX86Size32, reg, count);
}
void emitRCR_ri_i8(const X86MemOperand& operand, int count)
{
    emitShiftMI(kX86Rcr, kX86Size32, operand, static_cast<uint8_t>(count));
}

// Shifts left and fills the bottom with the top bits of from: shifted 1, from 0x80000000 and count
// 1 give 3.
void emitSHLD_r32_r32_i8(const X86Register32& from, const X86Register32& shifted, uint8_t count)
{
    emitDoubleShift(0xA4, from, shifted, count);
}
// Shifts right and fills the top with the low bits of from: shifted 0, from 1 and count 4 give
// 0x10000000.
void emitSHRD_r32_r32_i8(const X86Register32& from, const X86Register32& shifted, uint8_t count)
{
    emitDoubleShift(0xAC, from, shifted, count);
}

// Groups 3 and 5.

void emitNOT_r32(const X86Register32& reg)
{
    // Unlike NEG, NOT leaves the flags as they are.
    emitUnaryR(kX86Not, kX86Size32, reg);
}
void emitNOT_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Not, kX86Size32, operand);
}
// Sets the carry unless the operand was zero, which lets a following ADC or SBB carry the negation
// into a high half.
void emitNEG_r32(const X86Register32& reg)
{
    emitUnaryR(kX86Neg, kX86Size32, reg);
}
void emitNEG_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Neg, kX86Size32, operand);
}
void emitNEG_r16(const X86Register16& reg)
{
    emitUnaryR(kX86Neg, kX86Size16, reg);
}
// Multiplies EAX by the operand and puts the 64-bit product in EDX:EAX, so both registers are
// overwritten.
void emitMUL_r32(const X86Register32& reg)
{
    emitUnaryR(kX86Mul, kX86Size32, reg);
}
void emitMUL_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Mul, kX86Size32, operand);
}
// The signed product also fills EDX:EAX, unlike the two-register form, which keeps the low 32
// bits.
void emitIMUL_r32(const X86Register32& reg)
{
    emitUnaryR(kX86Imul, kX86Size32, reg);
}
void emitIMUL_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Imul, kX86Size32, operand);
}
// Divides EDX:EAX, leaving the quotient in EAX and the remainder in EDX. EDX must be set
// beforehand, to zero for a 32-bit dividend. A zero divisor, or a quotient beyond 32 bits, raises
// a processor exception.
void emitDIV_r32(const X86Register32& reg)
{
    emitUnaryR(kX86Div, kX86Size32, reg);
}
void emitDIV_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Div, kX86Size32, operand);
}
// The signed dividend is EDX:EAX, so CDQ normally comes first. Besides a zero divisor, 0x80000000
// divided by -1 raises the exception, as its quotient does not fit.
void emitIDIV_r32(const X86Register32& reg)
{
    emitUnaryR(kX86Idiv, kX86Size32, reg);
}
void emitIDIV_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Idiv, kX86Size32, operand);
}
// INC and DEC leave the carry untouched, unlike ADD or SUB of 1, so they can stand between the
// steps of a carry chain.
void emitINC_r32(const X86Register32& reg)
{
    emitUnaryR(kX86Inc, kX86Size32, reg);
}
void emitINC_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Inc, kX86Size32, operand);
}
void emitINC_r16(const X86Register16& reg)
{
    emitUnaryR(kX86Inc, kX86Size16, reg);
}
// The 66 prefix limits the change to two bytes of memory: 0xFFFF becomes 0 and the next halfword
// is unaffected.
void emitINC_ri16(const X86MemOperand& operand)
{
    emitUnaryM(kX86Inc, kX86Size16, operand);
}
void emitDEC_r32(const X86Register32& reg)
{
    emitUnaryR(kX86Dec, kX86Size32, reg);
}
void emitDEC_ri(const X86MemOperand& operand)
{
    emitUnaryM(kX86Dec, kX86Size32, operand);
}
void emitDEC_r16(const X86Register16& reg)
{
    emitUnaryR(kX86Dec, kX86Size16, reg);
}
void emitDEC_ri16(const X86MemOperand& operand)
{
    emitUnaryM(kX86Dec, kX86Size16, operand);
}

// Two-byte opcodes.

void emitIMUL_r32_r32(const X86Register32& dst, const X86Register32& src)
{
    // Keeps the low 32 bits of the product in dst and leaves EDX alone unless it is dst.
    emitTwoByteRR(0xAF, dst, src);
}
void emitIMUL_r32_r32_i32(const X86Register32& dst, const X86Register32& src, int32_t imm)
{
    // 6B takes a sign-extended byte and 69 all four bytes: ECX = EDX * 10 is 6B CA 0A. dst sits in
    // the reg field, and src is not changed unless it is the same register.
    const bool short8 = imm >= -128 && imm <= 127;
    emitWrite8(short8 ? 0x6B : 0x69);
    emitModRMDirect(static_cast<uint32_t>(dst.id), src);
    if (short8)
        emitWrite8(static_cast<uint8_t>(imm));
    else
        emitWrite32(static_cast<uint32_t>(imm));
}
// Gives the index of the highest set bit, so 0x10 yields 4. For a zero source the zero flag is set
// and the result is not usable, so callers have to test for it.
void emitBSR_r32_r32_typed(const X86Register32& dst, const X86Register32& src)
{
    emitTwoByteRR(0xBD, dst, src);
}
// Copies src only when the zero flag is set, so the comparison must still hold when this runs. The
// condition is the low part of the opcode: 0x40 with 4 is 0x44.
void emitCMOVE_r32_r32_typed(const X86Register32& dst, const X86Register32& src)
{
    emitTwoByteRR(0x40 | kCondE, dst, src);
}
// Clears the upper 16 bits, unlike a 16-bit load, which keeps them.
void emitMOVZX_r32_ri16(const X86Register32& dst, const X86MemOperand& operand)
{
    emitTwoByteRM(0xB7, dst, operand);
}

namespace {

// SETcc has a single operand in r/m, so register 0 merely fills the reg field. It writes one byte,
// 0 or 1, and leaves the rest of the 32-bit register, so callers that need the full width must
// clear or extend it. Equal is condition 4, giving opcode 0x94.
void emitSetcc(X86Condition cc, const X86Register8& reg)
{
    emitTwoByteRR(static_cast<uint8_t>(0x90 | cc), X86Register(0), reg);
}

} // namespace

// "Not below or equal" is unsigned above. After comparing 0xFFFFFFFF with 1 it gives 1, where the
// signed SETG gives 0.
void emitSETNBE_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondA, reg);
}
void emitSETNB_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondAE, reg);
}
// Unsigned below is the carry flag itself, so this also captures a carry or borrow as 0 or 1.
void emitSETB_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondB, reg);
}
void emitSETE_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondE, reg);
}
void emitSETNE_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondNE, reg);
}
// The signed tests combine the sign and overflow flags, so they stay right when the subtraction
// overflows.
void emitSETG_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondG, reg);
}
void emitSETGE_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondGE, reg);
}
void emitSETL_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondL, reg);
}
// Takes the result's top bit alone, without correcting for overflow as SETL does.
void emitSETS_r8_typed(const X86Register8& reg)
{
    emitSetcc(kCondS, reg);
}

void emitBSWAP_r32(const X86Register32& reg)
{
    // The register is part of the second opcode byte, so no ModRM follows. BSWAP turns 0x11223344
    // into 0x44332211.
    emitSimdOpcode(kSimdPrefixNone, plusRegister(0xC8, reg));
}

// Stack and one-byte instructions.

void emitPUSH_r32(const X86Register32& reg)
{
    emitWrite8(plusRegister(0x50, reg));
}
void emitPOP_r32(const X86Register32& reg)
{
    emitWrite8(plusRegister(0x58, reg));
}
// Uses the four-byte immediate for any value, so the instruction is five bytes long.
void emitPUSH_i32(int32_t imm)
{
    emitWrite8(0x68);
    emitWrite32(static_cast<uint32_t>(imm));
}
// An operand based on ESP is addressed with the value ESP had before the push.
void emitPUSH_ri(const X86MemOperand& operand)
{
    emitWrite8(0xFF);
    emitSibOperand(6, operand);
}
// Here an ESP-based address is worked out after the pop has raised ESP, the opposite of PUSH.
void emitPOP_ri(const X86MemOperand& operand)
{
    emitWrite8(0x8F);
    emitSibOperand(0, operand);
}
void emitPUSH_m32(uint32_t address)
{
    emitPUSH_ri(X86MemOperand::fromAddress(address));
}
void emitPOP_m32(uint32_t address)
{
    emitPOP_ri(X86MemOperand::fromAddress(address));
}
// Moves ESP by four, so ESP-relative operands shift until the matching POPFD.
void emitPUSHFD()
{
    emitWrite8(0x9C);
}
void emitPOPFD()
{
    emitWrite8(0x9D);
}
void emitRET()
{
    emitWrite8(0xC3);
}
// Stored low byte first as 66 98; the prefix narrows CWDE to AL into AX.
void emitCBW()
{
    emitWrite16(0x9866);
}
void emitCWDE()
{
    emitWrite8(0x98);
}
// Fills EDX with copies of EAX's sign bit, as the 32-bit IDIV needs: -5 gives EDX = -1.
void emitCDQ()
{
    emitWrite8(0x99);
}
// Copies sign, zero, parity, auxiliary carry and carry into AH. Overflow is not among them, so
// signed conditions cannot be rebuilt from AH alone.
void emitLAHF()
{
    emitWrite8(0x9F);
}
void emitSAHF()
{
    emitWrite8(0x9E);
}
// Fixes the incoming carry for a following ADC, SBB or RCR.
void emitSTC()
{
    emitWrite8(0xF9);
}
void emitCLC()
{
    emitWrite8(0xF8);
}
void emitNOP()
{
    emitWrite8(0x90);
}

// MOV.

void emitMOV_r32_m32(const X86Register32& reg, uint32_t address)
{
    emitMovRM(kX86Size32, reg, X86MemOperand::fromAddress(address));
}
// For EAX this is the five-byte A3 form, for other registers the six-byte one.
void emitMOV_m32_r32(uint32_t address, const X86Register32& reg)
{
    emitMovMR(kX86Size32, X86MemOperand::fromAddress(address), reg);
}
void emitMOV_r32_ri(const X86Register32& reg, const X86MemOperand& operand)
{
    emitMovRM(kX86Size32, reg, operand);
}
void emitMOV_ri_r32(const X86MemOperand& operand, const X86Register32& reg)
{
    emitMovMR(kX86Size32, operand, reg);
}
// Stores a constant without needing a register, and leaves the flags alone even when it is zero.
void emitMOV_ri_i32(const X86MemOperand& operand, int32_t imm)
{
    emitMovMI(kX86Size32, operand, imm);
}
void emitMOV_r16_m16(const X86Register16& reg, uint32_t address)
{
    emitMovRM(kX86Size16, reg, X86MemOperand::fromAddress(address));
}
void emitMOV_m16_r16(uint32_t address, const X86Register16& reg)
{
    emitMovMR(kX86Size16, X86MemOperand::fromAddress(address), reg);
}
void emitMOV_r16_ri(const X86Register16& reg, const X86MemOperand& operand)
{
    emitMovRM(kX86Size16, reg, operand);
}
// Ends in emitStoreMem16, not in the opcodes of this encoder.
void emitMOV_ri_r16(const X86MemOperand& operand, const X86Register16& reg)
{
    emitMovMR(kX86Size16, operand, reg);
}
void emitMOV_ri_i16(const X86MemOperand& operand, uint16_t imm)
{
    emitMovMI(kX86Size16, operand, imm);
}
void emitMOV_r8_m8(const X86Register8& reg, uint32_t address)
{
    emitMovRM(kX86Size8, reg, X86MemOperand::fromAddress(address));
}
void emitMOV_m8_r8(uint32_t address, const X86Register8& reg)
{
    emitMovMR(kX86Size8, X86MemOperand::fromAddress(address), reg);
}
void emitMOV_r8_ri(const X86Register8& reg, const X86MemOperand& operand)
{
    emitMovRM(kX86Size8, reg, operand);
}
void emitMOV_ri8_i8(const X86MemOperand& operand, uint8_t imm)
{
    emitMovMI(kX86Size8, operand, imm);
}
void emitMOV_r16_r16(const X86Register16& dst, const X86Register16& src)
{
    emitMovRR(kX86Size16, dst, src);
}
// Passes keepFlags as true, so a zero is loaded by MOV and the call may stand between a compare
// and its use.
void emitMOV_r16_i16(const X86Register16& reg, uint16_t imm)
{
    emitMovRI(kX86Size16, reg, imm, true);
}
void emitMOV_r8_i8(const X86Register8& reg, uint8_t imm)
{
    emitMovRI(kX86Size8, reg, imm, true);
}
// With keepFlags false a zero becomes XOR, so the caller must no longer need the flags.
void emitMOV_r16_i16_keepFlags(const X86Register16& reg, uint16_t imm, bool keepFlags)
{
    emitMovRI(kX86Size16, reg, imm, keepFlags);
}
void emitMOV_r8_i8_keepFlags(const X86Register8& reg, uint8_t imm, bool keepFlags)
{
    emitMovRI(kX86Size8, reg, imm, keepFlags);
}

// LEA.

namespace {

// The lowering of both widths; every instruction it writes takes the width's prefix.
void emitLeaLowering(X86OpSize size, const X86Register& dst, const X86MemOperand& operand, bool keepFlags)
{
    const int32_t disp = operand.displacement();
    const X86Register index(operand.index());
    const X86Register base(operand.base());
    // The true LEA computes the whole sum without touching the flags, so it is the fallback
    // whenever a cheaper sequence would disturb them.
    auto realLea = [&] {
        sizePrefix(size);
        emitWrite8(kLea);
        emitSibOperand(dst, operand);
    };

    // Without an index the operand is taken as a plain constant and the base is not looked at, so
    // a single register must arrive as the index.
    if (operand.index() < 0) {
        if (size == kX86Size32)
            emitMovRegImm32(X86Register32(dst.id), static_cast<uint32_t>(disp), keepFlags);
        else
            emitMovRI(size, dst, disp, keepFlags);
        return;
    }
    // One unscaled register: a copy, then an ADD if there is a displacement. The copy vanishes
    // when dst is that register, and ADD changes the flags, so keepFlags with a displacement needs
    // the true LEA.
    if (operand.base() < 0 && operand.scale() == 0) {
        if (disp == 0) {
            emitMovRR(size, dst, index);
        } else if (!keepFlags) {
            emitMovRR(size, dst, index);
            emitGroup1RI(kX86Add, size, dst, disp);
        } else {
            realLea();
        }
        return;
    }
    if (operand.base() < 0) {
        // A scaled index without a base needs a four-byte displacement even when it is zero. Copy
        // and shift are shorter: [ECX*4] costs seven bytes as LEA, but five as MOV and SHL. The
        // scale is a shift count, so 2 means times four.
        if (keepFlags || disp != 0) {
            realLea();
        } else {
            emitMovRR(size, dst, index);
            emitShiftRI(kX86Shl, size, dst, static_cast<uint8_t>(operand.scale()));
        }
        return;
    }
    if (operand.scale() == 0) {
        // SIB cannot name ESP as an index, since that number there means "no index". Such an
        // operand is treated as ESP plus displacement, and the base is left out of the copy.
        const bool loneEsp = operand.index() == kX86RegEsp;
        if (loneEsp && (!keepFlags || disp == 0)) {
            emitMovRR(size, dst, index);
            if (disp != 0)
                emitGroup1RI(kX86Add, size, dst, disp);
            return;
        }
        // MOV writes dst before ADD reads the index, so dst must not be the index or its value
        // would be lost. If dst is the base, the copy vanishes and a single ADD remains.
        if (!keepFlags && disp == 0 && (dst.id & 7) != operand.index()) {
            emitMovRR(size, dst, base);
            emitGroup1RR(kX86Add, size, dst, index);
            return;
        }
    }
    // Reached by a base with a scaled index, by two registers with a displacement, and where dst
    // or keepFlags ruled out the shorter sequences.
    realLea();
}

} // namespace

void emitLEA_r32_ri(const X86Register32& dst, const X86MemOperand& operand, bool keepFlags)
{
    emitLeaLowering(kX86Size32, dst, operand, keepFlags);
}

void emitLEA_r16_ri(const X86Register16& dst, const X86MemOperand& operand, bool keepFlags)
{
    emitLEA_r16_ri_body(dst, operand, keepFlags);
}

// The 66 prefix keeps the low 16 bits of the address, so 0x12345 leaves 0x2345, and the upper half
// of the register stays.
void emitLEA_r16_ri_body(const X86Register16& dst, const X86MemOperand& operand, bool keepFlags)
{
    emitLeaLowering(kX86Size16, dst, operand, keepFlags);
}
