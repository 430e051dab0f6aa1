// The MMI lane operations: parallel add, subtract, saturate, compare, min/max, absolute value,
// shifts, logic, packs, extends, interleaves and shuffles on the 128-bit GPRs in XMM
// registers, the funnel shift QFSRV and the leading-sign count PLZCW.
#include "ee/registers.h"
#include "foundation/cpudetect.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec_mmi_common.h"
#include "recompiler/ee_rec_ops.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"

using namespace eemmi;

namespace {

// The common frame: nothing for rd 0, the registers from the template, the sequence, the
// needed marks cleared.
template <typename F> void lane(uint32_t flags, F body)
{
    // Register fields are tested while translating, so an instruction whose rd is GPR 0 emits no
    // code and asks for no registers.
    if (rd() == 0)
        return;
    const uint32_t info = eeMmiInfo(flags);
    body(infoD(info), infoS(info), infoT(info));
    xmmClearNeeded();
}

void laneC(SseOp op)
{
    // Judging by the bodies passed with them, 0xd0 goes with sequences that use d, s and t, 0x90
    // with d and t, and 0x50 with d and s. A body must not touch a register its flags did not ask
    // for.
    lane(0xd0, [op](int d, int s, int t) { shapeC(op, d, s, t); });
}

void laneN(SseOp op)
{
    lane(0xd0, [op](int d, int s, int t) { shapeN(op, d, s, t); });
}

// Both sources non-zero: the operation; one of them: a copy of it; neither: zero.
template <typename F> void laneZeroAware(F both)
{
    // The flags request a source only when its GPR is not 0, so s or t has no usable register in
    // the branches that skip it. These tests run at translation time and emit no branches.
    lane(zeroAwareFlags(), [both](int d, int s, int t) {
        if (rs() != 0 && rt() != 0)
            both(d, s, t);
        else if (rs() != 0)
            movaps(d, s);
        else if (rt() != 0)
            movaps(d, t);
        else
            zero(d);
    });
}

void pshufd(int d, int s, uint8_t order)
{
    emitPSHUFD_xmm_xmm_i8(xm(d), xm(s), order);
}
void pshuflw(int d, int s, uint8_t order)
{
    emitPSHUFLW_xmm_xmm_i8(xm(d), xm(s), order);
}
void pshufhw(int d, int s, uint8_t order)
{
    emitPSHUFHW_xmm_xmm_i8(xm(d), xm(s), order);
}

// All ones in x.
void allOnes(int x)
{
    emitPCMPEQD_xmm_xmm(xm(x), xm(x));
}

// ---- saturating word forms ----

// 0x7FFFFFFF where the rs word is positive, 0x80000000 where it is negative; u holds the rs
// sign bits as 0 or 1.
void saturationValue(int v, int u)
{
    // All ones shifted right by one gives 0x7FFFFFFF. Adding the sign bit leaves that for a
    // positive rs and wraps it to 0x80000000 for a negative one.
    allOnes(v);
    emitPSRLD_xmm_i8(xm(v), 1);
    emitPADDD_xmm_xmm(xm(v), xm(u));
}

// A signed add overflows only when both inputs share a sign and the sum has the other. For
// 0x7FFFFFFF + 1 the input signs are 0 and 0 and the sum sign is 1, so w becomes all ones and the
// lane takes 0x7FFFFFFF.
void paddsw(int d, int s, int t)
{
    const int u = temp(), v = temp(), w = temp();
    // The signs are taken before the add, because d may be the same register as s or t.
    movaps(u, s);
    movaps(v, t);
    emitPSRLD_xmm_i8(xm(u), 31);
    emitPSRLD_xmm_i8(xm(v), 31);
    shapeC(emitPADDD_xmm_xmm, d, s, t);
    movaps(w, d);
    emitPSRLD_xmm_i8(xm(w), 31);
    emitPCMPEQD_xmm_xmm(xm(v), xm(u));
    emitPCMPEQD_xmm_xmm(xm(w), xm(u));
    logic(kLogicAndNot, w, v); // overflow: same input signs, another sum sign
    // v has served its purpose as the same-sign mask by now, so it is reused for the saturated
    // value. The next three steps take v where w is set and the plain sum elsewhere.
    saturationValue(v, u);
    logic(kLogicAnd, v, w);
    logic(kLogicAndNot, w, d);
    logic(kLogicOr, v, w);
    movaps(d, v);
    release(w);
    release(v);
    release(u);
}

// A subtraction overflows only when the input signs differ and the result loses the sign of rs.
// For 0x80000000 - 1 the result is 0x7FFFFFFF, both comparisons fail, and the lane gets
// 0x80000000.
void psubsw(int d, int s, int t)
{
    const int u = temp(), v = temp(), w = temp();
    movaps(u, s);
    movaps(v, t);
    emitPSRLD_xmm_i8(xm(u), 31);
    emitPSRLD_xmm_i8(xm(v), 31);
    // Copying s into d would destroy the subtrahend here, so w holds it for the subtraction. w is
    // free until the result sign is needed.
    if (d == t && s != t) {
        movaps(w, t);
        movaps(d, s);
        emitPSUBD_xmm_xmm(xm(d), xm(w));
    } else {
        movaps(d, s);
        emitPSUBD_xmm_xmm(xm(d), xm(t));
    }
    movaps(w, d);
    emitPSRLD_xmm_i8(xm(w), 31);
    emitPCMPEQD_xmm_xmm(xm(v), xm(u));
    emitPCMPEQD_xmm_xmm(xm(w), xm(u));
    logic(kLogicOr, w, v); // no overflow: same signs, or the result keeps the rs sign
    saturationValue(v, u);
    // The mask has the opposite sense to the one in paddsw: set lanes keep the difference and
    // clear lanes take the saturated value.
    logic(kLogicAnd, d, w);
    logic(kLogicAndNot, w, v);
    logic(kLogicOr, d, w);
    release(w);
    release(v);
    release(u);
}

void signBits(int u)
{
    // A register compared with itself gives all ones whatever it held, and the shift leaves
    // 0x80000000 in each word.
    emitPCMPEQB_xmm_xmm(xm(u), xm(u));
    emitPSLLD_xmm_i8(xm(u), 31);
}

// PCMPGTD compares signed words, so both sides have their top bit flipped to get an unsigned
// order. The add carried exactly when the sum is below rs: 0xFFFFFFFF + 2 gives 1, the mask is all
// ones, and the OR turns the lane into 0xFFFFFFFF.
void padduw(int d, int s, int t)
{
    const int u = temp(), v = temp();
    signBits(u);
    movaps(v, u);
    // rs must be read before the add, which may overwrite it when d is s.
    logic(kLogicXor, u, s);
    shapeC(emitPADDD_xmm_xmm, d, s, t);
    logic(kLogicXor, v, d);
    emitPCMPGTD_xmm_xmm(xm(u), xm(v)); // the add carried
    logic(kLogicOr, d, u);
    release(v);
    release(u);
}

// The difference is kept only where rs is above rt as unsigned words, and is cleared to zero
// elsewhere. For 3 - 5 the raw difference 0xFFFFFFFE meets a zero mask and the lane is 0. The
// three branches differ only in saving the sources before d is written.
void psubuw(int d, int s, int t)
{
    const int u = temp(), v = temp();
    signBits(u);
    if (d == s) {
        movaps(v, u);
        logic(kLogicXor, u, s);
        logic(kLogicXor, v, t);
        emitPSUBD_xmm_xmm(xm(d), xm(t));
    } else if (d == t) {
        movaps(v, t);
        movaps(d, s);
        emitPSUBD_xmm_xmm(xm(d), xm(v));
        // u still holds the bare sign bits at this point, so v has to be flipped with it before u
        // itself is combined with s.
        logic(kLogicXor, v, u);
        logic(kLogicXor, u, s);
    } else {
        movaps(d, s);
        emitPSUBD_xmm_xmm(xm(d), xm(t));
        movaps(v, u);
        logic(kLogicXor, u, s);
        logic(kLogicXor, v, t);
    }
    emitPCMPGTD_xmm_xmm(xm(u), xm(v)); // rs above rt
    logic(kLogicAnd, d, u);
    release(v);
    release(u);
}

// ---- min, max, absolute value ----

void wordMinMax(int d, int s, int t, bool max)
{
    // Equal registers need no comparison, and the branches below rely on s and t being different.
    if (s == t) {
        movaps(d, s);
        return;
    }
    if (hostCpu.hasSse41 != 0) {
        shapeC(max ? emitPMAXSD_xmm_xmm : emitPMINSD_xmm_xmm, d, s, t);
        return;
    }
    // Without SSE4.1 there is no signed word min or max, so a comparison mask picks each lane: d
    // keeps rs under the mask, and u is turned into rt under its complement. Equal words give a
    // clear mask and take rt, which is the same value.
    const int u = temp();
    // u marks the lanes taken from rs.
    if (max) {
        movaps(u, s);
        emitPCMPGTD_xmm_xmm(xm(u), xm(t));
    } else {
        movaps(u, t);
        emitPCMPGTD_xmm_xmm(xm(u), xm(s));
    }
    if (d == s) {
        logic(kLogicAnd, d, u);
        logic(kLogicAndNot, u, t);
    } else if (d == t) {
        const int v = temp();
        // rt is saved because d, its register, is about to receive rs, and its lanes are still
        // needed for the complement.
        movaps(v, t);
        movaps(d, s);
        logic(kLogicAnd, d, u);
        logic(kLogicAndNot, u, v);
        release(v);
    } else {
        movaps(d, s);
        logic(kLogicAnd, d, u);
        logic(kLogicAndNot, u, t);
    }
    logic(kLogicOr, d, u);
    release(u);
}

// u marks the lanes equal to 0x80000000 or 0x8000, found before d is written since d may be t.
// Both paths return that value unchanged, so the final XOR with all ones makes it 0x7FFFFFFF or
// 0x7FFF, while the other lanes are XORed with zero.
void absolute(int d, int t, bool words)
{
    const int u = temp();
    if (words) {
        emitPCMPEQD_xmm_xmm(xm(u), xm(u));
        emitPSLLD_xmm_i8(xm(u), 31);
        emitPCMPEQD_xmm_xmm(xm(u), xm(t));
    } else {
        emitPCMPEQW_xmm_xmm(xm(u), xm(u));
        emitPSLLW_xmm_i8(xm(u), 15);
        emitPCMPEQW_xmm_xmm(xm(u), xm(t));
    }
    if (hostCpu.hasSsse3 != 0) {
        if (words)
            emitPABSD_xmm_xmm(xm(d), xm(t));
        else
            emitPABSW_xmm_xmm(d, t);
    } else {
        // v becomes all ones for a negative lane and zero otherwise, and (x ^ v) - v negates only
        // the negative ones: -5 becomes 4, and 4 - (-1) is 5.
        const int v = temp();
        movaps(v, t);
        movaps(d, t);
        if (words)
            emitPSRAD_xmm_i8(xm(v), 31);
        else
            emitPSRAW_xmm_i8(xm(v), 15);
        logic(kLogicXor, d, v);
        if (words)
            emitPSUBD_xmm_xmm(xm(d), xm(v));
        else
            emitPSUBW_xmm_xmm(xm(d), xm(v));
        release(v);
    }
    // The most negative value, which the absolute value leaves alone, becomes the most
    // positive one.
    logic(kLogicXor, d, u);
    release(u);
}

// The four low halfwords of the result are rs - rt and the four high ones are rs + rt.
void padsbh(int d, int s, int t)
{
    // With equal sources the differences are all zero, so doubling the register and clearing its
    // low eight bytes with a pair of shifts is enough.
    if (s == t) {
        movaps(d, s);
        emitPADDW_xmm_xmm(xm(d), xm(d));
        emitPSRLDQ_xmm_i8(xm(d), 8);
        emitPSLLDQ_xmm_i8(xm(d), 8);
        return;
    }
    const int u = temp();
    movaps(u, t);
    // When d is s the sum must be formed first, while d still holds rs. In the other branch d may
    // be t, so the subtraction uses the copy in u before the sum replaces it.
    if (d == s) {
        emitPADDW_xmm_xmm(xm(u), xm(s));
        emitPSUBW_xmm_xmm(xm(d), xm(t));
    } else {
        movaps(d, s);
        emitPSUBW_xmm_xmm(xm(d), xm(u));
        emitPADDW_xmm_xmm(xm(u), xm(s));
    }
    // The high sums move down to the low half of u, from where MOVLHPS places them above the
    // differences without disturbing those.
    emitPSRLDQ_xmm_i8(xm(u), 8);
    emitMOVLHPS_xmm_xmm(xm(d), xm(u));
    release(u);
}

// ---- logic ----

void pnor(int d, int s, int t)
{
    // Only a source whose GPR is not 0 has a register here. SSE has no NOT, so the inversion is an
    // XOR with all ones.
    const bool hasS = rs() != 0, hasT = rt() != 0;
    if (hasS && hasT) {
        if (d == s) {
            logic(kLogicOr, d, t);
        } else if (d == t) {
            logic(kLogicOr, d, s);
        } else {
            movaps(d, s);
            if (s != t)
                logic(kLogicOr, d, t);
        }
        const int u = temp();
        allOnes(u);
        logic(kLogicXor, d, u);
        release(u);
    } else if (hasS || hasT) {
        const int x = hasS ? s : t;
        // A separate d can hold the ones itself and save a temporary. When d is the source,
        // filling it would destroy the operand.
        if (d != x) {
            allOnes(d);
            logic(kLogicXor, d, x);
        } else {
            const int u = temp();
            allOnes(u);
            logic(kLogicXor, d, u);
            release(u);
        }
    } else {
        allOnes(d);
    }
}

// ---- shifts ----

using ShiftImm = void (*)(X86RegisterSSE, uint8_t);

void shiftImm(ShiftImm op, int mask)
{
    lane(0x90, [op, mask](int d, int, int t) {
        movaps(d, t);
        // The mask keeps the count within the lane: x86 would clear a halfword shifted logically
        // by 17, whereas 17 & 15 shifts it by 1. A zero count leaves just the copy.
        const int n = sa() & mask;
        if (n != 0)
            op(xm(d), uint8_t(n));
    });
}

// The two low words of D sign-extended into its doublewords.
void signExtendLowWords(int d)
{
    if (hostCpu.hasSse41 != 0) {
        emitPMOVSXDQ_xmm_xmm(xm(d), xm(d));
        return;
    }
    // Without SSE4.1 the sign words are made by an arithmetic shift and interleaved, giving word
    // 0, its sign, word 1, its sign.
    const int u = temp();
    movaps(u, d);
    emitPSRAD_xmm_i8(xm(u), 31);
    emitPUNPCKLDQ_xmm_xmm(xm(d), xm(u));
    release(u);
}

// rd.d0 = rt.w0 shifted by rs bits 0-4, rd.d1 = rt.w2 by rs bits 64-68, each sign-extended.
void variableShift(SseOp op)
{
    if (rd() == 0)
        return;
    const uint32_t info = eeMmiInfo(zeroAwareFlags());
    // Both doublewords of the result are sign-extended words in every branch below, zero included,
    // and this records it for rd.
    gprSignExtMask |= 1u << rd();
    const int d = infoD(info), s = infoS(info), t = infoT(info);
    if (rs() != 0 && rt() != 0) {
        const int u = temp(), v = temp();
        movaps(u, s);
        // SSE shifts read the whole low quadword as the count, so the bits above the low five must
        // go or the shift would run past the lane.
        emitPSLLQ_xmm_i8(xm(u), 59);
        emitPSRLQ_xmm_i8(xm(u), 59); // each quadword: the count of its low word
        // The high half of rt is set aside before d, which may be t, is shifted. Each shift works
        // on all words of its register, but only word 0 of d and of v is used afterwards.
        emitMOVHLPS_xmm_xmm(xm(v), xm(t));
        movaps(d, t);
        op(xm(d), xm(u));
        emitMOVHLPS_xmm_xmm(xm(u), xm(u));
        op(xm(v), xm(u));
        emitPUNPCKLDQ_xmm_xmm(xm(d), xm(v));
        release(v);
        release(u);
        signExtendLowWords(d);
    } else if (rt() != 0) {
        // rs 0 means both counts are 0, so the words 0 and 2 of rt are just gathered and
        // sign-extended.
        pshufd(d, t, 0x88);
        signExtendLowWords(d);
    } else {
        zero(d);
    }
    xmmClearNeeded();
}

// ---- interleaves and packs ----

// rt gives the even lanes, rs the odd ones; with rs 0 the odd lanes are cleared by a shift.
void interleave(SseOp op, ShiftImm clearOdd, uint8_t width)
{
    if (rs() == 0) {
        lane(0x90, [op, clearOdd, width](int d, int, int t) {
            // The unpack leaves old d lanes in the even places and rt in the odd ones. The right
            // shift by one lane drops the former and moves rt down, so d needs no loading: for
            // halfwords, (t << 16 | d) >> 16 is t.
            op(xm(d), xm(t));
            clearOdd(xm(d), width);
        });
        return;
    }
    lane(0xd0, [op](int d, int s, int t) {
        // The unpack takes its even lanes from the destination, so d must hold rt first. When d is
        // s, rs is copied aside before that load.
        if (d == t) {
            op(xm(d), xm(s));
        } else if (d == s) {
            const int u = temp();
            movaps(u, s);
            movaps(d, t);
            op(xm(d), xm(u));
            release(u);
        } else {
            movaps(d, t);
            op(xm(d), xm(s));
        }
    });
}

// A temporary holding the result takes over rd's slot; rd's old register is released
// without write-back.
void takeOverSlot(int u, int d)
{
    // The cache entry is copied before the old one is cleared. From here u belongs to rd, so the
    // caller must not release it as a temporary.
    xmmCache[u] = xmmCache[d];
    xmmRegDataType[u] = 0;
    xmmCache[d].inUse = 0;
    xmmCache[d].mode = 0;
}

// The result is rt words 0 and 2 in the low half and rs words 0 and 2 in the high half. The unpack
// needs rt in its destination. Unless d is t, that destination is u, which then becomes rd's
// register and saves a copy back.
void ppacw(int d, int s, int t)
{
    const int u = temp();
    if (d == t) {
        pshufd(u, s, 0x88);
        pshufd(d, t, 0x88);
        emitPUNPCKLQDQ_xmm_xmm(xm(d), xm(u));
        release(u);
    } else {
        pshufd(u, t, 0x88);
        pshufd(d, s, 0x88);
        emitPUNPCKLQDQ_xmm_xmm(xm(u), xm(d));
        takeOverSlot(u, d);
    }
}

// rs is read into u before d is written, as d may be s. After the shuffles the halfwords are 0, 2,
// 0, 2, 4, 6, 4, 6, and dropping four bytes brings 0, 2, 4, 6 into the low quadword for the
// unpack.
void ppach(int d, int s, int t)
{
    const int u = temp();
    pshuflw(u, s, 0x88);
    pshuflw(d, t, 0x88);
    pshufhw(u, u, 0x88);
    pshufhw(d, d, 0x88);
    emitPSRLDQ_xmm_i8(xm(u), 4);
    emitPSRLDQ_xmm_i8(xm(d), 4);
    emitPUNPCKLQDQ_xmm_xmm(xm(d), xm(u));
    release(u);
}

void ppacb(int d, int s, int t)
{
    const int u = temp();
    movaps(u, s);
    movaps(d, t);
    // PACKUSWB saturates instead of truncating, so the high byte of each halfword is cleared
    // first: 0x1234 would pack to 0xFF, while 0x0034 packs to 0x34.
    emitPSLLW_xmm_i8(xm(u), 8);
    emitPSLLW_xmm_i8(xm(d), 8);
    emitPSRLW_xmm_i8(xm(u), 8);
    emitPSRLW_xmm_i8(xm(d), 8);
    emitPACKUSWB_xmm_xmm(xm(d), xm(u));
    release(u);
}

void ppacbLowOnly(int d, int t)
{
    movaps(d, t);
    emitPSLLW_xmm_i8(xm(d), 8);
    // The upper half must come out zero. With a free slot a zero register supplies it; with none,
    // d is packed with itself and shifted down eight bytes, which avoids claiming another slot.
    if (xmmHasFreeSlot()) {
        const int u = temp();
        zero(u);
        emitPSRLW_xmm_i8(xm(d), 8);
        emitPACKUSWB_xmm_xmm(xm(d), xm(u));
        release(u);
    } else {
        emitPSRLW_xmm_i8(xm(d), 8);
        emitPACKUSWB_xmm_xmm(xm(d), xm(d));
        emitPSRLDQ_xmm_i8(xm(d), 8);
    }
}

// Each word's low halfword holds fields of 5, 5, 5 and 1 bits, which move to the tops of four
// bytes with the low bits zero: 0xFFFF becomes 0x80F8F8F8. The upper halfword of the source is
// shifted out. d is written only after the last read of t, since they may be one register.
void pext5(int d, int t)
{
    const int u = temp(), v = temp();
    movaps(u, t);
    movaps(v, t);
    emitPSLLD_xmm_i8(xm(u), 22);
    emitPSRLW_xmm_i8(xm(v), 15);
    emitPSRLD_xmm_i8(xm(u), 27); // G in bits 0-4
    emitPSLLD_xmm_i8(xm(v), 20); // A in bit 20
    logic(kLogicOr, u, v);
    movaps(v, t);
    movaps(d, t);
    emitPSLLD_xmm_i8(xm(d), 27);
    emitPSLLD_xmm_i8(xm(v), 17);
    emitPSRLD_xmm_i8(xm(d), 27); // R in bits 0-4
    emitPSRLW_xmm_i8(xm(v), 11); // B in bits 16-20
    logic(kLogicOr, d, v);
    emitPSLLW_xmm_i8(xm(d), 3); // R to 3-7, B to 19-23
    emitPSLLW_xmm_i8(xm(u), 11); // G to 11-15, A to 31
    logic(kLogicOr, d, u);
    release(v);
    release(u);
}

// This reverses pext5, keeping the top five bits of the three low bytes and the top bit of the
// fourth: 0x80F8F8F8 becomes 0xFFFF. The upper halfword of each result word is zero.
void ppac5(int d, int t)
{
    const int u = temp(), v = temp();
    movaps(u, t);
    movaps(v, t);
    emitPSLLD_xmm_i8(xm(u), 8);
    emitPSRLD_xmm_i8(xm(v), 31);
    emitPSRLD_xmm_i8(xm(u), 17); // bits 19-23 to 10-14
    emitPSLLD_xmm_i8(xm(v), 15); // A to bit 15
    logic(kLogicOr, u, v);
    movaps(v, t);
    movaps(d, t);
    emitPSLLD_xmm_i8(xm(d), 24);
    emitPSRLD_xmm_i8(xm(v), 11);
    emitPSRLD_xmm_i8(xm(d), 27); // bits 3-7 to 0-4
    emitPSLLD_xmm_i8(xm(v), 5); // bits 11-15 to 5-9
    logic(kLogicOr, d, v);
    // The mask is 0x3FF. It is needed because u still carries stray bits below bit 10 and d stray
    // bits above bit 9, so d supplies bits 0-9 and u the rest.
    allOnes(v);
    emitPSRLD_xmm_i8(xm(v), 22);
    logic(kLogicAnd, d, v);
    logic(kLogicAndNot, v, u);
    logic(kLogicOr, d, v);
    release(v);
    release(u);
}

// The low four halfwords of rt go to the even places and the high four of rs to the odd ones. When
// d is s, the high half of rs is saved before rt is loaded over it.
void pinth(int d, int s, int t)
{
    if (d == s) {
        const int u = temp();
        emitMOVHLPS_xmm_xmm(xm(u), xm(s));
        if (d != t)
            emitMOVQ_xmm_xmm(xm(d), xm(t));
        emitPUNPCKLWD_xmm_xmm(xm(d), xm(u));
        release(u);
    } else {
        // Moving the low half of rt into the high half of d lets the high unpack pair it with the
        // high half of rs, without a temporary and even when d is t.
        emitMOVLHPS_xmm_xmm(xm(d), xm(t));
        emitPUNPCKHWD_xmm_xmm(xm(d), xm(s));
    }
}

// PAND with a memory operand faults on an address that is not 16-byte aligned, so the alignment is
// required.
alignas(16) const uint32_t kHalfMask[4] = { 0x0000ffff, 0x0000ffff, 0x0000ffff, 0x0000ffff };

// Each result word has the low halfword of the rs word on top and that of the rt word below:
// 0x11112222 and 0x33334444 give 0x22224444. A source that is GPR 0 has no register and leaves its
// half zero.
void pinteh(int d, int s, int t)
{
    const bool hasS = rs() != 0, hasT = rt() != 0;
    if (hasS && hasT && s == t) {
        pshuflw(d, s, 0xa0);
        pshufhw(d, d, 0xa0);
    } else if (hasS && hasT) {
        const int u = temp();
        if (d == t) {
            emitPSLLD_xmm_i8(xm(d), 16);
            movaps(u, s);
            emitPSRLD_xmm_i8(xm(d), 16);
            emitPSLLD_xmm_i8(xm(u), 16);
        } else {
            movaps(d, s);
            movaps(u, t);
            emitPSLLD_xmm_i8(xm(u), 16);
            emitPSLLD_xmm_i8(xm(d), 16);
            emitPSRLD_xmm_i8(xm(u), 16);
        }
        logic(kLogicOr, d, u);
        release(u);
    } else if (hasS) {
        movaps(d, s);
        emitPSLLD_xmm_i8(xm(d), 16);
    } else if (hasT) {
        movaps(d, t);
        emitPAND_xmm_m128(xm(d), kHalfMask);
    } else {
        zero(d);
    }
}

// The low quadword comes from rt and the high one from rs. When d is s, the unpack yields them in
// reverse and the 0x4e shuffle swaps the two halves.
void pcpyld(int d, int s, int t)
{
    if (d == t) {
        emitPUNPCKLQDQ_xmm_xmm(xm(d), xm(s));
    } else if (s == t) {
        pshufd(d, s, 0x44);
    } else if (d == s) {
        emitPUNPCKLQDQ_xmm_xmm(xm(d), xm(t));
        pshufd(d, d, 0x4e);
    } else {
        emitMOVQ_xmm_xmm(xm(d), xm(t));
        emitPUNPCKLQDQ_xmm_xmm(xm(d), xm(s));
    }
}

// The high quadword of rs goes to the low half and that of rt to the high half, so here the swap
// is needed when d is t.
void pcpyud(int d, int s, int t)
{
    if (d == s) {
        emitPUNPCKHQDQ_xmm_xmm(xm(d), xm(t));
    } else if (d == t) {
        emitPUNPCKHQDQ_xmm_xmm(xm(d), xm(s));
        pshufd(d, d, 0x4e);
    } else if (s == t) {
        pshufd(d, s, 0xee);
    } else {
        movaps(d, s);
        emitPUNPCKHQDQ_xmm_xmm(xm(d), xm(t));
    }
}

// ---- QFSRV ----

// rd = bytes sa..sa+15 of rs:rt. The 128-bit shift has no variable-count form: a computed
// jump enters a table of sixteen 16-byte entries, entry i shifting rt right and rs left.
void qfsrv(int d, int s, int t)
{
    const int u = temp();
    // rs is copied before rt is loaded, because d may be the register of s.
    movaps(u, s);
    movaps(d, t);
    // The byte count is known only at run time. Multiplied by 16 it is the offset of its table
    // entry: 3 gives 0x30, whose entry shifts rt right by 3 bytes and rs left by 13.
    emitMOV_r32_m32(x86::eax, addr32(&cpuRegs.sa));
    emitSHL_r32_i8(x86::eax, 4);
    emitAND_r32_i32(x86::eax, 0xf0);
    // ADD EAX, imm32 (05 id) and JMP EAX (FF E0): the table starts right after the jump.
    const uint32_t table = addr32(emitOutPtr) + 7;
    emitWrite8(0x05);
    emitWrite32(table);
    emitJMP_r32(0);
    // Entry 0 is a 5-byte jump with 11 bytes of padding. It goes past the final OR, since u still
    // holds the whole of rs and d is already the result.
    uint32_t* toDone = emitJump32(kJumpAlways, 0);
    emitOutPtr += 11;
    uint32_t* toOr[15];
    for (int i = 1; i < 16; ++i) {
        emitPSRLDQ_xmm_i8(xm(d), uint8_t(i));
        emitPSLLDQ_xmm_i8(xm(u), uint8_t(16 - i));
        toOr[i - 1] = emitJump32(kJumpAlways, 0);
        // Two 5-byte shifts and a 5-byte jump make 15 bytes, and one of padding keeps the 16-byte
        // spacing that the computed jump depends on. The jump in front of it means the padding is
        // not executed.
        emitOutPtr += 1;
    }
    for (uint32_t* j : toOr)
        patchJump32(j);
    logic(kLogicOr, d, u);
    patchJump32(toDone);
    release(u);
}

// ---- PLZCW ----

// The bits below bit 31 that equal it, counted down to the first that differs.
uint32_t leadingSignCount(uint32_t x)
{
    // Inverting a negative value leaves only zeros to count. 0 and 0xFFFFFFFF both give 31, 1
    // gives 30 and 0x80000000 gives 0.
    if ((x & 0x80000000u) != 0)
        x = ~x;
    uint32_t n = 0;
    for (int b = 30; b >= 0 && ((x >> b) & 1) == 0; --b)
        ++n;
    return n;
}

// ECX = the count of EAX; EAX is destroyed.
void emitLeadingSignCount()
{
    // This must agree with leadingSignCount, which serves constant sources. ECX starts at 31, the
    // answer when no bit differs from the sign; otherwise it becomes 31 - bit - 1, with the bit
    // found by BSR. For 1 that is 31 - 0 - 1 = 30.
    emitMOV_r32_i32_legacy(1, 31);
    emitTEST_r32_r32(x86::eax, x86::eax);
    uint8_t* positive = emitJump8(kCondNS, 0);
    emitNOT_r32(x86::eax);
    patchJump8(positive);
    emitBSR_r32_r32(0, 0);
    // BSR sets the zero flag for a zero source and gives no usable index, so the jump keeps the
    // preset 31.
    uint8_t* none = emitJump8(kCondE, 0);
    emitSUB_r32_r32_legacy(1, 0);
    emitDEC_r32(x86::ecx);
    patchJump8(none);
}

} // namespace

