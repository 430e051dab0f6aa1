// SSE3, SSSE3 and SSE4.1 instructions. The emitter writes them whatever the host supports;
// callers decide from hostCpu whether they may. Three-byte opcodes go to emitSimdOpcode as
// simdOpcode0F38 / simdOpcode0F3A values behind the prefix.
#pragma once

#include "x86emit/simd.h"

// name, prefix, opcode: emit<name>_xmm_xmm and emit<name>_xmm_m128, each with its _legacy twin.
#define X86_SSE3PLUS_OPS_RR_M128(X)                                                                          \
    X(MOVSHDUP, kSimdPrefixF3, 0x16)                                                                         \
    X(HADDPS, kSimdPrefixF2, 0x7C)                                                                           \
    X(PMINSD, kSimdPrefix66, simdOpcode0F38(0x39))                                                           \
    X(PMAXSD, kSimdPrefix66, simdOpcode0F38(0x3D))                                                           \
    X(PMINUD, kSimdPrefix66, simdOpcode0F38(0x3B))                                                           \
    X(PMAXUD, kSimdPrefix66, simdOpcode0F38(0x3F))                                                           \
    X(BLENDVPS, kSimdPrefix66, simdOpcode0F38(0x14))

// name, prefix, opcode: emit<name>_xmm_xmm and its _legacy twin.
#define X86_SSE3PLUS_OPS_RR(X)                                                                               \
    X(PABSB, kSimdPrefix66, simdOpcode0F38(0x1C))                                                            \
    X(PABSD, kSimdPrefix66, simdOpcode0F38(0x1E))                                                            \
    X(PMOVSXDQ, kSimdPrefix66, simdOpcode0F38(0x25))                                                         \
    X(PMULDQ, kSimdPrefix66, simdOpcode0F38(0x28))                                                           \
    X(PTEST, kSimdPrefix66, simdOpcode0F38(0x17))

#define X86_SSE3PLUS_DECLARE_RR_M128(name, prefix, opcode)                                                   \
    X86_SIMD_DECLARE_RR_MEM(name, xmm, X86RegisterSSE, m128)
#define X86_SSE3PLUS_DECLARE_RR(name, prefix, opcode)                                                        \
    X86_SIMD_DECLARE_RR(emit##name##_xmm_xmm, X86RegisterSSE, X86RegisterSSE)

// BLENDVPS takes its mask from XMM0.
X86_SSE3PLUS_OPS_RR_M128(X86_SSE3PLUS_DECLARE_RR_M128)
X86_SSE3PLUS_OPS_RR(X86_SSE3PLUS_DECLARE_RR)

// MOVSLDUP (F3 0F 12): the register-register form exists only with register numbers.
void emitMOVSLDUP_xmm_m128(X86RegisterSSE to, X86AbsAddress from);
void emitMOVSLDUP_xmm_xmm(int to, int from);
void emitMOVSLDUP_xmm_m128_legacy(int to, X86AbsAddress from);

// PABSW (66 0F 38 1D), register numbers only.
void emitPABSW_xmm_xmm(int to, int from);

// PALIGNR (66 0F 3A 0F on XMM, 0F 3A 0F on MMX registers).
void emitPALIGNR_xmm_xmm_i8(X86RegisterSSE to, X86RegisterSSE from, uint8_t shift);
void emitPALIGNR_mm_mm_i8(X86RegisterMMX to, X86RegisterMMX from, uint8_t shift);

// BLENDPS (66 0F 3A 0C) and DPPS (66 0F 3A 40).
void emitBLENDPS_xmm_xmm_i8(X86RegisterSSE to, X86RegisterSSE from, uint8_t mask);
void emitBLENDPS_xmm_xmm_i8_legacy(int to, int from, uint8_t mask);
void emitDPPS_xmm_xmm_i8(X86RegisterSSE to, X86RegisterSSE from, uint8_t mask);
void emitDPPS_xmm_m128_i8(X86RegisterSSE to, X86AbsAddress from, uint8_t mask);
void emitDPPS_xmm_xmm_i8_legacy(int to, int from, uint8_t mask);
void emitDPPS_xmm_m128_i8_legacy(int to, X86AbsAddress from, uint8_t mask);

// INSERTPS (66 0F 3A 21) and PINSRD (66 0F 3A 22): the XMM destination in ModRM reg.
void emitINSERTPS_xmm_xmm_i8(X86RegisterSSE to, X86RegisterSSE from, uint8_t select);
void emitINSERTPS_xmm_m32_i8(X86RegisterSSE to, X86AbsAddress from, uint8_t select);
void emitINSERTPS_xmm_ri_i8(X86RegisterSSE to, const X86MemOperand& from, uint8_t select);
void emitINSERTPS_xmm_xmm_i8_legacy(int to, int from, uint8_t select);
void emitPINSRD_xmm_r32_i8(X86RegisterSSE to, X86Register32 from, uint8_t lane);
void emitPINSRD_xmm_r32_i8_legacy(int to, int from, uint8_t lane);

// EXTRACTPS (66 0F 3A 17): the XMM source in ModRM reg, the destination in rm. The register
// forms take the source first, the memory forms the destination.
void emitEXTRACTPS_r32_xmm_i8(X86RegisterSSE from, X86Register32 to, uint8_t lane);
void emitEXTRACTPS_m32_xmm_i8(X86AbsAddress to, X86RegisterSSE from, uint8_t lane);
void emitEXTRACTPS_ri_xmm_i8(const X86MemOperand& to, X86RegisterSSE from, uint8_t lane);
void emitEXTRACTPS_r32_xmm_i8_legacy(int from, int to, uint8_t lane);
void emitEXTRACTPS_m32_xmm_i8_legacy(X86AbsAddress to, int from, uint8_t lane);

// MOVNTDQA (66 0F 38 2A), the non-temporal load.
void emitMOVNTDQA_xmm_m128(X86RegisterSSE to, X86AbsAddress from);
void emitMOVNTDQA_xmm_ri(X86RegisterSSE to, const X86MemOperand& from);
