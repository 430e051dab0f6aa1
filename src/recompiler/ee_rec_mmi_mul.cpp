// The MMI instructions on HI and LO as 128-bit registers: the word and halfword multiplies
// and multiply-accumulates, the divides, and the moves between the GPRs and HI/LO.
//
// The word multiplies leave full 64-bit products in rd and only read rs and rt, so they mark
// no register as holding a sign-extended word; nor do the divides, which write only HI and
// LO. The divides, PMFHL.SLW and, without SSE4.1, the signed word multiplies call their
// interpreter routines under the common call rule (every cache written back and freed).
#include "ee/mmi.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_mmi_common.h"
#include "recompiler/ee_rec_ops.h"

using namespace eemmi;

namespace {

struct MmiRegs {
    int d, s, t, lo, hi;
};

MmiRegs regsOf(uint32_t info)
{
    return { infoD(info), infoS(info), infoT(info), infoLo(info), infoHi(info) };
}

// The word multiplies' flags: rd when not 0, rs and rt when neither is 0, HI and LO written.
uint32_t wordMultiplyFlags(bool accumulate)
{
    uint32_t f = kXiWriteLo | kXiWriteHi;
    if (rd() != 0)
        f |= kXiWriteD;
    if (rs() != 0 && rt() != 0)
        f |= kXiReadS | kXiReadT;
    if (accumulate)
        f |= kXiReadLo | kXiReadHi;
    return f;
}

// LO.d0 = HI.w0:LO.w0, LO.d1 = HI.w2:LO.w2.
void buildAccumulator(const MmiRegs& r)
{
    emitSHUFPS_xmm_xmm_i8(xm(r.lo), xm(r.hi), 0x88);
    emitPSHUFD_xmm_xmm_i8(xm(r.lo), xm(r.lo), 0xd8);
}

// LO.di and HI.di = the low and the high word of the 64-bit result i in x, sign-extended.
void splitResults(const MmiRegs& r, int x)
{
    if (hostCpu.hasSse41 != 0) {
        emitPSHUFD_xmm_xmm_i8(xm(r.lo), xm(x), 0x88);
        emitPSHUFD_xmm_xmm_i8(xm(r.hi), xm(x), 0xdd);
        emitPMOVSXDQ_xmm_xmm(xm(r.lo), xm(r.lo));
        emitPMOVSXDQ_xmm_xmm(xm(r.hi), xm(r.hi));
        return;
    }
    const int u = temp();
    emitPSHUFD_xmm_xmm_i8(xm(u), xm(x), 0xd8);
    movaps(r.lo, u);
    movaps(r.hi, u);
    emitPSRAD_xmm_i8(xm(u), 31);
    emitPUNPCKLDQ_xmm_xmm(xm(r.lo), xm(u));
    emitPUNPCKHDQ_xmm_xmm(xm(r.hi), xm(u));
    release(u);
}

enum class Accumulate { None, Add, Subtract };

// PMULTW, PMADDW, PMSUBW on SSE4.1 hosts.
void signedWordMultiply(Accumulate acc)
{
    const MmiRegs r = regsOf(eeMmiInfo(wordMultiplyFlags(acc != Accumulate::None)));
    const bool hasD = rd() != 0;
    const int x = hasD ? r.d : r.hi;
    if (acc != Accumulate::None)
        buildAccumulator(r);
    if (rs() != 0 && rt() != 0) {
        if (hasD) {
            shapeC(emitPMULDQ_xmm_xmm, r.d, r.s, r.t);
        } else {
            movaps(r.hi, r.s);
            emitPMULDQ_xmm_xmm(xm(r.hi), xm(r.t));
        }
    } else if (acc == Accumulate::None) {
        if (hasD)
            zero(r.d);
        zero(r.lo);
        zero(r.hi);
        xmmClearNeeded();
        return;
    } else {
        zero(x);
    }
    if (acc == Accumulate::Add) {
        emitPADDQ_xmm_xmm(xm(x), xm(r.lo));
    } else if (acc == Accumulate::Subtract) {
        emitPSUBQ_xmm_xmm(xm(r.lo), xm(x));
        movaps(x, r.lo);
    }
    splitResults(r, x);
    xmmClearNeeded();
}

void wordMultiplyEntry(Accumulate acc, void (*interpFn)())
{
    if (hostCpu.hasSse41 != 0)
        signedWordMultiply(acc);
    else
        recInterpCallWrite(interpFn, rd());
}

// PMULTUW, PMADDUW on any host.
void unsignedWordMultiply(bool accumulate)
{
    const MmiRegs r = regsOf(eeMmiInfo(wordMultiplyFlags(accumulate)));
    const bool hasD = rd() != 0;
    if (accumulate)
        buildAccumulator(r);
    if (rs() != 0 && rt() != 0) {
        if (hasD) {
            shapeC(emitPMULUDQ_xmm_xmm, r.d, r.s, r.t);
        } else {
            movaps(r.hi, r.s);
            emitPMULUDQ_xmm_xmm(xm(r.hi), xm(r.t));
        }
    } else if (!accumulate) {
        if (hasD)
            zero(r.d);
        zero(r.lo);
        zero(r.hi);
        xmmClearNeeded();
        return;
    } else {
        zero(hasD ? r.d : r.hi);
    }
    if (accumulate) {
        if (hasD) {
            emitPADDQ_xmm_xmm(xm(r.d), xm(r.lo));
            movaps(r.hi, r.d);
        } else {
            emitPADDQ_xmm_xmm(xm(r.hi), xm(r.lo));
        }
    } else if (hasD) {
        movaps(r.hi, r.d);
    }
    // The halves are sign-extended into LO and HI although the product is unsigned.
    splitResults(r, r.hi);
    xmmClearNeeded();
}

// LO = {r0, o0, r2, o2}, HI = {r1, o1, r3, o3} from HI = LO = r and u = o.
void scatterHorizontal(const MmiRegs& r, int u)
{
    movaps(r.hi, r.lo);
    emitSHUFPS_xmm_xmm_i8(xm(r.lo), xm(u), 0x88);
    emitSHUFPS_xmm_xmm_i8(xm(r.lo), xm(r.lo), 0xd8);
    emitSHUFPS_xmm_xmm_i8(xm(r.hi), xm(u), 0xdd);
    emitSHUFPS_xmm_xmm_i8(xm(r.hi), xm(r.hi), 0xd8);
}

void halfMultiplyAccumulate(bool subtract)
{
    const bool hasD = rd() != 0;
    const MmiRegs r = regsOf(eeMmiInfo(hasD ? 0xdf : 0xcf));
    const SseOp op = subtract ? emitPSUBD_xmm_xmm : emitPADDD_xmm_xmm;
    const int u = temp(), v = temp();
    if (hasD) {
        movaps(u, r.s);
        movaps(v, r.s);
        emitPMULLW_xmm_xmm(xm(u), xm(r.t));
        emitPMULHW_xmm_xmm(xm(v), xm(r.t));
        movaps(r.d, u);
        emitPUNPCKLWD_xmm_xmm(xm(u), xm(v)); // p0..p3
        emitPUNPCKHWD_xmm_xmm(xm(r.d), xm(v)); // p4..p7
        movaps(v, u);
        emitPUNPCKLQDQ_xmm_xmm(xm(u), xm(r.d)); // p0, p1, p4, p5
        emitPUNPCKHQDQ_xmm_xmm(xm(v), xm(r.d)); // p2, p3, p6, p7
        op(xm(r.lo), xm(u));
        op(xm(r.hi), xm(v));
        emitPSHUFD_xmm_xmm_i8(xm(r.d), xm(r.lo), 0x88);
        emitPSHUFD_xmm_xmm_i8(xm(u), xm(r.hi), 0x88);
        emitPUNPCKLDQ_xmm_xmm(xm(r.d), xm(u));
    } else {
        // Each product through PMADDWD against a zero-interleaved operand.
        zero(u);
        emitPSHUFD_xmm_xmm_i8(xm(v), xm(r.s), 0xd8);
        emitPUNPCKLWD_xmm_xmm(xm(v), xm(u));
        emitPSHUFD_xmm_xmm_i8(xm(u), xm(r.t), 0xd8);
        emitPUNPCKLWD_xmm_xmm(xm(u), xm(u));
        emitPMADDWD_xmm_xmm(xm(u), xm(v)); // p0, p1, p4, p5
        op(xm(r.lo), xm(u));
        zero(u);
        emitPSHUFD_xmm_xmm_i8(xm(v), xm(r.s), 0xd8);
        emitPUNPCKHWD_xmm_xmm(xm(v), xm(u));
        emitPSHUFD_xmm_xmm_i8(xm(u), xm(r.t), 0xd8);
        emitPUNPCKHWD_xmm_xmm(xm(u), xm(u));
        emitPMADDWD_xmm_xmm(xm(u), xm(v)); // p2, p3, p6, p7
        op(xm(r.hi), xm(u));
    }
    release(v);
    release(u);
    xmmClearNeeded();
}

// PMFHL's formats by sa; 2 (SLW) calls the interpreter.
void pmfhl(const MmiRegs& r, int format)
{
    const int u = format == 4 ? -1 : temp();
    switch (format) {
    case 0:
    case 1: {
        const uint8_t order = format == 0 ? 0x88 : 0xdd;
        emitPSHUFD_xmm_xmm_i8(xm(u), xm(r.hi), order);
        emitPSHUFD_xmm_xmm_i8(xm(r.d), xm(r.lo), order);
        emitPUNPCKLDQ_xmm_xmm(xm(r.d), xm(u));
        break;
    }
    case 3:
        emitPSHUFLW_xmm_xmm_i8(xm(u), xm(r.hi), 0x88);
        emitPSHUFLW_xmm_xmm_i8(xm(r.d), xm(r.lo), 0x88);
        emitPSHUFHW_xmm_xmm_i8(xm(u), xm(u), 0x88);
        emitPSHUFHW_xmm_xmm_i8(xm(r.d), xm(r.d), 0x88);
        emitPSRLDQ_xmm_i8(xm(u), 4);
        emitPSRLDQ_xmm_i8(xm(r.d), 4);
        emitPUNPCKLDQ_xmm_xmm(xm(r.d), xm(u));
        break;
    default: // 4, SH
        movaps(r.d, r.lo);
        emitPACKSSDW_xmm_xmm(xm(r.d), xm(r.hi));
        emitPSHUFD_xmm_xmm_i8(xm(r.d), xm(r.d), 0xd8);
        break;
    }
    if (u >= 0)
        release(u);
}

} // namespace

