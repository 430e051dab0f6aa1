// Operand builders shared by the emitter tables.
#pragma once

#include <cstdint>

#include "x86emit/modrm.h"

namespace x86test {

// [reg + offset], normalised.
inline X86MemOperand at(const X86Register32& reg, int32_t offset)
{
    return X86MemOperand::fromRegister(reg).plusOffset(offset);
}

// [index * factor + displacement], normalised; factors 3, 5 and 9 take the base slot.
inline X86MemOperand scaled(const X86Register32& index, int32_t factor, int32_t displacement)
{
    return X86Address { -1, index.id, factor, displacement }.normalize();
}

inline const X86MemOperand kAbsolute = X86MemOperand::fromAddress(0x1000u);

} // namespace x86test
