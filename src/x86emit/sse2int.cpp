/*
 * Generates the SSE2 integer emitters on XMM registers, and the moves to and from general
 * registers, MMX registers and memory. The header's lists supply names and opcodes, and the macros
 * here add the register type and, except for the shuffles, prefix 66. Unlike the float-or-integer
 * emitters, the encoding here never depends on recorded register data.
 */
#include "x86emit/sse2int.h"

namespace {

using MM = X86RegisterMMX;
using XMM = X86RegisterSSE;
using R32 = X86Register32;

} // namespace

#define X86_SSE2INT_DEFINE_RR_M128(name, opcode)                                                             \
    X86_SIMD_DEFINE_RR_MEM(name, xmm, XMM, m128, kSimdPrefix66, opcode)
#define X86_SSE2INT_DEFINE_RR(name, opcode)                                                                  \
    X86_SIMD_DEFINE_RR(emit##name##_xmm_xmm, XMM, XMM, kSimdPrefix66, opcode)
// The extension fills ModRM reg and the shifted register goes in ModRM rm. PSRLDQ on register 1 by
// 4 is 66 0F 73 D9 04.
#define X86_SSE2INT_DEFINE_SHIFT_I8(name, opcode, extension)                                                 \
    X86_SIMD_DEFINE_SHIFT_I8(name, xmm, XMM, kSimdPrefix66, opcode, extension)
// The three shuffles share opcode 70, so the prefix is all that tells them apart.
#define X86_SSE2INT_DEFINE_SHUFFLE(name, prefix)                                                             \
    X86_SIMD_DEFINE_RR_I8(emit##name##_xmm_xmm_i8, XMM, XMM, prefix, 0x70)                                   \
    X86_SIMD_DEFINE_RM_I8(emit##name##_xmm_m128_i8, XMM, prefix, 0x70)

X86_SSE2INT_OPS_RR_M128(X86_SSE2INT_DEFINE_RR_M128)
X86_SSE2INT_OPS_RR(X86_SSE2INT_DEFINE_RR)
X86_SSE2INT_OPS_SHIFT_I8(X86_SSE2INT_DEFINE_SHIFT_I8)
X86_SSE2INT_OPS_SHUFFLE(X86_SSE2INT_DEFINE_SHUFFLE)

void emitPAND_xmm_m128(XMM to, X86AbsAddress from)
{
    emitSimdRegAbs(kSimdPrefix66, 0xDB, to, from);
}
void emitPAND_xmm_xmm(int to, int from)
{
    // Encodes directly because PAND has no typed register form to call. Adding PAND to the common
    // list would generate a different set of names and signatures.
    emitSimdRegReg(kSimdPrefix66, 0xDB, simdReg<XMM>(to), simdReg<XMM>(from));
}
void emitPAND_xmm_m128_legacy(int to, X86AbsAddress from)
{
    emitPAND_xmm_m128(simdReg<XMM>(to), from);
}

X86_SIMD_DEFINE_MOVD(xmm, XMM, kSimdPrefix66)

X86_SIMD_DEFINE_RR(emitMOVQ_xmm_xmm, XMM, XMM, kSimdPrefixF3, 0x7E)
X86_SIMD_DEFINE_MOVE_ABS(MOVQ, xmm, XMM, m64, kSimdPrefixF3, 0x7E, kSimdPrefix66, 0xD6)
X86_SIMD_DEFINE_MOVE_ABS_LEGACY(MOVQ, xmm, XMM, m64)
X86_SIMD_DEFINE_MOVE_RI(MOVQ, xmm, XMM, kSimdPrefixF3, 0x7E, kSimdPrefix66, 0xD6)

X86_SIMD_DEFINE_RR(emitMOVQ2DQ_xmm_mm, XMM, MM, kSimdPrefixF3, 0xD6)
X86_SIMD_DEFINE_RR(emitMOVDQ2Q_mm_xmm, MM, XMM, kSimdPrefixF2, 0xD6)
X86_SIMD_DEFINE_STORE(MOVNTDQ, xmm, XMM, m128, kSimdPrefix66, 0xE7)

X86_SIMD_DEFINE_RR(emitPMOVMSKB_r32_xmm, R32, XMM, kSimdPrefix66, 0xD7)
X86_SIMD_DEFINE_RR_I8(emitPEXTRW_r32_xmm_i8, R32, XMM, kSimdPrefix66, 0xC5)
X86_SIMD_DEFINE_RR_I8(emitPINSRW_xmm_r32_i8, XMM, R32, kSimdPrefix66, 0xC4)
