/*
 * Generates the emitters for SSE and SSE2 floating-point instructions, mostly by expanding the
 * header's operation lists through the macros below, so that one list entry yields both the
 * declaration and the definition. A typed function passes prefix, opcode and operands to the
 * shared encoders; a register-number twin wraps its numbers and calls the typed function. Two
 * groups choose their encoding while emitting: one by the alignment of an absolute address, the
 * other by the data kind in xmmRegDataType. That table is only read here, so its entries must be
 * right before such an emitter is called.
 */
#include "x86emit/sse.h"

#include "x86emit/output.h"

namespace {

using MM = X86RegisterMMX;
using XMM = X86RegisterSSE;
using R32 = X86Register32;

// CMPPS and CMPSS share this opcode: the prefix separates packed from scalar, and the trailing
// immediate selects the predicate.
constexpr uint16_t kCompareOpcode = 0xC2;

// A nonzero entry means float data and zero means integer data. The mask keeps the index within 0
// to 7.
bool holdsFloat(int xmm)
{
    return xmmRegDataType[xmm & 7] != 0;
}

// The load opcode of MOVAPS-or-MOVUPS; the store is one above.
uint16_t alignedOrUnaligned(bool aligned)
{
    // Aligned gives 0x28 for a load and 0x29 for a store; unaligned gives 0x10 and 0x11. Stores
    // rely on this by adding 1 to whichever value comes back.
    return aligned ? 0x28 : 0x10;
}

// Only an operand without registers has an address known while emitting. A negative base or index
// marks the register as absent, leaving the displacement as the whole address: 0x1230 passes,
// 0x1238 leaves 8 in the low four bits and fails.
bool isAlignedAbsolute(const X86MemOperand& operand)
{
    return operand.base() < 0 && operand.index() < 0 && (operand.displacement() & 15) == 0;
}

// The selector is separate from the operands so the caller decides whose data kind counts. The
// opcode pairs used with this helper compute the same bits in either form, so the choice changes
// the encoding and not the result.
void floatOrInt(int selector, uint16_t floatOpcode, uint16_t intOpcode, XMM to, XMM from)
{
    if (holdsFloat(selector))
        emitSimdRegReg(kSimdPrefixNone, floatOpcode, to, from);
    else
        emitSimdRegReg(kSimdPrefix66, intOpcode, to, from);
}

// Here the destination decides, since memory has no entry in the table. Both forms read 16 bytes
// and fault at run time if the address is not a multiple of 16; unlike the MOVAPS-or-MOVUPS
// emitters, nothing here falls back to an unaligned form.
void floatOrInt(uint16_t floatOpcode, uint16_t intOpcode, XMM to, X86AbsAddress from)
{
    if (holdsFloat(to.id))
        emitSimdRegAbs(kSimdPrefixNone, floatOpcode, to, from);
    else
        emitSimdRegAbs(kSimdPrefix66, intOpcode, to, from);
}

// MOVSS (F3 0F 10 + store) for float data, MOVD (66 0F 6E / 7E) for integer data.
void movssOrMovd(bool store, XMM xmm, const X86MemOperand& operand)
{
    // The XMM register decides in both directions, as destination of a load or source of a store.
    // Either instruction moves 32 bits, and either load clears the upper 96 bits of the register.
    if (holdsFloat(xmm.id))
        emitSimdRegMem(kSimdPrefixF3, store ? 0x11 : 0x10, xmm, operand);
    else
        emitSimdRegMem(kSimdPrefix66, store ? 0x7E : 0x6E, xmm, operand);
}

} // namespace

// Reorders a list entry into the argument order of the shared macro and fixes the register file to
// XMM.
#define X86_SSE_DEFINE_RR_MEM(name, prefix, opcode, memory)                                                  \
    X86_SIMD_DEFINE_RR_MEM(name, xmm, XMM, memory, prefix, opcode)
