// The EE integer ALU translators of the three-register forms: add, subtract (32 and 64
// bits), the logical operations and set-on-less-than. Recompiled code never raises the
// overflow exception of ADD, SUB, DADD and DSUB.
#include "recompiler/ee_rec_alu_common.h"
#include "recompiler/ee_rec_ops.h"

using namespace eealu;

namespace {

// Widens a 32-bit result the way the 32-bit instructions leave it in a 64-bit register: 0x7fffffff
// stays 0x000000007fffffff, while 0x80000000 becomes 0xffffffff80000000.
uint64_t sext32(uint32_t v)
{
    return uint64_t(int64_t(int32_t(v)));
}

// The MMX register of the non-constant operand x in a one-constant form.
int mmxOf(uint32_t info, int x)
{
    // In a one-constant form rs and rt are different registers, as one is constant and the other
    // is not, so comparing x with rt is enough to pick the right field of info.
    return x == rt() ? infoT(info) : infoS(info);
}

// rd = x + 0 or x - 0 in MMX: the low word sign-extended, unless x is known to hold that.
void mmxCopy32(int md, int mx, int x)
{
    // When x is already sign-extended, a 64-bit copy gives the exact result, and no code at all is
    // needed if source and destination share a register.
    const int d = rd();
    if (knownSignExt64(x)) {
        if (md != mx)
            emitMOVQ_mm_mm_legacy(md, mx);
    } else {
        mmxSignExtendMove(md, d, mx, x);
    }
}

// rd = x + 0 or x - 0 into a fresh MMX register for rd, from memory.
void mmxLoadCopy32(int x)
{
    // Three loads of decreasing cost: a full 64-bit load when x already holds its own sign
    // extension, a low-word load with sign extension when the upper half is needed, and a plain
    // MOVD, with the upper half given up through clearUpper, when it is not.
    const int d = rd();
    const int m = mmxDest(d);
    if (knownSignExt64(x) && upperLive(d)) {
        emitMOVQ_mm_m64_legacy(m, home(x));
    } else if (upperLive(d)) {
        mmxLoadSignExt32(m, lo(x));
    } else {
        emitMOVD_mm_m32_legacy(m, lo(x));
        clearUpper(d);
    }
}

// ---- ADD, ADDU ----

void addConst()
{
    // Runs at translation time and emits nothing. The unsigned addition wraps: 0x7fffffff + 1
    // gives 0x80000000, recorded as 0xffffffff80000000.
    constGprValue[rd()] = sext32(constLo(rs()) + constLo(rt()));
}

// Emits rd = low word of x + low word of constant c, sign-extended, with c and x given as register
// numbers. The choice of path depends on whether the operands were given MMX registers, whether rd
// is wanted in one, whether rd's upper half is live and whether the constant is zero. Zero turns
// the addition into a sign-extending copy.
void addOneConst(uint32_t info, int c, int x)
{
    const int d = rd();
    const uint32_t cl = constLo(c);
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), mx = mmxOf(info, x);
        if (cl != 0) {
            // The constant's memory operand is requested only when it will be used; a zero
            // constant needs none.
            const uint32_t operand = recConstGprAddress(c);
            if (md != mx)
                emitMOVQ_mm_mm_legacy(md, mx);
            emitPADDD_mm_m64_legacy(md, operand);
            eeFinish32Mmx(md, d);
        } else {
            mmxCopy32(md, mx, x);
        }
    } else if (!prefersMmx(d) || (upperLive(d) && cl != 0)) {
        // Integer path. A result for another register is built in EAX and stored by eeStore32;
        // with x equal to rd the addition is done directly on rd's home in memory.
        if (x != d) {
            movRM(x86::eax, lo(x));
            if (cl != 0)
                opRI(kX86Add, x86::eax, cl);
            eeStore32(d);
        } else if (upperLive(d)) {
            // With the upper half live the ADD is emitted even for a zero constant, and
            // eeInPlace32Sign then completes the upper half from it. The path for a dead upper
            // half below can drop the zero addition.
            opMI(kX86Add, lo(d), cl);
            eeInPlace32Sign(d);
        } else {
            if (cl != 0)
                opMI(kX86Add, lo(d), cl);
            clearUpper(d);
        }
    } else if (cl != 0) {
        const uint32_t operand = recConstGprAddress(c);
        const int m = mmxDest(d);
        // Reached only with rd's upper half dead. MOVD zeroes the upper lane and PADDD then adds
        // x's upper word into it, so that lane does not hold the sign; this is acceptable only
        // because clearUpper gives it up.
        emitMOVD_mm_m32_legacy(m, operand);
        emitPADDD_mm_m64_legacy(m, home(x));
        clearUpper(d);
    } else {
        mmxLoadCopy32(x);
    }
    // Recorded last, after the paths above have asked what is known about the old value of x,
    // which can be the same register as rd.
    setSignExt(d);
}

// Addition commutes, so the forms with a constant rs and a constant rt differ only in which
// register number is passed as c and which as x.
void addConstS(uint32_t info)
{
    addOneConst(info, rs(), rt());
}
void addConstT(uint32_t info)
{
    addOneConst(info, rt(), rs());
}

