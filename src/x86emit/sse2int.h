// SSE2 integer instructions on the XMM registers (prefix 66 unless shown), and the moves
// between XMM registers, general registers, MMX registers and memory. Typed functions take
// register objects, absolute addresses and X86MemOperand; the register-number twins (suffix
// _legacy, the rm forms at [base register + offset]) wrap their numbers and call them.
#pragma once

#include "x86emit/mmx.h"
#include "x86emit/simd.h"

// name, opcode: emit<name>_xmm_xmm and emit<name>_xmm_m128, each with its _legacy twin.
#define X86_SSE2INT_OPS_RR_M128(X)                                                                           \
    X(PADDB, 0xFC)                                                                                           \
    X(PADDW, 0xFD)                                                                                           \
    X(PADDD, 0xFE)                                                                                           \
    X(PADDQ, 0xD4)                                                                                           \
    X(PADDSB, 0xEC)                                                                                          \
    X(PADDSW, 0xED)                                                                                          \
    X(PADDUSB, 0xDC)                                                                                         \
    X(PADDUSW, 0xDD)                                                                                         \
    X(PSUBB, 0xF8)                                                                                           \
    X(PSUBW, 0xF9)                                                                                           \
    X(PSUBD, 0xFA)                                                                                           \
    X(PSUBQ, 0xFB)                                                                                           \
    X(PSUBSB, 0xE8)                                                                                          \
    X(PSUBSW, 0xE9)                                                                                          \
    X(PSUBUSB, 0xD8)                                                                                         \
    X(PSUBUSW, 0xD9)                                                                                         \
    X(PMULLW, 0xD5)                                                                                          \
    X(PMULHW, 0xE5)                                                                                          \
    X(PMULUDQ, 0xF4)                                                                                         \
    X(PMINSW, 0xEA)                                                                                          \
    X(PMAXSW, 0xEE)                                                                                          \
    X(PMINUB, 0xDA)                                                                                          \
    X(PMAXUB, 0xDE)                                                                                          \
    X(PANDN, 0xDF)                                                                                           \
    X(POR, 0xEB)                                                                                             \
    X(PXOR, 0xEF)                                                                                            \
    X(PCMPEQB, 0x74)                                                                                         \
    X(PCMPEQW, 0x75)                                                                                         \
    X(PCMPEQD, 0x76)                                                                                         \
    X(PCMPGTB, 0x64)                                                                                         \
    X(PCMPGTW, 0x65)                                                                                         \
    X(PCMPGTD, 0x66)                                                                                         \
    X(PSLLW, 0xF1)                                                                                           \
    X(PSLLD, 0xF2)                                                                                           \
    X(PSLLQ, 0xF3)                                                                                           \
    X(PSRLW, 0xD1)                                                                                           \
    X(PSRLD, 0xD2)                                                                                           \
    X(PSRLQ, 0xD3)                                                                                           \
    X(PSRAW, 0xE1)                                                                                           \
    X(PSRAD, 0xE2)                                                                                           \
    X(PACKSSWB, 0x63)                                                                                        \
    X(PACKSSDW, 0x6B)                                                                                        \
    X(PACKUSWB, 0x67)                                                                                        \
    X(PUNPCKLBW, 0x60)                                                                                       \
    X(PUNPCKLWD, 0x61)                                                                                       \
    X(PUNPCKLDQ, 0x62)                                                                                       \
    X(PUNPCKLQDQ, 0x6C)                                                                                      \
    X(PUNPCKHBW, 0x68)                                                                                       \
    X(PUNPCKHWD, 0x69)                                                                                       \
    X(PUNPCKHDQ, 0x6A)                                                                                       \
    X(PUNPCKHQDQ, 0x6D)

// name, opcode: emit<name>_xmm_xmm and its _legacy twin.
#define X86_SSE2INT_OPS_RR(X)                                                                                \
    X(PMADDWD, 0xF5)                                                                                         \
    X(MASKMOVDQU, 0xF7)

// name, opcode, extension: the shift by an immediate, emit<name>_xmm_i8 and its _legacy
// twin (66 0F opcode /extension on the register, then the count; 5 bytes): the MMX shifts
// and the byte shifts of the whole register.
#define X86_SSE2INT_OPS_SHIFT_I8(X)                                                                          \
    X86_MMX_OPS_SHIFT_I8(X)                                                                                  \
    X(PSRLDQ, 0x73, 3)                                                                                       \
    X(PSLLDQ, 0x73, 7)

// name, prefix: the 0F 70 shuffles, emit<name>_xmm_xmm_i8 and emit<name>_xmm_m128_i8, each
// with its _legacy twin.
#define X86_SSE2INT_OPS_SHUFFLE(X)                                                                           \
    X(PSHUFD, kSimdPrefix66)                                                                                 \
    X(PSHUFLW, kSimdPrefixF2)                                                                                \
    X(PSHUFHW, kSimdPrefixF3)

