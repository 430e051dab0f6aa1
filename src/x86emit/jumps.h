// Jumps, calls and back-patching. A slot is the address of a jump's displacement field in
// the code buffer (a byte for a short jump, a 32-bit word for a long one); emit functions
// return it and a patch routine later makes the jump land on the current position. Every
// displacement counts from the end of the jump instruction.
#pragma once

#include <cstdint>

#include "x86emit/modrm.h"

// The condition nibble of Jcc/SETcc/CMOVcc; kJumpAlways selects JMP.
enum X86Condition : int {
    kJumpAlways = -1,
    kCondO = 0,
    kCondNO = 1,
    kCondB = 2,
    kCondAE = 3,
    kCondE = 4,
    kCondNE = 5,
    kCondBE = 6,
    kCondA = 7,
    kCondS = 8,
    kCondNS = 9,
    kCondP = 10,
    kCondNP = 11,
    kCondL = 12,
    kCondGE = 13,
    kCondLE = 14,
    kCondG = 15,
};

// Typed interface.

// EB d8 or 70+cc d8; returns the displacement byte.
uint8_t* emitJump8(int cc, int8_t displacement);
// E9 d32 or 0F 80+cc d32; returns the displacement word.
uint32_t* emitJump32(int cc, int32_t displacement);
// A jump to a known target in the shortest form; a long jump is exact for any target.
void emitJumpTo(int cc, const void* target);
// With compaction the short displacement is reckoned as if the code up to the target
// moved back by the 3 (JMP) or 4 (Jcc) bytes the short form saves, as X86ForwardJump does.
void emitJumpToEx(int cc, const void* target, bool compaction);
// FF /4: jump through memory.
void emitJMP_ri(const X86MemOperand& operand);
// FF /2 register-direct: call through a register.
void emitCALL_r32(const X86Register32& reg);

// Register-number interface. The jumps return the slot of the displacement they wrote.
uint8_t* emitJMP_rel8(int8_t displacement);
uint32_t* emitJMP_rel32(int32_t displacement);
uint8_t* emitJccByOpcode_rel8(uint8_t opcode, int8_t displacement);
uint32_t* emitJccByOpcode_rel32(uint8_t opcode, int32_t displacement);

inline uint8_t* emitJO_rel8(int8_t d)
{
    return emitJump8(kCondO, d);
}
inline uint8_t* emitJNO_rel8(int8_t d)
{
    return emitJump8(kCondNO, d);
}
inline uint8_t* emitJB_rel8(int8_t d)
{
    return emitJump8(kCondB, d);
}
inline uint8_t* emitJAE_rel8(int8_t d)
{
    return emitJump8(kCondAE, d);
}
inline uint8_t* emitJE_rel8(int8_t d)
{
    return emitJump8(kCondE, d);
}
inline uint8_t* emitJZ_rel8(int8_t d)
{
    return emitJump8(kCondE, d);
}
inline uint8_t* emitJNE_rel8(int8_t d)
{
    return emitJump8(kCondNE, d);
}
inline uint8_t* emitJNZ_rel8(int8_t d)
{
    return emitJump8(kCondNE, d);
}
inline uint8_t* emitJBE_rel8(int8_t d)
{
    return emitJump8(kCondBE, d);
}
inline uint8_t* emitJA_rel8(int8_t d)
{
    return emitJump8(kCondA, d);
}
inline uint8_t* emitJS_rel8(int8_t d)
{
    return emitJump8(kCondS, d);
}
inline uint8_t* emitJNS_rel8(int8_t d)
{
    return emitJump8(kCondNS, d);
}
inline uint8_t* emitJP_rel8(int8_t d)
{
    return emitJump8(kCondP, d);
}
inline uint8_t* emitJNP_rel8(int8_t d)
{
    return emitJump8(kCondNP, d);
}
inline uint8_t* emitJL_rel8(int8_t d)
{
    return emitJump8(kCondL, d);
}
inline uint8_t* emitJNGE_rel8(int8_t d)
{
    return emitJump8(kCondL, d);
}
inline uint8_t* emitJGE_rel8(int8_t d)
{
    return emitJump8(kCondGE, d);
}
inline uint8_t* emitJNL_rel8(int8_t d)
{
    return emitJump8(kCondGE, d);
}
inline uint8_t* emitJLE_rel8(int8_t d)
{
    return emitJump8(kCondLE, d);
}
inline uint8_t* emitJNG_rel8(int8_t d)
{
    return emitJump8(kCondLE, d);
}
inline uint8_t* emitJG_rel8(int8_t d)
{
    return emitJump8(kCondG, d);
}
inline uint8_t* emitJNLE_rel8(int8_t d)
{
    return emitJump8(kCondG, d);
}