void recPMFHI()
{
    if (rd() == 0)
        return;
    const MmiRegs r = regsOf(eeMmiInfo(0x12));
    movaps(r.d, r.hi);
    xmmClearNeeded();
}

void recPMFLO()
{
    if (rd() == 0)
        return;
    const MmiRegs r = regsOf(eeMmiInfo(0x11));
    movaps(r.d, r.lo);
    xmmClearNeeded();
}

void recPMTHI()
{
    const MmiRegs r = regsOf(eeMmiInfo(0x48));
    movaps(r.hi, r.s);
    xmmClearNeeded();
}

void recPMTLO()
{
    const MmiRegs r = regsOf(eeMmiInfo(0x44));
    movaps(r.lo, r.s);
    xmmClearNeeded();
}

void recPMFHL()
{
    const int d = rd(), format = sa();
    if (d == 0)
        return;
    // The format decides before rd is taken: an undefined one leaves rd as it was.
    if (format > 4) {
        conPutErr("PMFHL??  *kovra head esplode!*");
        return;
    }
    if (format == 2) {
        recInterpCallWrite(interpPMFHL, d);
        // Both doublewords are saturated words, sign-extended.
        gprSignExtMask |= 1u << d;
        return;
    }
    pmfhl(regsOf(eeMmiInfo(0x13)), format);
    xmmClearNeeded();
}

