// SSE and SSE2 floating-point instructions: packed and scalar arithmetic, logic, compares,
// conversions, shuffles, moves and the MXCSR control, and the forms that choose their
// encoding by the alignment of an address or by the data kind xmmRegDataType records for a
// register. Typed functions take register objects, absolute addresses and X86MemOperand;
// the register-number twins (suffix _legacy, the rm forms at [base register + offset]) wrap
// their numbers and call them.
#pragma once

#include "x86emit/simd.h"

// name, prefix, opcode, memory operand: emit<name>_xmm_xmm and emit<name>_xmm_<memory>,
// each with its _legacy twin.
#define X86_SSE_OPS_RR_MEM(X)                                                                                \
    X(ADDPS, kSimdPrefixNone, 0x58, m128)                                                                    \
    X(ADDSS, kSimdPrefixF3, 0x58, m32)                                                                       \
    X(ADDSD, kSimdPrefixF2, 0x58, m64)                                                                       \
    X(SUBPS, kSimdPrefixNone, 0x5C, m128)                                                                    \
    X(SUBSS, kSimdPrefixF3, 0x5C, m32)                                                                       \
    X(SUBSD, kSimdPrefixF2, 0x5C, m64)                                                                       \
    X(MULPS, kSimdPrefixNone, 0x59, m128)                                                                    \
    X(MULSS, kSimdPrefixF3, 0x59, m32)                                                                       \
    X(MULSD, kSimdPrefixF2, 0x59, m64)                                                                       \
    X(DIVPS, kSimdPrefixNone, 0x5E, m128)                                                                    \
    X(DIVSS, kSimdPrefixF3, 0x5E, m32)                                                                       \
    X(DIVSD, kSimdPrefixF2, 0x5E, m64)                                                                       \
    X(MINPS, kSimdPrefixNone, 0x5D, m128)                                                                    \
    X(MINPD, kSimdPrefix66, 0x5D, m128)                                                                      \
    X(MINSS, kSimdPrefixF3, 0x5D, m32)                                                                       \
    X(MINSD, kSimdPrefixF2, 0x5D, m64)                                                                       \
    X(MAXPS, kSimdPrefixNone, 0x5F, m128)                                                                    \
    X(MAXPD, kSimdPrefix66, 0x5F, m128)                                                                      \
    X(MAXSS, kSimdPrefixF3, 0x5F, m32)                                                                       \
    X(MAXSD, kSimdPrefixF2, 0x5F, m64)                                                                       \
    X(SQRTPS, kSimdPrefixNone, 0x51, m128)                                                                   \
    X(SQRTSS, kSimdPrefixF3, 0x51, m32)                                                                      \
    X(SQRTSD, kSimdPrefixF2, 0x51, m64)                                                                      \
    X(RCPPS, kSimdPrefixNone, 0x53, m128)                                                                    \
    X(RCPSS, kSimdPrefixF3, 0x53, m32)                                                                       \
    X(RSQRTPS, kSimdPrefixNone, 0x52, m128)                                                                  \
    X(RSQRTSS, kSimdPrefixF3, 0x52, m32)                                                                     \
    X(ANDPS, kSimdPrefixNone, 0x54, m128)                                                                    \
    X(ANDPD, kSimdPrefix66, 0x54, m128)                                                                      \
    X(ANDNPS, kSimdPrefixNone, 0x55, m128)                                                                   \
    X(ORPS, kSimdPrefixNone, 0x56, m128)                                                                     \
    X(XORPS, kSimdPrefixNone, 0x57, m128)                                                                    \
    X(XORPD, kSimdPrefix66, 0x57, m128)                                                                      \
    X(UCOMISS, kSimdPrefixNone, 0x2E, m32)                                                                   \
    X(UCOMISD, kSimdPrefix66, 0x2E, m64)                                                                     \
    X(CVTDQ2PS, kSimdPrefixNone, 0x5B, m128)                                                                 \
    X(CVTPS2DQ, kSimdPrefix66, 0x5B, m128)                                                                   \
    X(CVTSS2SD, kSimdPrefixF3, 0x5A, m32)                                                                    \
    X(CVTSD2SS, kSimdPrefixF2, 0x5A, m64)                                                                    \
    X(UNPCKLPS, kSimdPrefixNone, 0x14, m128)                                                                 \
    X(UNPCKHPS, kSimdPrefixNone, 0x15, m128)

// predicate name, value: the compares CMP<name>PS (0F C2, m128) and CMP<name>SS (F3 0F C2,
// m32), the xmm_xmm and memory forms with their _legacy twins, ending with the value.
#define X86_SSE_OPS_COMPARE(X)                                                                               \
    X(EQ, 0)                                                                                                 \
    X(LT, 1)                                                                                                 \
    X(LE, 2)                                                                                                 \
    X(UNORD, 3)                                                                                              \
    X(NEQ, 4)                                                                                                \
    X(NLT, 5)                                                                                                \
    X(NLE, 6)                                                                                                \
    X(ORD, 7)