// Emits the 32-bit sum of two non-constant registers. Since addition commutes, either source may
// already sit in the destination, and the code starts from whichever does to save a move.
void addReg(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), ms = infoS(info), mt = infoT(info);
        // If rd shares rs's register, rt is added to it; otherwise rt is brought into rd's
        // register first, unless already there, and rs is added. No scratch register is needed in
        // either order.
        if (md == ms) {
            emitPADDD_mm_mm_legacy(md, mt);
        } else {
            if (md != mt)
                emitMOVQ_mm_mm_legacy(md, mt);
            emitPADDD_mm_mm_legacy(md, ms);
        }
        eeFinish32Mmx(md, d);
    } else if (!prefersMmx(d) || upperLive(d)) {
        // rd = rd + rd is a doubling, done as one shift left by 1 on the home in memory.
        if (d == s && d == t) {
            emitShiftMI(kX86Shl, kX86Size32, mem(lo(d)), 1);
            eeInPlace32Sign(d);
        } else if (d == s || d == t) {
            // x86 has no memory-to-memory ADD, so the source that is not rd passes through ECX and
            // is added to rd's home.
            movRM(x86::ecx, lo(d == s ? t : s));
            opMR(kX86Add, lo(d), x86::ecx);
            eeInPlace32Sign(d);
        } else {
            movRM(x86::eax, lo(s));
            if (s == t)
                emitShiftRI(kX86Shl, kX86Size32, x86::eax, 1);
            else
                opRM(kX86Add, x86::eax, lo(t));
            eeStore32(d);
        }
    } else {
        const int m = mmxDest(d);
        clearUpper(d);
        // The upper lane ends up holding just rt's upper word, because MOVD cleared it before the
        // addition. This path is therefore limited to a dead upper half.
        emitMOVD_mm_m32_legacy(m, lo(s));
        emitPADDD_mm_m64_legacy(m, home(t));
    }
    setSignExt(d);
}

// ---- SUB, SUBU ----

void subConst()
{
    // Computed at translation time with 32-bit wraparound: 0 - 1 gives 0xffffffff, recorded as
    // 0xffffffffffffffff.
    constGprValue[rd()] = sext32(constLo(rs()) - constLo(rt()));
}

// c - rt.
void subConstS(uint32_t info)
{
    // Subtraction does not commute, so a constant minuend needs its own code and cannot share the
    // form for a constant rt.
    const int s = rs(), t = rt(), d = rd();
    const uint32_t cl = constLo(s);
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), mt = infoT(info);
        const uint32_t operand = cl != 0 ? recConstGprAddress(s) : 0;
        // Loading the constant into rd's register would destroy rt when both share it. The
        // difference is then built in a scratch register, which mmxTakeOver puts in the place of
        // md.
        const int r = md == mt ? mmxTemp() : md;
        if (cl != 0)
            emitMOVQ_mm_m64_legacy(r, operand);
        else
            emitPXOR_mm_mm_legacy(r, r);
        emitPSUBD_mm_mm_legacy(r, mt);
        if (r != md)
            mmxTakeOver(r, md);
        eeFinish32Mmx(r, d);
    } else if (d == t) {
        // In place, c - rd is formed as -(rd - c), which needs no register. With c = 10 and rd =
        // 3, the SUB leaves -7 and the NEG turns it into 7. For c = 0 the NEG alone suffices.
        if (cl != 0)
            opMI(kX86Sub, lo(d), cl);
        emitUnaryM(kX86Neg, kX86Size32, mem(lo(d)));
        eeInPlace32Sign(d);
    } else {
        if (cl != 0) {
            movRI(x86::eax, cl);
            opRM(kX86Sub, x86::eax, lo(t));
        } else {
            movRM(x86::eax, lo(t));
            emitNEG_r32(x86::eax);
        }
        eeStore32(d);
    }
    setSignExt(d);
}

// rs - c.
void subConstT(uint32_t info)
{
    // Emits rs - c. As with addition, a zero constant leaves only a sign-extending copy.
    const int s = rs(), t = rt(), d = rd();
    const uint32_t cl = constLo(t);
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), ms = infoS(info);
        if (cl != 0) {
            const uint32_t operand = recConstGprAddress(t);
            if (md != ms)
                emitMOVQ_mm_mm_legacy(md, ms);
            emitPSUBD_mm_m64_legacy(md, operand);
            eeFinish32Mmx(md, d);
        } else {
            mmxCopy32(md, ms, s);
        }
    } else if (prefersMmx(d) && (!upperLive(d) || cl == 0)) {
        // Taken when rd is wanted in MMX and either its upper half is dead, so the upper lane of
        // PSUBD does not matter, or the constant is zero, so mmxLoadCopy32 can do the whole job.
        if (cl != 0) {
            const uint32_t operand = recConstGprAddress(t);
            const int m = mmxDest(d);
            emitMOVD_mm_m32_legacy(m, lo(s));
            emitPSUBD_mm_m64_legacy(m, operand);
            clearUpper(d);
        } else {
            mmxLoadCopy32(s);
        }
    } else if (d == s) {
        // rd = rd - 0 still sign-extends rd's low word, unless it is known to be so.
        if (cl != 0 || !knownSignExt64(s)) {
            if (upperLive(d)) {
                // Emitted even when the constant is zero: rd's low word is unchanged, but its
                // upper half still has to be completed by eeInPlace32Sign.
                opMI(kX86Sub, lo(d), cl);
                eeInPlace32Sign(d);
            } else {
                if (cl != 0)
                    opMI(kX86Sub, lo(d), cl);
                clearUpper(d);
            }
        }
    } else {
        movRM(x86::eax, lo(s));
        if (cl != 0)
            opRI(kX86Sub, x86::eax, cl);
        eeStore32(d);
    }
    setSignExt(d);
}

