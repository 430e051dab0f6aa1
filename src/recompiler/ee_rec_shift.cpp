// The EE shift translators: the fixed shifts (SLL ... DSRA32) through the shift-amount
// template, the variable ones (SLLV ... DSRAV) through the three-register template. The
// 64-bit shifts run in MMX registers, except the x86 forms of DSLL32, DSRL32 and DSRA32;
// the 32-bit shifts use x86 registers unless MMX registers are given or preferred.
#include "recompiler/ee_rec_alu_common.h"
#include "recompiler/ee_rec_ops.h"

using namespace eealu;

namespace {

// Right shifts in zeros and Arith copies of the sign bit. The forms take Dir as a template
// argument.
enum class Dir { Left, Right, Arith };

// The zero high dword makes PAND clear the upper half of the count too. MMX shifts take the whole
// 64-bit register as their count, so stray high bits would make it far too large.
alignas(8) const uint32_t kCountMask31[2] = { 31, 0 };
alignas(8) const uint32_t kCountMask64[2] = { 63, 0 };

int sa()
{
    return int(codeSa());
}

uint64_t sext32(uint32_t v)
{
    return uint64_t(int64_t(int32_t(v)));
}

void freeTemp(int m)
{
    mmxCache[m].inUse = 0;
}

// A register kept as scratch until the end of the form, so that no allocation takes it.
void holdAsTemp(int m)
{
    MmxCacheSlot& s = mmxCache[m];
    s.inUse = 1;
    s.reg = kMmxTemp;
    s.mode = 0;
    s.needed = 1;
}

X86ShiftOp x86Op(Dir d)
{
    return d == Dir::Left ? kX86Shl : d == Dir::Right ? kX86Shr : kX86Sar;
}

void shiftDwordsImm(Dir d, int m, int count)
{
    if (count == 0)
        return;
    if (d == Dir::Left)
        emitPSLLD_mm_i8_legacy(m, uint8_t(count));
    else if (d == Dir::Right)
        emitPSRLD_mm_i8_legacy(m, uint8_t(count));
    else
        emitPSRAD_mm_i8_legacy(m, uint8_t(count));
}

// The low dword of m sign-extended into its high dword through a temporary.
void signExtendInPlace(int m)
{
    // PSRAD by 31 turns each dword of the copy into its sign mask, and PUNPCKLDQ puts the low mask
    // above m's low dword. With 0x80000000 in the low dword, m ends as 0xFFFFFFFF80000000.
    const int t = mmxTemp();
    emitMOVQ_mm_mm_legacy(t, m);
    emitPSRAD_mm_i8_legacy(t, 31);
    emitPUNPCKLDQ_mm_mm_legacy(m, t);
    freeTemp(t);
}

// ---- SLL, SRL, SRA (and SLLV ... SRAV with a constant count) ----

template <Dir D> void shift32Form(uint32_t info, int count)
{
    // On the MMX paths the result is built in c, rd's register. `whole` tells that its high dword
    // came from rt, not from a MOVD load, which leaves zeros there. Counts are 0 to 31.
    const int t = rt(), d = rd();
    int c;
    bool whole = false;
    if ((info & kInfoMmx) != 0) {
        c = infoD(info);
        const int mt = infoT(info);
        if (c != mt)
            emitMOVQ_mm_mm_legacy(c, mt);
        whole = true;
    } else {
        const bool plain = D == Dir::Left ? !prefersMmx(d) : !prefersMmx(t) && !prefersMmx(d);
        if (plain) {
            // eeStore32 expects the result in EAX and extends its sign into the high dword when
            // that is live.
            movRM(x86::eax, lo(t));
            if (count != 0)
                emitShiftRI(x86Op(D), kX86Size32, x86::eax, uint8_t(count));
            eeStore32(d);
            setSignExt(d);
            return;
        }
        mmxNeedReg(d);
        c = mmxDest(d);
        emitMOVD_mm_m32_legacy(c, lo(t));
    }
    const bool live = upperLive(d);
    // With rt sign-extended, the high dword is all sign bits and PSRAD leaves it so; the result
    // needs no further extension. A value loaded by MOVD has a zero high dword and can't take this
    // branch.
    if (D == Dir::Arith && whole && knownSignExt64(t)) {
        shiftDwordsImm(D, c, count);
    } else if (!live) {
        clearUpper(d);
        shiftDwordsImm(D, c, count);
    } else if (count == 0) {
        // A zero count still has to sign-extend. Handling it here also lets the SRL branch below
        // rely on bit 31 being shifted clear.
        eeFinish32Mmx(c, d);
    } else if (D == Dir::Left) {
        shiftDwordsImm(D, c, count);
        signExtendInPlace(c);
    } else if (D == Dir::Right) {
        // The shifted dword has bit 31 clear: its zero extension is its sign extension.
        emitPSLLQ_mm_i8_legacy(c, 32);
        // PSLLQ has dropped the old high half, so this shift undoes the 32 and applies the count:
        // 0x80000000 with count 4 goes through 0x8000000000000000 >> 36 to 0x08000000.
        emitPSRLQ_mm_i8_legacy(c, uint8_t(count + 32));
    } else {
        // r keeps the shifted dword while c becomes its sign mask; for 0x80000000 and count 4
        // these are 0xF8000000 and 0xFFFFFFFF. The joined result lies in r, so r takes over the
        // slot of rd.
        const int r = mmxTemp();
        emitPSRAD_mm_i8_legacy(c, uint8_t(count));
        emitMOVQ_mm_mm_legacy(r, c);
        emitPSRAD_mm_i8_legacy(c, 31);
        emitPUNPCKLDQ_mm_mm_legacy(r, c);
        mmxTakeOver(r, c);
    }
    setSignExt(d);
}

// ---- DSLL, DSRL, DSRA and DSLL32, DSRL32, DSRA32 ----

struct Pair {
    int s, d;
};

Pair shift64Registers(uint32_t info)
{
    if ((info & kInfoMmx) != 0)
        return { infoT(info), infoD(info) };
    const int t = rt(), d = rd();
    // Both are marked needed before either is allocated, so that getting rd's register doesn't
    // push rt's out.
    mmxNeedReg(t);
    mmxNeedReg(d);
    const int s = mmxAllocReg(-1, t, kModeRead);
    const int m = mmxAllocReg(-1, d, kModeWrite);
    mmxMarkUsed();
    return { s, m };
}

template <Dir D> void shift64Form(uint32_t info, int count)
{
    // Counts are 0 to 31; shift64By32Form covers the rest. MMX has no 64-bit arithmetic right
    // shift, so Arith is pieced together from other shifts.
    const int t = rt(), d = rd();
    const Pair p = shift64Registers(info);
    if (p.d != p.s)
        emitMOVQ_mm_mm_legacy(p.d, p.s);
    if (D == Dir::Left) {
        emitPSLLQ_mm_i8_legacy(p.d, uint8_t(count));
    } else if (D == Dir::Right) {
        emitPSRLQ_mm_i8_legacy(p.d, uint8_t(count));
    } else if (knownSignExt64(t)) {
        // The bits that should enter the low dword from above are all sign bits here, the same
        // ones PSRAD shifts in. This holds only for counts below 32.
        emitPSRAD_mm_i8_legacy(p.d, uint8_t(count));
    } else if (upperLive(d)) {
        if (count != 0) {
            // Low dword from the logical shift, high dword from the arithmetic one.
            const int f = mmxTemp();
            // For 0x8000000000000010 and count 4, f's high dword becomes 0xF8000000 and p.d's low
            // dword becomes 1, joined as 0xF800000000000001.
            emitMOVQ_mm_mm_legacy(f, p.s == p.d ? p.d : p.s);
            emitPSRAD_mm_i8_legacy(f, uint8_t(count));
            emitPSRLQ_mm_i8_legacy(p.d, uint8_t(count));
            emitPUNPCKHDQ_mm_mm_legacy(f, f);
            emitPUNPCKLDQ_mm_mm_legacy(p.d, f);
            freeTemp(f);
        }
    } else {
        // Only the low dword is wanted, and for counts below 32 the logical shift gives the same
        // low dword as the arithmetic one.
        clearUpper(d);
        emitPSRLQ_mm_i8_legacy(p.d, uint8_t(count));
    }
}

template <Dir D> void shift64By32Form(uint32_t info, int count)
{
    // count is the amount beyond 32, so 8 means a shift by 40.
    const int t = rt(), d = rd();
    if ((info & kInfoMmx) == 0 && !prefersMmx(t) && !prefersMmx(d)) {
        if (D == Dir::Left) {
            movRM(x86::eax, lo(t));
            if (count != 0)
                emitShiftRI(kX86Shl, kX86Size32, x86::eax, uint8_t(count));
            // rt's low dword is already in EAX, so this store does no harm when rd and rt are the
            // same register.
            movMI(lo(d), 0);
            emitMOV_m32_r32(hi(d), x86::eax);
            return;
        }
        movRM(x86::eax, hi(t));
        if (D == Dir::Arith)
            emitCDQ();
        if (count != 0)
            emitShiftRI(x86Op(D), kX86Size32, x86::eax, uint8_t(count));
        emitMOV_m32_r32(lo(d), x86::eax);
        if (!upperLive(d))
            clearUpper(d);
        else if (D == Dir::Arith)
            emitMOV_m32_r32(hi(d), x86::edx);
        else
            movMI(hi(d), 0);
        return;
    }
    const Pair p = shift64Registers(info);
    if (p.d != p.s)
        emitMOVQ_mm_mm_legacy(p.d, p.s);
    if (D == Dir::Left) {
        emitPSLLQ_mm_i8_legacy(p.d, uint8_t(count + 32));
    } else if (D == Dir::Right) {
        emitPSRLQ_mm_i8_legacy(p.d, uint8_t(count + 32));
    } else if (knownSignExt64(t)) {
        emitPSRAD_mm_i8_legacy(p.d, 31);
    } else if (upperLive(d)) {
        const int f = mmxTemp();
        emitMOVQ_mm_mm_legacy(f, p.d);
        if (count != 0) {
            // p.d's high dword holds the shifted value and f's the sign mask; PUNPCKHDQ moves them
            // to the low and high halves. 0x8000000000000000 with count 4, a shift by 36, gives
            // 0xFFFFFFFFF8000000.
            emitPSRAD_mm_i8_legacy(p.d, uint8_t(count));
            emitPSRAD_mm_i8_legacy(f, 31);
            emitPUNPCKHDQ_mm_mm_legacy(p.d, f);
            freeTemp(f);
        } else {
            // With count 0 the high dword moves down unchanged, so f keeps it and p.d becomes the
            // mask. The result ends in f, which takes over rd's slot.
            emitPSRAD_mm_i8_legacy(p.d, 31);
            emitPUNPCKHDQ_mm_mm_legacy(f, p.d);
            mmxTakeOver(f, p.d);
        }
    } else {
        clearUpper(d);
        if (count != 0)
            emitPSRAD_mm_i8_legacy(p.d, uint8_t(count));
        emitPUNPCKHDQ_mm_mm_legacy(p.d, p.d);
    }
}

// ---- the variable shifts ----

struct CountRegs {
    // -1 means no register. When x86 is set none was allocated, and the caller must emit the x86
    // form itself.
    int s = -1, d = -1, k = -1;
    bool x86 = false;
};

// The count register K (rs masked to 31 or 63), rd's register D holding rt's value (S), or
// the x86 path of the 32-bit forms. rtFromMemory: rt is a constant the caller loads.
CountRegs countSetup(uint32_t info, bool wide, bool rtFromMemory)
{
    const int s = rs(), t = rt(), d = rd();
    const void* mask = wide ? kCountMask64 : kCountMask31;
    CountRegs c;
    if ((info & kInfoMmx) != 0) {
        c.s = rtFromMemory ? -1 : infoT(info);
        c.d = infoD(info);
        const int ms = infoS(info);
        const uint8_t b = curInstInfo->gpr[s];
        // rs's register may be masked in place only if its value isn't wanted later and it isn't
        // also rt's register. Otherwise the count goes into a temporary.
        const bool rsLive = (b & 0x07) != 0 && (b & kInstLastUse) == 0;
        if (rsLive || ms == c.s) {
            c.k = mmxTemp();
            emitMOVQ_mm_mm_legacy(c.k, ms);
        } else {
            // If rd already owns this register, the slot is left alone here and sorted out below.
            if (ms != c.d) {
                mmxFreeSlot(ms);
                holdAsTemp(ms);
            }
            c.k = ms;
        }
        emitPAND_mm_m64_legacy(c.k, mask);
        // rd shares rs's register, either as the same GPR or because takeDestination reused a
        // dying rs. It moves to a fresh register so that writing rt's value can't overwrite a
        // count kept in ms.
        if (c.d == ms) {
            const int nd = mmxTemp();
            mmxTakeOver(nd, c.d);
            if (c.k == ms)
                holdAsTemp(ms);
            c.d = nd;
        }
    } else {
        if (!wide && !prefersMmx(t) && !prefersMmx(d)) {
            c.x86 = true;
            return c;
        }
        mmxNeedReg(t);
        mmxNeedReg(d);
        if (!rtFromMemory)
            c.s = mmxAllocReg(-1, t, kModeRead);
        c.d = mmxAllocReg(-1, d, kModeWrite);
        c.k = mmxTemp();
        mmxMarkUsed();
        movRM(x86::eax, lo(s));
        opRI(kX86And, x86::eax, wide ? 63 : 31);
        emitMOVD_mm_r32_legacy(c.k, x86::eax.id);
    }
    // This copy comes last, because rd's register may have been the one holding rs until the count
    // was secured above.
    if (c.s >= 0 && c.d != c.s)
        emitMOVQ_mm_mm_legacy(c.d, c.s);
    return c;
}

template <Dir D> void shiftVar32Const(uint32_t info)
{
    shift32Form<D>(info, int(constLo(rs()) & 31));
}

// rt constant: the count from rs, the value an immediate.
template <Dir D> void shiftVar32ConstT(uint32_t info)
{
    const int s = rs(), d = rd();
    const bool mmx = (info & kInfoMmx) != 0;
    // While rs's MMX register is dirty, memory is stale. mmxReuse clears the bit when it frees the
    // slot, and memory is then the place to read.
    if (mmx && (info & kInfoDirtyS) != 0)
        emitMOVD_r32_mm_legacy(x86::ecx.id, infoS(info));
    else
        movRM(x86::ecx, lo(s));
    movRI(x86::eax, constLo(rt()));
    opRI(kX86And, x86::ecx, 31);
    emitShiftRCL(x86Op(D), kX86Size32, x86::eax);
    // The result goes to memory through EAX, so rd's MMX slot is given up; left in use, it would
    // stand for a value that was never put there.
    if (mmx)
        mmxCache[infoD(info)].inUse = 0;
    eeStore32(d);
    setSignExt(d);
}

template <Dir D> void shiftVar32Reg(uint32_t info)
{
    const int s = rs(), t = rt(), d = rd();
    const CountRegs c = countSetup(info, false, false);
    if (c.x86) {
        // Both operands are read before rd is stored, as rd may be either of them.
        movRM(x86::eax, lo(t));
        movRM(x86::ecx, lo(s));
        opRI(kX86And, x86::ecx, 31);
        emitShiftRCL(x86Op(D), kX86Size32, x86::eax);
        emitCDQ();
        emitMOV_m32_r32(lo(d), x86::eax);
        emitMOV_m32_r32(hi(d), x86::edx);
        setSignExt(d);
        return;
    }
    if (D == Dir::Left)
        emitPSLLD_mm_mm_legacy(c.d, c.k);
    else if (D == Dir::Right)
        emitPSRLD_mm_mm_legacy(c.d, c.k);
    else
        emitPSRAD_mm_mm_legacy(c.d, c.k);
    if (upperLive(d))
        signExtendInPlace(c.d);
    else
        clearUpper(d);
    freeTemp(c.k);
    setSignExt(d);
}

template <Dir D> void shiftVar64ConstS(uint32_t info)
{
    // The count is split because both forms accept 0 to 31: 40 becomes shift64By32Form with 8.
    const int n = int(constLo(rs()) & 63);
    if (n >= 32)
        shift64By32Form<D>(info, n - 32);
    else
        shift64Form<D>(info, n);
}

template <Dir D> void shiftVar64Tail(const CountRegs& c)
{
    if (D == Dir::Left) {
        emitPSLLQ_mm_mm_legacy(c.d, c.k);
    } else if (D == Dir::Right) {
        emitPSRLQ_mm_mm_legacy(c.d, c.k);
    } else {
        // The logical shift ORed with rt's sign mask shifted left by 64 - n (0 for n = 0).
        const int b = mmxTemp();
        const int r = mmxTemp();
        // The sign mask must be taken before c.d is shifted, and PUNPCKHDQ spreads the high
        // dword's mask over both halves. For 0x8000000000000000 and n = 4, 0x0800000000000000 is
        // ORed with 0xF000000000000000 to 0xF800000000000000. For n = 0, PSLLQ by 64 yields zero.
        emitPXOR_mm_mm_legacy(b, b);
        emitPCMPGTD_mm_mm_legacy(b, c.d);
        emitPUNPCKHDQ_mm_mm_legacy(b, b);
        movRI(x86::eax, 64);
        emitMOVD_mm_r32_legacy(r, x86::eax.id);
        emitPSUBD_mm_mm_legacy(r, c.k);
        emitPSRLQ_mm_mm_legacy(c.d, c.k);
        emitPSLLQ_mm_mm_legacy(b, r);
        emitPOR_mm_mm_legacy(c.d, b);
        freeTemp(b);
        freeTemp(r);
    }
    freeTemp(c.k);
}

template <Dir D> void shiftVar64ConstT(uint32_t info)
{
    const int t = rt();
    const CountRegs c = countSetup(info, true, true);
    // The constant goes to its memory home first, since the load below reads it from there.
    constFlushGpr(t);
    emitMOVQ_mm_m64_legacy(c.d, home(t));
    shiftVar64Tail<D>(c);
}

template <Dir D> void shiftVar64Reg(uint32_t info)
{
    shiftVar64Tail<D>(countSetup(info, true, false));
}

// ---- constant forms ----

template <Dir D> uint64_t shift32(uint32_t v, int n)
{
    // 32-bit results are sign-extended, SRL's too: 0x80000000 shifted right by 0 gives
    // 0xFFFFFFFF80000000.
    if (D == Dir::Left)
        return sext32(v << n);
    if (D == Dir::Right)
        return sext32(v >> n);
    return sext32(uint32_t(int32_t(v) >> n));
}

template <Dir D> uint64_t shift64(uint64_t v, int n)
{
    if (D == Dir::Left)
        return v << n;
    if (D == Dir::Right)
        return v >> n;
    return uint64_t(int64_t(v) >> n);
}

template <Dir D> void constShift32()
{
    // eeCompileShiftImm has marked rd constant but left its value alone, so this also works when
    // rd is rt.
    constGprValue[rd()] = shift32<D>(constLo(rt()), sa());
}
template <Dir D, int Extra> void constShift64()
{
    // Extra is 32 for the DSLL32 group, so sa 5 shifts by 37 and the largest count is 63.
    constGprValue[rd()] = shift64<D>(constGprValue[rt()], sa() + Extra);
}
template <Dir D> void constShiftVar32()
{
    constGprValue[rd()] = shift32<D>(constLo(rt()), int(constLo(rs()) & 31));
}
template <Dir D> void constShiftVar64()
{
    constGprValue[rd()] = shift64<D>(constGprValue[rt()], int(constLo(rs()) & 63));
}

// The analysis never asks for XMM registers for shifts: under an XMM info word the copies
// are settled and the memory form runs.
template <void (*F)(uint32_t, int)> void fixedVia(uint32_t info)
{
    // rt fills both source places, since a fixed shift reads no other register.
    F(settleXmm(info, rt(), rt(), rd(), infoD(info)), sa());
}

template <EeConstForm C, EeRegForm S, EeRegForm T, EeRegForm R> void compileVar()
{
    // C runs when both sources are constant, S when only rs is, T when only rt is, and R
    // otherwise.
    eeCompileThreeReg(C, threeRegVia<S>, threeRegVia<T>, threeRegVia<R>, kXiWriteD | kXiReadS | kXiReadT);
}

} // namespace