#define X86_SSE_DECLARE_RR_MEM(name, prefix, opcode, memory)                                                 \
    X86_SIMD_DECLARE_RR_MEM(name, xmm, X86RegisterSSE, memory)
#define X86_SSE_DECLARE_COMPARE(name, predicate)                                                             \
    X86_SSE_DECLARE_RR_MEM(CMP##name##PS, kSimdPrefixNone, 0xC2, m128)                                       \
    X86_SSE_DECLARE_RR_MEM(CMP##name##SS, kSimdPrefixF3, 0xC2, m32)

X86_SSE_OPS_RR_MEM(X86_SSE_DECLARE_RR_MEM)
X86_SSE_OPS_COMPARE(X86_SSE_DECLARE_COMPARE)

// Conversions with an integer operand in a general or an MMX register.
X86_SIMD_DECLARE_RR(emitCVTTPS2DQ_xmm_xmm, X86RegisterSSE, X86RegisterSSE) // F3 0F 5B
X86_SIMD_DECLARE_RR(emitCVTPI2PS_xmm_mm, X86RegisterSSE, X86RegisterMMX) // 0F 2A
X86_SIMD_DECLARE_RM(emitCVTPI2PS_xmm_m64, X86RegisterSSE)
X86_SIMD_DECLARE_RR(emitCVTPS2PI_mm_xmm, X86RegisterMMX, X86RegisterSSE) // 0F 2D
X86_SIMD_DECLARE_RM(emitCVTPS2PI_mm_m64, X86RegisterMMX)
X86_SIMD_DECLARE_RR(emitCVTSI2SS_xmm_r32, X86RegisterSSE, X86Register32) // F3 0F 2A
X86_SIMD_DECLARE_RM(emitCVTSI2SS_xmm_m32, X86RegisterSSE)
X86_SIMD_DECLARE_RR(emitCVTTSS2SI_r32_xmm, X86Register32, X86RegisterSSE) // F3 0F 2C
X86_SIMD_DECLARE_RM(emitCVTTSS2SI_r32_m32, X86Register32)

// SHUFPS (0F C6 /r ib).
void emitSHUFPS_xmm_xmm_i8(X86RegisterSSE to, X86RegisterSSE from, uint8_t order);
void emitSHUFPS_xmm_m128_i8(X86RegisterSSE to, X86AbsAddress from, uint8_t order);
void emitSHUFPS_xmm_ri_i8(X86RegisterSSE to, const X86MemOperand& from, uint8_t order);
void emitSHUFPS_xmm_xmm_i8_legacy(int to, int from, uint8_t order);
void emitSHUFPS_xmm_m128_i8_legacy(int to, X86AbsAddress from, uint8_t order);
void emitSHUFPS_xmm_rm128_i8(int to, int base, int32_t offset, uint8_t order);

// MOVAPS (0F 28 load, 0F 29 store); a register onto itself writes nothing.
void emitMOVAPS_xmm_xmm(X86RegisterSSE to, X86RegisterSSE from);
void emitMOVAPS_xmm_m128(X86RegisterSSE to, X86AbsAddress from);
void emitMOVAPS_m128_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVAPS_xmm_xmm_legacy(int to, int from);
void emitMOVAPS_xmm_m128_legacy(int to, X86AbsAddress from);
void emitMOVAPS_m128_xmm_legacy(X86AbsAddress to, int from);
void emitMOVAPS_xmm_rm128(int to, int base, int32_t offset);
void emitMOVAPS_rm128_xmm(int base, int from, int32_t offset);

// MOVSS (F3 0F 10 load, F3 0F 11 store); a register onto itself writes nothing.
void emitMOVSS_xmm_xmm(X86RegisterSSE to, X86RegisterSSE from);
void emitMOVSS_xmm_m32(X86RegisterSSE to, X86AbsAddress from);
void emitMOVSS_xmm_ri(X86RegisterSSE to, const X86MemOperand& from);
void emitMOVSS_m32_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVSS_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);
void emitMOVSS_xmm_xmm_legacy(int to, int from);
void emitMOVSS_xmm_m32_legacy(int to, X86AbsAddress from);
void emitMOVSS_m32_xmm_legacy(X86AbsAddress to, int from);
void emitMOVSS_xmm_rm32(int to, int base, int32_t offset);
void emitMOVSS_rm32_xmm(int base, int from, int32_t offset);

// MOVSD (F2 0F 10 load, F2 0F 11 store); a register onto itself writes nothing.
void emitMOVSD_xmm_xmm(X86RegisterSSE to, X86RegisterSSE from);
void emitMOVSD_xmm_m64(X86RegisterSSE to, X86AbsAddress from);
void emitMOVSD_xmm_ri(X86RegisterSSE to, const X86MemOperand& from);
void emitMOVSD_m64_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVSD_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);
void emitMOVSD_xmm_xmm_legacy(int to, int from);