// Emits the 32-bit difference of two non-constant registers. Operand order matters, so each path
// keeps rs as the minuend and takes care not to overwrite rt before it has been subtracted.
void subReg(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), ms = infoS(info), mt = infoT(info);
        int r = md;
        if (md == ms) {
            emitPSUBD_mm_mm_legacy(md, mt);
        } else if (md == mt) {
            // Here rd's register holds rt. Copying rs into it would lose the subtrahend, so the
            // difference is made in a scratch register that then takes over from md; r follows the
            // result for the sign extension below.
            r = mmxTemp();
            emitMOVQ_mm_mm_legacy(r, ms);
            emitPSUBD_mm_mm_legacy(r, mt);
            mmxTakeOver(r, md);
        } else {
            emitMOVQ_mm_mm_legacy(md, ms);
            emitPSUBD_mm_mm_legacy(md, mt);
        }
        eeFinish32Mmx(r, d);
    } else if (prefersMmx(d) && !upperLive(d)) {
        const int m = mmxDest(d);
        clearUpper(d);
        emitMOVD_mm_m32_legacy(m, lo(s));
        emitPSUBD_mm_m64_legacy(m, home(t));
    } else if (!prefersMmx(d) && !upperLive(d) && d == s) {
        // Only the low word is needed and rd is also the minuend, so a single SUB on the home in
        // memory is enough, with rt passed through EAX.
        clearUpper(d);
        movRM(x86::eax, lo(t));
        opMR(kX86Sub, lo(d), x86::eax);
    } else {
        movRM(x86::eax, lo(s));
        opRM(kX86Sub, x86::eax, lo(t));
        eeStore32(d);
    }
    setSignExt(d);
}

// ---- DADD, DADDU, DSUB, DSUBU ----

void daddConst()
{
    // Full 64-bit values wrap modulo 2^64 and need no sign extension, unlike the 32-bit forms.
    constGprValue[rd()] = constGprValue[rs()] + constGprValue[rt()];
}
void dsubConst()
{
    constGprValue[rd()] = constGprValue[rs()] - constGprValue[rt()];
}

// rd = x + c or x - c (sub) with c the 64-bit constant.
void daddOneConst(uint32_t info, int c, int x, bool sub)
{
    // Without MMX the 64-bit operation is split into ADD/ADC or SUB/SBB on the two halves. Adding
    // 1 to 0x00000000ffffffff leaves 0 in the low word with carry 1, and the ADC then makes the
    // upper word 1. When rd's upper half is dead only the low half is computed.
    const int d = rd();
    const uint64_t cv = constGprValue[c];
    const X86Group1Op opLo = sub ? kX86Sub : kX86Add, opHi = sub ? kX86Sbb : kX86Adc;
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), mx = mmxOf(info, x);
        const uint32_t operand = cv != 0 ? recConstGprAddress(c) : 0;
        if (md != mx)
            emitMOVQ_mm_mm_legacy(md, mx);
        if (cv != 0) {
            if (sub)
                emitPSUBQ_mm_m64_legacy(md, operand);
            else
                emitPADDQ_mm_m64_legacy(md, operand);
        }
    } else if (prefersMmx(d)) {
        const uint32_t operand = cv != 0 ? recConstGprAddress(c) : 0;
        const int m = mmxDest(d);
        emitMOVQ_mm_m64_legacy(m, home(x));
        if (cv != 0) {
            if (sub)
                emitPSUBQ_mm_m64_legacy(m, operand);
            else
                emitPADDQ_mm_m64_legacy(m, operand);
        }
    } else if (!sub && cv == 0 && mmxHasFreeSlot()) {
        // A plain copy of x goes through an MMX register when a slot is free, even if rd has no
        // preference for one; if the upper half is dead, a 32-bit load is enough.
        const int m = mmxDest(d);
        if (upperLive(d)) {
            emitMOVQ_mm_m64_legacy(m, home(x));
        } else {
            emitMOVD_mm_m32_legacy(m, lo(x));
            clearUpper(d);
        }
    } else if (x == d) {
        if (upperLive(d)) {
            if (cv != 0) {
                // The low operation must be emitted even when the constant's low word is zero,
                // since the ADC or SBB on the upper half consumes the carry it sets. Only a
                // constant that is zero in all 64 bits lets the pair be skipped.
                opMI(opLo, lo(d), uint32_t(cv));
                opMI(opHi, hi(d), uint32_t(cv >> 32));
            }
        } else {
            if (uint32_t(cv) != 0)
                opMI(opLo, lo(d), uint32_t(cv));
            clearUpper(d);
        }
    } else {
        const bool live = upperLive(d);
        movRM(x86::eax, lo(x));
        if (live)
            movRM(x86::edx, hi(x));
        if (cv != 0) {
            // The instruction pair must stay adjacent: anything that changes the carry flag
            // between the halves would corrupt the upper word.
            opRI(opLo, x86::eax, uint32_t(cv));
            if (live)
                opRI(opHi, x86::edx, uint32_t(cv >> 32));
        }
        eeStore64(d, x86::edx.id);
    }
}

