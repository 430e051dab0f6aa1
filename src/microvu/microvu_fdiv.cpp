// The divide unit (DIV, SQRT, RSQRT writing Q), the elementary-function unit (the E
// instructions writing P), the waits and MFP. Q and P live in xmm7: Q instances in lanes 0
// and 1, P instances in lanes 2 and 3. DIV, SQRT and RSQRT leave their invalid / divide-by-
// zero bits in the instance's divFlag word, merged into the status flag where the Q result
// lands. The waits emit nothing: their stall comes from the analysis.
#include "microvu/microvu_fdiv.h"

#include "foundation/cpudetect.h"
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_ops.h"
#include "microvu/microvu_regalloc.h"
#include "settings/settings.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

// Series coefficients, four equal lanes each.
#define MVU_EFU_CONST(name, bits) alignas(16) const uint32_t name[4] = { bits, bits, bits, bits }
MVU_EFU_CONST(efuAtanT1, 0x3F7FFFF5);
MVU_EFU_CONST(efuAtanT2, 0xBEAAA61C);
MVU_EFU_CONST(efuAtanT3, 0x3E4C40A6);
MVU_EFU_CONST(efuAtanT4, 0xBE0E6C63);
MVU_EFU_CONST(efuAtanT5, 0x3DC577DF);
MVU_EFU_CONST(efuAtanT6, 0xBD6501C4);
MVU_EFU_CONST(efuAtanT7, 0x3CB31652);
MVU_EFU_CONST(efuAtanT8, 0xBB84D7E7);
MVU_EFU_CONST(efuPiOver4, 0x3F490FDB);
MVU_EFU_CONST(efuSinS2, 0xBE2AAAA4);
MVU_EFU_CONST(efuSinS3, 0x3C08873E);
MVU_EFU_CONST(efuSinS4, 0xB94FB21F);
MVU_EFU_CONST(efuSinS5, 0x362E9C14);
MVU_EFU_CONST(efuExpE1, 0x3E7FFFA8);
MVU_EFU_CONST(efuExpE2, 0x3D0007F4);
MVU_EFU_CONST(efuExpE3, 0x3B29D3FF);
MVU_EFU_CONST(efuExpE4, 0x3933E553);
MVU_EFU_CONST(efuExpE5, 0x36B63510);
MVU_EFU_CONST(efuExpE6, 0x353961AC);
#undef MVU_EFU_CONST

