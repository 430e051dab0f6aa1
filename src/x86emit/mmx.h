// MMX instructions on the 64-bit MM registers, in the typed interface (register objects,
// absolute addresses, X86MemOperand) and the register-number interface (suffix _legacy and
// the rm forms, which address [base register + offset]). No prefix; the destination sits in
// ModRM reg except for the stores, whose MMX source does.
#pragma once

#include "x86emit/simd.h"

// name, opcode: emit<name>_mm_mm and emit<name>_mm_m64, each with its _legacy twin.
#define X86_MMX_OPS_RR_M64(X)                                                                                \
    X(PADDB, 0xFC)                                                                                           \
    X(PADDW, 0xFD)                                                                                           \
    X(PADDD, 0xFE)                                                                                           \
    X(PADDQ, 0xD4)                                                                                           \
    X(PADDUSB, 0xDC)                                                                                         \
    X(PADDUSW, 0xDD)                                                                                         \
    X(PSUBD, 0xFA)                                                                                           \
    X(PSUBQ, 0xFB)                                                                                           \
    X(PAND, 0xDB)                                                                                            \
    X(PANDN, 0xDF)                                                                                           \
    X(POR, 0xEB)                                                                                             \
    X(PXOR, 0xEF)                                                                                            \
    X(PCMPEQD, 0x76)                                                                                         \
    X(PCMPGTD, 0x66)                                                                                         \
    X(PUNPCKLDQ, 0x62)                                                                                       \
    X(PUNPCKHDQ, 0x6A)                                                                                       \
    X(PMULUDQ, 0xF4)                                                                                         \
    X(PSLLQ, 0xF3)                                                                                           \
    X(PSRLQ, 0xD3)

// name, opcode: emit<name>_mm_mm and its _legacy twin.
#define X86_MMX_OPS_RR(X)                                                                                    \
    X(PADDSB, 0xEC)                                                                                          \
    X(PADDSW, 0xED)                                                                                          \
    X(PSUBB, 0xF8)                                                                                           \
    X(PSUBW, 0xF9)                                                                                           \
    X(PSUBSB, 0xE8)                                                                                          \
    X(PSUBSW, 0xE9)                                                                                          \
    X(PCMPEQB, 0x74)                                                                                         \
    X(PCMPEQW, 0x75)                                                                                         \
    X(PCMPGTB, 0x64)                                                                                         \
    X(PCMPGTW, 0x65)                                                                                         \
    X(PMAXSW, 0xEE)                                                                                          \
    X(PSLLD, 0xF2)                                                                                           \
    X(PSRLD, 0xD2)                                                                                           \
    X(PSRAD, 0xE2)                                                                                           \
    X(MASKMOVQ, 0xF7)

// name, opcode, extension: the shift by an immediate, emit<name>_mm_i8 and its _legacy twin
// (opcode /extension on the register, then the count).
#define X86_MMX_OPS_SHIFT_I8(X)                                                                              \
    X(PSRLW, 0x71, 2)                                                                                        \
    X(PSRAW, 0x71, 4)                                                                                        \
    X(PSLLW, 0x71, 6)                                                                                        \
    X(PSRLD, 0x72, 2)                                                                                        \
    X(PSRAD, 0x72, 4)                                                                                        \
    X(PSLLD, 0x72, 6)                                                                                        \
    X(PSRLQ, 0x73, 2)                                                                                        \
    X(PSLLQ, 0x73, 6)

#define X86_MMX_DECLARE_RR_M64(name, opcode) X86_SIMD_DECLARE_RR_MEM(name, mm, X86RegisterMMX, m64)
#define X86_MMX_DECLARE_RR(name, opcode)                                                                     \
    X86_SIMD_DECLARE_RR(emit##name##_mm_mm, X86RegisterMMX, X86RegisterMMX)
#define X86_MMX_DECLARE_SHIFT_I8(name, opcode, extension) X86_SIMD_DECLARE_SHIFT_I8(name, mm, X86RegisterMMX)

X86_MMX_OPS_RR_M64(X86_MMX_DECLARE_RR_M64)
X86_MMX_OPS_RR(X86_MMX_DECLARE_RR)
X86_MMX_OPS_SHIFT_I8(X86_MMX_DECLARE_SHIFT_I8)

// PSHUFW (0F 70 /r ib).
void emitPSHUFW_mm_mm_i8(X86RegisterMMX to, X86RegisterMMX from, uint8_t order);
void emitPSHUFW_mm_m64_i8(X86RegisterMMX to, X86AbsAddress from, uint8_t order);
void emitPSHUFW_mm_mm_i8_legacy(int to, int from, uint8_t order);
void emitPSHUFW_mm_m64_i8_legacy(int to, X86AbsAddress from, uint8_t order);

// PINSRW mm, r32, imm8 (0F C4).
void emitPINSRW_mm_r32_i8(X86RegisterMMX to, X86Register32 from, uint8_t word);
void emitPINSRW_mm_r32_i8_legacy(int to, int from, uint8_t word);

// PMOVMSKB r32, mm (0F D7): the 32-bit destination in ModRM reg.
void emitPMOVMSKB_r32_mm(X86Register32 to, X86RegisterMMX from);
void emitPMOVMSKB_r32_mm_legacy(int to, int from);

// MOVNTQ m64, mm (0F E7).
void emitMOVNTQ_m64_mm(X86AbsAddress to, X86RegisterMMX from);
void emitMOVNTQ_ri_mm(const X86MemOperand& to, X86RegisterMMX from);

// MOVD mm, r/m32 (0F 6E) and MOVD r/m32, mm (0F 7E): emitMOVD_mm_r32, emitMOVD_mm_m32,
// emitMOVD_mm_ri, emitMOVD_r32_mm, emitMOVD_m32_mm, emitMOVD_ri_mm, the _legacy twins of
// the r32 and m32 forms, emitMOVD_mm_rm32 and emitMOVD_rm32_mm.
X86_SIMD_DECLARE_MOVD(mm, X86RegisterMMX)

// MOVQ mm, mm/m64 (0F 6F; nothing for a register onto itself) and MOVQ m64, mm (0F 7F).
void emitMOVQ_mm_mm(X86RegisterMMX to, X86RegisterMMX from);
void emitMOVQ_mm_m64(X86RegisterMMX to, X86AbsAddress from);
void emitMOVQ_mm_ri(X86RegisterMMX to, const X86MemOperand& from);
void emitMOVQ_m64_mm(X86AbsAddress to, X86RegisterMMX from);
void emitMOVQ_ri_mm(const X86MemOperand& to, X86RegisterMMX from);
void emitMOVQ_mm_mm_legacy(int to, int from);
void emitMOVQ_mm_m64_legacy(int to, X86AbsAddress from);
void emitMOVQ_mm_rm64(int to, int base, int32_t offset);
void emitMOVQ_m64_mm_legacy(X86AbsAddress to, int from);
void emitMOVQ_rm64_mm(int base, int from, int32_t offset);

// EMMS (0F 77).
void emitEMMS();
void emitEMMS_legacy();