void daddConstS(uint32_t info)
{
    daddOneConst(info, rs(), rt(), false);
}
void daddConstT(uint32_t info)
{
    daddOneConst(info, rt(), rs(), false);
}
// Only the form with a constant rt can use daddOneConst for subtraction, because that routine
// computes x - c; c - x is handled by dsubConstS.
void dsubConstT(uint32_t info)
{
    daddOneConst(info, rt(), rs(), true);
}

// Emits the 64-bit sum of two non-constant registers, using PADDQ in MMX or ADD followed by ADC on
// the halves. As in addReg, the code may start from either source.
void daddReg(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), ms = infoS(info), mt = infoT(info);
        if (md == ms) {
            emitPADDQ_mm_mm_legacy(md, mt);
        } else {
            if (md != mt)
                emitMOVQ_mm_mm_legacy(md, mt);
            emitPADDQ_mm_mm_legacy(md, ms);
        }
    } else if (prefersMmx(d)) {
        const int m = mmxDest(d);
        emitMOVQ_mm_m64_legacy(m, home(s));
        if (s == t)
            emitPSLLQ_mm_i8_legacy(m, 1);
        else
            emitPADDQ_mm_m64_legacy(m, home(t));
    } else if (d == s || d == t) {
        // e is the source to be added to rd in place. If rs, rt and rd are all the same, e is rd
        // itself, and adding its loaded halves to its home doubles it.
        const int e = d == s ? t : s;
        const bool live = upperLive(d);
        movRM(x86::eax, lo(e));
        if (live)
            movRM(x86::edx, hi(e));
        opMR(kX86Add, lo(d), x86::eax);
        if (live)
            opMR(kX86Adc, hi(d), x86::edx);
        else
            clearUpper(d);
    } else {
        const bool live = upperLive(d);
        movRM(x86::eax, lo(s));
        if (live)
            movRM(x86::edx, hi(s));
        opRM(kX86Add, x86::eax, lo(t));
        if (live)
            opRM(kX86Adc, x86::edx, hi(t));
        eeStore64(d, x86::edx.id);
    }
}

// c - rt.
void dsubConstS(uint32_t info)
{
    // Emits the 64-bit c - rt. With a zero constant this is a negation, which has its own integer
    // sequences below; as in subConstS, MMX needs a scratch register when rd and rt share one.
    const int s = rs(), t = rt(), d = rd();
    const uint64_t cv = constGprValue[s];
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), mt = infoT(info);
        const uint32_t operand = cv != 0 ? recConstGprAddress(s) : 0;
        const int r = md == mt ? mmxTemp() : md;
        if (cv != 0)
            emitMOVQ_mm_m64_legacy(r, operand);
        else
            emitPXOR_mm_mm_legacy(r, r);
        emitPSUBQ_mm_mm_legacy(r, mt);
        if (r != md)
            mmxTakeOver(r, md);
    } else if (prefersMmx(d)) {
        const uint32_t operand = recConstGprAddress(s);
        const int m = mmxDest(d);
        emitMOVQ_mm_m64_legacy(m, operand);
        emitPSUBQ_mm_m64_legacy(m, home(t));
    } else if (cv != 0) {
        const bool live = upperLive(d);
        movRI(x86::eax, uint32_t(cv));
        if (live)
            movRI(x86::edx, uint32_t(cv >> 32));
        opRM(kX86Sub, x86::eax, lo(t));
        if (live)
            opRM(kX86Sbb, x86::edx, hi(t));
        eeStore64(d, x86::edx.id);
    } else if (d == t) {
        if (upperLive(d)) {
            movRM(x86::edx, hi(t));
            // Negates a 64-bit value in halves. NEG of the low word sets the carry unless that
            // word was zero; the carry is added to the upper word before it is negated too. For rt
            // = 1 the low word becomes 0xffffffff with carry 1, and the upper word goes from 0 to
            // 1 to 0xffffffff, giving -1.
            emitUnaryM(kX86Neg, kX86Size32, mem(lo(t)));
            opRI(kX86Adc, x86::edx, 0);
            emitNEG_r32(x86::edx);
            emitMOV_m32_r32(hi(d), x86::edx);
        } else {
            clearUpper(d);
            emitUnaryM(kX86Neg, kX86Size32, mem(lo(d)));
        }
    } else {
        const bool live = upperLive(d);
        movRM(x86::eax, lo(t));
        if (live)
            movRM(x86::edx, hi(t));
        emitNEG_r32(x86::eax);
        if (live) {
            opRI(kX86Adc, x86::edx, 0);
            emitNEG_r32(x86::edx);
        }
        eeStore64(d, x86::edx.id);
    }
}

// Emits the 64-bit rs - rt, with PSUBQ in MMX or SUB followed by SBB on the halves.
void dsubReg(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), ms = infoS(info), mt = infoT(info);
        // rd's register holds rt and not rs, so copying rs there first would lose the subtrahend;
        // a scratch register carries the result and takes over from md. If all three share one
        // register the other branch works, since subtracting it from itself gives zero.
        if (md == mt && md != ms) {
            const int r = mmxTemp();
            emitMOVQ_mm_mm_legacy(r, ms);
            emitPSUBQ_mm_mm_legacy(r, mt);
            mmxTakeOver(r, md);
        } else {
            if (md != ms)
                emitMOVQ_mm_mm_legacy(md, ms);
            emitPSUBQ_mm_mm_legacy(md, mt);
        }
    } else if (prefersMmx(d)) {
        const int m = mmxDest(d);
        emitMOVQ_mm_m64_legacy(m, home(s));
        emitPSUBQ_mm_m64_legacy(m, home(t));
    } else if (d == s) {
        const bool live = upperLive(d);
        movRM(x86::eax, lo(t));
        if (live)
            movRM(x86::edx, hi(t));
        opMR(kX86Sub, lo(d), x86::eax);
        if (live)
            opMR(kX86Sbb, hi(d), x86::edx);
        else
            clearUpper(d);
    } else {
        const bool live = upperLive(d);
        movRM(x86::eax, lo(s));
        if (live)
            movRM(x86::edx, hi(s));
        opRM(kX86Sub, x86::eax, lo(t));
        if (live)
            opRM(kX86Sbb, x86::edx, hi(t));
        eeStore64(d, x86::edx.id);
    }
}