// No named long forms for BE, A, P and NP: emitJccByOpcode_rel32 and emitJump32 write them.
inline uint32_t* emitJO_rel32(int32_t d)
{
    return emitJump32(kCondO, d);
}
inline uint32_t* emitJNO_rel32(int32_t d)
{
    return emitJump32(kCondNO, d);
}
inline uint32_t* emitJB_rel32(int32_t d)
{
    return emitJump32(kCondB, d);
}
inline uint32_t* emitJAE_rel32(int32_t d)
{
    return emitJump32(kCondAE, d);
}
inline uint32_t* emitJE_rel32(int32_t d)
{
    return emitJump32(kCondE, d);
}
inline uint32_t* emitJZ_rel32(int32_t d)
{
    return emitJump32(kCondE, d);
}
inline uint32_t* emitJNE_rel32(int32_t d)
{
    return emitJump32(kCondNE, d);
}
inline uint32_t* emitJNZ_rel32(int32_t d)
{
    return emitJump32(kCondNE, d);
}
inline uint32_t* emitJS_rel32(int32_t d)
{
    return emitJump32(kCondS, d);
}
inline uint32_t* emitJNS_rel32(int32_t d)
{
    return emitJump32(kCondNS, d);
}
inline uint32_t* emitJL_rel32(int32_t d)
{
    return emitJump32(kCondL, d);
}
inline uint32_t* emitJNGE_rel32(int32_t d)
{
    return emitJump32(kCondL, d);
}
inline uint32_t* emitJGE_rel32(int32_t d)
{
    return emitJump32(kCondGE, d);
}
inline uint32_t* emitJNL_rel32(int32_t d)
{
    return emitJump32(kCondGE, d);
}
inline uint32_t* emitJLE_rel32(int32_t d)
{
    return emitJump32(kCondLE, d);
}
inline uint32_t* emitJNG_rel32(int32_t d)
{
    return emitJump32(kCondLE, d);
}
inline uint32_t* emitJG_rel32(int32_t d)
{
    return emitJump32(kCondG, d);
}
inline uint32_t* emitJNLE_rel32(int32_t d)
{
    return emitJump32(kCondG, d);
}

// E8 with the displacement to target, final at once.
void emitCALL_rel32(const void* target);
// FF D0+r, FF E0+r.
void emitCALL_r32_legacy(int reg);
void emitJMP_r32(int reg);
// FF /2 and FF /4 through an absolute address.
void emitCALL_m32(uint32_t address);
void emitJMP_m32(uint32_t address);

// Make the jump of a slot land on the current position. The 8-bit patches report a target
// behind the slot or more than 127 bytes ahead with "j8 greater than 0x7f!!" and throw
// Exception::LogicError, so that no jump to the wrong place is stored.
void patchJump8(uint8_t* slot);
// Also pads the target to 16 bytes with NOPs when more than 4 bytes short of the boundary
// and the padded jump still fits.
void patchJump8Aligned(uint8_t* slot);
void patchJump32(uint32_t* slot);
// Pads the target to 16 bytes with NOPs first.
void patchJump32Aligned(uint32_t* slot);

// A forward jump whose form is chosen once its target is known. The constructor reserves
// longSize() bytes at the position; the destructor writes the jump to the position it
// finds then. When a short jump reaches, the code written after the reserved room moves
// down by the 3 or 4 bytes the short form saves, so that code must hold no relative jump
// or call leaving it and no slot or address a caller keeps.
class X86ForwardJump {
public:
    explicit X86ForwardJump(int cc = kJumpAlways);
    virtual ~X86ForwardJump();
    X86ForwardJump(const X86ForwardJump&) = delete;
    X86ForwardJump& operator=(const X86ForwardJump&) = delete;

    // 5 for JMP, 6 for Jcc.
    int longSize() const { return cc == kJumpAlways ? 5 : 6; }
    // Writes the jump to the current position and clears start; nothing when start is null.
    void patchToHere();

    uint8_t* start;
    int cc;
};
