// The R register and the EFU: SSE for the arithmetic functions, the x87 unit for the
// transcendental ones.
#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/vu_clamp.h"
#include "supervu/vu_lower_emit.h"
#include "supervu/vu_lower_internal.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"
#include "x86emit/x87.h"

// Emits the x86 code for the VU operations on R and for the functions that leave their result in
// P. Each emitter runs while a block is recompiled: it takes lanes from vu.instrWord and XMM
// numbers from the info word, and the emitted code later does the arithmetic. RINIT, RXOR and the
// x87 functions first ask operandInXmm whether fs must come from S or from memory, while the SSE
// functions use S directly. The x87 unit cannot load from an XMM register, so S then passes
// through vuEfuScratch. Emitters that change R finish with it stored in its VI slot.
alignas(16) uint32_t vuEfuScratch[4];

using namespace vulower;

namespace {

constexpr int kR = kVuRegR;

bool clampOn()
{
    // The option is tested while recompiling, so a block already emitted keeps the clamping it was
    // built with.
    return (emuSettings.vuOptions & clampNormal) != 0;
}

// Where the instruction's fs operand is read from. superVU marks the register into which it
// reloaded, for the lower half, a VF register the paired upper instruction writes as dirty
// with the same-cycle bit 0x20: then the register is the operand. Otherwise memory is: a
// dirty register is written back first.
bool operandInXmm(VuUnitState& vu, VuInfoWord info)
{
    // S may name a slot that is free or holds something other than a VF register; memory is then
    // the operand and no write-back is emitted.
    const int s = vuInfoS(info);
    XmmCacheSlot& slot = xmmCache[s];
    if (slot.inUse == 0 || slot.kind != kXmmVf)
        return false;
    // Both bits must be set. No store is emitted in this case, so the caller has to use the
    // register: memory may still hold a different value.
    if ((slot.mode & 0x22) == 0x22)
        return true;
    if ((slot.mode & kModeWrite) != 0) {
        emitMOVAPS_m128_xmm_legacy(addressOf(&vu.vf[slot.reg]), s);
        // The slot stays cached but counts as clean, which keeps the same value from being stored
        // a second time.
        slot.mode &= uint8_t(~kModeWrite);
    }
    return false;
}

uint32_t fsLaneAddress(const VuUnitState& vu, int lane)
{
    // The address becomes a constant in the emitted code, so the lane is fixed while recompiling.
    return addressOf(&vu.vf[fieldFs(vu.instrWord)].u[lane]);
}

// Brings R's slot in memory up to date with a cached copy; code that reads viAddress(vu, kR)
// directly depends on it.
void keepR(const VuUnitState& vu)
{
    x86DropReg(viKind(vu), kR, 1);
}

uint32_t pAddress(VuUnitState& vu, VuInfoWord info)
{
    // Passing 0 asks for the write address, whose place depends on the mode bits in info, so P
    // must not be addressed any other way.
    return vuRegAddr(vu, kVuRegP, 0, info);
}

// Applies an upper limit only, which is enough because the callers pass sums of squares,
// magnitudes or their reciprocals, not negative numbers. MINSS yields its memory operand when an
// input is NaN, so a NaN turns into the limit as well.
void clampLaneX(int reg)
{
    if (clampOn())
        emitMINSS_xmm_m32_legacy(reg, vuFmaxVec);
}

// The x87 operand of lane c: the VF register in memory, or the scratch copy of S.
uint32_t x87Operand(const VuUnitState& vu, bool inXmm, int lane)
{
    return inXmm ? addressOf(&vuEfuScratch[lane]) : fsLaneAddress(vu, lane);
}

// MOVLPS stores lanes 0 and 1, MOVHPS lanes 2 and 3. A caller that reads lane 2 or 3, or a lane
// chosen by fsf, has to pass whole as true.
void spillToScratch(int s, bool whole)
{
    emitMOVLPS_m64_xmm_legacy(vuEfuScratch, s);
    if (whole)
        emitMOVHPS_m64_xmm_legacy(&vuEfuScratch[2], s);
}

} // namespace

// --- R ---------------------------------------------------------------------------------