// ---- AND, OR, XOR, NOR (op 0-3) ----

template <int Op> void logicConst()
{
    // Op 1 and op 3 both start from a | b; NOR then inverts all 64 bits.
    const uint64_t a = constGprValue[rs()], b = constGprValue[rt()];
    uint64_t v = Op == 0 ? a & b : Op == 2 ? a ^ b : a | b;
    constGprValue[rd()] = Op == 3 ? ~v : v;
}

// NOR maps to OR here, so a caller using this for op 3 must emit the NOT itself.
X86Group1Op x86Op(int op)
{
    return op == 0 ? kX86And : op == 2 ? kX86Xor : kX86Or;
}

// Emits x op c for a 64-bit constant. All four operations commute, so both one-constant forms
// share it. The two halves are independent, with no carry between them, so each can be shortened
// on its own when its half of the constant makes the operation trivial.
template <int Op> void logicOneConst(uint32_t info, int c, int x)
{
    const int d = rd();
    const uint64_t cv = constGprValue[c];
    const uint32_t cl = uint32_t(cv), ch = uint32_t(cv >> 32);
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), mx = mmxOf(info, x);
        if (Op == 3) {
            const uint32_t operand = cv != 0 ? recConstGprAddress(c) : 0;
            // MMX has no NOT: comparing a register with itself by PCMPEQD gives all ones, and XOR
            // with that inverts md. The scratch slot is released as soon as the inversion is
            // emitted.
            const int tmp = mmxTemp();
            if (md != mx)
                emitMOVQ_mm_mm_legacy(md, mx);
            if (cv != 0)
                emitPOR_mm_m64_legacy(md, operand);
            emitPCMPEQD_mm_mm_legacy(tmp, tmp);
            emitPXOR_mm_mm_legacy(md, tmp);
            mmxCache[tmp].inUse = 0;
        } else if (cv == 0) {
            // A zero constant makes AND produce zero, whatever x holds, and makes OR and XOR a
            // plain copy.
            if (Op == 0)
                emitPXOR_mm_mm_legacy(md, md);
            else if (md != mx)
                emitMOVQ_mm_mm_legacy(md, mx);
        } else {
            // The constant is written to its home first because the operation below reads home(c)
            // as its memory operand.
            constFlushGpr(c);
            if (md != mx)
                emitMOVQ_mm_mm_legacy(md, mx);
            mmxLogicOpRM(md, home(c), Op);
        }
        return;
    }
    if (prefersMmx(d) || (x != d && mmxHasFreeSlot())) {
        // AND needs the operand even when it is zero, since the PAND below is emitted
        // unconditionally; the other operations skip a zero constant.
        const uint32_t operand = Op == 0 || cv != 0 ? recConstGprAddress(c) : 0;
        const int m = mmxDest(d);
        emitMOVQ_mm_m64_legacy(m, home(x));
        if (Op == 0) {
            emitPAND_mm_m64_legacy(m, operand);
        } else if (Op == 3) {
            const int tmp = mmxTemp();
            emitPCMPEQD_mm_mm_legacy(tmp, tmp);
            if (cv != 0)
                emitPOR_mm_m64_legacy(m, operand);
            emitPXOR_mm_mm_legacy(m, tmp);
            mmxCache[tmp].inUse = 0;
        } else if (cv != 0) {
            mmxLogicOpRM(m, operand, Op);
        }
        return;
    }
    const bool live = upperLive(d);
    if (Op == 0 && cv == 0) {
        movMI(lo(d), 0);
        if (live)
            movMI(hi(d), 0);
    } else if (x == d) {
        if (Op == 0) {
            opMI(kX86And, lo(d), cl);
            // An upper constant of all ones leaves the upper word unchanged under AND, so nothing
            // is emitted for it.
            if (live && ch != 0xffffffff)
                opMI(kX86And, hi(d), ch);
        } else if (Op == 3) {
            // In place, ~(x | c) is formed as ~x & ~c, so a zero half of the constant needs no
            // second instruction. With x = 0x0f and c = 0xf0, the NOT gives 0xfffffff0 and the AND
            // with 0xffffff0f gives 0xffffff00.
            emitUnaryM(kX86Not, kX86Size32, mem(lo(d)));
            if (live)
                emitUnaryM(kX86Not, kX86Size32, mem(hi(d)));
            if (cl != 0)
                opMI(kX86And, lo(d), ~cl);
            if (live && ch != 0)
                opMI(kX86And, hi(d), ~ch);
        } else {
            opMI(x86Op(Op), lo(d), cl);
            if (live && ch != 0)
                opMI(x86Op(Op), hi(d), ch);
        }
    } else {
        movRM(x86::eax, lo(x));
        if (live)
            movRM(x86::ecx, hi(x));
        const X86Group1Op op = x86Op(Op);
        // Zero is neutral for OR, XOR and the OR step of NOR, but not for AND, which has to clear
        // the register.
        if (Op == 0 || cl != 0)
            opRI(op, x86::eax, cl);
        if (live && (Op == 0 || ch != 0))
            opRI(op, x86::ecx, ch);
        if (Op == 3) {
            emitNOT_r32(x86::eax);
            if (live)
                emitNOT_r32(x86::ecx);
        }
        eeStore64(d, x86::ecx.id);
        return;
    }
    // Shared end of the paths that wrote rd's home directly; the path through eeStore64 has
    // returned already.
    if (!live)
        clearUpper(d);
}

