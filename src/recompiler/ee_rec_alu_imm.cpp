// The EE integer ALU translators of the immediate forms: ADDI, ADDIU, DADDI, DADDIU, SLTI,
// SLTIU, ANDI, ORI and XORI. Recompiled code never raises the overflow exception of ADDI and
// DADDI.
#include "recompiler/ee_rec_alu_common.h"
#include "recompiler/ee_rec_ops.h"

using namespace eealu;

namespace {

uint32_t imm()
{
    return codeImm();
}
uint32_t simm()
{
    return codeSimm();
}
// High word of the sign-extended immediate: 0xFFFFFFFF when simm() has bit 31 set, otherwise 0. An
// immediate of -1 gives 0xFFFFFFFF, 5 gives 0.
uint32_t immSign()
{
    return uint32_t(int32_t(simm()) >> 31);
}

// ---- ADDI, ADDIU ----

void addiConst()
{
    // The sum wraps in 32 unsigned bits before it is widened, so 0x7FFFFFFF + 1 becomes
    // 0xFFFFFFFF80000000.
    constGprValue[rt()] = uint64_t(int64_t(int32_t(constLo(rs()) + simm())));
}

// Only the low word of the source matters for the sum. Each branch picks the cheapest way to add k
// and then sign-extend, and k == 0 reduces the work to a sign-extending move.
void addiForm(uint32_t info)
{
    const int s = rs(), t = rt();
    const uint32_t k = simm();
    if ((info & kInfoMmx) != 0) {
        const int ms = infoS(info), mt = infoT(info);
        if (k != 0) {
            const uint32_t operand = recConst64(0, k);
            if (mt != ms)
                emitMOVQ_mm_mm_legacy(mt, ms);
            emitPADDD_mm_m64_legacy(mt, operand);
            eeFinish32Mmx(mt, t);
        } else if (knownSignExt64(s)) {
            // The source is already a valid sign-extended 64-bit value, so a plain copy, or
            // nothing when both share a register, is the whole result.
            if (mt != ms)
                emitMOVQ_mm_mm_legacy(mt, ms);
        } else {
            mmxSignExtendMove(mt, t, ms, s);
        }
    } else if (t == s) {
        if (upperLive(t)) {
            opMI(kX86Add, lo(t), k);
            eeInPlace32Sign(t);
        } else {
            if (k != 0)
                opMI(kX86Add, lo(t), k);
            // Nobody needs the high word, so it is left stale in memory and its live bit is
            // dropped to record that.
            clearUpper(t);
        }
    } else if (prefersMmx(t)) {
        const uint32_t operand = k != 0 ? recConst64(0, k) : 0;
        const int m = mmxDest(t);
        if (k != 0) {
            emitMOVD_mm_m32_legacy(m, lo(s));
            emitPADDD_mm_m64_legacy(m, operand);
            eeFinish32Mmx(m, t);
        } else if (knownSignExt64(s)) {
            emitMOVQ_mm_m64_legacy(m, home(s));
        } else {
            emitMOVD_mm_m32_legacy(m, lo(s));
            eeFinish32Mmx(m, t);
        }
    } else {
        movRM(x86::eax, lo(s));
        if (k != 0)
            opRI(kX86Add, x86::eax, k);
        eeStore32(t);
    }
    // Holds even where the high word was not written; knownSignExt64 tests the live bit as well,
    // so a stale high word is not copied as valid.
    setSignExt(t);
}

// ---- DADDI, DADDIU ----

void daddiConst()
{
    constGprValue[rt()] = constGprValue[rs()] + uint64_t(int64_t(int32_t(simm())));
}

// A full 64-bit add. Unlike addiForm, no branch marks t as sign-extended, because the sum may need
// all 64 bits.
void daddiForm(uint32_t info)
{
    const int s = rs(), t = rt();
    const uint32_t k = simm(), sign = immSign();
    if ((info & kInfoMmx) != 0) {
        const int ms = infoS(info), mt = infoT(info);
        const uint32_t operand = k != 0 ? recConst64(sign, k) : 0;
        if (mt != ms)
            emitMOVQ_mm_mm_legacy(mt, ms);
        if (k != 0)
            emitPADDQ_mm_m64_legacy(mt, operand);
    } else if (prefersMmx(t)) {
        const uint32_t operand = recConst64(sign, k);
        const int m = mmxDest(t);
        emitMOVQ_mm_m64_legacy(m, home(s));
        emitPADDQ_mm_m64_legacy(m, operand);
    } else if (t == s) {
        // Both words, whatever the liveness: the high word keeps its meaning.
        opMI(kX86Add, lo(t), k);
        // Must directly follow the low add, whose carry it consumes. 0x00000000FFFFFFFF + 1 leaves
        // low 0 with carry 1, so the high word becomes 0 + 0 + 1 = 1.
        opMI(kX86Adc, hi(t), sign);
    } else {
        const bool live = upperLive(t);
        movRM(x86::eax, lo(s));
        if (live)
            movRM(x86::edx, hi(s));
        if (k != 0) {
            opRI(kX86Add, x86::eax, k);
            if (live)
                opRI(kX86Adc, x86::edx, sign);
        }
        eeStore64(t, x86::edx.id);
    }
}

// ---- SLTI, SLTIU ----

template <bool Signed> void sltiConst()
{
    // The immediate is sign-extended for the unsigned compare too: SLTIU with -1 compares against
    // 0xFFFFFFFFFFFFFFFF, so every other value is less.
    const uint64_t a = constGprValue[rs()], b = uint64_t(int64_t(int32_t(simm())));
    constGprValue[rt()] = Signed ? int64_t(a) < int64_t(b) : a < b;
}

template <bool Signed> void sltiForm(uint32_t info)
{
    const int s = rs(), t = rt();
    const uint32_t k = simm();
    const bool mmx = (info & kInfoMmx) != 0;
    // With both operands sign-extended from 32 bits, the low words alone decide the order, signed
    // or unsigned, so one packed compare replaces the branches.
    if (mmx && (gprSignExtMaskPrev >> s & 1) != 0) {
        const int ms = infoS(info), mt = infoT(info);
        const uint32_t operand = recConst64(0, Signed ? k : k ^ 0x80000000u);
        // Loading the constant into mt would destroy the source when both share a register, so the
        // result is then built in a temporary.
        const int r = mt == ms ? mmxTemp() : mt;
        emitMOVQ_mm_m64_legacy(r, operand);
        if (Signed) {
            emitPCMPGTD_mm_mm_legacy(r, ms);
        } else {
            // PCMPGTD is signed only; flipping bit 31 on both sides turns unsigned order into
            // signed order. For 1 < 0xFFFFFFFF it tests 0x7FFFFFFF > 0x80000001, which is true.
            const int bias = mmxTemp();
            emitMOVD_mm_m32_legacy(bias, kSignBias);
            emitPXOR_mm_mm_legacy(bias, ms);
            emitPCMPGTD_mm_mm_legacy(r, bias);
            mmxCache[bias].inUse = 0;
        }
        // The low lane holds all ones or zero. Copying it over the high lane discards that lane's
        // own compare, and the shift by 63 leaves 1 or 0.
        emitPUNPCKLDQ_mm_mm_legacy(r, r);
        emitPSRLQ_mm_i8_legacy(r, 63);
        if (r != mt)
            mmxTakeOver(r, mt);
        setSignExt(t);
        return;
    }
    const int mt = mmx ? infoT(info) : -1;
    if (mmx) {
        const int ms = infoS(info);
        // The compare below reads the source from its home, so a dirty register is written back
        // first, before mt, possibly the same register, is overwritten.
        if ((info & kInfoDirtyS) != 0 && s != 0) {
            emitMOVQ_m64_mm_legacy(home(s), ms);
            MmxCacheSlot& slot = mmxCache[ms];
            if (slot.inUse != 0 && slot.reg == s)
                slot.mode = uint8_t((slot.mode & ~kModeWrite) | kModeRead);
        }
        // Must come after the write-back above: if s and t share one slot, that step clears the
        // write mode which the new result needs.
        mmxCache[mt].mode |= kModeWrite;
        emitMOVD_mm_m32_legacy(mt, kConstOne);
    } else {
        movRI(x86::eax, 1);
    }
    // The result is preset to 1 and only zeroed when the source is not less. For 3 against 5 the
    // high words tie, the low compare jumps, and the 1 stays.
    const CompareJumps j = compareHighThenLow(uint32_t(s), immSign(), k, Signed);
    // Low words compare unsigned even for SLTI, since the sign was settled by the high words: -2
    // against -1 ties on 0xFFFFFFFF, then 0xFFFFFFFE is below 0xFFFFFFFF.
    uint8_t* less = emitJB_rel8(0);
    patchJump8(j.greater);
    if (mmx)
        emitPXOR_mm_mm_legacy(mt, mt);
    else
        emitXOR_r32_r32_legacy(0, 0);
    patchJump8(j.less);
    patchJump8(less);
    if (!mmx) {
        emitMOV_m32_r32(lo(t), x86::eax);
        if (upperLive(t))
            movMI(hi(t), 0);
        else
            clearUpper(t);
    }
    setSignExt(t);
}

// ---- ANDI, ORI, XORI (kind 0, 1, 2) ----

template <int Kind> void logicImmConst()
{
    // z widens with a zero high word, so AND clears the upper half while OR and XOR keep it.
    const uint64_t a = constGprValue[rs()], z = imm();
    constGprValue[rt()] = Kind == 0 ? a & z : Kind == 1 ? a | z : a ^ z;
}

template <int Kind> void logicImmForm(uint32_t info)
{
    const int s = rs(), t = rt();
    const uint32_t z = imm();
    if ((info & kInfoMmx) != 0) {
        const int ms = infoS(info), mt = infoT(info);
        if (z == 0) {
            if (Kind == 0)
                emitPXOR_mm_mm_legacy(mt, mt);
            else if (mt != ms)
                emitMOVQ_mm_mm_legacy(mt, ms);
        } else {
            const uint32_t operand = recConst64(0, z);
            if (mt != ms)
                emitMOVQ_mm_mm_legacy(mt, ms);
            mmxLogicOpRM(mt, operand, Kind);
        }
        return;
    }
    // An in-place operation with a nonzero immediate goes to the memory path instead, where a
    // single instruction on the low word does it.
    if (prefersMmx(t) && !(t == s && z != 0)) {
        const uint32_t operand = z != 0 ? recConst64(0, z) : 0;
        const int m = mmxDest(t);
        if (Kind == 0) {
            if (z != 0) {
                // A 32-bit load is enough for AND, as its high word ends up zero anyway; OR and
                // XOR below need all 64 bits.
                emitMOVD_mm_m32_legacy(m, lo(s));
                emitPAND_mm_m64_legacy(m, operand);
            } else {
                emitPXOR_mm_mm_legacy(m, m);
            }
        } else {
            emitMOVQ_mm_m64_legacy(m, home(s));
            if (z != 0)
                mmxLogicOpRM(m, operand, Kind);
        }
        return;
    }
    const bool live = upperLive(t);
    const X86Group1Op op = Kind == 0 ? kX86And : Kind == 1 ? kX86Or : kX86Xor;
    if (Kind == 0) {
        if (z == 0) {
            movMI(lo(t), 0);
        } else if (t == s) {
            opMI(kX86And, lo(t), z);
        } else {
            movRM(x86::eax, lo(s));
            opRI(kX86And, x86::eax, z);
            emitMOV_m32_r32(lo(t), x86::eax);
        }
        if (live)
            movMI(hi(t), 0);
        else
            clearUpper(t);
        return;
    }
    if (t == s) {
        if (z != 0)
            opMI(op, lo(t), z);
        // The high word is left as it was, and so is what is known of it.
        if (!live || (gprUpperLiveMaskPrev >> t & 1) == 0)
            clearUpper(t);
        return;
    }
    // Immediates touch only the low word, so the high word is a plain copy, made only when it is
    // live.
    movRM(x86::eax, lo(s));
    if (live)
        movRM(x86::edx, hi(s));
    if (z != 0)
        opRI(op, x86::eax, z);
    if (live)
        emitMOV_m32_r32(hi(t), x86::edx);
    emitMOV_m32_r32(lo(t), x86::eax);
    if (!live)
        clearUpper(t);
}

// C computes the result into constGprValue during translation, while F emits code. F goes through
// regImmVia, so an XMM info word reaches it as 0 and selects its memory paths.
template <EeConstForm C, EeRegForm F> void compile()
{
    eeCompileRegImm(C, regImmVia<F>);
}

} // namespace

void recADDI()
{
    compile<addiConst, addiForm>();
}
void recADDIU()
{
    compile<addiConst, addiForm>();
}
void recDADDI()
{
    compile<daddiConst, daddiForm>();
}
void recDADDIU()
{
    compile<daddiConst, daddiForm>();
}
void recSLTI()
{
    compile<sltiConst<true>, sltiForm<true>>();
}
void recSLTIU()
{
    compile<sltiConst<false>, sltiForm<false>>();
}
// The kind number selects the operation in both templates and is also passed to mmxLogicOpRM, so
// all of them must agree on it.
void recANDI()
{
    compile<logicImmConst<0>, logicImmForm<0>>();
}
void recORI()
{
    compile<logicImmConst<1>, logicImmForm<1>>();
}
void recXORI()
{
    compile<logicImmConst<2>, logicImmForm<2>>();
}