void recPLZCW()
{
    const int s = rs(), d = rd();
    if (d == 0)
        return;
    // A constant source is counted at translation time, one count for each of the two low words,
    // and rd becomes a constant too.
    if (constGprIs(s)) {
        eeNoteGprWrite(d, 0);
        eeDropGpr(d, 0);
        const uint64_t v = constGprValue[s];
        constSetGpr(
            d, uint64_t(leadingSignCount(uint32_t(v))) | uint64_t(leadingSignCount(uint32_t(v >> 32))) << 32);
        return;
    }
    eeNoteGprWrite(d, 0);
    const int sx = xmmFindCached(kXmmGpr, s, kModeRead);
    const int sm = sx < 0 ? mmxFindCached(s, kModeRead) : -1;
    if (sx >= 0) {
        // The low source word goes into EAX before rd's cached copy is dropped, as rd and rs may
        // be the same GPR.
        emitMOVD_r32_xmm(x86::eax, xm(sx));
    } else if (sm >= 0) {
        emitMOVD_r32_mm(x86::eax, X86RegisterMMX(sm));
        mmxMarkUsed();
    } else {
        emitMOV_r32_m32(x86::eax, gprLoAddr(s));
    }
    // If the high word of rd is wanted, both counts go to memory one after the other. Otherwise a
    // cached MMX register may take the single count.
    const bool upper = instGprHighLive(d);
    int dm = -1;
    if (upper) {
        eeDropGpr(d, 0);
    } else {
        dm = mmxFindCached(d, kModeWrite);
        if (dm < 0)
            eeDropGpr(d, 0);
    }
    emitLeadingSignCount();
    if (dm >= 0) {
        emitMOVD_mm_r32(X86RegisterMMX(dm), x86::ecx);
        mmxMarkUsed();
    } else {
        emitMOV_m32_r32(gprLoAddr(d), x86::ecx);
    }
    if (upper) {
        // Word 1 of rs, its cached copy left as it was.
        if (sx >= 0) {
            // The shuffle swaps words 0 and 1 so that MOVD can reach word 1, and repeating it
            // restores the register.
            pshufd(sx, sx, 0xe1);
            emitMOVD_r32_xmm(x86::eax, xm(sx));
            pshufd(sx, sx, 0xe1);
        } else if (sm >= 0) {
            emitPSHUFW_mm_mm_i8(X86RegisterMMX(sm), X86RegisterMMX(sm), 0x4e);
            emitMOVD_r32_mm(x86::eax, X86RegisterMMX(sm));
            emitPSHUFW_mm_mm_i8(X86RegisterMMX(sm), X86RegisterMMX(sm), 0x4e);
        } else {
            emitMOV_r32_m32(x86::eax, gprHiAddr(s));
        }
        emitLeadingSignCount();
        emitMOV_m32_r32(gprHiAddr(d), x86::ecx);
    } else {
        // The high word was not written on this path, so rd is no longer marked as having a live
        // upper part.
        gprUpperLiveMask &= ~(1u << d);
    }
    // The counts are computed by the emitted code, so any constant recorded for rd no longer
    // holds.
    constGprMask &= ~(1u << d);
    xmmClearNeeded();
    mmxClearNeeded();
}