template <int Op> void logicConstS(uint32_t info)
{
    logicOneConst<Op>(info, rs(), rt());
}
template <int Op> void logicConstT(uint32_t info)
{
    logicOneConst<Op>(info, rt(), rs());
}

// Emits the operation on two non-constant registers. Since all four commute, rd may start out as
// either source, and no scratch register is needed to protect the other one.
template <int Op> void logicReg(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), ms = infoS(info), mt = infoT(info);
        if (md == ms) {
            mmxLogicOpRR(md, mt, Op);
        } else if (md == mt) {
            mmxLogicOpRR(md, ms, Op);
        } else {
            emitMOVQ_mm_mm_legacy(md, ms);
            mmxLogicOpRR(md, mt, Op);
        }
        return;
    }
    if (prefersMmx(s) || prefersMmx(t) || prefersMmx(d)) {
        // All three registers are marked as needed before the allocation, so that making room for
        // rd does not evict a source that is about to be used.
        mmxNeedReg(s);
        mmxNeedReg(t);
        mmxNeedReg(d);
        const int md = mmxAllocReg(-1, d, kModeWrite);
        // A source found in no MMX register yields a negative number here, and its home in memory
        // then serves as the operand.
        const int ms = mmxCheckGpr(curInstInfo, s, kModeRead);
        const int mt = mmxCheckGpr(curInstInfo, t, kModeRead);
        if (md == ms) {
            if (mt >= 0)
                mmxLogicOpRR(md, mt, Op);
            else
                mmxLogicOpRM(md, home(t), Op);
        } else {
            if (md != mt) {
                if (mt >= 0)
                    emitMOVQ_mm_mm_legacy(md, mt);
                else
                    emitMOVQ_mm_m64_legacy(md, home(t));
            }
            if (ms >= 0)
                mmxLogicOpRR(md, ms, Op);
            else
                mmxLogicOpRM(md, home(s), Op);
        }
        return;
    }
    const bool live = upperLive(d);
    const X86Group1Op op = x86Op(Op);
    if (d == s || d == t) {
        // f is the source to be combined into rd's home. NOR inverts each half right after its OR;
        // as the halves share no carry, the flags changed in between do not matter.
        const int f = d == s ? t : s;
        movRM(x86::eax, lo(f));
        if (live)
            movRM(x86::edx, hi(f));
        opMR(op, lo(d), x86::eax);
        if (Op == 3)
            emitUnaryM(kX86Not, kX86Size32, mem(lo(d)));
        if (live) {
            opMR(op, hi(d), x86::edx);
            if (Op == 3)
                emitUnaryM(kX86Not, kX86Size32, mem(hi(d)));
        } else {
            clearUpper(d);
        }
    } else {
        movRM(x86::eax, lo(s));
        if (live)
            movRM(x86::ecx, hi(s));
        opRM(op, x86::eax, lo(t));
        if (live)
            opRM(op, x86::ecx, hi(t));
        if (Op == 3) {
            emitNOT_r32(x86::eax);
            if (live)
                emitNOT_r32(x86::ecx);
        }
        eeStore64(d, x86::ecx.id);
    }
}

// ---- SLT, SLTU ----

template <bool Signed> void sltConst()
{
    // The casts choose the order: with rs = 0xffffffffffffffff and rt = 0, the signed form gives 1
    // because -1 < 0, the unsigned form 0.
    const uint64_t a = constGprValue[rs()], b = constGprValue[rt()];
    constGprValue[rd()] = Signed ? int64_t(a) < int64_t(b) : a < b;
}

// Stores the 0 or 1 from EAX. The upper half is always zero for this result, so a live one gets an
// immediate zero instead of a sign extension.
void sltStore(int d)
{
    emitMOV_m32_r32(lo(d), x86::eax);
    if (upperLive(d))
        movMI(hi(d), 0);
    else
        clearUpper(d);
}

// Before a compare chain on the homes in MMX mode: dirty source registers go home (kept
// clean when their slot still maps the source) and the result register becomes dirty.
void mmxSourcesHome(uint32_t info, int md)
{
    // -1 marks a source whose register is not dirty: its home is already current. Register 0 is
    // skipped as well.
    const int regs[2] = { (info & kInfoDirtyS) != 0 ? infoS(info) : -1, (info & kInfoDirtyT) != 0 ? infoT(info) : -1 };
    const int gprs[2] = { rs(), rt() };
    for (int k = 0; k < 2; ++k) {
        if (regs[k] < 0 || gprs[k] == 0)
            continue;
        emitMOVQ_m64_mm_legacy(home(gprs[k]), regs[k]);
        MmxCacheSlot& slot = mmxCache[regs[k]];
        // The slot is marked clean only if it still belongs to the source. When it has already
        // been given to rd, its mode must describe the result and is left alone.
        if (slot.inUse != 0 && slot.reg == gprs[k])
            slot.mode = uint8_t((slot.mode & ~kModeWrite) | kModeRead);
    }
    // Done last, so that the mark survives the loop above when rd is also a source and its slot
    // has just been marked clean.
    mmxCache[md].mode |= kModeWrite;
}

