#include "x86emit/modrm.h"

#include "x86emit/output.h"

void emitModRM(uint32_t mod, uint32_t reg, uint32_t rm)
{
    emitWrite8(static_cast<uint8_t>((mod << 6) | ((reg & 7) << 3) | (rm & 7)));
}

void emitModRMAbs(uint32_t reg, uint32_t address)
{
    emitModRM(0, reg, 5);
    emitWrite32(address);
}