// clang-format off
void recPADDB() { laneC(emitPADDB_xmm_xmm); }
void recPADDH() { laneZeroAware([](int d, int s, int t) { shapeC(emitPADDW_xmm_xmm, d, s, t); }); }
void recPADDW() { laneZeroAware([](int d, int s, int t) { shapeC(emitPADDD_xmm_xmm, d, s, t); }); }
void recPSUBB() { laneN(emitPSUBB_xmm_xmm); }
void recPSUBH() { laneN(emitPSUBW_xmm_xmm); }
void recPSUBW() { laneN(emitPSUBD_xmm_xmm); }
void recPADDSB() { laneC(emitPADDSB_xmm_xmm); }
void recPADDSH() { laneC(emitPADDSW_xmm_xmm); }
void recPADDSW() { lane(0xd0, paddsw); }
void recPSUBSB() { laneN(emitPSUBSB_xmm_xmm); }
void recPSUBSH() { laneN(emitPSUBSW_xmm_xmm); }
void recPSUBSW() { lane(0xd0, psubsw); }
void recPADDUH() { laneC(emitPADDUSW_xmm_xmm); }
void recPADDUW() { laneZeroAware(padduw); }
void recPSUBUB() { laneN(emitPSUBUSB_xmm_xmm); }
void recPSUBUH() { laneN(emitPSUBUSW_xmm_xmm); }
void recPSUBUW() { lane(0xd0, psubuw); }
void recPCGTB() { laneN(emitPCMPGTB_xmm_xmm); }
void recPCGTH() { laneN(emitPCMPGTW_xmm_xmm); }
void recPCGTW() { laneN(emitPCMPGTD_xmm_xmm); }
void recPCEQB() { laneC(emitPCMPEQB_xmm_xmm); }
void recPCEQH() { laneC(emitPCMPEQW_xmm_xmm); }
void recPCEQW() { laneC(emitPCMPEQD_xmm_xmm); }
void recPMAXH() { laneC(emitPMAXSW_xmm_xmm); }
void recPMINH() { laneC(emitPMINSW_xmm_xmm); }
void recPMAXW() { lane(0xd0, [](int d, int s, int t) { wordMinMax(d, s, t, true); }); }
void recPMINW() { lane(0xd0, [](int d, int s, int t) { wordMinMax(d, s, t, false); }); }
void recPABSH() { lane(0x90, [](int d, int, int t) { absolute(d, t, false); }); }
void recPABSW() { lane(0x90, [](int d, int, int t) { absolute(d, t, true); }); }
void recPADSBH() { lane(0xd0, padsbh); }
void recPSLLH() { shiftImm(emitPSLLW_xmm_i8, 15); }
void recPSRLH() { shiftImm(emitPSRLW_xmm_i8, 15); }
void recPSRAH() { shiftImm(emitPSRAW_xmm_i8, 15); }
void recPSLLW() { shiftImm(emitPSLLD_xmm_i8, 31); }
void recPSRLW() { shiftImm(emitPSRLD_xmm_i8, 31); }
void recPSRAW() { shiftImm(emitPSRAD_xmm_i8, 31); }
void recPSLLVW() { variableShift(emitPSLLD_xmm_xmm); }
void recPSRLVW() { variableShift(emitPSRLD_xmm_xmm); }
void recPSRAVW() { variableShift(emitPSRAD_xmm_xmm); }
void recPEXTLB() { interleave(emitPUNPCKLBW_xmm_xmm, emitPSRLW_xmm_i8, 8); }
void recPEXTLH() { interleave(emitPUNPCKLWD_xmm_xmm, emitPSRLD_xmm_i8, 16); }
void recPEXTLW() { interleave(emitPUNPCKLDQ_xmm_xmm, emitPSRLQ_xmm_i8, 32); }
void recPEXTUB() { interleave(emitPUNPCKHBW_xmm_xmm, emitPSRLW_xmm_i8, 8); }
void recPEXTUH() { interleave(emitPUNPCKHWD_xmm_xmm, emitPSRLD_xmm_i8, 16); }
void recPEXTUW() { interleave(emitPUNPCKHDQ_xmm_xmm, emitPSRLQ_xmm_i8, 32); }
void recPEXT5() { lane(0x90, [](int d, int, int t) { pext5(d, t); }); }
void recPPAC5() { lane(0x90, [](int d, int, int t) { ppac5(d, t); }); }
void recPINTH() { lane(0xd0, pinth); }
void recPINTEH() { lane(zeroAwareFlags(), pinteh); }
// The selector 0xc6 picks lanes 2, 1, 0, 3, swapping 0 and 2. It is applied to the low and the
// high four halfwords in turn, the second time in place on d.
void recPEXEH() { lane(0x90, [](int d, int, int t) { pshuflw(d, t, 0xc6); pshufhw(d, d, 0xc6); }); }
void recPREVH() { lane(0x90, [](int d, int, int t) { pshuflw(d, t, 0x1b); pshufhw(d, d, 0x1b); }); }
void recPEXCH() { lane(0x90, [](int d, int, int t) { pshuflw(d, t, 0xd8); pshufhw(d, d, 0xd8); }); }
void recPCPYH() { lane(0x90, [](int d, int, int t) { pshuflw(d, t, 0x00); pshufhw(d, d, 0x00); }); }
void recPEXEW() { lane(0x90, [](int d, int, int t) { pshufd(d, t, 0xc6); }); }
// 0xc9 picks words 1, 2, 0, 3: the lower three rotate and word 3 stays.
void recPROT3W() { lane(0x90, [](int d, int, int t) { pshufd(d, t, 0xc9); }); }
void recPEXCW() { lane(0x90, [](int d, int, int t) { pshufd(d, t, 0xd8); }); }
// The wrapper has no captures, so it converts to an SseOp, and it lets logic choose the integer or
// float form from the data kind of the second operand.
void recPAND() { lane(0xd0, [](int d, int s, int t) { shapeC([](X86RegisterSSE a, X86RegisterSSE b) { logic(kLogicAnd, a.id, b.id); }, d, s, t); }); }
void recPXOR() { lane(0xd0, [](int d, int s, int t) { shapeC([](X86RegisterSSE a, X86RegisterSSE b) { logic(kLogicXor, a.id, b.id); }, d, s, t); }); }
void recPNOR() { lane(zeroAwareFlags(), pnor); }
void recQFSRV() { lane(0xd0, qfsrv); }
// clang-format on

