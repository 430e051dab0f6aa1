#include "x86emit/sse2int.h"

namespace {

using MM = X86RegisterMMX;
using XMM = X86RegisterSSE;
using R32 = X86Register32;

} // namespace

#define X86_SSE2INT_DEFINE_RR_M128(name, opcode)                                                             \
    X86_SIMD_DEFINE_RR(emit##name##_xmm_xmm, XMM, XMM, kSimdPrefix66, opcode)                                \
    X86_SIMD_DEFINE_RM(emit##name##_xmm_m128, XMM, kSimdPrefix66, opcode)
#define X86_SSE2INT_DEFINE_RR(name, opcode)                                                                  \
    X86_SIMD_DEFINE_RR(emit##name##_xmm_xmm, XMM, XMM, kSimdPrefix66, opcode)
#define X86_SSE2INT_DEFINE_SHIFT_I8(name, opcode, extension)                                                 \
    void emit##name##_xmm_i8(XMM reg, uint8_t count)                                                         \
    {                                                                                                        \
        emitSimdRegRegImm8(kSimdPrefix66, opcode, X86Register(extension), reg, count);                       \
    }                                                                                                        \
    void emit##name##_xmm_i8_legacy(int reg, uint8_t count)                                                  \
    {                                                                                                        \
        emit##name##_xmm_i8(simdReg<XMM>(reg), count);                                                       \
    }
#define X86_SSE2INT_DEFINE_SHUFFLE(name, prefix)                                                             \
    void emit##name##_xmm_xmm_i8(XMM to, XMM from, uint8_t order)                                            \
    {                                                                                                        \
        emitSimdRegRegImm8(prefix, 0x70, to, from, order);                                                   \
    }                                                                                                        \
    void emit##name##_xmm_m128_i8(XMM to, X86AbsAddress from, uint8_t order)                                 \
    {                                                                                                        \
        emitSimdRegAbsImm8(prefix, 0x70, to, from, order);                                                   \
    }                                                                                                        \
    void emit##name##_xmm_xmm_i8_legacy(int to, int from, uint8_t order)                                     \
    {                                                                                                        \
        emit##name##_xmm_xmm_i8(simdReg<XMM>(to), simdReg<XMM>(from), order);                                \
    }                                                                                                        \
    void emit##name##_xmm_m128_i8_legacy(int to, X86AbsAddress from, uint8_t order)                          \
    {                                                                                                        \
        emit##name##_xmm_m128_i8(simdReg<XMM>(to), from, order);                                             \
    }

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
    emitSimdRegReg(kSimdPrefix66, 0xDB, simdReg<XMM>(to), simdReg<XMM>(from));
}
void emitPAND_xmm_m128_legacy(int to, X86AbsAddress from)
{
    emitPAND_xmm_m128(simdReg<XMM>(to), from);
}

void emitMOVD_xmm_r32(XMM to, R32 from)
{
    emitSimdRegReg(kSimdPrefix66, 0x6E, to, from);
}
void emitMOVD_xmm_m32(XMM to, X86AbsAddress from)
{
    emitSimdRegAbs(kSimdPrefix66, 0x6E, to, from);
}
void emitMOVD_xmm_ri(XMM to, const X86MemOperand& from)
{
    emitSimdRegMem(kSimdPrefix66, 0x6E, to, from);
}
void emitMOVD_r32_xmm(R32 to, XMM from)
{
    emitSimdRegReg(kSimdPrefix66, 0x7E, from, to);
}
void emitMOVD_m32_xmm(X86AbsAddress to, XMM from)
{
    emitSimdRegAbs(kSimdPrefix66, 0x7E, from, to);
}
void emitMOVD_ri_xmm(const X86MemOperand& to, XMM from)
{
    emitSimdRegMem(kSimdPrefix66, 0x7E, from, to);
}
void emitMOVD_xmm_r32_legacy(int to, int from)
{
    emitMOVD_xmm_r32(simdReg<XMM>(to), simdReg<R32>(from));
}
void emitMOVD_xmm_m32_legacy(int to, X86AbsAddress from)
{
    emitMOVD_xmm_m32(simdReg<XMM>(to), from);
}
void emitMOVD_xmm_rm32(int to, int base, int32_t offset)
{
    emitMOVD_xmm_ri(simdReg<XMM>(to), simdRegisterOffset(base, offset));
}
void emitMOVD_r32_xmm_legacy(int to, int from)
{
    emitMOVD_r32_xmm(simdReg<R32>(to), simdReg<XMM>(from));
}
void emitMOVD_m32_xmm_legacy(X86AbsAddress to, int from)
{
    emitMOVD_m32_xmm(to, simdReg<XMM>(from));
}
void emitMOVD_rm32_xmm(int base, int from, int32_t offset)
{
    emitMOVD_ri_xmm(simdRegisterOffset(base, offset), simdReg<XMM>(from));
}

void emitMOVQ_xmm_xmm(XMM to, XMM from)
{
    emitSimdRegReg(kSimdPrefixF3, 0x7E, to, from);
}
void emitMOVQ_xmm_m64(XMM to, X86AbsAddress from)
{
    emitSimdRegAbs(kSimdPrefixF3, 0x7E, to, from);
}
void emitMOVQ_xmm_ri(XMM to, const X86MemOperand& from)
{
    emitSimdRegMem(kSimdPrefixF3, 0x7E, to, from);
}
void emitMOVQ_m64_xmm(X86AbsAddress to, XMM from)
{
    emitSimdRegAbs(kSimdPrefix66, 0xD6, from, to);
}
void emitMOVQ_ri_xmm(const X86MemOperand& to, XMM from)
{
    emitSimdRegMem(kSimdPrefix66, 0xD6, from, to);
}
void emitMOVQ_xmm_xmm_legacy(int to, int from)
{
    emitMOVQ_xmm_xmm(simdReg<XMM>(to), simdReg<XMM>(from));
}
void emitMOVQ_xmm_m64_legacy(int to, X86AbsAddress from)
{
    emitMOVQ_xmm_m64(simdReg<XMM>(to), from);
}
void emitMOVQ_m64_xmm_legacy(X86AbsAddress to, int from)
{
    emitMOVQ_m64_xmm(to, simdReg<XMM>(from));
}

void emitMOVQ2DQ_xmm_mm(XMM to, MM from)
{
    emitSimdRegReg(kSimdPrefixF3, 0xD6, to, from);
}
void emitMOVQ2DQ_xmm_mm_legacy(int to, int from)
{
    emitMOVQ2DQ_xmm_mm(simdReg<XMM>(to), simdReg<MM>(from));
}
void emitMOVDQ2Q_mm_xmm(MM to, XMM from)
{
    emitSimdRegReg(kSimdPrefixF2, 0xD6, to, from);
}
void emitMOVDQ2Q_mm_xmm_legacy(int to, int from)
{
    emitMOVDQ2Q_mm_xmm(simdReg<MM>(to), simdReg<XMM>(from));
}

void emitMOVNTDQ_m128_xmm(X86AbsAddress to, XMM from)
{
    emitSimdRegAbs(kSimdPrefix66, 0xE7, from, to);
}
void emitMOVNTDQ_ri_xmm(const X86MemOperand& to, XMM from)
{
    emitSimdRegMem(kSimdPrefix66, 0xE7, from, to);
}

void emitPMOVMSKB_r32_xmm(R32 to, XMM from)
{
    emitSimdRegReg(kSimdPrefix66, 0xD7, to, from);
}
void emitPMOVMSKB_r32_xmm_legacy(int to, int from)
{
    emitPMOVMSKB_r32_xmm(simdReg<R32>(to), simdReg<XMM>(from));
}
void emitPEXTRW_r32_xmm_i8(R32 to, XMM from, uint8_t word)
{
    emitSimdRegRegImm8(kSimdPrefix66, 0xC5, to, from, word);
}
void emitPEXTRW_r32_xmm_i8_legacy(int to, int from, uint8_t word)
{
    emitPEXTRW_r32_xmm_i8(simdReg<R32>(to), simdReg<XMM>(from), word);
}
void emitPINSRW_xmm_r32_i8(XMM to, R32 from, uint8_t word)
{
    emitSimdRegRegImm8(kSimdPrefix66, 0xC4, to, from, word);
}
void emitPINSRW_xmm_r32_i8_legacy(int to, int from, uint8_t word)
{
    emitPINSRW_xmm_r32_i8(simdReg<XMM>(to), simdReg<R32>(from), word);
}