#define X86_SSE2INT_DECLARE_RR_M128(name, opcode) X86_SIMD_DECLARE_RR_MEM(name, xmm, X86RegisterSSE, m128)
#define X86_SSE2INT_DECLARE_RR(name, opcode)                                                                 \
    X86_SIMD_DECLARE_RR(emit##name##_xmm_xmm, X86RegisterSSE, X86RegisterSSE)
#define X86_SSE2INT_DECLARE_SHIFT_I8(name, opcode, extension)                                                \
    X86_SIMD_DECLARE_SHIFT_I8(name, xmm, X86RegisterSSE)
#define X86_SSE2INT_DECLARE_SHUFFLE(name, prefix)                                                            \
    void emit##name##_xmm_xmm_i8(X86RegisterSSE to, X86RegisterSSE from, uint8_t order);                     \
    void emit##name##_xmm_m128_i8(X86RegisterSSE to, X86AbsAddress from, uint8_t order);                     \
    void emit##name##_xmm_xmm_i8_legacy(int to, int from, uint8_t order);                                    \
    void emit##name##_xmm_m128_i8_legacy(int to, X86AbsAddress from, uint8_t order);

X86_SSE2INT_OPS_RR_M128(X86_SSE2INT_DECLARE_RR_M128)
X86_SSE2INT_OPS_RR(X86_SSE2INT_DECLARE_RR)
X86_SSE2INT_OPS_SHIFT_I8(X86_SSE2INT_DECLARE_SHIFT_I8)
X86_SSE2INT_OPS_SHUFFLE(X86_SSE2INT_DECLARE_SHUFFLE)

// PAND (66 0F DB): the register-register form exists only with register numbers.
void emitPAND_xmm_m128(X86RegisterSSE to, X86AbsAddress from);
void emitPAND_xmm_xmm(int to, int from);
void emitPAND_xmm_m128_legacy(int to, X86AbsAddress from);

// MOVD xmm, r/m32 (66 0F 6E) and MOVD r/m32, xmm (66 0F 7E, the XMM source in ModRM reg):
// emitMOVD_xmm_r32, emitMOVD_xmm_m32, emitMOVD_xmm_ri, emitMOVD_r32_xmm, emitMOVD_m32_xmm,
// emitMOVD_ri_xmm, the _legacy twins of the r32 and m32 forms, emitMOVD_xmm_rm32 and
// emitMOVD_rm32_xmm.
X86_SIMD_DECLARE_MOVD(xmm, X86RegisterSSE)

// MOVQ xmm, xmm/m64 (F3 0F 7E, clears the upper half, so also written onto itself) and
// MOVQ m64, xmm (66 0F D6).
void emitMOVQ_xmm_xmm(X86RegisterSSE to, X86RegisterSSE from);
void emitMOVQ_xmm_m64(X86RegisterSSE to, X86AbsAddress from);
void emitMOVQ_xmm_ri(X86RegisterSSE to, const X86MemOperand& from);
void emitMOVQ_m64_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVQ_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);
void emitMOVQ_xmm_xmm_legacy(int to, int from);
void emitMOVQ_xmm_m64_legacy(int to, X86AbsAddress from);
void emitMOVQ_m64_xmm_legacy(X86AbsAddress to, int from);

// MOVQ2DQ xmm, mm (F3 0F D6) and MOVDQ2Q mm, xmm (F2 0F D6).
void emitMOVQ2DQ_xmm_mm(X86RegisterSSE to, X86RegisterMMX from);
void emitMOVQ2DQ_xmm_mm_legacy(int to, int from);
void emitMOVDQ2Q_mm_xmm(X86RegisterMMX to, X86RegisterSSE from);
void emitMOVDQ2Q_mm_xmm_legacy(int to, int from);

// MOVNTDQ m128, xmm (66 0F E7).
void emitMOVNTDQ_m128_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVNTDQ_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);

// PMOVMSKB r32, xmm (66 0F D7) and PEXTRW r32, xmm, imm8 (66 0F C5): the 32-bit destination
// in ModRM reg. PINSRW xmm, r32, imm8 (66 0F C4).
void emitPMOVMSKB_r32_xmm(X86Register32 to, X86RegisterSSE from);
void emitPMOVMSKB_r32_xmm_legacy(int to, int from);
void emitPEXTRW_r32_xmm_i8(X86Register32 to, X86RegisterSSE from, uint8_t word);
void emitPEXTRW_r32_xmm_i8_legacy(int to, int from, uint8_t word);
void emitPINSRW_xmm_r32_i8(X86RegisterSSE to, X86Register32 from, uint8_t word);
void emitPINSRW_xmm_r32_i8_legacy(int to, int from, uint8_t word);