// The one-dword compare of two sign-extended operands: R = rt's value, then PCMPGTD with
// rs's value. Operands are MMX registers (>= 0) or constant registers (address).
template <bool Signed> void sltShortcut(int md, int ms, int mt, int s, int t, int d)
{
    // r receives rt's value while rs is still to be compared, so it must not be rs's register. If
    // rd shares that one, a scratch register is used and takes over at the end.
    const int r = md == ms ? mmxTemp() : md;
    auto constAddress = [](int gpr) {
        if (Signed)
            return recConstGprAddress(gpr);
        // PCMPGTD compares signed words only. Flipping bit 31 of both operands turns unsigned
        // order into signed order; for a constant this is done at translation time, so the emitted
        // code needs no PXOR for it.
        return recConst64(0, constLo(gpr) ^ 0x80000000u);
    };
    const uint32_t sAddr = ms < 0 ? constAddress(s) : 0;
    const uint32_t tAddr = mt < 0 ? constAddress(t) : 0;
    if (mt >= 0) {
        if (r != mt)
            emitMOVQ_mm_mm_legacy(r, mt);
        if (!Signed)
            emitPXOR_mm_m64_legacy(r, kSignBias);
    } else {
        emitMOVQ_mm_m64_legacy(r, tAddr);
    }
    if (ms >= 0) {
        if (Signed) {
            emitPCMPGTD_mm_mm_legacy(r, ms);
        } else {
            const int bias = mmxTemp();
            // The bias is loaded into a scratch register and rs is XORed into it, so rs's own
            // register keeps its value.
            emitMOVD_mm_m32_legacy(bias, kSignBias);
            emitPXOR_mm_mm_legacy(bias, ms);
            emitPCMPGTD_mm_mm_legacy(r, bias);
            mmxCache[bias].inUse = 0;
        }
    } else {
        emitPCMPGTD_mm_m64_legacy(r, sAddr);
    }
    // The compare leaves a mask of all ones or zeros in the low word. It is copied to the upper
    // word and shifted right by 63, which leaves 1 or 0 in 64 bits. Unsigned 1 < 0xffffffff: the
    // biased words are 0x80000001 and 0x7fffffff, the second is greater as signed, and the result
    // is 1.
    emitPUNPCKLDQ_mm_mm_legacy(r, r);
    emitPSRLQ_mm_i8_legacy(r, 63);
    if (r != md)
        mmxTakeOver(r, md);
    (void)d;
}

template <bool Signed> void sltFinish(int d)
{
    // Only the unsigned form records here that rd is sign-extended; after the signed form nothing
    // is recorded at this point.
    if (!Signed)
        setSignExt(d);
}

// rs constant: c < rt.
template <bool Signed> void sltConstS(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    if ((info & kInfoMmx) != 0) {
        const int md = infoD(info), mt = infoT(info);
        // Comparing the low words is enough only if both operands are sign-extended from 32 bits;
        // otherwise the upper halves can decide the result.
        if (signExtOperand(s) && signExtOperand(t)) {
            sltShortcut<Signed>(md, -1, mt, s, t, d);
            sltFinish<Signed>(d);
            return;
        }
        // The compare reads rt from its home and md may be the very register that holds rt, so the
        // dirty value has to be written back before md is cleared.
        mmxSourcesHome(info, md);
        emitPXOR_mm_mm_legacy(md, md);
        // rt is compared with the constant, so the result is 1 when rt is greater. For c = 5, an
        // rt of 0x100000000 leaves at once through the greater jump, while rt = 5 has equal upper
        // words and is caught by the JBE on the low words, keeping the preset 0.
        const CompareJumps j = compareHighThenLow(uint32_t(t), constHi(s), constLo(s), Signed);
        uint8_t* notLess = emitJBE_rel8(0);
        patchJump8(j.greater);
        emitMOVD_mm_m32_legacy(md, kConstOne);
        patchJump8(j.less);
        patchJump8(notLess);
        sltFinish<Signed>(d);
        return;
    }
    // The result is preset before the compare because XOR changes the flags that the jumps test.
    emitXOR_r32_r32_legacy(0, 0);
    const CompareJumps j = compareHighThenLow(uint32_t(t), constHi(s), constLo(s), Signed);
    uint8_t* notLess = emitJBE_rel8(0);
    patchJump8(j.greater);
    movRI(x86::eax, 1);
    patchJump8(j.less);
    patchJump8(notLess);
    sltStore(d);
    sltFinish<Signed>(d);
}

