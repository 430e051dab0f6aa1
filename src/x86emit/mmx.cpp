/*
 * Generates the MMX emitters by expanding the opcode lists of mmx.h with the shared X86_SIMD
 * macros. The header expands the same lists into declarations, so a new row there yields both the
 * declaration and the body; the instructions outside the lists are defined one by one.
 */
#include "x86emit/mmx.h"

namespace {

using MM = X86RegisterMMX;
using R32 = X86Register32;

} // namespace

// The wrappers supply what the list rows leave out: the mm name part, the register type and the
// absence of a prefix.
#define X86_MMX_DEFINE_RR_M64(name, opcode) X86_SIMD_DEFINE_RR_MEM(name, mm, MM, m64, kSimdPrefixNone, opcode)
#define X86_MMX_DEFINE_RR(name, opcode)                                                                      \
    X86_SIMD_DEFINE_RR(emit##name##_mm_mm, MM, MM, kSimdPrefixNone, opcode)
// The extension tells apart shifts that share an opcode: under 0x71, 2 is PSRLW and 6 is PSLLW.
#define X86_MMX_DEFINE_SHIFT_I8(name, opcode, extension)                                                     \
    X86_SIMD_DEFINE_SHIFT_I8(name, mm, MM, kSimdPrefixNone, opcode, extension)

X86_MMX_OPS_RR_M64(X86_MMX_DEFINE_RR_M64)
X86_MMX_OPS_RR(X86_MMX_DEFINE_RR)
X86_MMX_OPS_SHIFT_I8(X86_MMX_DEFINE_SHIFT_I8)

X86_SIMD_DEFINE_RR_I8(emitPSHUFW_mm_mm_i8, MM, MM, kSimdPrefixNone, 0x70)
X86_SIMD_DEFINE_RM_I8(emitPSHUFW_mm_m64_i8, MM, kSimdPrefixNone, 0x70)
X86_SIMD_DEFINE_RR_I8(emitPINSRW_mm_r32_i8, MM, R32, kSimdPrefixNone, 0xC4)
X86_SIMD_DEFINE_RR(emitPMOVMSKB_r32_mm, R32, MM, kSimdPrefixNone, 0xD7)
X86_SIMD_DEFINE_STORE(MOVNTQ, mm, MM, m64, kSimdPrefixNone, 0xE7)

X86_SIMD_DEFINE_MOVD(mm, MM, kSimdPrefixNone)

X86_SIMD_DEFINE_MOVE_RR(emitMOVQ_mm_mm, MM, kSimdPrefixNone, 0x6F)
X86_SIMD_DEFINE_MOVE_ABS(MOVQ, mm, MM, m64, kSimdPrefixNone, 0x6F, kSimdPrefixNone, 0x7F)
X86_SIMD_DEFINE_MOVE_ABS_LEGACY(MOVQ, mm, MM, m64)
X86_SIMD_DEFINE_MOVE_RI(MOVQ, mm, MM, kSimdPrefixNone, 0x6F, kSimdPrefixNone, 0x7F)
X86_SIMD_DEFINE_MOVE_RM(MOVQ, mm, MM, rm64, kSimdPrefixNone, 0x6F, kSimdPrefixNone, 0x7F)

void emitEMMS()
{
    emitSimdOpcode(kSimdPrefixNone, 0x77);
}
void emitEMMS_legacy()
{
    emitEMMS();
}
