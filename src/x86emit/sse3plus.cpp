/*
 * Encodes SSE3, SSSE3 and SSE4.1 instructions by handing a prefix, an opcode and the operands to
 * the shared emitSimd helpers. Regular instructions are expanded from the header's tables, so a
 * new row there gives both declaration and definition. The rest are spelled out below because they
 * carry an immediate, reverse the operands or lack some forms. Functions taking plain register
 * numbers convert them with simdReg first.
 */
#include "x86emit/sse3plus.h"

namespace {

using MM = X86RegisterMMX;
using XMM = X86RegisterSSE;
using R32 = X86Register32;

constexpr uint16_t kPALIGNR = simdOpcode0F3A(0x0F);
constexpr uint16_t kBLENDPS = simdOpcode0F3A(0x0C);
constexpr uint16_t kDPPS = simdOpcode0F3A(0x40);
constexpr uint16_t kINSERTPS = simdOpcode0F3A(0x21);
constexpr uint16_t kPINSRD = simdOpcode0F3A(0x22);
constexpr uint16_t kEXTRACTPS = simdOpcode0F3A(0x17);
constexpr uint16_t kMOVNTDQA = simdOpcode0F38(0x2A);
// Stays a bare byte because MOVSLDUP lies in the two-byte 0F map, unlike the opcodes above.
constexpr uint16_t kMOVSLDUP = 0x12;

} // namespace

#define X86_SSE3PLUS_DEFINE_RR_M128(name, prefix, opcode)                                                    \
    X86_SIMD_DEFINE_RR_MEM(name, xmm, XMM, m128, prefix, opcode)
#define X86_SSE3PLUS_DEFINE_RR(name, prefix, opcode)                                                         \
    X86_SIMD_DEFINE_RR(emit##name##_xmm_xmm, XMM, XMM, prefix, opcode)

X86_SSE3PLUS_OPS_RR_M128(X86_SSE3PLUS_DEFINE_RR_M128)
X86_SSE3PLUS_OPS_RR(X86_SSE3PLUS_DEFINE_RR)

void emitMOVSLDUP_xmm_m128(XMM to, X86AbsAddress from)
{
    emitSimdRegAbs(kSimdPrefixF3, kMOVSLDUP, to, from);
}
void emitMOVSLDUP_xmm_xmm(int to, int from)
{
    emitSimdRegReg(kSimdPrefixF3, kMOVSLDUP, simdReg<XMM>(to), simdReg<XMM>(from));
}
void emitMOVSLDUP_xmm_m128_legacy(int to, X86AbsAddress from)
{
    emitMOVSLDUP_xmm_m128(simdReg<XMM>(to), from);
}

void emitPABSW_xmm_xmm(int to, int from)
{
    emitSimdRegReg(kSimdPrefix66, simdOpcode0F38(0x1D), simdReg<XMM>(to), simdReg<XMM>(from));
}

void emitPALIGNR_xmm_xmm_i8(XMM to, XMM from, uint8_t shift)
{
    // Shifts the pair to:from right by whole bytes: shift 4 leaves bytes 4..15 of from below bytes
    // 0..3 of to.
    emitSimdRegRegImm8(kSimdPrefix66, kPALIGNR, to, from, shift);
}
void emitPALIGNR_mm_mm_i8(MM to, MM from, uint8_t shift)
{
    // The missing 66 prefix is what selects the 8-byte MMX form.
    emitSimdRegRegImm8(kSimdPrefixNone, kPALIGNR, to, from, shift);
}

X86_SIMD_DEFINE_RR_I8(emitBLENDPS_xmm_xmm_i8, XMM, XMM, kSimdPrefix66, kBLENDPS)
X86_SIMD_DEFINE_RR_I8(emitDPPS_xmm_xmm_i8, XMM, XMM, kSimdPrefix66, kDPPS)
X86_SIMD_DEFINE_RM_I8(emitDPPS_xmm_m128_i8, XMM, kSimdPrefix66, kDPPS)
X86_SIMD_DEFINE_RR_I8(emitINSERTPS_xmm_xmm_i8, XMM, XMM, kSimdPrefix66, kINSERTPS)
X86_SIMD_DEFINE_RR_I8(emitPINSRD_xmm_r32_i8, XMM, R32, kSimdPrefix66, kPINSRD)

void emitINSERTPS_xmm_m32_i8(XMM to, X86AbsAddress from, uint8_t select)
{
    // With a memory source the top two bits of select are ignored; 0x10 writes lane 1 and zeroes
    // nothing.
    emitSimdRegAbsImm8(kSimdPrefix66, kINSERTPS, to, from, select);
}
void emitINSERTPS_xmm_ri_i8(XMM to, const X86MemOperand& from, uint8_t select)
{
    emitSimdRegMemImm8(kSimdPrefix66, kINSERTPS, to, from, select);
}

void emitEXTRACTPS_r32_xmm_i8(XMM from, R32 to, uint8_t lane)
{
    // The source goes first because it belongs in ModRM reg: xmm1 to eax, lane 2, gives 66 0F 3A
    // 17 C8 02.
    emitSimdRegRegImm8(kSimdPrefix66, kEXTRACTPS, from, to, lane);
}
void emitEXTRACTPS_m32_xmm_i8(X86AbsAddress to, XMM from, uint8_t lane)
{
    emitSimdRegAbsImm8(kSimdPrefix66, kEXTRACTPS, from, to, lane);
}
void emitEXTRACTPS_ri_xmm_i8(const X86MemOperand& to, XMM from, uint8_t lane)
{
    emitSimdRegMemImm8(kSimdPrefix66, kEXTRACTPS, from, to, lane);
}
void emitEXTRACTPS_r32_xmm_i8_legacy(int from, int to, uint8_t lane)
{
    // Both registers are plain ints here, so the compiler cannot catch swapped arguments.
    emitEXTRACTPS_r32_xmm_i8(simdReg<XMM>(from), simdReg<R32>(to), lane);
}
void emitEXTRACTPS_m32_xmm_i8_legacy(X86AbsAddress to, int from, uint8_t lane)
{
    emitEXTRACTPS_m32_xmm_i8(to, simdReg<XMM>(from), lane);
}

void emitMOVNTDQA_xmm_m128(XMM to, X86AbsAddress from)
{
    // The address must be 16-byte aligned, or the instruction faults when it runs.
    emitSimdRegAbs(kSimdPrefix66, kMOVNTDQA, to, from);
}
void emitMOVNTDQA_xmm_ri(XMM to, const X86MemOperand& from)
{
    emitSimdRegMem(kSimdPrefix66, kMOVNTDQA, to, from);
}