void recVURINIT(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    if (operandInXmm(vu, info)) {
        const int temp = vuInfoTemp(info);
        // R is about to be overwritten in memory, so its cached copy is discarded, not stored; a
        // later write-back of it would undo the new value.
        x86DropReg(viKind(vu), kR, 2);
        vuMoveLaneToX(temp, vuInfoS(info), fsf(w));
        emitANDPS_xmm_m128_legacy(temp, vuMantissaMaskVec);
        // Lanes 1 to 3 of this constant are all ones, which does no harm here because the store
        // that follows takes lane 0 only.
        emitORPS_xmm_m128_legacy(temp, vuLane0OneVec);
        emitMOVSS_m32_xmm_legacy(viAddress(vu, kR), temp);
        return;
    }
    const int r = allocVi(vu, info, kR, kModeWrite);
    emitMOV_r32_m32_legacy(r, fsLaneAddress(vu, fsf(w)));
    // Keeps the 23 mantissa bits and sets the exponent of 1.0, so R read as a float lies in [1,
    // 2). For example 0x40490fdb becomes 0x490fdb and then 0x3fc90fdb.
    emitAND_r32_i32_legacy(r, 0x7fffff);
    emitOR_r32_i32_legacy(r, 0x3f800000);
    keepR(vu);
}

void recVURXOR(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    if (operandInXmm(vu, info)) {
        const int temp = vuInfoTemp(info);
        // The XOR below takes R from memory, so a newer value in an integer register has to be
        // stored first.
        keepR(vu);
        vuMoveLaneToX(temp, vuInfoS(info), fsf(w));
        // The memory form reads 16 bytes, so R's slot must be 16-byte aligned. The three
        // neighbouring words land in lanes 1 to 3 and are dropped by the final MOVSS.
        emitXORPS_xmm_m128_legacy(temp, viAddress(vu, kR));
        emitANDPS_xmm_m128_legacy(temp, vuMantissaMaskVec);
        emitORPS_xmm_m128_legacy(temp, vuLane0OneVec);
        emitMOVSS_m32_xmm_legacy(viAddress(vu, kR), temp);
        return;
    }
    const int r = allocVi(vu, info, kR, kModeRead | kModeWrite);
    emitXOR_r32_m32_legacy(r, fsLaneAddress(vu, fsf(w)));
    emitAND_r32_i32_legacy(r, 0x7fffff);
    emitOR_r32_i32_legacy(r, 0x3f800000);
    keepR(vu);
}

void recVURGET(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    // VF0 is constant and an empty mask selects nothing, so neither case emits code. R is not
    // written back here either, which RNEXT has to allow for.
    if (fieldFt(w) == 0 || dest == 0)
        return;
    keepR(vu);
    const int t = vuInfoT(info), temp = vuInfoTemp(info);
    // With all four lanes written nothing of T survives, so the broadcast can be built in T;
    // otherwise it is built in TEMP and merged by mask.
    if (dest == 15) {
        emitMOVSS_xmm_m32_legacy(t, viAddress(vu, kR));
        emitSHUFPS_xmm_xmm_i8_legacy(t, t, 0);
    } else {
        emitMOVSS_xmm_m32_legacy(temp, viAddress(vu, kR));
        emitSHUFPS_xmm_xmm_i8_legacy(temp, temp, 0);
        vuMergeRegs(t, temp, dest);
    }
}