void recSLL()
{
    eeCompileShiftImm(constShift32<Dir::Left>, fixedVia<shift32Form<Dir::Left>>);
}
void recSRL()
{
    eeCompileShiftImm(constShift32<Dir::Right>, fixedVia<shift32Form<Dir::Right>>);
}
void recSRA()
{
    eeCompileShiftImm(constShift32<Dir::Arith>, fixedVia<shift32Form<Dir::Arith>>);
}
void recDSLL()
{
    eeCompileShiftImm(constShift64<Dir::Left, 0>, fixedVia<shift64Form<Dir::Left>>);
}
void recDSRL()
{
    eeCompileShiftImm(constShift64<Dir::Right, 0>, fixedVia<shift64Form<Dir::Right>>);
}
void recDSRA()
{
    eeCompileShiftImm(constShift64<Dir::Arith, 0>, fixedVia<shift64Form<Dir::Arith>>);
}
void recDSLL32()
{
    eeCompileShiftImm(constShift64<Dir::Left, 32>, fixedVia<shift64By32Form<Dir::Left>>);
}
void recDSRL32()
{
    eeCompileShiftImm(constShift64<Dir::Right, 32>, fixedVia<shift64By32Form<Dir::Right>>);
}
void recDSRA32()
{
    eeCompileShiftImm(constShift64<Dir::Arith, 32>, fixedVia<shift64By32Form<Dir::Arith>>);
}