void recPMTHL()
{
    if (sa() != 0)
        return;
    const MmiRegs r = regsOf(eeMmiInfo(0x4f));
    if (hostCpu.hasSse41 != 0) {
        emitBLENDPS_xmm_xmm_i8(xm(r.lo), xm(r.s), 0x05);
        emitSHUFPS_xmm_xmm_i8(xm(r.hi), xm(r.s), 0xdd);
        emitSHUFPS_xmm_xmm_i8(xm(r.hi), xm(r.hi), 0x72);
    } else {
        emitSHUFPS_xmm_xmm_i8(xm(r.lo), xm(r.s), 0x8d);
        emitSHUFPS_xmm_xmm_i8(xm(r.hi), xm(r.s), 0xdd);
        emitSHUFPS_xmm_xmm_i8(xm(r.lo), xm(r.lo), 0x72);
        emitSHUFPS_xmm_xmm_i8(xm(r.hi), xm(r.hi), 0x72);
    }
    xmmClearNeeded();
}

void recPMULTW()
{
    wordMultiplyEntry(Accumulate::None, interpPMULTW);
}

void recPMADDW()
{
    wordMultiplyEntry(Accumulate::Add, interpPMADDW);
}

void recPMSUBW()
{
    wordMultiplyEntry(Accumulate::Subtract, interpPMSUBW);
}

