// The EE multiply and divide translators: MULT, MULTU, DIV, DIVU, MADD, MADDU and their
// pipe-1 forms, which write bits 64-127 of LO and HI and leave bits 0-63 alone. Every
// 32-bit result written to LO, HI or rd is sign-extended; a part of LO or HI that is not
// live is not written, except by MADD and MADDU, which write all of it.
#include "ee/registers.h"
#include "recompiler/ee_rec_alu_common.h"
#include "recompiler/ee_rec_ops.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

using namespace eealu;

namespace {

constexpr int kLo = kInstGprLo;
constexpr int kHi = kInstGprHi;

uint32_t partAddr(int code, int pipe)
{
    return uint32_t(uintptr_t(code == kLo ? &cpuRegs.LO.UD[pipe] : &cpuRegs.HI.UD[pipe]));
}
uint32_t wholeAddr(int code)
{
    return uint32_t(uintptr_t(code == kLo ? &cpuRegs.LO : &cpuRegs.HI));
}
// Bits 0-63 (pipe 0) or 64-127 (pipe 1) still read later: a later write of word 0 alone
// (PMTHL) leaves word 1 live.
bool partLive(int code, int pipe)
{
    return (curInstInfo->gpr[code] & (pipe == 0 ? kInstLive0 | kInstLive1 : kInstLive2)) != 0;
}
uint32_t signOf(uint32_t v)
{
    return uint32_t(int32_t(v) >> 31);
}
uint64_t sext32(uint32_t v)
{
    return uint64_t(int64_t(int32_t(v)));
}

// Before one half of LO or HI is stored to its home: the MMX copy (bits 0-63) is dropped,
// written back first for pipe 1; every XMM copy is released, its other half written back
// first when it is newer than the home. A clean XMM copy left in place would give later
// reads the old value of the half written here.
void releaseForHalfStore(int code, int pipe)
{
    mmxDropReg(code, pipe == 0 ? 2 : 0);
    const int x = xmmFindCached(kXmmGpr, code, 0);
    if (x < 0)
        return;
    if ((xmmCache[x].mode & kModeWrite) != 0) {
        if (pipe == 0)
            emitMOVHPS_m64_xmm_legacy(wholeAddr(code) + 8, x);
        else
            emitMOVQ_m64_xmm_legacy(wholeAddr(code), x);
    }
    xmmCache[x].inUse = 0;
    xmmCache[x].mode = 0;
}

// The x86 forms read their operands from the homes: under an MMX or XMM info word the dirty
// sources go home first and rd's register, about to be overwritten, is given up.
uint32_t settleToMemory(uint32_t info, bool writesD)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoXmm) != 0)
        return settleXmm(info, s, t, d, writesD ? infoD(info) : 0);
    if ((info & kInfoMmx) == 0)
        return info;
    const int regs[2]
        = { (info & kInfoDirtyS) != 0 ? infoS(info) : -1, (info & kInfoDirtyT) != 0 ? infoT(info) : -1 };
    const int gprs[2] = { s, t };
    for (int k = 0; k < 2; ++k) {
        if (regs[k] < 0 || gprs[k] == 0)
            continue;
        emitMOVQ_m64_mm_legacy(home(gprs[k]), regs[k]);
        MmxCacheSlot& slot = mmxCache[regs[k]];
        if (slot.inUse != 0 && slot.reg == gprs[k])
            slot.mode = uint8_t((slot.mode & ~kModeWrite) | kModeRead);
    }
    if (writesD) {
        MmxCacheSlot& slot = mmxCache[infoD(info)];
        if (slot.inUse != 0 && slot.reg == d)
            slot.inUse = 0;
    }
    return 0;
}

// ---- the write-backs ----

