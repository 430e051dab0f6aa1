#include "x86emit/simd.h"

#include "x86emit/output.h"

void emitSimdOpcode(uint8_t prefix, uint16_t opcode)
{
    if (simdIsThreeByte(opcode)) {
        if (prefix)
            emitWrite32(prefix | 0x0F00u | static_cast<uint32_t>(opcode) << 16);
        else {
            emitWrite8(0x0F);
            emitWrite16(opcode);
        }
    } else {
        if (prefix)
            emitWrite8(prefix);
        emitWrite16(static_cast<uint16_t>(0x0F | (opcode & 0xFF) << 8));
    }
}