void recPMULTUW()
{
    unsignedWordMultiply(false);
}

void recPMADDUW()
{
    unsignedWordMultiply(true);
}

void recPDIVW()
{
    recInterpCallWrite(interpPDIVW, rd());
}

void recPDIVUW()
{
    recInterpCallWrite(interpPDIVUW, rd());
}

void recPDIVBW()
{
    recInterpCallWrite(interpPDIVBW, rd());
}

void recPMULTH()
{
    const bool hasD = rd() != 0;
    const MmiRegs r = regsOf(eeMmiInfo(hasD ? 0xdc : 0xcc));
    const int u = temp();
    movaps(r.lo, r.s);
    movaps(r.hi, r.s);
    emitPMULLW_xmm_xmm(xm(r.lo), xm(r.t));
    emitPMULHW_xmm_xmm(xm(r.hi), xm(r.t));
    movaps(u, r.lo);
    emitPUNPCKLWD_xmm_xmm(xm(r.lo), xm(r.hi)); // p0..p3
    emitPUNPCKHWD_xmm_xmm(xm(u), xm(r.hi)); // p4..p7
    if (hasD) {
        emitPSHUFD_xmm_xmm_i8(xm(r.d), xm(r.lo), 0x88);
        emitPSHUFD_xmm_xmm_i8(xm(r.hi), xm(u), 0x88);
        emitPUNPCKLQDQ_xmm_xmm(xm(r.d), xm(r.hi)); // p0, p2, p4, p6
    }
    movaps(r.hi, r.lo);
    emitPUNPCKLQDQ_xmm_xmm(xm(r.lo), xm(u)); // p0, p1, p4, p5
    emitPUNPCKHQDQ_xmm_xmm(xm(r.hi), xm(u)); // p2, p3, p6, p7
    release(u);
    xmmClearNeeded();
}

void recPMADDH()
{
    halfMultiplyAccumulate(false);
}

void recPMSUBH()
{
    halfMultiplyAccumulate(true);
}

// r_i = p(2i+1) + p(2i) and the odd products o_i = p(2i+1).
void recPHMADH()
{
    const bool hasD = rd() != 0;
    const MmiRegs r = regsOf(eeMmiInfo(hasD ? 0xdc : 0xcc));
    const int u = temp();
    movaps(u, r.s);
    emitPSRLD_xmm_i8(xm(u), 16);
    emitPSLLD_xmm_i8(xm(u), 16);
    emitPMADDWD_xmm_xmm(xm(u), xm(r.t));
    if (hasD) {
        if (r.d == r.s) {
            emitPMADDWD_xmm_xmm(xm(r.d), xm(r.t));
        } else {
            movaps(r.d, r.t);
            emitPMADDWD_xmm_xmm(xm(r.d), xm(r.s));
        }
        movaps(r.lo, r.d);
    } else {
        movaps(r.lo, r.t);
        emitPMADDWD_xmm_xmm(xm(r.lo), xm(r.s));
    }
    scatterHorizontal(r, u);
    release(u);
    xmmClearNeeded();
}

// r_i = p(2i+1) - p(2i); the odd words of LO and HI receive NOT p(2i+1).
void recPHMSBH()
{
    const bool hasD = rd() != 0;
    const MmiRegs r = regsOf(eeMmiInfo(hasD ? 0xdc : 0xcc));
    const int u = temp();
    emitPCMPEQD_xmm_xmm(xm(r.lo), xm(r.lo));
    emitPSRLD_xmm_i8(xm(r.lo), 16);
    movaps(r.hi, r.s);
    logic(kLogicAnd, r.hi, r.lo);
    emitPMADDWD_xmm_xmm(xm(r.hi), xm(r.t)); // p(2i)
    emitPSLLD_xmm_i8(xm(r.lo), 16);
    logic(kLogicAnd, r.lo, r.s);
    emitPMADDWD_xmm_xmm(xm(r.lo), xm(r.t)); // p(2i+1)
    movaps(u, r.lo);
    emitPSUBD_xmm_xmm(xm(r.lo), xm(r.hi));
    if (hasD)
        movaps(r.d, r.lo);
    emitPCMPEQD_xmm_xmm(xm(r.hi), xm(r.hi));
    logic(kLogicXor, u, r.hi);
    scatterHorizontal(r, u);
    release(u);
    xmmClearNeeded();
}
