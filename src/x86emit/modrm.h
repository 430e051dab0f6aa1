// Memory operands of the typed interface and the encoders every memory and register form
// ends in: the ModRM byte, the SIB byte, the absolute [disp32] form, the register-direct
// form and the full operand encoder.
#pragma once

#include <cstdint>

#include "x86emit/registers.h"

class X86MemOperand;

// A memory operand as written: Factor applies to Index (1, 2, 3, 4, 5, 8 or 9; 0 is taken as
// 1). The encoders never see it: normalize() gives the operand they take.
struct X86Address {
    int32_t base = -1;
    int32_t index = -1;
    int32_t factor = 0;
    int32_t displacement = 0;

    // Turns the factor into a shift and brings the registers into the normalised places.
    // Shapes that have no encoding (ESP scaled, a factor of 3, 5 or 9 beside a base, an
    // invalid factor, a register number outside 0..7) throw Exception::LogicError; ESP as
    // index beside another base at factor 1 swaps the two.
    X86MemOperand normalize() const;
};

// A normalised operand, the only form the encoders take; only the builders and
// X86Address::normalize make one, so no operand reaches an encoder unnormalised. Scale is
// the SIB shift 0..3. It has either no register (an absolute address in Displacement) or a
// register in Index: a lone register sits in Index with Scale 0 and Base -1, except ESP,
// which sits in both. Base is set only together with Index.
class X86MemOperand {
public:
    static X86MemOperand fromAddress(uint32_t address)
    {
        return { -1, -1, 0, static_cast<int32_t>(address) };
    }
    static X86MemOperand fromAddress(const void* address)
    {
        return fromAddress(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    }
    // [reg] and [base + index].
    static X86MemOperand fromRegister(const X86Register32& reg);
    static X86MemOperand fromBaseIndex(const X86Register32& base, const X86Register32& index);

    int32_t base() const { return base_; }
    int32_t index() const { return index_; }
    int32_t scale() const { return scale_; }
    int32_t displacement() const { return displacement_; }

    X86MemOperand plusOffset(int32_t offset) const
    {
        X86MemOperand moved = *this;
        return moved.addOffset(offset);
    }
    X86MemOperand& addOffset(int32_t offset)
    {
        displacement_
            = static_cast<int32_t>(static_cast<uint32_t>(displacement_) + static_cast<uint32_t>(offset));
        return *this;
    }

    bool hasByteDisplacement() const;
    bool needsSib() const { return index_ >= 0 && (scale_ != 0 || base_ >= 0); }

private:
    friend struct X86Address;
    X86MemOperand(int32_t base, int32_t index, int32_t scale, int32_t displacement)
        : base_(base), index_(index), scale_(scale), displacement_(displacement)
    {
    }

    int32_t base_;
    int32_t index_;
    int32_t scale_;
    int32_t displacement_;
};
static_assert(sizeof(X86MemOperand) == 16);

inline constexpr int32_t kX86RegEsp = 4;
inline constexpr int32_t kX86RegEbp = 5;

// One byte (mod << 6) | (reg << 3) | rm.
void emitModRM(uint32_t mod, uint32_t reg, uint32_t rm);

// One byte (scale << 6) | (index << 3) | base.
void emitSibByte(uint32_t scale, uint32_t index, uint32_t base);

// The absolute [disp32] form: ModRM with mod 00 and rm 101, then the address.
void emitModRMAbs(uint32_t reg, uint32_t address);

inline void emitModRMAbs(uint32_t reg, const void* address)
{
    emitModRMAbs(reg, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}

// The register-direct form: 0xC0 | (reg << 3) | register number.
void emitModRMDirect(uint32_t reg, const X86Register& rm);

// ModRM, SIB when needed and the displacement of an operand. An absolute address and a
// scaled index without base always take a disp32; EBP as base or as a lone register takes a
// zero disp8 when there is no displacement; a lone ESP goes through SIB 0x24. A register
// number above 7 throws Exception::LogicError.
void emitSibOperand(uint32_t reg, const X86MemOperand& operand);

inline void emitSibOperand(const X86Register& reg, const X86MemOperand& operand)
{
    emitSibOperand(static_cast<uint32_t>(reg.id), operand);
}