// R = ((R << 1) ^ (bit 4 ^ bit 22)) with the exponent of 1.0.
void recVURNEXT(VuUnitState& vu, VuInfoWord info)
{
    const int r = allocVi(vu, info, kR, kModeRead | kModeWrite);
    const int noEbp = (info & kVuInfoSuperVu) != 0 ? 0 : kModeNoEbp;
    const int a = x86AllocReg(-1, kX86Temp, 0, noEbp);
    const int b = x86AllocReg(-1, kX86Temp, 0, noEbp);
    // Worked example: R = 0x3f800010 has bit 4 set and bit 22 clear, so the feedback bit is 1. The
    // shift gives 0x7f000020, the XOR 0x7f000021, the mask 0x21, and the result is 0x3f800021.
    emitMOV_r32_r32_legacy(a, r);
    emitSHR_r32_i8_legacy(a, 4);
    emitAND_r32_i32_legacy(a, 1);
    emitMOV_r32_r32_legacy(b, r);
    emitSHR_r32_i8_legacy(b, 22);
    emitAND_r32_i32_legacy(b, 1);
    emitSHL_r32_i8_legacy(r, 1);
    emitXOR_r32_r32_legacy(a, b);
    emitXOR_r32_r32_legacy(r, a);
    emitAND_r32_i32_legacy(r, 0x7fffff);
    emitOR_r32_i32_legacy(r, 0x3f800000);
    x86FreeSlot(a);
    x86FreeSlot(b);
    const uint32_t w = vu.instrWord;
    // Repeats the test RGET starts with: RGET stores R only when it has lanes to write, so the
    // other case must store R itself.
    if (fieldFt(w) != 0 && fieldDest(w) != 0)
        recVURGET(vu, info);
    else
        keepR(vu);
}

// --- EFU -------------------------------------------------------------------------------

void vuEmitSumSquares(int dst, int src, int tmp)
{
    if (hostCpu.hasSse41 != 0) {
        emitMOVAPS_xmm_xmm_legacy(dst, src);
        extraClamp(0, dst, 15);
        // In 0x71 the high digit multiplies lanes x, y and z, and the low digit writes the sum to
        // lane x alone.
        emitDPPS_xmm_xmm_i8_legacy(dst, dst, 0x71);
        return;
    }
    emitMOVAPS_xmm_xmm_legacy(tmp, src);
    extraClamp(0, tmp, 15);
    emitMULPS_xmm_xmm_legacy(tmp, tmp);
    if (hostCpu.hasSse3 != 0) {
        // For squares (1, 4, 9, 16) HADDPS puts 5 in lane 2, ADDPS adds the 9 there, and MOVHLPS
        // brings 14 down to lane 0. What dst held before reaches only lanes 0 and 1, which are
        // overwritten.
        emitHADDPS_xmm_xmm_legacy(dst, tmp);
        emitADDPS_xmm_xmm_legacy(dst, tmp);
        emitMOVHLPS_xmm_xmm_legacy(dst, dst);
    } else {
        emitMOVSS_xmm_xmm_legacy(dst, tmp);
        // 0x4e swaps x² and y² so ADDSS can add y²; 0xd2 then brings z² into lane 0.
        emitPSHUFLW_xmm_xmm_i8_legacy(tmp, tmp, 0x4e);
        emitADDSS_xmm_xmm_legacy(dst, tmp);
        emitSHUFPS_xmm_xmm_i8_legacy(tmp, tmp, 0xd2);
        emitADDSS_xmm_xmm_legacy(dst, tmp);
    }
}

void recVUESADD(VuUnitState& vu, VuInfoWord info)
{
    const int d = vuInfoD(info), temp = vuInfoTemp(info);
    // The sum needs two separate registers. When both fields name the same one, P is set to zero
    // and a warning is logged at recompile time.
    if (d == temp) {
        conPutWarn("ESADD: Resetting P reg!!!\n");
        emitMOV_m32_i32(pAddress(vu, info), 0);
        return;
    }
    vuEmitSumSquares(d, vuInfoS(info), temp);
    clampLaneX(d);
    emitMOVSS_m32_xmm_legacy(pAddress(vu, info), d);
}

void recVUERSADD(VuUnitState& vu, VuInfoWord info)
{
    const int d = vuInfoD(info), temp = vuInfoTemp(info);
    vuEmitSumSquares(d, vuInfoS(info), temp);
    // The clamp comes after the division: a zero sum gives infinity, which the clamp turns into
    // the limit.
    emitMOVSS_xmm_m32_legacy(temp, vuLane0OneVec);
    emitDIVSS_xmm_xmm_legacy(temp, d);
    clampLaneX(temp);
    emitMOVSS_m32_xmm_legacy(pAddress(vu, info), temp);
}