void recSLLV()
{
    compileVar<constShiftVar32<Dir::Left>, shiftVar32Const<Dir::Left>, shiftVar32ConstT<Dir::Left>,
        shiftVar32Reg<Dir::Left>>();
}
void recSRLV()
{
    compileVar<constShiftVar32<Dir::Right>, shiftVar32Const<Dir::Right>, shiftVar32ConstT<Dir::Right>,
        shiftVar32Reg<Dir::Right>>();
}
void recSRAV()
{
    compileVar<constShiftVar32<Dir::Arith>, shiftVar32Const<Dir::Arith>, shiftVar32ConstT<Dir::Arith>,
        shiftVar32Reg<Dir::Arith>>();
}
void recDSLLV()
{
    compileVar<constShiftVar64<Dir::Left>, shiftVar64ConstS<Dir::Left>, shiftVar64ConstT<Dir::Left>,
        shiftVar64Reg<Dir::Left>>();
}
void recDSRLV()
{
    compileVar<constShiftVar64<Dir::Right>, shiftVar64ConstS<Dir::Right>, shiftVar64ConstT<Dir::Right>,
        shiftVar64Reg<Dir::Right>>();
}
void recDSRAV()
{
    compileVar<constShiftVar64<Dir::Arith>, shiftVar64ConstS<Dir::Arith>, shiftVar64ConstT<Dir::Arith>,
        shiftVar64Reg<Dir::Arith>>();
}
