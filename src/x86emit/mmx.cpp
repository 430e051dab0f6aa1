#include "x86emit/mmx.h"

namespace {

using MM = X86RegisterMMX;
using R32 = X86Register32;

} // namespace

#define X86_MMX_DEFINE_RR_M64(name, opcode)                                                                  \
    X86_SIMD_DEFINE_RR(emit##name##_mm_mm, MM, MM, kSimdPrefixNone, opcode)                                  \
    X86_SIMD_DEFINE_RM(emit##name##_mm_m64, MM, kSimdPrefixNone, opcode)
#define X86_MMX_DEFINE_RR(name, opcode)                                                                      \
    X86_SIMD_DEFINE_RR(emit##name##_mm_mm, MM, MM, kSimdPrefixNone, opcode)
#define X86_MMX_DEFINE_SHIFT_I8(name, opcode, extension)                                                     \
    void emit##name##_mm_i8(MM reg, uint8_t count)                                                           \
    {                                                                                                        \
        emitSimdRegRegImm8(kSimdPrefixNone, opcode, X86Register(extension), reg, count);                     \
    }                                                                                                        \
    void emit##name##_mm_i8_legacy(int reg, uint8_t count)                                                   \
    {                                                                                                        \
        emit##name##_mm_i8(simdReg<MM>(reg), count);                                                         \
    }

X86_MMX_OPS_RR_M64(X86_MMX_DEFINE_RR_M64)
X86_MMX_OPS_RR(X86_MMX_DEFINE_RR)
X86_MMX_OPS_SHIFT_I8(X86_MMX_DEFINE_SHIFT_I8)

void emitPSHUFW_mm_mm_i8(MM to, MM from, uint8_t order)
{
    emitSimdRegRegImm8(kSimdPrefixNone, 0x70, to, from, order);
}
void emitPSHUFW_mm_m64_i8(MM to, X86AbsAddress from, uint8_t order)
{
    emitSimdRegAbsImm8(kSimdPrefixNone, 0x70, to, from, order);
}
void emitPSHUFW_mm_mm_i8_legacy(int to, int from, uint8_t order)
{
    emitPSHUFW_mm_mm_i8(simdReg<MM>(to), simdReg<MM>(from), order);
}
void emitPSHUFW_mm_m64_i8_legacy(int to, X86AbsAddress from, uint8_t order)
{
    emitPSHUFW_mm_m64_i8(simdReg<MM>(to), from, order);
}

void emitPINSRW_mm_r32_i8(MM to, R32 from, uint8_t word)
{
    emitSimdRegRegImm8(kSimdPrefixNone, 0xC4, to, from, word);
}
void emitPINSRW_mm_r32_i8_legacy(int to, int from, uint8_t word)
{
    emitPINSRW_mm_r32_i8(simdReg<MM>(to), simdReg<R32>(from), word);
}

void emitPMOVMSKB_r32_mm(R32 to, MM from)
{
    emitSimdRegReg(kSimdPrefixNone, 0xD7, to, from);
}
void emitPMOVMSKB_r32_mm_legacy(int to, int from)
{
    emitPMOVMSKB_r32_mm(simdReg<R32>(to), simdReg<MM>(from));
}

void emitMOVNTQ_m64_mm(X86AbsAddress to, MM from)
{
    emitSimdRegAbs(kSimdPrefixNone, 0xE7, from, to);
}
void emitMOVNTQ_ri_mm(const X86MemOperand& to, MM from)
{
    emitSimdRegMem(kSimdPrefixNone, 0xE7, from, to);
}

void emitMOVD_mm_r32(MM to, R32 from)
{
    emitSimdRegReg(kSimdPrefixNone, 0x6E, to, from);
}
void emitMOVD_mm_m32(MM to, X86AbsAddress from)
{
    emitSimdRegAbs(kSimdPrefixNone, 0x6E, to, from);
}
void emitMOVD_mm_ri(MM to, const X86MemOperand& from)
{
    emitSimdRegMem(kSimdPrefixNone, 0x6E, to, from);
}
void emitMOVD_r32_mm(R32 to, MM from)
{
    emitSimdRegReg(kSimdPrefixNone, 0x7E, from, to);
}
void emitMOVD_m32_mm(X86AbsAddress to, MM from)
{
    emitSimdRegAbs(kSimdPrefixNone, 0x7E, from, to);
}
void emitMOVD_ri_mm(const X86MemOperand& to, MM from)
{
    emitSimdRegMem(kSimdPrefixNone, 0x7E, from, to);
}
void emitMOVD_mm_r32_legacy(int to, int from)
{
    emitMOVD_mm_r32(simdReg<MM>(to), simdReg<R32>(from));
}
void emitMOVD_mm_m32_legacy(int to, X86AbsAddress from)
{
    emitMOVD_mm_m32(simdReg<MM>(to), from);
}
void emitMOVD_mm_rm32(int to, int base, int32_t offset)
{
    emitMOVD_mm_ri(simdReg<MM>(to), simdRegisterOffset(base, offset));
}
void emitMOVD_r32_mm_legacy(int to, int from)
{
    emitMOVD_r32_mm(simdReg<R32>(to), simdReg<MM>(from));
}
void emitMOVD_m32_mm_legacy(X86AbsAddress to, int from)
{
    emitMOVD_m32_mm(to, simdReg<MM>(from));
}
void emitMOVD_rm32_mm(int base, int from, int32_t offset)
{
    emitMOVD_ri_mm(simdRegisterOffset(base, offset), simdReg<MM>(from));
}

void emitMOVQ_mm_mm(MM to, MM from)
{
    if (to.equals(from))
        return;
    emitSimdRegReg(kSimdPrefixNone, 0x6F, to, from);
}
void emitMOVQ_mm_m64(MM to, X86AbsAddress from)
{
    emitSimdRegAbs(kSimdPrefixNone, 0x6F, to, from);
}
void emitMOVQ_mm_ri(MM to, const X86MemOperand& from)
{
    emitSimdRegMem(kSimdPrefixNone, 0x6F, to, from);
}
void emitMOVQ_m64_mm(X86AbsAddress to, MM from)
{
    emitSimdRegAbs(kSimdPrefixNone, 0x7F, from, to);
}
void emitMOVQ_ri_mm(const X86MemOperand& to, MM from)
{
    emitSimdRegMem(kSimdPrefixNone, 0x7F, from, to);
}
void emitMOVQ_mm_mm_legacy(int to, int from)
{
    emitMOVQ_mm_mm(simdReg<MM>(to), simdReg<MM>(from));
}
void emitMOVQ_mm_m64_legacy(int to, X86AbsAddress from)
{
    emitMOVQ_mm_m64(simdReg<MM>(to), from);
}
void emitMOVQ_mm_rm64(int to, int base, int32_t offset)
{
    emitMOVQ_mm_ri(simdReg<MM>(to), simdRegisterOffset(base, offset));
}
void emitMOVQ_m64_mm_legacy(X86AbsAddress to, int from)
{
    emitMOVQ_m64_mm(to, simdReg<MM>(from));
}
void emitMOVQ_rm64_mm(int base, int from, int32_t offset)
{
    emitMOVQ_ri_mm(simdRegisterOffset(base, offset), simdReg<MM>(from));
}

void emitEMMS()
{
    emitSimdOpcode(kSimdPrefixNone, 0x77);
}
void emitEMMS_legacy()
{
    emitEMMS();
}