void recVUELENG(VuUnitState& vu, VuInfoWord info)
{
    const int d = vuInfoD(info);
    vuEmitSumSquares(d, vuInfoS(info), vuInfoTemp(info));
    // Limiting the sum before the root keeps an overflowed sum from producing an infinite length.
    // For (3, 4, 0) the sum is 25 and P is 5.
    clampLaneX(d);
    emitSQRTSS_xmm_xmm_legacy(d, d);
    emitMOVSS_m32_xmm_legacy(pAddress(vu, info), d);
}

void recVUERLENG(VuUnitState& vu, VuInfoWord info)
{
    const int d = vuInfoD(info), temp = vuInfoTemp(info);
    vuEmitSumSquares(d, vuInfoS(info), temp);
    // Clamped twice: the sum so the root stays finite, then the quotient because a zero length
    // divides to infinity.
    clampLaneX(d);
    emitSQRTSS_xmm_xmm_legacy(d, d);
    emitMOVSS_xmm_m32_legacy(temp, vuLane0OneVec);
    emitDIVSS_xmm_xmm_legacy(temp, d);
    clampLaneX(temp);
    emitMOVSS_m32_xmm_legacy(pAddress(vu, info), temp);
}

void recVUESUM(VuUnitState& vu, VuInfoWord info)
{
    const int s = vuInfoS(info), d = vuInfoD(info), temp = vuInfoTemp(info);
    if (hostCpu.hasSse3 != 0) {
        emitMOVAPS_xmm_xmm_legacy(temp, s);
        extraClamp(info, temp, 15);
        emitHADDPS_xmm_xmm_legacy(temp, temp);
        emitHADDPS_xmm_xmm_legacy(temp, temp);
    } else {
        // Without HADDPS, TEMP first becomes (x+z, y+w), UNPCKLPS doubles each sum, and MOVHLPS
        // moves y+w into D so the two can be added. D is scratch on this path.
        emitMOVHLPS_xmm_xmm_legacy(temp, s);
        emitADDPS_xmm_xmm_legacy(temp, s);
        emitUNPCKLPS_xmm_xmm_legacy(temp, temp);
        emitMOVHLPS_xmm_xmm_legacy(d, temp);
        emitADDSS_xmm_xmm_legacy(temp, d);
    }
    resultClamp(info, temp, 8);
    emitMOVSS_m32_xmm_legacy(pAddress(vu, info), temp);
}

void recVUERCPR(VuUnitState& vu, VuInfoWord info)
{
    const int s = vuInfoS(info), temp = vuInfoTemp(info);
    const int lane = fsf(vu.instrWord);
    // The chosen lane of S is swapped into x for the clamp and the division, then the same
    // rotation puts S back in order. The clamp mask is therefore 8, lane x, whatever fsf is.
    vuRotateLaneToX(s, lane);
    extraClamp(info, s, 8);
    emitMOVSS_xmm_m32_legacy(temp, vuLane0OneVec);
    emitDIVSS_xmm_xmm_legacy(temp, s);
    vuRotateLaneToX(s, lane);
    resultClamp(info, temp, 8);
    emitMOVSS_m32_xmm_legacy(pAddress(vu, info), temp);
}

void recVUESQRT(VuUnitState& vu, VuInfoWord info)
{
    const int temp = vuInfoTemp(info);
    vuMoveLaneToX(temp, vuInfoS(info), fsf(vu.instrWord));
    // The sign is dropped first, so a negative operand gives the root of its magnitude instead of
    // a NaN.
    emitANDPS_xmm_m128_legacy(temp, vuAbsMaskVec);
    clampLaneX(temp);
    emitSQRTSS_xmm_xmm_legacy(temp, temp);
    emitMOVSS_m32_xmm_legacy(pAddress(vu, info), temp);
}