// The low result in EAX and the high one in EDX (after MUL, IMUL, DIV or IDIV).
void writeHiLo(bool writeRd, int pipe)
{
    const bool hiLive = partLive(kHi, pipe), loLive = partLive(kLo, pipe);
    const uint32_t lop = partAddr(kLo, pipe), hip = partAddr(kHi, pipe);
    if (hiLive)
        emitMOV_r32_r32_legacy(x86::ecx.id, x86::edx.id);
    if (loLive) {
        releaseForHalfStore(kLo, pipe);
        emitCDQ();
        emitMOV_m32_r32(lop, x86::eax);
        emitMOV_m32_r32(lop + 4, x86::edx);
    }
    const int d = rd();
    if (writeRd && d != 0) {
        eeNoteGprWrite(d, 1);
        bool done = false;
        if (prefersMmx(d) && loLive) {
            const int m = mmxAllocReg(-1, d, kModeWrite);
            emitMOVQ_mm_m64_legacy(m, lop);
            done = true;
        } else if ((curInstInfo->gpr[d] & kInstPrefXmm) != 0 && loLive) {
            const int x = xmmFindCached(kXmmGpr, d, kModeRead | kModeWrite);
            if (x >= 0) {
                emitMOVLPS_xmm_m64_legacy(x, lop);
                done = true;
            }
        }
        if (!done) {
            eeDropGpr(d, 0);
            const bool live = upperLive(d);
            if (live && !loLive)
                emitCDQ();
            emitMOV_m32_r32(lo(d), x86::eax);
            if (live)
                emitMOV_m32_r32(hi(d), x86::edx);
            else
                clearUpper(d);
        }
    }
    if (hiLive) {
        releaseForHalfStore(kHi, pipe);
        emitMOV_m32_r32(hip, x86::ecx);
        emitShiftRI(kX86Sar, kX86Size32, x86::ecx, 31);
        emitMOV_m32_r32(hip + 4, x86::ecx);
    }
}

// Values known at compile time.
void writeHiLoConst(uint32_t loValue, uint32_t hiValue, bool writeRd, int pipe)
{
    auto put = [pipe](int code, uint32_t v) {
        if (!partLive(code, pipe))
            return;
        const uint32_t sign = signOf(v);
        if (pipe == 0) {
            const int m = mmxCheckGpr(curInstInfo, code, kModeWrite);
            if (m >= 0) {
                emitMOVQ_mm_m64_legacy(m, recConst64(sign, v));
                return;
            }
        }
        const int x = xmmCheckGpr(curInstInfo, code, kModeRead | kModeWrite);
        if (x >= 0) {
            if (pipe == 0)
                emitMOVLPS_xmm_m64_legacy(x, recConst64(sign, v));
            else
                emitMOVHPS_xmm_m64_legacy(x, recConst64(sign, v));
            return;
        }
        const uint32_t p = partAddr(code, pipe);
        movMI(p, v);
        movMI(p + 4, sign);
    };
    put(kLo, loValue);
    put(kHi, hiValue);
    if (writeRd && rd() != 0)
        constGprValue[rd()] = sext32(loValue);
}