namespace {

enum : int { kEax = 0 };
constexpr int kPq = 7;

constexpr uint32_t kDivFlagInvalid = 0x1040000;
constexpr uint32_t kDivFlagDivZero = 0x2080000;

inline XmmRegAllocator& regs(MicroVuInstance& mVU) { return *mVU.allocator; }
inline int componentMask(int c) { return 8 >> c; }
inline bool clampOn() { return (emuSettings.vuOptions & clampNormal) != 0; }

void setDivFlag(MicroVuInstance& mVU, uint32_t value) { emitMOV_m32_i32(mvuAddr(&mVU.divFlag), int32_t(value)); }

// Flags from lane 0 of v == +-0; the returned jump is taken when v is not zero. MOVMSKPS
// and a TEST that fuses with the jump take fewer micro-ops than PTEST, which does not fuse,
// so the SSE2 form serves with SSE4.1 too.
uint8_t* jumpIfNotZero(int x, int v)
{
    emitXORPS_xmm_xmm_legacy(x, x);
    emitCMPEQSS_xmm_xmm_legacy(x, v);
    emitMOVMSKPS_r32_xmm_legacy(kEax, x);
    emitTEST_r32_i32_legacy(kEax, 1);
    return emitJZ_rel8(0);
}

// The jump is taken when lane 0 of v has its sign clear.
uint8_t* jumpIfPositive(int v)
{
    emitMOVMSKPS_r32_xmm_legacy(kEax, v);
    emitTEST_r32_i32_legacy(kEax, 1);
    return emitJZ_rel8(0);
}

// T is zero: divFlag by S (0/0 invalid, else divide by zero).
void zeroDivisorFlag(MicroVuInstance& mVU, int s, int x)
{
    uint8_t* sNonZero = jumpIfNotZero(x, s);
    setDivFlag(mVU, kDivFlagInvalid);
    uint8_t* done = emitJMP_rel8(0);
    patchJump8(sNonZero);
    setDivFlag(mVU, kDivFlagDivZero);
    patchJump8(done);
}

void clampQuotient(int s)
{
    if (!clampOn())
        return;
    emitMINSS_xmm_m32_legacy(s, vuMaxFloat);
    emitMAXSS_xmm_m32_legacy(s, vuMinFloat);
}

void releaseAll(XmmRegAllocator& alloc, int a, int b, int c)
{
    alloc.clearNeeded(a);
    alloc.clearNeeded(b);
    alloc.clearNeeded(c);
}

// ---- P

// Lanes 0 and the written P instance's lane exchanged; the same shuffle swaps back.
void swapP(MicroVuInstance& mVU)
{
    emitPSHUFD_xmm_xmm_i8_legacy(kPq, kPq, mvuCurInfo(mVU).pWrite != 0 ? 0x27 : 0xc6);
}

// The scratch copy of Fs: fsf in lane 0, or the whole vector for the vector forms.
int scalarOperand(MicroVuInstance& mVU)
{
    return regs(mVU).acquireReg(mvuFieldFs(mVU.code), 0, componentMask(mvuFieldFsf(mVU.code)), true);
}
int vectorOperand(MicroVuInstance& mVU) { return regs(mVU).acquireReg(mvuFieldFs(mVU.code), 0, 15, true); }

// xmm7 lane 0 = x^2 + y^2 + z^2 of f; f is not preserved.
void sumOfSquares(int f)
{
    if (hostCpu.hasSse41) {
        emitDPPS_xmm_xmm_i8_legacy(f, f, 0x71);
        emitMOVSS_xmm_xmm_legacy(kPq, f);
        return;
    }
    emitMULPS_xmm_xmm_legacy(f, f);
    emitMOVSS_xmm_xmm_legacy(kPq, f);
    emitPSHUFD_xmm_xmm_i8_legacy(f, f, 0xe1);
    emitADDSS_xmm_xmm_legacy(kPq, f);
    emitPSHUFD_xmm_xmm_i8_legacy(f, f, 0xd2);
    emitADDSS_xmm_xmm_legacy(kPq, f);
}

// xmm7 lane 0 = 1 / xmm7 lane 0, through f.
void reciprocalOfP(int f)
{
    emitMOVSS_xmm_m32_legacy(f, vuOne);
    emitDIVSS_xmm_xmm_legacy(f, kPq);
    emitMOVSS_xmm_xmm_legacy(kPq, f);
}

// xmm7 lane 0 = pi/4 + sum of Tk t^(2k-1), t in lane 0 of v.
void atanSeries(XmmRegAllocator& alloc, int v)
{
    static const uint32_t* const kTerms[7]
        = { efuAtanT2, efuAtanT3, efuAtanT4, efuAtanT5, efuAtanT6, efuAtanT7, efuAtanT8 };
    const int y = alloc.acquireTemp();
    const int w = alloc.acquireTemp();
    emitMOVSS_xmm_xmm_legacy(kPq, v);
    emitMULSS_xmm_m32_legacy(kPq, efuAtanT1);
    emitMOVAPS_xmm_xmm_legacy(y, v);
    for (const uint32_t* term : kTerms) {
        emitMULSS_xmm_xmm_legacy(y, v);
        emitMULSS_xmm_xmm_legacy(y, v);
        emitMOVAPS_xmm_xmm_legacy(w, y);
        emitMULSS_xmm_m32_legacy(w, term);
        emitADDSS_xmm_xmm_legacy(kPq, w);
    }
    emitADDSS_xmm_m32_legacy(kPq, efuPiOver4);
    alloc.clearNeeded(y);
    alloc.clearNeeded(w);
}

enum class Efu { Sadd, Rsadd, Leng, Rleng, Sum, Sqrt, Rsqrt, Rcpr, Atan, AtanXy, AtanXz, Sin, Exp };

bool isVectorForm(Efu op)
{
    return op == Efu::Sadd || op == Efu::Rsadd || op == Efu::Leng || op == Efu::Rleng || op == Efu::Sum
        || op == Efu::AtanXy || op == Efu::AtanXz;
}

int latencyOf(Efu op)
{
    switch (op) {
    case Efu::Sadd:
        return 11;
    case Efu::Rsadd:
    case Efu::Leng:
    case Efu::Rsqrt:
        return 18;
    case Efu::Rleng:
        return 24;
    case Efu::Sum:
    case Efu::Sqrt:
    case Efu::Rcpr:
        return 12;
    case Efu::Sin:
        return 29;
    case Efu::Exp:
        return 44;
    default:
        return 54; // EATAN, EATANxy, EATANxz
    }
}

// The core of op on f; the result in xmm7 lane 0.
void emitEfuCore(XmmRegAllocator& alloc, Efu op, int f)
{
    switch (op) {
    case Efu::Sadd:
        sumOfSquares(f);
        break;
    case Efu::Rsadd:
        sumOfSquares(f);
        reciprocalOfP(f);
        break;
    case Efu::Leng:
        sumOfSquares(f);
        emitSQRTSS_xmm_xmm_legacy(kPq, kPq);
        break;
    case Efu::Rleng:
        sumOfSquares(f);
        emitSQRTSS_xmm_xmm_legacy(kPq, kPq);
        reciprocalOfP(f);
        break;
    case Efu::Sum: {
        const int x = alloc.acquireTemp();
        emitPSHUFD_xmm_xmm_i8_legacy(x, f, 0x1b);
        emitADDPS_xmm_xmm_legacy(f, x);
        emitPSHUFD_xmm_xmm_i8_legacy(x, f, 0x01);
        emitADDSS_xmm_xmm_legacy(f, x);
        emitMOVSS_xmm_xmm_legacy(kPq, f);
        alloc.clearNeeded(x);
        break;
    }
    case Efu::Sqrt:
        emitANDPS_xmm_m128_legacy(f, vuAbsMask);
        emitSQRTSS_xmm_xmm_legacy(kPq, f);
        break;
    case Efu::Rsqrt:
        emitANDPS_xmm_m128_legacy(f, vuAbsMask);
        emitSQRTSS_xmm_xmm_legacy(kPq, f);
        reciprocalOfP(f);
        break;
    case Efu::Rcpr:
        emitMOVSS_xmm_xmm_legacy(kPq, f);
        reciprocalOfP(f);
        break;
    case Efu::Atan:
        emitMOVSS_xmm_xmm_legacy(kPq, f);
        emitSUBSS_xmm_m32_legacy(f, vuOne);
        emitADDSS_xmm_m32_legacy(kPq, vuOne);
        emitDIVSS_xmm_xmm_legacy(f, kPq);
        atanSeries(alloc, f);
        break;
    case Efu::AtanXy:
    case Efu::AtanXz: {
        // t = (c - x) / (c + x), c = y or z.
        const int x = alloc.acquireTemp();
        emitPSHUFD_xmm_xmm_i8_legacy(x, f, op == Efu::AtanXy ? 0x01 : 0x02);
        emitMOVSS_xmm_xmm_legacy(kPq, x);
        emitSUBSS_xmm_xmm_legacy(x, f);
        emitADDSS_xmm_xmm_legacy(f, kPq);
        emitDIVSS_xmm_xmm_legacy(x, f);
        atanSeries(alloc, x);
        alloc.clearNeeded(x);
        break;
    }
    case Efu::Sin: {
        // s + S2 s^3 + S3 s^5 + S4 s^7 + S5 s^9; each odd power is the last times s^2.
        static const uint32_t* const kTerms[4] = { efuSinS2, efuSinS3, efuSinS4, efuSinS5 };
        const int sq = alloc.acquireTemp();
        const int pw = alloc.acquireTemp();
        const int t = alloc.acquireTemp();
        emitMOVAPS_xmm_xmm_legacy(sq, f);
        emitMULSS_xmm_xmm_legacy(sq, f);
        emitMOVSS_xmm_xmm_legacy(kPq, f);
        emitMOVAPS_xmm_xmm_legacy(pw, f);
        for (const uint32_t* term : kTerms) {
            emitMULSS_xmm_xmm_legacy(pw, sq);
            emitMOVAPS_xmm_xmm_legacy(t, pw);
            emitMULSS_xmm_m32_legacy(t, term);
            emitADDSS_xmm_xmm_legacy(kPq, t);
        }
        releaseAll(alloc, sq, pw, t);
        break;
    }
    case Efu::Exp: {
        // 1 / (1 + E1 s + ... + E6 s^6)^4.
        static const uint32_t* const kTerms[5] = { efuExpE2, efuExpE3, efuExpE4, efuExpE5, efuExpE6 };
        const int pw = alloc.acquireTemp();
        const int t = alloc.acquireTemp();
        emitMOVSS_xmm_xmm_legacy(kPq, f);
        emitMULSS_xmm_m32_legacy(kPq, efuExpE1);
        emitADDSS_xmm_m32_legacy(kPq, vuOne);
        emitMOVAPS_xmm_xmm_legacy(pw, f);
        for (const uint32_t* term : kTerms) {
            emitMULSS_xmm_xmm_legacy(pw, f);
            emitMOVAPS_xmm_xmm_legacy(t, pw);
            emitMULSS_xmm_m32_legacy(t, term);
            emitADDSS_xmm_xmm_legacy(kPq, t);
        }
        emitMULSS_xmm_xmm_legacy(kPq, kPq);
        emitMULSS_xmm_xmm_legacy(kPq, kPq);
        emitMOVSS_xmm_m32_legacy(t, vuOne);
        emitDIVSS_xmm_xmm_legacy(t, kPq);
        emitMOVSS_xmm_xmm_legacy(kPq, t);
        alloc.clearNeeded(pw);
        alloc.clearNeeded(t);
        break;
    }
    }
}

void efu(MicroVuInstance& mVU, int pass, Efu op)
{
    const bool vector = isVectorForm(op);
    if (pass == kMvuPassAnalyse) {
        if (vector)
            mvuAnalyzeEfuVector(mVU, mvuFieldFs(mVU.code), latencyOf(op));
        else
            mvuAnalyzeEfuScalar(mVU, mvuFieldFs(mVU.code), mvuFieldFsf(mVU.code), latencyOf(op));
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = regs(mVU);
    const int f = vector ? vectorOperand(mVU) : scalarOperand(mVU);
    swapP(mVU);
    emitEfuCore(alloc, op, f);
    swapP(mVU);
    alloc.clearNeeded(f);
}

} // namespace

// ---- Divide unit

void mvuEmitDIV(MicroVuInstance& mVU, int pass)
{
    const uint32_t code = mVU.code;
    const int fs = mvuFieldFs(code), ft = mvuFieldFt(code), fsf = mvuFieldFsf(code), ftf = mvuFieldFtf(code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeFdiv(mVU, fs, fsf, ft, ftf, 7);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = regs(mVU);
    const int t = alloc.acquireReg(ft, ftf != 0 ? 0 : -1, ftf != 0 ? componentMask(ftf) : 0, true);
    const int s = alloc.acquireReg(fs, 0, componentMask(fsf), true);
    const int x = alloc.acquireTemp();

    uint8_t* tNonZero = jumpIfNotZero(x, t);
    zeroDivisorFlag(mVU, s, x);
    // +-Fmax with the sign of Fs xor Ft.
    emitXORPS_xmm_xmm_legacy(s, t);
    emitANDPS_xmm_m128_legacy(s, vuSignMask);
    emitORPS_xmm_m128_legacy(s, vuMaxFloat);
    uint8_t* done = emitJMP_rel8(0);
    patchJump8(tNonZero);
    setDivFlag(mVU, 0);
    emitDIVSS_xmm_xmm_legacy(s, t);
    clampQuotient(s);
    patchJump8(done);

    mvuEmitSetQ(s, int(mvuCurInfo(mVU).qWrite));
    releaseAll(alloc, s, t, x);
}

void mvuEmitSQRT(MicroVuInstance& mVU, int pass)
{
    const uint32_t code = mVU.code;
    const int ft = mvuFieldFt(code), ftf = mvuFieldFtf(code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeFdiv(mVU, 0, 0, ft, ftf, 7);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = regs(mVU);
    const int t = alloc.acquireReg(ft, 0, componentMask(ftf), true);
    setDivFlag(mVU, 0);
    uint8_t* positive = jumpIfPositive(t);
    setDivFlag(mVU, kDivFlagInvalid);
    emitANDPS_xmm_m128_legacy(t, vuAbsMask);
    patchJump8(positive);
    if (clampOn())
        emitMINSS_xmm_m32_legacy(t, vuMaxFloat);
    emitSQRTSS_xmm_xmm_legacy(t, t);
    mvuEmitSetQ(t, int(mvuCurInfo(mVU).qWrite));
    alloc.clearNeeded(t);
}

void mvuEmitRSQRT(MicroVuInstance& mVU, int pass)
{
    const uint32_t code = mVU.code;
    const int fs = mvuFieldFs(code), ft = mvuFieldFt(code), fsf = mvuFieldFsf(code), ftf = mvuFieldFtf(code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeFdiv(mVU, fs, fsf, ft, ftf, 13);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = regs(mVU);
    const int s = alloc.acquireReg(fs, 0, componentMask(fsf), true);
    const int t = alloc.acquireReg(ft, 0, componentMask(ftf), true);
    const int x = alloc.acquireTemp();

    setDivFlag(mVU, 0);
    uint8_t* positive = jumpIfPositive(t);
    setDivFlag(mVU, kDivFlagInvalid);
    emitANDPS_xmm_m128_legacy(t, vuAbsMask);
    patchJump8(positive);
    emitSQRTSS_xmm_xmm_legacy(t, t);

    uint8_t* tNonZero = jumpIfNotZero(x, t);
    zeroDivisorFlag(mVU, s, x);
    // +-Fmax with the sign of Fs.
    emitANDPS_xmm_m128_legacy(s, vuSignMask);
    emitORPS_xmm_m128_legacy(s, vuMaxFloat);
    uint8_t* done = emitJMP_rel8(0);
    patchJump8(tNonZero);
    emitDIVSS_xmm_xmm_legacy(s, t);
    clampQuotient(s);
    patchJump8(done);

    mvuEmitSetQ(s, int(mvuCurInfo(mVU).qWrite));
    releaseAll(alloc, s, t, x);
}

namespace {

// The stall of a wait is the model's; nothing is emitted.
void raiseStall(MicroVuInstance& mVU, int cycles)
{
    MicroInstInfo& info = mvuCurInfo(mVU);
    if (cycles > info.stall)
        info.stall = uint8_t(cycles);
}

} // namespace

void mvuEmitWAITQ(MicroVuInstance& mVU, int pass)
{
    if (pass == kMvuPassAnalyse)
        raiseStall(mVU, mVU.workBlock.pState.q);
}

void mvuEmitWAITP(MicroVuInstance& mVU, int pass)
{
    if (pass == kMvuPassAnalyse) {
        const int p = mVU.workBlock.pState.p;
        raiseStall(mVU, p != 0 ? p - 1 : 0);
    }
}

// Ft by mask = P (the read instance) in every lane.
void mvuEmitMFP(MicroVuInstance& mVU, int pass)
{
    const int ft = mvuFieldFt(mVU.code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeMfp(mVU, ft);
        return;
    }
    if (pass != kMvuPassEmit || ft == 0 || mvuCurInfo(mVU).lowerNop)
        return;
    XmmRegAllocator& alloc = regs(mVU);
    const int d = alloc.acquireReg(-1, ft, mvuFieldMask(mVU.code));
    mvuEmitGetP(mVU, d);
    alloc.clearNeeded(d);
}

// ---- Elementary-function unit

void mvuEmitESADD(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Sadd); }
void mvuEmitERSADD(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Rsadd); }
void mvuEmitELENG(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Leng); }
void mvuEmitERLENG(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Rleng); }
void mvuEmitEATANxy(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::AtanXy); }
void mvuEmitEATANxz(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::AtanXz); }
void mvuEmitESUM(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Sum); }
void mvuEmitERCPR(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Rcpr); }
void mvuEmitESQRT(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Sqrt); }
void mvuEmitERSQRT(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Rsqrt); }
void mvuEmitESIN(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Sin); }
void mvuEmitEATAN(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Atan); }
void mvuEmitEEXP(MicroVuInstance& mVU, int pass) { efu(mVU, pass, Efu::Exp); }
