/*
 * Encodes x87 instructions in three shapes: opcode with a memory operand, opcode with a stack
 * index, and a fixed byte pair. The header's tables supply the bytes, and the macros below turn
 * each row into a function. The first two shapes go through a small helper, while the fixed pair
 * is written directly.
 */
#include "x86emit/x87.h"

#include "x86emit/modrm.h"
#include "x86emit/output.h"

namespace {

void emitX87Memory(uint8_t opcode, uint32_t ext, uint32_t address)
{
    emitWrite8(opcode);
    // ext fills the ModRM reg field and selects the operation: D9 with 3 gives D9 1D and the
    // address, an FSTP.
    emitModRMAbs(ext, address);
}

void emitX87Register(uint8_t opcode, uint8_t base, int st)
{
    emitWrite8(opcode);
    // Keep st within 0..7: FLD's C0 plus 8 is C8, which encodes FXCH.
    emitWrite8(static_cast<uint8_t>(base + st));
}

} // namespace

#define KOVRA_X87_DEFINE_MEMORY(name, opcode, ext)                                                           \
    void name(uint32_t address)                                                                              \
    {                                                                                                        \
        emitX87Memory(opcode, ext, address);                                                                 \
    }
#define KOVRA_X87_DEFINE_REGISTER(name, opcode, base)                                                        \
    void name(int st)                                                                                        \
    {                                                                                                        \
        emitX87Register(opcode, base, st);                                                                   \
    }
// The first byte sits in the low half so that it comes first in little-endian order: FLD1 is
// 0xE8D9, written D9 E8.
#define KOVRA_X87_DEFINE_FIXED(name, first, second)                                                          \
    void name()                                                                                              \
    {                                                                                                        \
        emitWrite16((second) << 8 | (first));                                                                \
    }
KOVRA_X87_MEMORY_FORMS(KOVRA_X87_DEFINE_MEMORY)
KOVRA_X87_REGISTER_FORMS(KOVRA_X87_DEFINE_REGISTER)
KOVRA_X87_FIXED_FORMS(KOVRA_X87_DEFINE_FIXED)