// Compares need their own generator because the predicate follows the operands as an immediate
// byte. For example, CMPLTSS becomes F3 0F C2, the operand bytes, then 01. The memory argument is
// pasted into the function name only; it does not affect the encoding.
#define X86_SSE_DEFINE_COMPARE_FORMS(name, prefix, memory, predicate)                                        \
    void emit##name##_xmm_xmm(XMM to, XMM from)                                                              \
    {                                                                                                        \
        emitSimdRegRegImm8(prefix, kCompareOpcode, to, from, predicate);                                     \
    }                                                                                                        \
    void emit##name##_xmm_##memory(XMM to, X86AbsAddress from)                                               \
    {                                                                                                        \
        emitSimdRegAbsImm8(prefix, kCompareOpcode, to, from, predicate);                                     \
    }                                                                                                        \
    void emit##name##_xmm_xmm_legacy(int to, int from)                                                       \
    {                                                                                                        \
        emit##name##_xmm_xmm(simdReg<XMM>(to), simdReg<XMM>(from));                                          \
    }                                                                                                        \
    void emit##name##_xmm_##memory##_legacy(int to, X86AbsAddress from)                                      \
    {                                                                                                        \
        emit##name##_xmm_##memory(simdReg<XMM>(to), from);                                                   \
    }