// MOVLPS (0F 12 load, 0F 13 store) and MOVHPS (0F 16 load, 0F 17 store).
void emitMOVLPS_xmm_m64(X86RegisterSSE to, X86AbsAddress from);
void emitMOVLPS_m64_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVLPS_xmm_m64_legacy(int to, X86AbsAddress from);
void emitMOVLPS_m64_xmm_legacy(X86AbsAddress to, int from);
void emitMOVLPS_xmm_rm64(int to, int base, int32_t offset);
void emitMOVLPS_rm64_xmm(int base, int from, int32_t offset);
void emitMOVHPS_xmm_m64(X86RegisterSSE to, X86AbsAddress from);
void emitMOVHPS_m64_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVHPS_xmm_ri(X86RegisterSSE to, const X86MemOperand& from);
void emitMOVHPS_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);
void emitMOVHPS_xmm_m64_legacy(int to, X86AbsAddress from);
void emitMOVHPS_m64_xmm_legacy(X86AbsAddress to, int from);
void emitMOVHPS_xmm_rm64(int to, int base, int32_t offset);
void emitMOVHPS_rm64_xmm(int base, int from, int32_t offset);

// MOVHLPS (0F 12) and MOVLHPS (0F 16) between registers.
X86_SIMD_DECLARE_RR(emitMOVHLPS_xmm_xmm, X86RegisterSSE, X86RegisterSSE)
X86_SIMD_DECLARE_RR(emitMOVLHPS_xmm_xmm, X86RegisterSSE, X86RegisterSSE)

// MOVNTPS (0F 2B) and MOVNTPD (66 0F 2B) stores.
void emitMOVNTPS_m128_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVNTPS_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);
void emitMOVNTPD_m128_xmm(X86AbsAddress to, X86RegisterSSE from);
void emitMOVNTPD_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);

// MOVMSKPS (0F 50) and MOVMSKPD (66 0F 50): the 32-bit destination in ModRM reg.
X86_SIMD_DECLARE_RR(emitMOVMSKPS_r32_xmm, X86Register32, X86RegisterSSE)
X86_SIMD_DECLARE_RR(emitMOVMSKPD_r32_xmm, X86Register32, X86RegisterSSE)

// LDMXCSR (0F AE /2) and STMXCSR (0F AE /3).
void emitLDMXCSR_m32(X86AbsAddress from);
void emitLDMXCSR_m32_legacy(X86AbsAddress from);
void emitSTMXCSR_m32(X86AbsAddress to);

// MOVAPS when the operand is an absolute address that is a multiple of 16, else MOVUPS
// (0F 10 load, 0F 11 store). An operand with a register always takes MOVUPS.
void emitMOVAPSorMOVUPS_xmm_m128_typed(X86RegisterSSE to, X86AbsAddress from);
void emitMOVAPSorMOVUPS_m128_xmm_typed(X86AbsAddress to, X86RegisterSSE from);
void emitMOVAPSorMOVUPS_xmm_ri(X86RegisterSSE to, const X86MemOperand& from);
void emitMOVAPSorMOVUPS_ri_xmm(const X86MemOperand& to, X86RegisterSSE from);
void emitMOVAPSorMOVUPS_xmm_m128(int to, X86AbsAddress from);
void emitMOVAPSorMOVUPS_m128_xmm(X86AbsAddress to, int from);
void emitMOVAPSorMOVUPS_xmm_rm128(int to, int base, int32_t offset);
void emitMOVAPSorMOVUPS_rm128_xmm(int base, int from, int32_t offset);

// By the xmmRegDataType entry of the XMM register: MOVSS for float data, MOVD (66 0F 6E
// load, 66 0F 7E store) for integer data.
void emitMOVSSorMOVD_xmm_m32(int to, X86AbsAddress from);
void emitMOVSSorMOVD_xmm_rm32(int to, int base, int32_t offset);
void emitMOVSSorMOVD_m32_xmm(X86AbsAddress to, int from);
void emitMOVSSorMOVD_rm32_xmm(int base, int from, int32_t offset);

// The float form (PS) or the integer form (P, prefix 66): the register-register forms by
// the source register's xmmRegDataType entry, the memory forms by the destination's.
#define X86_SSE_OPS_FLOAT_OR_INT(X)                                                                          \
    X(ORPSorPOR, 0x56, 0xEB)                                                                                 \
    X(XORPSorPXOR, 0x57, 0xEF)                                                                               \
    X(ANDPSorPAND, 0x54, 0xDB)                                                                               \
    X(ANDNPSorPANDN, 0x55, 0xDF)                                                                             \
    X(UNPCKLPSorPUNPCKLDQ, 0x14, 0x62)                                                                       \
    X(UNPCKHPSorPUNPCKHDQ, 0x15, 0x6A)

#define X86_SSE_DECLARE_FLOAT_OR_INT(name, floatOpcode, intOpcode)                                           \
    void emit##name##_xmm_xmm(int to, int from);                                                             \
    void emit##name##_xmm_m128(int to, X86AbsAddress from);

X86_SSE_OPS_FLOAT_OR_INT(X86_SSE_DECLARE_FLOAT_OR_INT)