void recPADDUB()
{
    if (rt() == 0)
        lane(0x50, [](int d, int s, int) { movaps(d, s); });
    else
        laneC(emitPADDUSB_xmm_xmm);
}

void recPOR()
{
    laneZeroAware([](int d, int s, int t) {
        if (s == t)
            movaps(d, s);
        else
            shapeC([](X86RegisterSSE a, X86RegisterSSE b) { logic(kLogicOr, a.id, b.id); }, d, s, t);
    });
}

void recPPACW()
{
    if (rs() == 0)
        lane(0x90, [](int d, int, int t) {
            // Words 0 and 2 land in both halves, and the byte shift keeps one pair with zeros
            // above it.
            pshufd(d, t, 0x88);
            emitPSRLDQ_xmm_i8(xm(d), 8);
        });
    else
        lane(0xd0, ppacw);
}

void recPPACH()
{
    if (rs() == 0)
        lane(0x90, [](int d, int, int t) {
            pshuflw(d, t, 0x88);
            pshufhw(d, d, 0x88);
            // After the shuffles the wanted halfwords 0, 2, 4, 6 sit around the middle. Shifting
            // left by 4 bytes and right by 8 brings them to the bottom and clears the rest.
            emitPSLLDQ_xmm_i8(xm(d), 4);
            emitPSRLDQ_xmm_i8(xm(d), 8);
        });
    else
        lane(0xd0, ppach);
}

void recPPACB()
{
    if (rs() == 0)
        lane(0x90, [](int d, int, int t) { ppacbLowOnly(d, t); });
    else
        lane(0xd0, ppacb);
}

void recPCPYLD()
{
    // MOVQ between registers clears the upper quadword, which is the part rs 0 would supply.
    if (rs() == 0)
        lane(0x90, [](int d, int, int t) { emitMOVQ_xmm_xmm(xm(d), xm(t)); });
    else
        lane(0xd0, pcpyld);
}

void recPCPYUD()
{
    if (rt() == 0)
        lane(0x50, [](int d, int s, int) {
            if (d == s)
                emitPUNPCKHQDQ_xmm_xmm(xm(d), xm(s));
            else
                emitMOVHLPS_xmm_xmm(xm(d), xm(s));
            // Both moves above bring the high half of rs down but leave something in the upper
            // half of d, and this MOVQ onto itself clears it.
            emitMOVQ_xmm_xmm(xm(d), xm(d));
        });
    else
        lane(0xd0, pcpyud);
}
