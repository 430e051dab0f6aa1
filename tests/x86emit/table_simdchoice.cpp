// The forms that choose their encoding: MOVAPS or MOVUPS by the alignment of the address,
// the float or the integer form by the data kind xmmRegDataType records for a register.
#include "x86emit/sse.h"
#include "x86ref_simdchoice.h"
#include "x86table.h"

namespace {

using namespace x86;

// Marks the registers whose bit is set as holding float data, the others integer data.
void mark(uint32_t floatRegisters)
{
    // Every one of the eight entries is written, so nothing a previous case marked can leak into
    // this one. With a mask of 4, i = 2 gives (4 >> 2) & 1 = 1 and the other entries become 0;
    // bits above 7 are ignored. The emitters look at the entries while they write the instruction,
    // so mark has to come before the emit call in the same case. The marks then stay until the
    // next call. The MOVAPS and MOVUPS rows do without it, since their choice rests on the address
    // and not on the data kind.
    for (int i = 0; i < 8; ++i)
        xmmRegDataType[i] = (floatRegisters >> i) & 1 ? 1 : 0;
}

// Masks for mark in which a single register holds float data: kOnly2 is 4, so XMM2 is float and
// the other seven are integer. A row that expects the float form uses the mask of the register
// that should decide. If the emitter looked at any other register it would find integer data and
// write the integer form, and the row would fail.
constexpr uint32_t kOnly0 = 1u << 0, kOnly2 = 1u << 2, kOnly3 = 1u << 3, kOnly7 = 1u << 7;
// The opposite masks: every register is float except the one named. kAllBut2 is 0xFF & ~4 = 0xFB;
// the 0xFF drops the upper 24 bits that the complement sets. Rows that expect the integer form use
// these. For POR XMM1, XMM2 the destination is float and the source integer, so an emitter that
// followed the destination would write ORPS and be caught. Together with the masks above, each
// choice is tested in both directions, and a form fixed to one encoding cannot pass both rows.
constexpr uint32_t kAllBut0 = 0xFFu & ~kOnly0, kAllBut2 = 0xFFu & ~kOnly2, kAllBut3 = 0xFFu & ~kOnly3,
                   kAllBut7 = 0xFFu & ~kOnly7;

// clang-format off
const X86Case cases[] = {
    // Register-register logic and unpacks follow the source register (XMM2), whatever the
    // destination (XMM1) holds; the memory forms follow the destination.
    X86_CASE("orps xmm1, xmm2", mark(kOnly2); emitORPSorPOR_xmm_xmm(1, 2)),
    X86_CASE("por xmm1, xmm2", mark(kAllBut2); emitORPSorPOR_xmm_xmm(1, 2)),
    X86_CASE("orps xmm7, xmm0", mark(kOnly0); emitORPSorPOR_xmm_xmm(7, 0)),
    X86_CASE("por xmm7, xmm0", mark(kAllBut0); emitORPSorPOR_xmm_xmm(7, 0)),
    X86_CASE("orps xmm2, [0x12345678]", mark(kOnly2); emitORPSorPOR_xmm_m128(2, 0x12345678u)),
    X86_CASE("por xmm2, [0x12345678]", mark(kAllBut2); emitORPSorPOR_xmm_m128(2, 0x12345678u)),
    X86_CASE("xorps xmm1, xmm2", mark(kOnly2); emitXORPSorPXOR_xmm_xmm(1, 2)),
    X86_CASE("pxor xmm1, xmm2", mark(kAllBut2); emitXORPSorPXOR_xmm_xmm(1, 2)),
    X86_CASE("xorps xmm7, xmm0", mark(kOnly0); emitXORPSorPXOR_xmm_xmm(7, 0)),
    X86_CASE("pxor xmm7, xmm0", mark(kAllBut0); emitXORPSorPXOR_xmm_xmm(7, 0)),
    X86_CASE("xorps xmm2, [0x12345678]", mark(kOnly2); emitXORPSorPXOR_xmm_m128(2, 0x12345678u)),
    X86_CASE("pxor xmm2, [0x12345678]", mark(kAllBut2); emitXORPSorPXOR_xmm_m128(2, 0x12345678u)),
    X86_CASE("andps xmm1, xmm2", mark(kOnly2); emitANDPSorPAND_xmm_xmm(1, 2)),
    X86_CASE("pand xmm1, xmm2", mark(kAllBut2); emitANDPSorPAND_xmm_xmm(1, 2)),
    X86_CASE("andps xmm7, xmm0", mark(kOnly0); emitANDPSorPAND_xmm_xmm(7, 0)),
    X86_CASE("pand xmm7, xmm0", mark(kAllBut0); emitANDPSorPAND_xmm_xmm(7, 0)),
    X86_CASE("andps xmm2, [0x12345678]", mark(kOnly2); emitANDPSorPAND_xmm_m128(2, 0x12345678u)),
    X86_CASE("pand xmm2, [0x12345678]", mark(kAllBut2); emitANDPSorPAND_xmm_m128(2, 0x12345678u)),
    X86_CASE("andnps xmm1, xmm2", mark(kOnly2); emitANDNPSorPANDN_xmm_xmm(1, 2)),
    X86_CASE("pandn xmm1, xmm2", mark(kAllBut2); emitANDNPSorPANDN_xmm_xmm(1, 2)),
    X86_CASE("andnps xmm7, xmm0", mark(kOnly0); emitANDNPSorPANDN_xmm_xmm(7, 0)),
    X86_CASE("pandn xmm7, xmm0", mark(kAllBut0); emitANDNPSorPANDN_xmm_xmm(7, 0)),
    X86_CASE("andnps xmm2, [0x12345678]", mark(kOnly2); emitANDNPSorPANDN_xmm_m128(2, 0x12345678u)),
    X86_CASE("pandn xmm2, [0x12345678]", mark(kAllBut2); emitANDNPSorPANDN_xmm_m128(2, 0x12345678u)),
    X86_CASE("unpcklps xmm1, xmm2", mark(kOnly2); emitUNPCKLPSorPUNPCKLDQ_xmm_xmm(1, 2)),
    X86_CASE("punpckldq xmm1, xmm2", mark(kAllBut2); emitUNPCKLPSorPUNPCKLDQ_xmm_xmm(1, 2)),
    X86_CASE("unpcklps xmm7, xmm0", mark(kOnly0); emitUNPCKLPSorPUNPCKLDQ_xmm_xmm(7, 0)),
    X86_CASE("punpckldq xmm7, xmm0", mark(kAllBut0); emitUNPCKLPSorPUNPCKLDQ_xmm_xmm(7, 0)),
    X86_CASE("unpcklps xmm2, [0x12345678]", mark(kOnly2); emitUNPCKLPSorPUNPCKLDQ_xmm_m128(2, 0x12345678u)),
    X86_CASE("punpckldq xmm2, [0x12345678]", mark(kAllBut2); emitUNPCKLPSorPUNPCKLDQ_xmm_m128(2, 0x12345678u)),
    X86_CASE("unpckhps xmm1, xmm2", mark(kOnly2); emitUNPCKHPSorPUNPCKHDQ_xmm_xmm(1, 2)),
    X86_CASE("punpckhdq xmm1, xmm2", mark(kAllBut2); emitUNPCKHPSorPUNPCKHDQ_xmm_xmm(1, 2)),
    X86_CASE("unpckhps xmm7, xmm0", mark(kOnly0); emitUNPCKHPSorPUNPCKHDQ_xmm_xmm(7, 0)),
    X86_CASE("punpckhdq xmm7, xmm0", mark(kAllBut0); emitUNPCKHPSorPUNPCKHDQ_xmm_xmm(7, 0)),
    X86_CASE("unpckhps xmm2, [0x12345678]", mark(kOnly2); emitUNPCKHPSorPUNPCKHDQ_xmm_m128(2, 0x12345678u)),
    X86_CASE("punpckhdq xmm2, [0x12345678]", mark(kAllBut2); emitUNPCKHPSorPUNPCKHDQ_xmm_m128(2, 0x12345678u)),
    // MOVSS or MOVD: loads by the destination, stores by the source.
    X86_CASE("movss xmm3, [0x12345678]", mark(kOnly3); emitMOVSSorMOVD_xmm_m32(3, 0x12345678u)),
    X86_CASE("movd xmm3, [0x12345678]", mark(kAllBut3); emitMOVSSorMOVD_xmm_m32(3, 0x12345678u)),
    X86_CASE("movss xmm3, [ecx+0x10]", mark(kOnly3); emitMOVSSorMOVD_xmm_rm32(3, 1, 0x10)),
    X86_CASE("movd xmm3, [esp+0x1000]", mark(kAllBut3); emitMOVSSorMOVD_xmm_rm32(3, 4, 0x1000)),
    X86_CASE("movss [0x12345678], xmm3", mark(kOnly3); emitMOVSSorMOVD_m32_xmm(0x12345678u, 3)),
    X86_CASE("movd [0x12345678], xmm3", mark(kAllBut3); emitMOVSSorMOVD_m32_xmm(0x12345678u, 3)),
    X86_CASE("movss [eax+8], xmm3", mark(kOnly3); emitMOVSSorMOVD_rm32_xmm(0, 3, 8)),
    X86_CASE("movd [eax+8], xmm3", mark(kAllBut3); emitMOVSSorMOVD_rm32_xmm(0, 3, 8)),
    X86_CASE("movd [ebp+0], xmm3", mark(kAllBut3); emitMOVSSorMOVD_rm32_xmm(5, 3, 0)),
    X86_CASE("movss xmm0, [0x12345678]", mark(kOnly0); emitMOVSSorMOVD_xmm_m32(0, 0x12345678u)),
    X86_CASE("movd xmm0, [0x12345678]", mark(kAllBut0); emitMOVSSorMOVD_xmm_m32(0, 0x12345678u)),
    X86_CASE("movss xmm0, [ecx+0x10]", mark(kOnly0); emitMOVSSorMOVD_xmm_rm32(0, 1, 0x10)),
    X86_CASE("movd xmm0, [esp+0x1000]", mark(kAllBut0); emitMOVSSorMOVD_xmm_rm32(0, 4, 0x1000)),
    X86_CASE("movss [0x12345678], xmm0", mark(kOnly0); emitMOVSSorMOVD_m32_xmm(0x12345678u, 0)),
    X86_CASE("movd [0x12345678], xmm0", mark(kAllBut0); emitMOVSSorMOVD_m32_xmm(0x12345678u, 0)),
    X86_CASE("movss [eax+8], xmm0", mark(kOnly0); emitMOVSSorMOVD_rm32_xmm(0, 0, 8)),
    X86_CASE("movd [eax+8], xmm0", mark(kAllBut0); emitMOVSSorMOVD_rm32_xmm(0, 0, 8)),
    X86_CASE("movd [ebp+0], xmm0", mark(kAllBut0); emitMOVSSorMOVD_rm32_xmm(5, 0, 0)),
    X86_CASE("movss xmm7, [0x12345678]", mark(kOnly7); emitMOVSSorMOVD_xmm_m32(7, 0x12345678u)),
    X86_CASE("movd xmm7, [0x12345678]", mark(kAllBut7); emitMOVSSorMOVD_xmm_m32(7, 0x12345678u)),
    X86_CASE("movss xmm7, [ecx+0x10]", mark(kOnly7); emitMOVSSorMOVD_xmm_rm32(7, 1, 0x10)),
    X86_CASE("movd xmm7, [esp+0x1000]", mark(kAllBut7); emitMOVSSorMOVD_xmm_rm32(7, 4, 0x1000)),
    X86_CASE("movss [0x12345678], xmm7", mark(kOnly7); emitMOVSSorMOVD_m32_xmm(0x12345678u, 7)),
    X86_CASE("movd [0x12345678], xmm7", mark(kAllBut7); emitMOVSSorMOVD_m32_xmm(0x12345678u, 7)),
    X86_CASE("movss [eax+8], xmm7", mark(kOnly7); emitMOVSSorMOVD_rm32_xmm(0, 7, 8)),
    X86_CASE("movd [eax+8], xmm7", mark(kAllBut7); emitMOVSSorMOVD_rm32_xmm(0, 7, 8)),
    X86_CASE("movd [ebp+0], xmm7", mark(kAllBut7); emitMOVSSorMOVD_rm32_xmm(5, 7, 0)),
    // MOVAPS only for an absolute address that is a multiple of 16.
    X86_CASE("movaps xmm1, [0x1000]", emitMOVAPSorMOVUPS_xmm_m128(1, 0x1000u)),
    X86_CASE("movaps xmm7, [0x1000]", emitMOVAPSorMOVUPS_xmm_m128_typed(xmm7, 0x1000u)),
    X86_CASE("movaps [0x1000], xmm0", emitMOVAPSorMOVUPS_m128_xmm(0x1000u, 0)),
    X86_CASE("movaps [0x1000], xmm6", emitMOVAPSorMOVUPS_m128_xmm_typed(0x1000u, xmm6)),
    X86_CASE("movaps xmm2, [0x1000]", emitMOVAPSorMOVUPS_xmm_ri(xmm2, X86MemOperand::fromAddress(0x1000u))),
    X86_CASE("movaps [0x1000], xmm3", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromAddress(0x1000u), xmm3)),
    X86_CASE("movups xmm1, [0x1008]", emitMOVAPSorMOVUPS_xmm_m128(1, 0x1008u)),
    X86_CASE("movups xmm7, [0x1008]", emitMOVAPSorMOVUPS_xmm_m128_typed(xmm7, 0x1008u)),
    X86_CASE("movups [0x1008], xmm0", emitMOVAPSorMOVUPS_m128_xmm(0x1008u, 0)),
    X86_CASE("movups [0x1008], xmm6", emitMOVAPSorMOVUPS_m128_xmm_typed(0x1008u, xmm6)),
    X86_CASE("movups xmm2, [0x1008]", emitMOVAPSorMOVUPS_xmm_ri(xmm2, X86MemOperand::fromAddress(0x1008u))),
    X86_CASE("movups [0x1008], xmm3", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromAddress(0x1008u), xmm3)),
    X86_CASE("movups xmm1, [0x1004]", emitMOVAPSorMOVUPS_xmm_m128(1, 0x1004u)),
    X86_CASE("movups xmm7, [0x1004]", emitMOVAPSorMOVUPS_xmm_m128_typed(xmm7, 0x1004u)),
    X86_CASE("movups [0x1004], xmm0", emitMOVAPSorMOVUPS_m128_xmm(0x1004u, 0)),
    X86_CASE("movups [0x1004], xmm6", emitMOVAPSorMOVUPS_m128_xmm_typed(0x1004u, xmm6)),
    X86_CASE("movups xmm2, [0x1004]", emitMOVAPSorMOVUPS_xmm_ri(xmm2, X86MemOperand::fromAddress(0x1004u))),
    X86_CASE("movups [0x1004], xmm3", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromAddress(0x1004u), xmm3)),
    X86_CASE("movups xmm1, [0x100c]", emitMOVAPSorMOVUPS_xmm_m128(1, 0x100cu)),
    X86_CASE("movups xmm7, [0x100c]", emitMOVAPSorMOVUPS_xmm_m128_typed(xmm7, 0x100cu)),
    X86_CASE("movups [0x100c], xmm0", emitMOVAPSorMOVUPS_m128_xmm(0x100cu, 0)),
    X86_CASE("movups [0x100c], xmm6", emitMOVAPSorMOVUPS_m128_xmm_typed(0x100cu, xmm6)),
    X86_CASE("movups xmm2, [0x100c]", emitMOVAPSorMOVUPS_xmm_ri(xmm2, X86MemOperand::fromAddress(0x100cu))),
    X86_CASE("movups [0x100c], xmm3", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromAddress(0x100cu), xmm3)),
    X86_CASE("movaps xmm1, [0]", emitMOVAPSorMOVUPS_xmm_m128(1, 0u)),
    X86_CASE("movaps xmm7, [0]", emitMOVAPSorMOVUPS_xmm_m128_typed(xmm7, 0u)),
    X86_CASE("movaps [0], xmm0", emitMOVAPSorMOVUPS_m128_xmm(0u, 0)),
    X86_CASE("movaps [0], xmm6", emitMOVAPSorMOVUPS_m128_xmm_typed(0u, xmm6)),
    X86_CASE("movaps xmm2, [0]", emitMOVAPSorMOVUPS_xmm_ri(xmm2, X86MemOperand::fromAddress(0u))),
    X86_CASE("movaps [0], xmm3", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromAddress(0u), xmm3)),
    X86_CASE("movaps xmm1, [0xfffffff0]", emitMOVAPSorMOVUPS_xmm_m128(1, 0xfffffff0u)),
    X86_CASE("movaps xmm7, [0xfffffff0]", emitMOVAPSorMOVUPS_xmm_m128_typed(xmm7, 0xfffffff0u)),
    X86_CASE("movaps [0xfffffff0], xmm0", emitMOVAPSorMOVUPS_m128_xmm(0xfffffff0u, 0)),
    X86_CASE("movaps [0xfffffff0], xmm6", emitMOVAPSorMOVUPS_m128_xmm_typed(0xfffffff0u, xmm6)),
    X86_CASE("movaps xmm2, [0xfffffff0]", emitMOVAPSorMOVUPS_xmm_ri(xmm2, X86MemOperand::fromAddress(0xfffffff0u))),
    X86_CASE("movaps [0xfffffff0], xmm3", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromAddress(0xfffffff0u), xmm3)),
    X86_CASE("movups xmm1, [0x1001]", emitMOVAPSorMOVUPS_xmm_m128(1, 0x1001u)),
    X86_CASE("movups xmm7, [0x1001]", emitMOVAPSorMOVUPS_xmm_m128_typed(xmm7, 0x1001u)),
    X86_CASE("movups [0x1001], xmm0", emitMOVAPSorMOVUPS_m128_xmm(0x1001u, 0)),
    X86_CASE("movups [0x1001], xmm6", emitMOVAPSorMOVUPS_m128_xmm_typed(0x1001u, xmm6)),
    X86_CASE("movups xmm2, [0x1001]", emitMOVAPSorMOVUPS_xmm_ri(xmm2, X86MemOperand::fromAddress(0x1001u))),
    X86_CASE("movups [0x1001], xmm3", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromAddress(0x1001u), xmm3)),
    // An operand with a register takes MOVUPS, however aligned its displacement.
    X86_CASE("movups xmm5, [eax]", emitMOVAPSorMOVUPS_xmm_ri(xmm5, X86MemOperand::fromRegister(eax))),
    X86_CASE("movups [eax], xmm5", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromRegister(eax), xmm5)),
    X86_CASE("movups xmm5, [esp+0x10]", emitMOVAPSorMOVUPS_xmm_ri(xmm5, X86MemOperand::fromRegister(esp).plusOffset(0x10))),
    X86_CASE("movups [esp+0x10], xmm5", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromRegister(esp).plusOffset(0x10), xmm5)),
    X86_CASE("movups xmm5, [ebx+0x1000]", emitMOVAPSorMOVUPS_xmm_ri(xmm5, X86MemOperand::fromRegister(ebx).plusOffset(0x1000))),
    X86_CASE("movups [ebx+0x1000], xmm5", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromRegister(ebx).plusOffset(0x1000), xmm5)),
    X86_CASE("movups xmm5, [ecx*4+0]", emitMOVAPSorMOVUPS_xmm_ri(xmm5, ecx.timesScale(2).normalize())),
    X86_CASE("movups [ecx*4+0], xmm5", emitMOVAPSorMOVUPS_ri_xmm(ecx.timesScale(2).normalize(), xmm5)),
    X86_CASE("movups xmm5, [edi+edx+0x20]", emitMOVAPSorMOVUPS_xmm_ri(xmm5, X86MemOperand::fromBaseIndex(edi, edx).plusOffset(0x20))),
    X86_CASE("movups [edi+edx+0x20], xmm5", emitMOVAPSorMOVUPS_ri_xmm(X86MemOperand::fromBaseIndex(edi, edx).plusOffset(0x20), xmm5)),
    X86_CASE("movups xmm0, [eax+0]", emitMOVAPSorMOVUPS_xmm_rm128(0, 0, 0x0)),
    X86_CASE("movups [eax+0], xmm7", emitMOVAPSorMOVUPS_rm128_xmm(0, 7, 0x0)),
    X86_CASE("movups xmm0, [ecx+0x10]", emitMOVAPSorMOVUPS_xmm_rm128(0, 1, 0x10)),
    X86_CASE("movups [ecx+0x10], xmm7", emitMOVAPSorMOVUPS_rm128_xmm(1, 7, 0x10)),
    X86_CASE("movups xmm0, [esp+0x100]", emitMOVAPSorMOVUPS_xmm_rm128(0, 4, 0x100)),
    X86_CASE("movups [esp+0x100], xmm7", emitMOVAPSorMOVUPS_rm128_xmm(4, 7, 0x100)),
    X86_CASE("movups xmm0, [ebp+0]", emitMOVAPSorMOVUPS_xmm_rm128(0, 5, 0x0)),
    X86_CASE("movups [ebp+0], xmm7", emitMOVAPSorMOVUPS_rm128_xmm(5, 7, 0x0)),
    X86_CASE("movups xmm0, [edi+0x1000]", emitMOVAPSorMOVUPS_xmm_rm128(0, 7, 0x1000)),
    X86_CASE("movups [edi+0x1000], xmm7", emitMOVAPSorMOVUPS_rm128_xmm(7, 7, 0x1000)),
};
// clang-format on

} // namespace

// Each absolute address goes through six routes: load and store by register number, by typed
// register and by memory operand. All six must agree on the choice. 0x1000, 0 and 0xFFFFFFF0 have
// four zero low bits and give MOVAPS; 0x1008, 0x1004, 0x100C and 0x1001 leave 8, 4, 12 and 1 over
// and give MOVUPS. MOVAPS faults on an address that is not a multiple of 16, and the value of a
// register is unknown while the code is being written, so [ebx+0x1000] cannot count as aligned and
// takes MOVUPS, which accepts any address.
X86_TABLE_TEST(simdchoice, cases)