// P holds a 64-bit product: its low dword is the LO result, its high dword the HI result.
void writeHiLoMmx(int p, bool writeRd, int pipe)
{
    const bool hiLive = partLive(kHi, pipe), loLive = partLive(kLo, pipe);
    const uint32_t lop = partAddr(kLo, pipe);
    const int d = rd();
    const bool rdWritten = writeRd && d != 0;
    mmxCache[p].needed = 1;
    const int t = mmxTemp();
    emitMOVQ_mm_mm_legacy(t, p);
    emitPSRAD_mm_i8_legacy(t, 31);
    int e = -1;
    if (loLive || rdWritten) {
        if (hiLive) {
            if (!mmxHasFreeSlot())
                mmxDropReg(kHi, pipe == 0 ? 2 : 0);
            e = mmxTemp();
            emitMOVQ_mm_mm_legacy(e, p);
        }
        emitPUNPCKLDQ_mm_mm_legacy(p, t);
    }
    if (loLive) {
        const int ml = pipe == 0 ? mmxCheckGpr(curInstInfo, kLo, kModeWrite) : -1;
        if (ml >= 0) {
            emitMOVQ_mm_mm_legacy(ml, p);
        } else {
            releaseForHalfStore(kLo, pipe);
            emitMOVQ_m64_mm_legacy(lop, p);
        }
    }
    if (rdWritten) {
        const int r = mmxCheckGpr(curInstInfo, d, kModeWrite);
        if (r >= 0) {
            if (r != p)
                emitMOVQ_mm_mm_legacy(r, p);
        } else {
            const int x = xmmFindCached(kXmmGpr, d, kModeRead);
            if (x < 0) {
                emitMOVQ_m64_mm_legacy(home(d), p);
            } else if (loLive) {
                emitMOVLPS_xmm_m64_legacy(x, lop);
                xmmCache[x].mode |= kModeWrite;
            } else {
                emitMOVQ_m64_mm_legacy(home(d), p);
                if ((xmmCache[x].mode & kModeWrite) != 0)
                    emitMOVHPS_m64_xmm_legacy(home(d) + 8, x);
                xmmCache[x].inUse = 0;
                xmmCache[x].mode = 0;
            }
        }
        setSignExt(d);
    }
    int kept = -1;
    if (hiLive) {
        int q;
        if (e >= 0) {
            emitPUNPCKHDQ_mm_mm_legacy(e, t);
            q = e;
        } else {
            emitPUNPCKHDQ_mm_mm_legacy(t, p);
            emitPSHUFW_mm_mm_i8_legacy(t, t, 0x4e);
            q = t;
        }
        if (pipe == 1) {
            releaseForHalfStore(kHi, 1);
            emitMOVQ_m64_mm_legacy(partAddr(kHi, 1), q);
        } else {
            xmmDropGpr(kHi, 2);
            mmxDropReg(kHi, 2);
            MmxCacheSlot& s = mmxCache[q];
            s.reg = uint8_t(kHi);
            s.mode = kModeRead | kModeWrite;
            kept = q;
        }
    }
    if (t != kept)
        mmxCache[t].inUse = 0;
    if (e >= 0 && e != kept)
        mmxCache[e].inUse = 0;
}

// ---- MULT, MULTU, MULT1, MULTU1 ----

template <bool Signed> uint64_t product(uint32_t a, uint32_t b)
{
    if (Signed)
        return uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b)));
    return uint64_t(a) * uint64_t(b);
}

template <bool Signed, int Pipe> void multConst()
{
    const uint64_t p = product<Signed>(constLo(rs()), constLo(rt()));
    writeHiLoConst(uint32_t(p), uint32_t(p >> 32), true, Pipe);
}

// c: the constant operand or -1; x: the other one.
template <bool Signed, int Pipe> void multForm(uint32_t info, int c, int x)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoMmx) != 0 && !(Signed && partLive(kHi, Pipe))) {
        // PMULUDQ: the unsigned product, whose low dword is also the signed one.
        const int p = d != 0 ? infoD(info) : mmxTemp();
        if (c >= 0) {
            const int mx = x == t ? infoT(info) : infoS(info);
            const uint32_t operand = recConstGprAddress(c);
            if (p != mx)
                emitMOVQ_mm_mm_legacy(p, mx);
            emitPMULUDQ_mm_m64_legacy(p, operand);
        } else {
            const int ms = infoS(info), mt = infoT(info);
            if (p == ms) {
                emitPMULUDQ_mm_mm_legacy(p, mt);
            } else if (p == mt) {
                emitPMULUDQ_mm_mm_legacy(p, ms);
            } else {
                emitMOVQ_mm_mm_legacy(p, ms);
                emitPMULUDQ_mm_mm_legacy(p, mt);
            }
        }
        writeHiLoMmx(p, true, Pipe);
        if (d == 0)
            mmxCache[p].inUse = 0;
        return;
    }
    settleToMemory(info, d != 0);
    if (c >= 0) {
        movRI(x86::eax, constLo(c));
        emitUnaryM(Signed ? kX86Imul : kX86Mul, kX86Size32, mem(lo(x)));
    } else {
        movRM(x86::eax, lo(s));
        emitUnaryM(Signed ? kX86Imul : kX86Mul, kX86Size32, mem(lo(t)));
    }
    writeHiLo(true, Pipe);
}

