/*
 * Writes immediate moves, a 16-bit add to memory, and byte and word stores and extending loads,
 * choosing a shorter encoding where one exists. Prefix and opcode go out first, then
 * emitSibOperand or a ModRM helper adds the operand, and an immediate comes last.
 */
#include "x86emit/memwriters.h"

#include "x86emit/output.h"

namespace {

bool isAbsolute(const X86MemOperand& operand)
{
    return operand.base() < 0 && operand.index() < 0;
}

// A store of the accumulator to an absolute address has its own opcode without ModRM.
void emitStore(
    uint8_t accumulatorOpcode, uint8_t opcode, const X86MemOperand& operand, const X86Register& reg)
{
    // Register 0 is AL or AX here. The form without ModRM takes 5 bytes instead of 6, not counting
    // the 0x66 that emitStoreMem16 has already written.
    if (reg.id == 0 && isAbsolute(operand)) {
        emitWrite8(accumulatorOpcode);
        emitWrite32(static_cast<uint32_t>(operand.displacement()));
        return;
    }
    emitWrite8(opcode);
    emitSibOperand(reg, operand);
}

void emitTwoByteLoad(uint8_t opcode, const X86Register32& reg, const X86MemOperand& operand)
{
    emitWrite8(0x0F);
    emitWrite8(opcode);
    emitSibOperand(reg, operand);
}

} // namespace

void emitMovRegImm32(const X86Register32& reg, uint32_t value, bool keepFlags)
{
    // XOR takes 2 bytes instead of 5 but overwrites the flags, so a caller between a compare and
    // its jump must pass keepFlags.
    if (value == 0 && !keepFlags) {
        emitWrite8(0x31);
        emitModRMDirect(static_cast<uint32_t>(reg.id), reg);
        return;
    }
    emitWrite8(static_cast<uint8_t>(0xB8 | (reg.id & 7)));
    emitWrite32(value);
}

void emitAddMemImm16(const X86MemOperand& operand, uint16_t value)
{
    emitWrite8(0x66);
    // The CPU sign-extends the byte of 0x83: 0x7F can use it, but 0x80 would be added as 0xFF80
    // and so takes the 16-bit form.
    const bool byte = fitsInt8(value);
    emitWrite8(byte ? 0x83 : 0x81);
    emitSibOperand(0, operand);
    if (byte)
        emitWrite8(static_cast<uint8_t>(value));
    else
        emitWrite16(value);
}

void emitStoreMem8(const X86MemOperand& operand, const X86Register8& reg)
{
    emitStore(0xA2, 0x88, operand, reg);
}

void emitStoreMem16(const X86MemOperand& operand, const X86Register16& reg)
{
    emitWrite8(0x66);
    emitStore(0xA3, 0x89, operand, reg);
}

void emitLoadMemZx8(const X86Register32& reg, const X86MemOperand& operand)
{
    emitTwoByteLoad(0xB6, reg, operand);
}

void emitLoadMemSx16(const X86Register32& reg, const X86MemOperand& operand)
{
    emitTwoByteLoad(0xBF, reg, operand);
}

void emitLoadMemSx8(const X86Register32& reg, const X86MemOperand& operand)
{
    emitTwoByteLoad(0xBE, reg, operand);
}