// One predicate yields a packed and a scalar family: LT produces emitCMPLTPS_xmm_m128 and
// emitCMPLTSS_xmm_m32 among others.
#define X86_SSE_DEFINE_COMPARE(name, predicate)                                                              \
    X86_SSE_DEFINE_COMPARE_FORMS(CMP##name##PS, kSimdPrefixNone, m128, predicate)                            \
    X86_SSE_DEFINE_COMPARE_FORMS(CMP##name##SS, kSimdPrefixF3, m32, predicate)

X86_SSE_OPS_RR_MEM(X86_SSE_DEFINE_RR_MEM)
X86_SSE_OPS_COMPARE(X86_SSE_DEFINE_COMPARE)

X86_SIMD_DEFINE_RR(emitCVTTPS2DQ_xmm_xmm, XMM, XMM, kSimdPrefixF3, 0x5B)
X86_SIMD_DEFINE_RR(emitCVTPI2PS_xmm_mm, XMM, MM, kSimdPrefixNone, 0x2A)
X86_SIMD_DEFINE_RM(emitCVTPI2PS_xmm_m64, XMM, kSimdPrefixNone, 0x2A)
X86_SIMD_DEFINE_RR(emitCVTPS2PI_mm_xmm, MM, XMM, kSimdPrefixNone, 0x2D)
X86_SIMD_DEFINE_RM(emitCVTPS2PI_mm_m64, MM, kSimdPrefixNone, 0x2D)
X86_SIMD_DEFINE_RR(emitCVTSI2SS_xmm_r32, XMM, R32, kSimdPrefixF3, 0x2A)
X86_SIMD_DEFINE_RM(emitCVTSI2SS_xmm_m32, XMM, kSimdPrefixF3, 0x2A)
X86_SIMD_DEFINE_RR(emitCVTTSS2SI_r32_xmm, R32, XMM, kSimdPrefixF3, 0x2C)
X86_SIMD_DEFINE_RM(emitCVTTSS2SI_r32_m32, R32, kSimdPrefixF3, 0x2C)

X86_SIMD_DEFINE_RR_I8(emitSHUFPS_xmm_xmm_i8, XMM, XMM, kSimdPrefixNone, 0xC6)
X86_SIMD_DEFINE_RM_I8(emitSHUFPS_xmm_m128_i8, XMM, kSimdPrefixNone, 0xC6)

void emitSHUFPS_xmm_ri_i8(XMM to, const X86MemOperand& from, uint8_t order)
{
    // The memory operand must be 16-byte aligned when the emitted code runs. The order byte holds
    // four 2-bit lane numbers: the low two select from the destination, the high two from the
    // source.
    emitSimdRegMemImm8(kSimdPrefixNone, 0xC6, to, from, order);
}
void emitSHUFPS_xmm_rm128_i8(int to, int base, int32_t offset, uint8_t order)
{
    emitSHUFPS_xmm_ri_i8(simdReg<XMM>(to), simdRegisterOffset(base, offset), order);
}

// Plain copies use the MOVE_RR macro, which may drop a move onto the same register. MOVHLPS and
// MOVLHPS further down use the ordinary RR macro, because they change the register even when
// source and destination are equal. The move macros take the load prefix and opcode first, then
// the store pair.
X86_SIMD_DEFINE_MOVE_RR(emitMOVAPS_xmm_xmm, XMM, kSimdPrefixNone, 0x28)
X86_SIMD_DEFINE_MOVE_ABS(MOVAPS, xmm, XMM, m128, kSimdPrefixNone, 0x28, kSimdPrefixNone, 0x29)
X86_SIMD_DEFINE_MOVE_ABS_LEGACY(MOVAPS, xmm, XMM, m128)
X86_SIMD_DEFINE_MOVE_RM(MOVAPS, xmm, XMM, rm128, kSimdPrefixNone, 0x28, kSimdPrefixNone, 0x29)

X86_SIMD_DEFINE_MOVE_RR(emitMOVSS_xmm_xmm, XMM, kSimdPrefixF3, 0x10)
X86_SIMD_DEFINE_MOVE_ABS(MOVSS, xmm, XMM, m32, kSimdPrefixF3, 0x10, kSimdPrefixF3, 0x11)
X86_SIMD_DEFINE_MOVE_ABS_LEGACY(MOVSS, xmm, XMM, m32)
X86_SIMD_DEFINE_MOVE_RI(MOVSS, xmm, XMM, kSimdPrefixF3, 0x10, kSimdPrefixF3, 0x11)
X86_SIMD_DEFINE_MOVE_RM(MOVSS, xmm, XMM, rm32, kSimdPrefixF3, 0x10, kSimdPrefixF3, 0x11)

X86_SIMD_DEFINE_MOVE_RR(emitMOVSD_xmm_xmm, XMM, kSimdPrefixF2, 0x10)
X86_SIMD_DEFINE_MOVE_ABS(MOVSD, xmm, XMM, m64, kSimdPrefixF2, 0x10, kSimdPrefixF2, 0x11)
X86_SIMD_DEFINE_MOVE_RI(MOVSD, xmm, XMM, kSimdPrefixF2, 0x10, kSimdPrefixF2, 0x11)

X86_SIMD_DEFINE_MOVE_ABS(MOVLPS, xmm, XMM, m64, kSimdPrefixNone, 0x12, kSimdPrefixNone, 0x13)
X86_SIMD_DEFINE_MOVE_ABS_LEGACY(MOVLPS, xmm, XMM, m64)
X86_SIMD_DEFINE_MOVE_RM(MOVLPS, xmm, XMM, rm64, kSimdPrefixNone, 0x12, kSimdPrefixNone, 0x13)

X86_SIMD_DEFINE_MOVE_ABS(MOVHPS, xmm, XMM, m64, kSimdPrefixNone, 0x16, kSimdPrefixNone, 0x17)
X86_SIMD_DEFINE_MOVE_ABS_LEGACY(MOVHPS, xmm, XMM, m64)
X86_SIMD_DEFINE_MOVE_RI(MOVHPS, xmm, XMM, kSimdPrefixNone, 0x16, kSimdPrefixNone, 0x17)
X86_SIMD_DEFINE_MOVE_RM(MOVHPS, xmm, XMM, rm64, kSimdPrefixNone, 0x16, kSimdPrefixNone, 0x17)

X86_SIMD_DEFINE_RR(emitMOVHLPS_xmm_xmm, XMM, XMM, kSimdPrefixNone, 0x12)
X86_SIMD_DEFINE_RR(emitMOVLHPS_xmm_xmm, XMM, XMM, kSimdPrefixNone, 0x16)
X86_SIMD_DEFINE_STORE(MOVNTPS, xmm, XMM, m128, kSimdPrefixNone, 0x2B)
X86_SIMD_DEFINE_STORE(MOVNTPD, xmm, XMM, m128, kSimdPrefix66, 0x2B)
X86_SIMD_DEFINE_RR(emitMOVMSKPS_r32_xmm, R32, XMM, kSimdPrefixNone, 0x50)
X86_SIMD_DEFINE_RR(emitMOVMSKPD_r32_xmm, R32, XMM, kSimdPrefix66, 0x50)

void emitLDMXCSR_m32(X86AbsAddress from)
{
    // The 2 is an opcode extension in the ModRM reg field, not a register number, hence the
    // encoder that takes plain values. The processor faults if the loaded word sets reserved MXCSR
    // bits.
    emitSimdRegAbsValue(kSimdPrefixNone, 0xAE, 2, from.value);
}
void emitLDMXCSR_m32_legacy(X86AbsAddress from)
{
    emitLDMXCSR_m32(from);
}
void emitSTMXCSR_m32(X86AbsAddress to)
{
    // Same opcode as LDMXCSR; only the extension 3 turns it into a store.
    emitSimdRegAbsValue(kSimdPrefixNone, 0xAE, 3, to.value);
}

void emitMOVAPSorMOVUPS_xmm_m128_typed(XMM to, X86AbsAddress from)
{
    // The test runs once, while emitting, and the chosen instruction is fixed from then on. MOVAPS
    // would fault on a misaligned address.
    emitSimdRegAbs(kSimdPrefixNone, alignedOrUnaligned((from.value & 15) == 0), to, from);
}
void emitMOVAPSorMOVUPS_m128_xmm_typed(X86AbsAddress to, XMM from)
{
    // The XMM register stays the first encoder argument although it is the source: it belongs in
    // ModRM reg for both directions, and the opcode alone tells load from store.
    emitSimdRegAbs(kSimdPrefixNone, alignedOrUnaligned((to.value & 15) == 0) + 1, from, to);
}
void emitMOVAPSorMOVUPS_xmm_ri(XMM to, const X86MemOperand& from)
{
    // With a base or index register the final address is unknown at this point, so even an offset
    // of 0 gives MOVUPS.
    emitSimdRegMem(kSimdPrefixNone, alignedOrUnaligned(isAlignedAbsolute(from)), to, from);
}
void emitMOVAPSorMOVUPS_ri_xmm(const X86MemOperand& to, XMM from)
{
    emitSimdRegMem(kSimdPrefixNone, alignedOrUnaligned(isAlignedAbsolute(to)) + 1, from, to);
}
void emitMOVAPSorMOVUPS_xmm_m128(int to, X86AbsAddress from)
{
    emitMOVAPSorMOVUPS_xmm_m128_typed(simdReg<XMM>(to), from);
}
void emitMOVAPSorMOVUPS_m128_xmm(X86AbsAddress to, int from)
{
    emitMOVAPSorMOVUPS_m128_xmm_typed(to, simdReg<XMM>(from));
}
void emitMOVAPSorMOVUPS_xmm_rm128(int to, int base, int32_t offset)
{
    emitMOVAPSorMOVUPS_xmm_ri(simdReg<XMM>(to), simdRegisterOffset(base, offset));
}
// The base comes first and the XMM source second, the reverse of the load form. Both are int, so
// swapped arguments compile without complaint.
void emitMOVAPSorMOVUPS_rm128_xmm(int base, int from, int32_t offset)
{
    emitMOVAPSorMOVUPS_ri_xmm(simdRegisterOffset(base, offset), simdReg<XMM>(from));
}

void emitMOVSSorMOVD_xmm_m32(int to, X86AbsAddress from)
{
    // Wrapping the absolute address as a memory operand lets both addressing forms share one
    // helper. The entry for the destination must already describe the data about to be loaded.
    movssOrMovd(false, simdReg<XMM>(to), X86MemOperand::fromAddress(from.value));
}
void emitMOVSSorMOVD_xmm_rm32(int to, int base, int32_t offset)
{
    movssOrMovd(false, simdReg<XMM>(to), simdRegisterOffset(base, offset));
}
void emitMOVSSorMOVD_m32_xmm(X86AbsAddress to, int from)
{
    movssOrMovd(true, simdReg<XMM>(from), X86MemOperand::fromAddress(to.value));
}
void emitMOVSSorMOVD_rm32_xmm(int base, int from, int32_t offset)
{
    movssOrMovd(true, simdReg<XMM>(from), simdRegisterOffset(base, offset));
}

// The register form selects by the source and the memory form by the destination. For ORPSorPOR
// with to 1 and from 2, a zero entry for register 2 emits 66 0F EB whatever register 1 holds.
#define X86_SSE_DEFINE_FLOAT_OR_INT(name, floatOpcode, intOpcode)                                            \
    void emit##name##_xmm_xmm(int to, int from)                                                              \
    {                                                                                                        \
        floatOrInt(from, floatOpcode, intOpcode, simdReg<XMM>(to), simdReg<XMM>(from));                      \
    }                                                                                                        \
    void emit##name##_xmm_m128(int to, X86AbsAddress from)                                                   \
    {                                                                                                        \
        floatOrInt(floatOpcode, intOpcode, simdReg<XMM>(to), from);                                          \
    }

X86_SSE_OPS_FLOAT_OR_INT(X86_SSE_DEFINE_FLOAT_OR_INT)