template <bool Signed, int Pipe> void multConstS(uint32_t info)
{
    multForm<Signed, Pipe>(info, rs(), rt());
}
template <bool Signed, int Pipe> void multConstT(uint32_t info)
{
    multForm<Signed, Pipe>(info, rt(), rs());
}
template <bool Signed, int Pipe> void multReg(uint32_t info)
{
    multForm<Signed, Pipe>(info, -1, -1);
}

template <bool Signed, int Pipe> void compileMult()
{
    const uint32_t flags = uint32_t(kXiReadS | kXiReadT) | (rd() != 0 ? uint32_t(kXiWriteD) : 0u);
    eeCompileThreeReg(multConst<Signed, Pipe>, multConstS<Signed, Pipe>, multConstT<Signed, Pipe>,
        multReg<Signed, Pipe>, flags);
}

// ---- DIV, DIVU, DIV1, DIVU1 ----

template <bool Signed> void quotient(uint32_t c, uint32_t d, uint32_t& q, uint32_t& r)
{
    if (d == 0) {
        q = Signed ? (int32_t(c) < 0 ? 1u : 0xffffffffu) : 0xffffffffu;
        r = c;
    } else if (Signed && c == 0x80000000u && d == 0xffffffffu) {
        q = 0x80000000u;
        r = 0;
    } else if (Signed) {
        q = uint32_t(int32_t(c) / int32_t(d));
        r = uint32_t(int32_t(c) % int32_t(d));
    } else {
        q = c / d;
        r = c % d;
    }
}

template <bool Signed, int Pipe> void divConst()
{
    uint32_t q, r;
    quotient<Signed>(constLo(rs()), constLo(rt()), q, r);
    writeHiLoConst(q, r, false, Pipe);
}

template <bool Signed, int Pipe> void divForm(uint32_t info)
{
    const int s = rs(), t = rt();
    settleToMemory(info, false);
    if (constGprIs(t))
        movRI(x86::ecx, constLo(t));
    else
        movRM(x86::ecx, lo(t));
    if (constGprIs(s))
        movRI(x86::eax, constLo(s));
    else
        movRM(x86::eax, lo(s));
    uint8_t* guardDone = nullptr;
    if (Signed) {
        // 0x80000000 / -1 would fault on the host: LO 0x80000000, HI 0.
        opRI(kX86Cmp, x86::eax, 0x80000000u);
        uint8_t* notMin = emitJNE_rel8(0);
        opRI(kX86Cmp, x86::ecx, 0xffffffffu);
        uint8_t* notMinusOne = emitJNE_rel8(0);
        emitXOR_r32_r32_legacy(x86::edx.id, x86::edx.id);
        guardDone = emitJMP_rel8(0);
        patchJump8(notMin);
        patchJump8(notMinusOne);
    }
    opRI(kX86Cmp, x86::ecx, 0);
    uint8_t* divisorSet = emitJNE_rel8(0);
    // Division by 0: HI = rs, LO = 1 for a negative dividend, else -1 (always -1 unsigned).
    emitMOV_r32_r32_legacy(x86::edx.id, x86::eax.id);
    if (Signed) {
        emitShiftRI(kX86Sar, kX86Size32, x86::eax, 31);
        emitShiftRI(kX86Shl, kX86Size32, x86::eax, 1);
        emitNOT_r32(x86::eax);
    } else {
        movRI(x86::eax, 0xffffffffu);
    }
    uint8_t* zeroDone = emitJMP_rel8(0);
    patchJump8(divisorSet);
    if (Signed) {
        emitCDQ();
        emitUnaryR(kX86Idiv, kX86Size32, x86::ecx);
    } else {
        emitXOR_r32_r32_legacy(x86::edx.id, x86::edx.id);
        emitUnaryR(kX86Div, kX86Size32, x86::ecx);
    }
    if (guardDone != nullptr)
        patchJump8(guardDone);
    patchJump8(zeroDone);
    writeHiLo(false, Pipe);
}

