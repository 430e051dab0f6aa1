/*
 * Turns register arithmetic into x86 address operands and writes their ModRM, SIB and displacement
 * bytes. An X86Address holds a multiplication factor; normalize checks it and yields an
 * X86MemOperand with a shift count and the registers in encodable slots. emitSibOperand relies on
 * that layout: a lone register sits in the index slot with base -1, except ESP, which fills both.
 */
#include "x86emit/modrm.h"

#include "foundation/exceptions.h"
#include "x86emit/output.h"

namespace {

constexpr const char* kEspScaled = "x86 operand: ESP cannot be scaled";
constexpr const char* kBadRegister = "x86 operand: no such address register";

} // namespace

X86Address X86Register32::plusRegister(const X86Register32& second) const
{
    return { id, second.id, 1, 0 };
}

// The factor is checked only in normalize: a shift of 2 gives 4 and passes, a shift of 4 gives 16
// and throws there.
X86Address X86Register32::timesScale(int32_t shift) const
{
    return { -1, id, 1 << shift, 0 };
}

X86MemOperand X86MemOperand::fromRegister(const X86Register32& reg)
{
    return X86Address { -1, reg.id, 0, 0 }.normalize();
}

X86MemOperand X86MemOperand::fromBaseIndex(const X86Register32& base, const X86Register32& index)
{
    // Factor 0 also stands for the normalised lone ESP, so [ESP + ESP] is told apart here.
    if (base.id == kX86RegEsp && index.id == kX86RegEsp)
        throw Exception::LogicError(kEspScaled);
    return X86Address { base.id, index.id, 0, 0 }.normalize();
}

X86MemOperand X86Address::normalize() const
{
    if (base < -1 || base > 7 || index < -1 || index > 7)
        throw Exception::LogicError(kBadRegister);
    const bool unitFactor = factor == 0 || factor == 1;
    if (index == kX86RegEsp) {
        // ESP has no index encoding and can only be the base; [ESP + ESP] would be ESP * 2.
        if (!unitFactor || (base == kX86RegEsp && factor == 1))
            throw Exception::LogicError(kEspScaled);
        if (base < 0 || base == kX86RegEsp)
            return { kX86RegEsp, kX86RegEsp, factor, displacement }; // a factor of 1: eiz * 2
        // With a factor of 1 the two registers can trade places, so [EAX + ESP] becomes base ESP
        // with index EAX.
        return { kX86RegEsp, base, 0, displacement };
    }
    // The factor plays no part without an index. With no base either, both slots stay -1, which
    // means an absolute address.
    if (index < 0)
        return { base == kX86RegEsp ? kX86RegEsp : -1, base, 0, displacement };
    switch (factor) {
    case 0:
    case 1: return { base, index, 0, displacement };
    case 2: return { base, index, 1, displacement };
    case 4: return { base, index, 2, displacement };
    case 8: return { base, index, 3, displacement };
    case 3:
    case 5:
    case 9:
        // index * (2^s + 1) as index + index * 2^s, which needs the base slot.
        if (base >= 0)
            throw Exception::LogicError("x86 operand: a factor of 3, 5 or 9 leaves no room for a base");
        return { index, index, factor == 3 ? 1 : factor == 5 ? 2 : 3, displacement };
    default: throw Exception::LogicError("x86 operand: invalid index factor");
    }
}

bool X86MemOperand::hasByteDisplacement() const
{
    return fitsInt8(displacement_);
}

// Packs the fields as 2, 3 and 3 bits: mod 1, reg 2, rm 5 give 0x55. mod is not masked and must be
// 0 to 3.
void emitModRM(uint32_t mod, uint32_t reg, uint32_t rm)
{
    emitWrite8(static_cast<uint8_t>((mod << 6) | ((reg & 7) << 3) | (rm & 7)));
}

void emitSibByte(uint32_t scale, uint32_t index, uint32_t base)
{
    emitWrite8(static_cast<uint8_t>((scale << 6) | ((index & 7) << 3) | (base & 7)));
}

// With mod 0, rm 5 means a bare 32-bit address rather than [EBP].
void emitModRMAbs(uint32_t reg, uint32_t address)
{
    emitModRM(0, reg, 5);
    emitWrite32(address);
}

void emitModRMDirect(uint32_t reg, const X86Register& rm)
{
    emitModRM(3, reg, static_cast<uint32_t>(rm.id));
}

void emitSibOperand(uint32_t reg, const X86MemOperand& operand)
{
    // Checked before the first operand byte is written; the caller's opcode is already in the
    // buffer.
    if (operand.base() > 7 || operand.index() > 7)
        throw Exception::LogicError(kBadRegister);
    const int32_t disp = operand.displacement();
    uint32_t mod = disp == 0 ? 0 : operand.hasByteDisplacement() ? 1 : 2;
    const uint32_t index = static_cast<uint32_t>(operand.index());
    const uint32_t scale = static_cast<uint32_t>(operand.scale());

    if (operand.index() < 0) {
        emitModRMAbs(reg, static_cast<uint32_t>(disp));
        return;
    }
    // SIB base 5 under mod 0 means no base and a full 32-bit displacement, even for 0. [EAX*4 + 8]
    // with reg 0 becomes 04 85 08 00 00 00.
    if (operand.base() < 0 && operand.scale() != 0) {
        emitModRM(0, reg, 4);
        emitSibByte(scale, index, 5);
        emitWrite32(static_cast<uint32_t>(disp));
        return;
    }
    if (operand.base() >= 0) {
        // EBP as base under mod 0 would be read as no base, so a zero byte displacement is
        // written: [EBP + EAX] with reg 0 becomes 44 05 00.
        if (operand.base() == kX86RegEbp && mod == 0)
            mod = 1;
        emitModRM(mod, reg, 4);
        emitSibByte(scale, index, static_cast<uint32_t>(operand.base()));
    } else {
        // A lone EBP under mod 0 would likewise be read as an absolute address. A lone ESP must
        // not get here, since rm 4 announces a SIB byte; normalize gives it a base.
        if (operand.index() == kX86RegEbp && mod == 0)
            mod = 1;
        emitModRM(mod, reg, index);
    }
    if (mod == 1)
        emitWrite8(static_cast<uint8_t>(disp));
    else if (mod == 2)
        emitWrite32(static_cast<uint32_t>(disp));
}