// rt constant: rs < c.
template <bool Signed> void sltConstT(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    const bool mmx = (info & kInfoMmx) != 0;
    const int md = mmx ? infoD(info) : -1;
    if (mmx && signExtOperand(s) && signExtOperand(t)) {
        sltShortcut<Signed>(md, infoS(info), -1, s, t, d);
        sltFinish<Signed>(d);
        return;
    }
    if (mmx) {
        mmxSourcesHome(info, md);
        // The opposite preset to sltConstS: the result starts as 1, and the two less jumps skip
        // the instruction that clears it. Greater and equal values fall into the clearing.
        emitMOVD_mm_m32_legacy(md, kConstOne);
    } else {
        movRI(x86::eax, 1);
    }
    const CompareJumps j = compareHighThenLow(uint32_t(s), constHi(t), constLo(t), Signed);
    // The low words are compared as unsigned in both the signed and the unsigned form, since their
    // top bit is not a sign; only the upper words carry one.
    uint8_t* less = emitJB_rel8(0);
    patchJump8(j.greater);
    if (mmx)
        emitPXOR_mm_mm_legacy(md, md);
    else
        emitXOR_r32_r32_legacy(0, 0);
    patchJump8(j.less);
    patchJump8(less);
    if (!mmx)
        sltStore(d);
    sltFinish<Signed>(d);
}

template <bool Signed> void sltReg(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    const bool mmx = (info & kInfoMmx) != 0;
    const int md = mmx ? infoD(info) : -1;
    if (mmx) {
        const int ms = infoS(info), mt = infoT(info);
        // Both sources being in one register means they are the same value, and a value is never
        // less than itself.
        if (ms == mt) {
            emitPXOR_mm_mm_legacy(md, md);
            sltFinish<Signed>(d);
            return;
        }
        if (signExtOperand(s) && signExtOperand(t)) {
            sltShortcut<Signed>(md, ms, mt, s, t, d);
            sltFinish<Signed>(d);
            return;
        }
        // The integer compare below reads the homes, so dirty sources are written back first; this
        // also has to precede loading 1 into md, which may share a register with a source.
        mmxSourcesHome(info, md);
        emitMOVD_mm_m32_legacy(md, kConstOne);
    } else {
        movRI(x86::eax, 1);
    }
    // Signedness matters only for the upper words. If they are equal, the low words are compared
    // unsigned: for 0xffffffff00000001 and 0xffffffff80000000 the low words 1 and 0x80000000
    // correctly give less, where a signed low compare would not.
    movRM(x86::ecx, hi(s));
    opRM(kX86Cmp, x86::ecx, hi(t));
    uint8_t* lessHigh = Signed ? emitJL_rel8(0) : emitJB_rel8(0);
    uint8_t* greaterHigh = Signed ? emitJG_rel8(0) : emitJA_rel8(0);
    movRM(x86::ecx, lo(s));
    opRM(kX86Cmp, x86::ecx, lo(t));
    uint8_t* lessLow = emitJB_rel8(0);
    // A greater upper word lands on the clearing code, as do low words that are equal or greater
    // by falling through; the two less jumps go past it and keep the preset 1.
    patchJump8(greaterHigh);
    if (mmx)
        emitPXOR_mm_mm_legacy(md, md);
    else
        emitXOR_r32_r32_legacy(0, 0);
    patchJump8(lessHigh);
    patchJump8(lessLow);
    if (!mmx)
        sltStore(d);
    sltFinish<Signed>(d);
}

// The same operand use holds for every instruction of this group: rd is written, rs and rt are
// read.
constexpr uint32_t kThreeRegAlu = kXiWriteD | kXiReadS | kXiReadT;

// Binds one instruction to its four forms, in the order both constant, rs constant, rt constant,
// none constant. The first form only updates constGprValue, while the other three receive the
// register assignment in info and emit code.
template <EeConstForm C, EeRegForm S, EeRegForm T, EeRegForm R> void compile()
{
    eeCompileThreeReg(C, threeRegVia<S>, threeRegVia<T>, threeRegVia<R>, kThreeRegAlu);
}

} // namespace

// Shares its forms with recADDU, as the two instructions differ only in the overflow exception;
// the SUB, DADD and DSUB pairs below do the same.
void recADD()
{
    compile<addConst, addConstS, addConstT, addReg>();
}
void recADDU()
{
    compile<addConst, addConstS, addConstT, addReg>();
}
void recSUB()
{
    compile<subConst, subConstS, subConstT, subReg>();
}
void recSUBU()
{
    compile<subConst, subConstS, subConstT, subReg>();
}
void recDADD()
{
    compile<daddConst, daddConstS, daddConstT, daddReg>();
}
void recDADDU()
{
    compile<daddConst, daddConstS, daddConstT, daddReg>();
}
void recDSUB()
{
    compile<dsubConst, dsubConstS, dsubConstT, dsubReg>();
}
void recDSUBU()
{
    compile<dsubConst, dsubConstS, dsubConstT, dsubReg>();
}
void recAND()
{
    compile<logicConst<0>, logicConstS<0>, logicConstT<0>, logicReg<0>>();
}
void recOR()
{
    compile<logicConst<1>, logicConstS<1>, logicConstT<1>, logicReg<1>>();
}
void recXOR()
{
    compile<logicConst<2>, logicConstS<2>, logicConstT<2>, logicReg<2>>();
}
// The template argument must match the op numbering of the logic section: 3 selects the OR with
// inversion.
void recNOR()
{
    compile<logicConst<3>, logicConstS<3>, logicConstT<3>, logicReg<3>>();
}
void recSLT()
{
    compile<sltConst<true>, sltConstS<true>, sltConstT<true>, sltReg<true>>();
}
void recSLTU()
{
    compile<sltConst<false>, sltConstS<false>, sltConstT<false>, sltReg<false>>();
}