template <bool Signed, int Pipe> void compileDiv()
{
    // The forms use no LO or HI registers of the template: they write both halves
    // themselves, so none is taken (a register taken for writing alone holds no value).
    eeCompileThreeReg(divConst<Signed, Pipe>, divForm<Signed, Pipe>, divForm<Signed, Pipe>,
        divForm<Signed, Pipe>, kXiReadS | kXiReadT);
}

// ---- MADD, MADDU, MADD1, MADDU1 ----

template <bool Signed, int Pipe> void compileMadd()
{
    const int s = rs(), t = rt(), d = rd();
    const uint32_t lop = partAddr(kLo, Pipe), hip = partAddr(kHi, Pipe);
    eeDropGpr(kLo, 1);
    eeDropGpr(kHi, 1);
    if (constGprIs(s) && constGprIs(t)) {
        const uint64_t p = product<Signed>(constLo(s), constLo(t));
        movRM(x86::eax, lop);
        movRM(x86::ecx, hip);
        opRI(kX86Add, x86::eax, uint32_t(p));
        opRI(kX86Adc, x86::ecx, uint32_t(p >> 32));
    } else {
        for (const int r : { s, t }) {
            mmxDropReg(r, 1);
            xmmDropGpr(r, 1);
        }
        const X86UnaryOp op = Signed ? kX86Imul : kX86Mul;
        if (constGprIs(s) || constGprIs(t)) {
            const int c = constGprIs(s) ? s : t;
            movRI(x86::eax, constLo(c));
            emitUnaryM(op, kX86Size32, mem(lo(c == s ? t : s)));
        } else {
            movRM(x86::eax, lo(s));
            emitUnaryM(op, kX86Size32, mem(lo(t)));
        }
        emitMOV_r32_r32_legacy(x86::ecx.id, x86::edx.id);
        opRM(kX86Add, x86::eax, lop);
        opRM(kX86Adc, x86::ecx, hip);
    }
    emitCDQ();
    if (d != 0) {
        eeNoteGprWrite(d, 1);
        eeDropGpr(d, 0);
        emitMOV_m32_r32(lo(d), x86::eax);
        emitMOV_m32_r32(hi(d), x86::edx);
    }
    emitMOV_m32_r32(lop, x86::eax);
    emitMOV_m32_r32(lop + 4, x86::edx);
    emitMOV_m32_r32(hip, x86::ecx);
    emitMOV_r32_r32_legacy(x86::eax.id, x86::ecx.id);
    emitCDQ();
    emitMOV_m32_r32(hip + 4, x86::edx);
}

} // namespace

void recMULT()
{
    compileMult<true, 0>();
}
void recMULTU()
{
    compileMult<false, 0>();
}
void recMULT1()
{
    compileMult<true, 1>();
}
void recMULTU1()
{
    compileMult<false, 1>();
}
void recDIV()
{
    compileDiv<true, 0>();
}
void recDIVU()
{
    compileDiv<false, 0>();
}
void recDIV1()
{
    compileDiv<true, 1>();
}
void recDIVU1()
{
    compileDiv<false, 1>();
}
void recMADD()
{
    compileMadd<true, 0>();
}
void recMADDU()
{
    compileMadd<false, 0>();
}
void recMADD1()
{
    compileMadd<true, 1>();
}
void recMADDU1()
{
    compileMadd<false, 1>();
}