void recVUERSQRT(VuUnitState& vu, VuInfoWord info)
{
    const int temp = vuInfoTemp(info);
    const uint32_t p = pAddress(vu, info);
    const int t = vuGetSpareTemp(info);
    vuMoveLaneToX(temp, vuInfoS(info), fsf(vu.instrWord));
    emitANDPS_xmm_m128_legacy(temp, vuAbsMaskVec);
    emitMINSS_xmm_m32_legacy(temp, vuFmaxVec);
    emitSQRTSS_xmm_xmm_legacy(temp, temp);
    if (t >= 0) {
        emitMOVSS_xmm_m32_legacy(t, vuLane0OneVec);
        emitDIVSS_xmm_xmm_legacy(t, temp);
        resultClamp(info, t, 8);
        emitMOVSS_m32_xmm_legacy(p, t);
        xmmFreeSlot(t);
    } else {
        // With no spare register, P's own memory holds the root while TEMP is reloaded with 1.0;
        // the quotient then replaces it.
        emitMOVSS_m32_xmm_legacy(p, temp);
        emitMOVSS_xmm_m32_legacy(temp, vuLane0OneVec);
        emitDIVSS_xmm_m32_legacy(temp, p);
        resultClamp(info, temp, 8);
        emitMOVSS_m32_xmm_legacy(p, temp);
    }
}

// FPATAN gives atan2(ST1, ST0): the numerator goes in first.
void recVUEATANxy(VuUnitState& vu, VuInfoWord info)
{
    const bool inXmm = operandInXmm(vu, info);
    if (inXmm)
        spillToScratch(vuInfoS(info), false);
    emitFLD_m32(x87Operand(vu, inXmm, 1));
    emitFLD_m32(x87Operand(vu, inXmm, 0));
    emitFPATAN();
    emitFSTP_m32(pAddress(vu, info));
}

void recVUEATANxz(VuUnitState& vu, VuInfoWord info)
{
    const bool inXmm = operandInXmm(vu, info);
    if (inXmm)
        spillToScratch(vuInfoS(info), true);
    // The numerator is z, which lies in the upper half of S, hence the whole spill above.
    emitFLD_m32(x87Operand(vu, inXmm, 2));
    emitFLD_m32(x87Operand(vu, inXmm, 0));
    emitFPATAN();
    emitFSTP_m32(pAddress(vu, info));
}

void recVUESIN(VuUnitState& vu, VuInfoWord info)
{
    const bool inXmm = operandInXmm(vu, info);
    if (inXmm)
        spillToScratch(vuInfoS(info), true);
    emitFLD_m32(x87Operand(vu, inXmm, fsf(vu.instrWord)));
    // FSIN takes radians. For a magnitude of 2^63 or more it leaves the operand in place, and P
    // then receives the operand itself.
    emitFSIN();
    emitFSTP_m32(pAddress(vu, info));
}

// atan(x) = atan2(x, 1).
void recVUEATAN(VuUnitState& vu, VuInfoWord info)
{
    const bool inXmm = operandInXmm(vu, info);
    if (inXmm)
        spillToScratch(vuInfoS(info), true);
    // Pushing x before 1.0 makes x the numerator. FPATAN pops one value and the store pops the
    // other, so the x87 stack ends balanced.
    emitFLD_m32(x87Operand(vu, inXmm, fsf(vu.instrWord)));
    emitFLD1();
    emitFPATAN();
    emitFSTP_m32(pAddress(vu, info));
}

// e^-x as 2^(-x log2 e): 2^f - 1 of the fraction, then scaled by the integer part.
void recVUEEXP(VuUnitState& vu, VuInfoWord info)
{
    const bool inXmm = operandInXmm(vu, info);
    if (inXmm)
        spillToScratch(vuInfoS(info), true);
    emitFLDL2E();
    emitFMUL_m32(x87Operand(vu, inXmm, fsf(vu.instrWord)));
    emitFCHS();
    // The copy is rounded to the integer part, and subtracting it leaves a fraction within -1 to
    // 1, the range F2XM1 accepts. For x = 1 the exponent is -1.4427, split into -1 and -0.4427;
    // 2^-0.4427 is 0.7358, and FSCALE halves it to 0.3679.
    emitFLD_st(0);
    emitFRNDINT();
    emitFXCH_st(1);
    emitFSUB_st0_st(1);
    emitF2XM1();
    emitFLD1();
    emitWrite8(0xde); // FADDP ST(1), ST(0)
    emitWrite8(0xc1);
    emitFSCALE();
    // FSCALE leaves the integer part below the result; storing over it and popping removes it, so
    // the last store empties the stack.
    emitFSTP_st(1);
    emitFSTP_m32(pAddress(vu, info));
}
