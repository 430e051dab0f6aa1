/*
 * Writes 3DNow! instructions by expanding the header's two tables into one function per entry,
 * each passing its suffix to a shared register or memory encoder. Since the operation byte comes
 * last, after ModRM and any displacement, the order of the writes is the encoding.
 */
#include "x86emit/amd3dnow.h"

#include "x86emit/modrm.h"
#include "x86emit/output.h"

namespace {

// Both bytes are equal, so byte order does not matter here.
constexpr uint16_t k3DNowEscape = 0x0F0F;

void emit3DNowRegister(uint8_t suffix, int to, int from)
{
    emitWrite16(k3DNowEscape);
    emitModRM(3, static_cast<uint32_t>(to), static_cast<uint32_t>(from));
    emitWrite8(suffix);
}

void emit3DNowMemory(uint8_t suffix, int to, uint32_t address)
{
    emitWrite16(k3DNowEscape);
    emitModRMAbs(static_cast<uint32_t>(to), address);
    emitWrite8(suffix);
}

} // namespace

// The table lists the suffix second, but the encoder takes it first.
#define KOVRA_3DNOW_DEFINE_REGISTER(name, suffix)                                                            \
    void name(int to, int from)                                                                              \
    {                                                                                                        \
        emit3DNowRegister(suffix, to, from);                                                                 \
    }
#define KOVRA_3DNOW_DEFINE_MEMORY(name, suffix)                                                              \
    void name(int to, uint32_t address)                                                                      \
    {                                                                                                        \
        emit3DNowMemory(suffix, to, address);                                                                \
    }
KOVRA_3DNOW_REGISTER_FORMS(KOVRA_3DNOW_DEFINE_REGISTER)
KOVRA_3DNOW_MEMORY_FORMS(KOVRA_3DNOW_DEFINE_MEMORY)

void emitFEMMS()
{
    // Stored low byte first, which gives 0F 0E.
    emitWrite16(0x0E0F);
}
