/*
 * Decides where an EE instruction's operands live, then calls the emitter form for that choice.
 * Integer operations on known constants are folded; otherwise an MMX path, an XMM path and a
 * memory form are tried in that order, as curInstInfo allows. MMI and FPU operations use XMM only.
 * The form gets an info word with the path bit, dirty bits and register numbers: S from bit 8, T
 * from 12, D from 16, LO from 20, HI from 24. Operands are marked needed before registers are
 * allocated, and the marks must last until the form has run.
 */
#include "recompiler/ee_rec_templates.h"

#include "ee/code_fields.h"
#include "ee/registers.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/output.h"

namespace {

constexpr int kAnyLive = kInstLive0 | kInstLive1 | kInstLive2;

uint8_t gprByte(int gpr)
{
    return curInstInfo->gpr[gpr];
}

// The write bookkeeping of a destination, its constant bit left alone.
void noteDestination(int gpr)
{
    // When the destination is also a constant source, as r4 in XOR r4, r4, r5, the choice of form
    // still has to see it as constant. The callers clear the bit once that is done.
    const uint32_t keep = constGprMask & (1u << gpr);
    eeNoteGprWrite(gpr, 0);
    constGprMask |= keep;
}

void foldInto(int gpr)
{
    // In this file 2 drops a register whose value is about to be replaced, and 1 drops a source
    // that the form will read from memory.
    mmxDropReg(gpr, 2);
    xmmDropGpr(gpr, 2);
    // Passing the present value marks the register constant without changing it, because constFn
    // may still read it as a source.
    constSetGpr(gpr, constGprValue[gpr]);
}

bool dies(int gpr, int liveMask)
{
    const uint8_t b = gprByte(gpr);
    return (b & kInstLastUse) != 0 || (b & liveMask) == 0;
}

// A dying source's MMX register becomes the destination's.
bool mmxReuse(int src, int srcReg, int dst, int mode, uint32_t& info, uint32_t dirtyBit)
{
    // Only two of the three live bits count here, while xmmReuse asks for all three.
    if (srcReg < 0 || !dies(src, kInstLive0 | kInstLive1))
        return false;
    // A source can pass the test above and still have a live bit, through kInstLive2 or at its
    // last use. Its slot is then freed first, and the dirty bit goes because the form must no
    // longer treat memory as stale.
    if ((gprByte(src) & kAnyLive) != 0) {
        mmxFreeSlot(srcReg);
        info &= ~dirtyBit;
    }
    xmmDropGpr(dst, 2);
    // The register still contains the source's value; only the slot's owner changes. The form
    // therefore sees the same number for source and destination and must read before it writes.
    MmxCacheSlot& s = mmxCache[srcReg];
    s.inUse = 1;
    s.reg = uint8_t(dst);
    s.mode = uint8_t(mode);
    s.needed = 1;
    s.counter = mmxCacheClock++;
    return true;
}

bool xmmReuse(int src, int srcReg, int dst, int mode, uint32_t& info, uint32_t dirtyBit)
{
    if (srcReg < 0 || !dies(src, kAnyLive))
        return false;
    // Unlike in mmxReuse, the slot is freed and the dirty bit cleared whether or not a live bit is
    // left.
    xmmFreeSlot(srcReg);
    info &= ~dirtyBit;
    mmxDropReg(dst, 2);
    XmmCacheSlot& s = xmmCache[srcReg];
    s.inUse = 1;
    s.kind = kXmmGpr;
    s.reg = uint8_t(dst);
    s.mode = uint8_t(mode);
    s.needed = 1;
    s.vuIndex = 0;
    s.counter = xmmCacheClock++;
    xmmRegDataType[srcReg] = 0;
    return true;
}

bool mmxDirty(int m)
{
    // A negative number means no register and counts as not dirty.
    return m >= 0 && (mmxCache[m].mode & kModeWrite) != 0;
}
bool xmmDirty(int x)
{
    return x >= 0 && (xmmCache[x].mode & kModeWrite) != 0;
}

// The operations of one cache, so that the MMX and XMM paths share their steps.
struct CachePath {
    // check may answer with a negative number, which abandons the path; find looks only for a
    // cached register; alloc takes one. reuse may clear the dirty bit in info, so that word must
    // be passed on after the call.
    uint32_t pathBit;
    void (*need)(int gpr);
    int (*check)(int gpr, int mode);
    int (*find)(int gpr, int mode);
    int (*alloc)(int gpr, int mode);
    bool (*dirty)(int reg);
    bool (*reuse)(int src, int srcReg, int dst, int mode, uint32_t& info, uint32_t dirtyBit);
    void (*clearNeeded)();
    int mmxAllowed;
};

const CachePath kMmxPath = {
    kInfoMmx,
    [](int gpr) { mmxNeedReg(gpr); },
    [](int gpr, int mode) { return mmxCheckGpr(curInstInfo, gpr, mode); },
    [](int gpr, int mode) { return mmxFindCached(gpr, mode); },
    [](int gpr, int mode) { return mmxAllocReg(-1, gpr, mode); },
    mmxDirty,
    mmxReuse,
    mmxClearNeeded,
    1,
};

const CachePath kXmmPath = {
    kInfoXmm,
    [](int gpr) { xmmNeedGpr(gpr); },
    [](int gpr, int mode) { return xmmCheckGpr(curInstInfo, gpr, mode); },
    [](int gpr, int mode) { return xmmFindCached(kXmmGpr, gpr, mode); },
    [](int gpr, int mode) { return xmmAllocGpr(-1, gpr, mode); },
    xmmDirty,
    xmmReuse,
    xmmClearNeeded,
    0,
};

void addLoHi(const CachePath& p, uint32_t xmmInfo, uint32_t& info)
{
    if ((xmmInfo & (kXiReadLo | kXiWriteLo)) != 0) {
        const int mode = ((xmmInfo & kXiReadLo) != 0 ? kModeRead : 0) | ((xmmInfo & kXiWriteLo) != 0 ? kModeWrite : 0);
        // A negative answer leaves kInfoHasLo clear, which tells the form that LO has no register.
        // HI works the same way.
        const int r = eeAllocLoHi(kInstGprLo, mode, p.mmxAllowed);
        if (r >= 0)
            info |= kInfoHasLo | (uint32_t(r) << 20);
    }
    if ((xmmInfo & (kXiReadHi | kXiWriteHi)) != 0) {
        const int mode = ((xmmInfo & kXiReadHi) != 0 ? kModeRead : 0) | ((xmmInfo & kXiWriteHi) != 0 ? kModeWrite : 0);
        const int r = eeAllocLoHi(kInstGprHi, mode, p.mmxAllowed);
        if (r >= 0)
            info |= kInfoHasHi | (uint32_t(r) << 24);
    }
}

// The destination's register: found, allocated, or a dying source's (T tried before S).
int takeDestination(const CachePath& p, int d, int mode, bool readsD, int t, int tReg, int s, int sReg,
    uint32_t& info)
{
    p.need(d);
    int r = p.find(d, mode);
    if (r >= 0)
        return r;
    // A form that reads D can't be given a source's register, because that holds the source's
    // value and not D's.
    if (!readsD) {
        if (t >= 0 && p.reuse(t, tReg, d, mode, info, kInfoDirtyT))
            return tReg;
        if (s >= 0 && p.reuse(s, sReg, d, mode, info, kInfoDirtyS))
            return sReg;
    }
    // An XMM allocation for writing ends a constant; D may still be the constant source
    // the form reads (XOR r4, r4, r5 with r4 constant), so its bit stays until the form ran.
    const uint32_t keep = constGprMask & (1u << d);
    r = p.alloc(d, mode);
    constGprMask |= keep;
    return r;
}

// One cache path of eeCompileThreeReg; false when the path is abandoned.
bool threeRegPath(const CachePath& p, EeRegForm constSFn, EeRegForm constTFn, EeRegForm regFn, uint32_t xmmInfo)
{
    const int s = int(codeRs()), t = int(codeRt()), d = int(codeRd());
    const bool writesD = (xmmInfo & kXiWriteD) != 0;
    const bool readsD = (xmmInfo & kXiReadD) != 0;
    const int dMode = kModeWrite | (readsD ? kModeRead : 0);
    if ((xmmInfo & (kXiReadLo | kXiWriteLo)) != 0)
        p.need(kInstGprLo);
    if ((xmmInfo & (kXiReadHi | kXiWriteHi)) != 0)
        p.need(kInstGprHi);
    // The marks come before any allocation, so that loading one operand doesn't push out another.
    p.need(s);
    p.need(t);
    const bool sConst = constGprIs(s), tConst = constGprIs(t);
    uint32_t info = p.pathBit;
    if (sConst || tConst) {
        // The caller has already handled two constants, so exactly one operand is constant here
        // and n is the other.
        const int n = sConst ? t : s;
        const int nReg = p.check(n, kModeRead);
        if (nReg < 0) {
            // The marks are taken back so that the next path starts without them.
            p.clearNeeded();
            return false;
        }
        const uint32_t dirtyBit = n == t ? kInfoDirtyT : kInfoDirtyS;
        if (p.dirty(nReg))
            info |= dirtyBit;
        if (writesD) {
            // Only the non-constant operand has a register that D could take over.
            const int dReg = n == t ? takeDestination(p, d, dMode, readsD, t, nReg, -1, -1, info)
                                    : takeDestination(p, d, dMode, readsD, -1, -1, s, nReg, info);
            info |= uint32_t(dReg) << 16;
        }
        addLoHi(p, xmmInfo, info);
        if (p.pathBit == kInfoMmx)
            mmxMarkUsed();
        // The remaining operand keeps its usual field: T's register from bit 12 when S is
        // constant, S's from bit 8 when T is.
        if (sConst)
            constSFn(info | (uint32_t(nReg) << 12));
        else
            constTFn(info | (uint32_t(nReg) << 8));
    } else {
        int sReg = p.check(s, kModeRead);
        int tReg = p.check(t, kModeRead);
        // One operand in a register is enough to stay on this path; the missing one is then
        // allocated below.
        if (sReg < 0 && tReg < 0) {
            p.clearNeeded();
            return false;
        }
        if (sReg < 0)
            sReg = p.alloc(s, kModeRead);
        if (tReg < 0)
            tReg = p.alloc(t, kModeRead);
        // The dirty bits are collected before takeDestination, which may hand a source's register
        // to D and clear its bit again.
        if (p.dirty(sReg))
            info |= kInfoDirtyS;
        if (p.dirty(tReg))
            info |= kInfoDirtyT;
        if (writesD)
            info |= uint32_t(takeDestination(p, d, dMode, readsD, t, tReg, s, sReg, info)) << 16;
        addLoHi(p, xmmInfo, info);
        if (p.pathBit == kInfoMmx)
            mmxMarkUsed();
        regFn(info | (uint32_t(sReg) << 8) | (uint32_t(tReg) << 12));
    }
    p.clearNeeded();
    return true;
}

// eeCompileRegImm and eeCompileShiftImm: dst = src op immediate.
void regImm(EeConstForm constFn, EeRegForm regFn, int src, int dst, int srcShift, int dstShift, uint32_t dirtyBit)
{
    // Register 0 is never written, so nothing is emitted.
    if (dst == 0)
        return;
    noteDestination(dst);
    if (constGprIs(src)) {
        foldInto(dst);
        constFn();
        return;
    }
    for (const CachePath* p : { &kMmxPath, &kXmmPath }) {
        const uint32_t want = p == &kMmxPath ? kInstInfoMmx : kInstInfoXmm;
        if ((curInstInfo->info & want) == 0)
            continue;
        // If this cache has no register for the source, the other one is tried, and after both the
        // memory form.
        const int sReg = p->check(src, kModeRead);
        if (sReg < 0) {
            p->clearNeeded();
            continue;
        }
        uint32_t info = p->pathBit | (p->dirty(sReg) ? dirtyBit : 0);
        p->need(dst);
        int dReg = p->find(dst, kModeWrite);
        if (dReg < 0) {
            // An XMM register holds all 128 bits: reused, it holds none of dst's, so it is
            // not marked read-valid.
            const int reuseMode = p == &kMmxPath ? kModeRead | kModeWrite : kModeWrite;
            if (p->reuse(src, sReg, dst, reuseMode, info, dirtyBit))
                dReg = sReg;
            else
                dReg = p->alloc(dst, kModeWrite);
        }
        if (p == &kMmxPath)
            mmxMarkUsed();
        regFn(info | (uint32_t(sReg) << srcShift) | (uint32_t(dReg) << dstShift));
        p->clearNeeded();
        constGprMask &= ~(1u << dst);
        return;
    }
    // The source is dropped first: if it is also the destination, its value has to reach memory
    // before the second drop discards the register.
    xmmDropGpr(src, 1);
    xmmDropGpr(dst, 2);
    mmxDropReg(src, 1);
    mmxDropReg(dst, 2);
    // An info word of 0 has no path bit, which selects the memory form.
    regFn(0);
    constGprMask &= ~(1u << dst);
}

} // namespace

void eeCompileThreeReg(EeConstForm constFn, EeRegForm constSFn, EeRegForm constTFn, EeRegForm regFn,
    uint32_t xmmInfo)
{
    const int s = int(codeRs()), t = int(codeRt()), d = int(codeRd());
    const bool writesD = (xmmInfo & kXiWriteD) != 0;
    if (writesD && d == 0)
        return;
    if (writesD)
        noteDestination(d);
    if (constGprIs(s) && constGprIs(t)) {
        if (writesD)
            foldInto(d);
        constFn();
        return;
    }
    // A path that returns false has not run any form, so the next one can still be tried.
    bool done = (curInstInfo->info & kInstInfoMmx) != 0 && threeRegPath(kMmxPath, constSFn, constTFn, regFn, xmmInfo);
    if (!done)
        done = (curInstInfo->info & kInstInfoXmm) != 0 && threeRegPath(kXmmPath, constSFn, constTFn, regFn, xmmInfo);
    if (!done) {
        // A form that also reads D needs its old value in memory, so D is then not dropped as
        // replaceable.
        const int dHow = (xmmInfo & kXiReadD) != 0 ? 0 : 2;
        xmmDropGpr(s, 1);
        xmmDropGpr(t, 1);
        if (writesD)
            xmmDropGpr(d, dHow);
        mmxDropReg(s, 1);
        mmxDropReg(t, 1);
        if (writesD)
            mmxDropReg(d, dHow);
        if (constGprIs(s))
            constSFn(0);
        else if (constGprIs(t))
            constTFn(0);
        else
            regFn(0);
    }
    // This waits until the form has run, as D's old constant may have been one of its sources.
    if (writesD)
        constGprMask &= ~(1u << d);
}

void eeCompileRegImm(EeConstForm constFn, EeRegForm regFn)
{
    // The source is rs, from bit 8, and the destination is rt, from bit 12, so these forms find
    // their result register in the T field.
    regImm(constFn, regFn, int(codeRs()), int(codeRt()), 8, 12, kInfoDirtyS);
}

void eeCompileShiftImm(EeConstForm constFn, EeRegForm regFn)
{
    // Here rt is the source, from bit 12, and rd the destination, from bit 16, which is the layout
    // that infoT and infoD read in the shift forms.
    regImm(constFn, regFn, int(codeRt()), int(codeRd()), 12, 16, kInfoDirtyT);
}

int eeAllocLoHi(int code, int mode, int mmxAllowed)
{
    if (mmxAllowed != 0 && mmxHasFreeSlot())
        return mmxAllocReg(-1, code, mode);
    // With XMM full and this the last use, no other register is pushed out; -1 makes the caller go
    // on without one.
    if (!xmmHasFreeSlot() && (curInstInfo->gpr[code] & kInstLastUse) != 0)
        return -1;
    return xmmAllocGpr(-1, code, mode);
}

uint32_t eeMmiInfo(uint32_t xmmInfo)
{
    const int s = int(codeRs()), t = int(codeRt()), d = int(codeRd());
    const bool writesD = (xmmInfo & kXiWriteD) != 0;
    if (writesD)
        noteDestination(d);
    // Constant sources are written to memory, where the XMM allocation can load them. This comes
    // before D's constant bit is cleared, since D may be one of them.
    if ((xmmInfo & kXiReadT) != 0)
        constFlushGpr(t);
    if ((xmmInfo & kXiReadS) != 0)
        constFlushGpr(s);
    if (writesD)
        constGprMask &= ~(1u << d);
    // Everything is marked needed before the first allocation, so that none of these registers
    // displaces another.
    if ((xmmInfo & (kXiReadLo | kXiWriteLo)) != 0)
        xmmNeedGpr(kInstGprLo);
    if ((xmmInfo & (kXiReadHi | kXiWriteHi)) != 0)
        xmmNeedGpr(kInstGprHi);
    if ((xmmInfo & kXiReadS) != 0)
        xmmNeedGpr(s);
    if ((xmmInfo & kXiReadT) != 0)
        xmmNeedGpr(t);
    if (writesD)
        xmmNeedGpr(d);

    uint32_t info = kInfoXmm;
    int sReg = -1, tReg = -1;
    if ((xmmInfo & kXiReadS) != 0) {
        sReg = xmmAllocGpr(-1, s, kModeRead);
        info |= uint32_t(sReg) << 8 | (xmmDirty(sReg) ? uint32_t(kInfoDirtyS) : 0u);
    }
    if ((xmmInfo & kXiReadT) != 0) {
        tReg = xmmAllocGpr(-1, t, kModeRead);
        info |= uint32_t(tReg) << 12 | (xmmDirty(tReg) ? uint32_t(kInfoDirtyT) : 0u);
    }
    if (writesD) {
        int mode = kModeWrite;
        // kXiHalfD has an effect only together with kXiReadD.
        if ((xmmInfo & kXiReadD) != 0)
            mode |= kModeRead | ((xmmInfo & kXiHalfD) != 0 ? kModeHalf : 0);
        int dReg = xmmFindCached(kXmmGpr, d, mode);
        if (dReg < 0 && (xmmInfo & kXiReadD) == 0) {
            // The dirty bit found above stays in the info word.
            auto reusable = [&](int gpr, int reg) {
                // Register 0 may be taken over whatever its liveness bits say.
                return reg >= 0 && (gpr == 0 || dies(gpr, kAnyLive));
            };
            int from = -1;
            if ((xmmInfo & kXiReadT) != 0 && reusable(t, tReg))
                from = tReg;
            else if ((xmmInfo & kXiReadS) != 0 && reusable(s, sReg))
                from = sReg;
            if (from >= 0) {
                // The slot is freed before it is rebound, so that a source value still marked
                // dirty isn't lost with its old owner.
                xmmFreeSlot(from);
                mmxDropReg(d, 2);
                XmmCacheSlot& slot = xmmCache[from];
                slot.inUse = 1;
                slot.kind = kXmmGpr;
                slot.reg = uint8_t(d);
                slot.mode = uint8_t(mode);
                slot.needed = 1;
                slot.vuIndex = 0;
                slot.counter = xmmCacheClock++;
                xmmRegDataType[from] = 0;
                dReg = from;
            }
        }
        if (dReg < 0)
            dReg = xmmAllocGpr(-1, d, mode);
        info |= uint32_t(dReg) << 16;
    }
    if ((xmmInfo & (kXiReadLo | kXiWriteLo)) != 0) {
        const int mode = ((xmmInfo & kXiReadLo) != 0 ? kModeRead : 0) | ((xmmInfo & kXiWriteLo) != 0 ? kModeWrite : 0);
        // LO and HI go straight to XMM here, with no case for a missing register as in addLoHi.
        info |= uint32_t(xmmAllocGpr(-1, kInstGprLo, mode)) << 20 | kInfoHasLo;
    }
    if ((xmmInfo & (kXiReadHi | kXiWriteHi)) != 0) {
        const int mode = ((xmmInfo & kXiReadHi) != 0 ? kModeRead : 0) | ((xmmInfo & kXiWriteHi) != 0 ? kModeWrite : 0);
        info |= uint32_t(xmmAllocGpr(-1, kInstGprHi, mode)) << 24 | kInfoHasHi;
    }
    // The needed marks are still set on return.
    return info;
}

namespace {

uint8_t fprByte(int fpr)
{
    return curInstInfo->fpr[fpr];
}

bool fprDies(int fpr)
{
    return (fprByte(fpr) & kInstLastUse) != 0 || (fprByte(fpr) & kAnyLive) == 0;
}

// The register of an FPU operand taken over for another value: written back and freed first
// while the operand is still live.
void fprRelease(int fpr, int reg, uint32_t& info, uint32_t dirtyBit)
{
    // With no live bit left nothing is written back, and the caller's fpSlot simply overwrites the
    // slot.
    if ((fprByte(fpr) & kAnyLive) != 0) {
        xmmFreeSlot(reg);
        info &= ~dirtyBit;
    }
}

void fpSlot(int reg, int kind, int number, int mode)
{
    XmmCacheSlot& slot = xmmCache[reg];
    slot.inUse = 1;
    slot.kind = uint8_t(kind);
    slot.reg = uint8_t(number);
    slot.mode = uint8_t(mode);
    slot.needed = 1;
    slot.vuIndex = 0;
    slot.counter = xmmCacheClock++;
    // FPU slots get data type 1, where the GPR slots above get 0.
    xmmRegDataType[reg] = 1;
}

} // namespace

void fpuCompileOp(EeRegForm emitFn, void (*)(), uint32_t xmmInfo)
{
    // The second routine passed in is ignored, as only the XMM form is used.
    const int s = int(codeFs()), t = int(codeFt()), d = int(codeFd());
    const bool readsAcc = (xmmInfo & kXiReadAcc) != 0, writesAcc = (xmmInfo & kXiWriteAcc) != 0;
    if ((xmmInfo & kXiReadS) != 0)
        xmmNeedFpr(s);
    if ((xmmInfo & kXiReadT) != 0)
        xmmNeedFpr(t);
    if ((xmmInfo & (kXiWriteD | kXiReadD)) != 0)
        xmmNeedFpr(d);
    if (readsAcc || writesAcc)
        xmmNeedFpAcc();

    // At its last use T is taken only if already cached. Otherwise tReg stays -1 and kInfoHasT is
    // left clear, so the form must cope without the register.
    int tReg = -1, sReg = -1, dReg = -1, accReg = -1;
    if ((xmmInfo & kXiReadT) != 0)
        tReg = (fprByte(t) & kInstLastUse) != 0 ? xmmFindCached(kXmmFpr, t, kModeRead) : xmmAllocFpr(-1, t, kModeRead);
    // If T was wanted but has no register, S gets one even at its last use, so that a form with
    // two operands has at least one of them loaded.
    if ((xmmInfo & kXiReadS) != 0) {
        const bool tMissing = (xmmInfo & kXiReadT) != 0 && tReg < 0;
        sReg = tMissing || (fprByte(s) & kInstLastUse) == 0 ? xmmAllocFpr(-1, s, kModeRead)
                                                             : xmmFindCached(kXmmFpr, s, kModeRead);
    }
    uint32_t info = kInfoXmm;
    if (xmmDirty(sReg))
        info |= kInfoDirtyS;
    if (xmmDirty(tReg))
        info |= kInfoDirtyT;
    if ((xmmInfo & kXiReadD) != 0)
        dReg = xmmAllocFpr(-1, d, kModeRead);
    // The accumulator may go without a register only when it is read for the last time and not
    // written.
    if (readsAcc)
        accReg = writesAcc || (fprByte(kInstFprAcc) & kInstLastUse) == 0 ? xmmAllocFpAcc(-1, kModeRead)
                                                                          : xmmFindCached(kXmmFpAcc, 0, kModeRead);
    bool accShared = false;
    if (writesAcc) {
        const int mode = kModeWrite | (readsAcc ? kModeRead : 0);
        accReg = xmmFindCached(kXmmFpAcc, 0, mode);
        if (accReg < 0) {
            int from = -1;
            // T is tried before S. fprRelease may clear a dirty bit already collected in info.
            if (tReg >= 0 && fprDies(t)) {
                fprRelease(t, tReg, info, kInfoDirtyT);
                from = tReg;
            } else if (sReg >= 0 && fprDies(s)) {
                fprRelease(s, sReg, info, kInfoDirtyS);
                from = sReg;
            }
            if (from >= 0) {
                mmxDropReg(kMmxFpAcc, 2);
                fpSlot(from, kXmmFpAcc, 0, mode);
                accReg = from;
            } else {
                accReg = xmmAllocFpAcc(-1, mode);
            }
        }
        // A register found in the cache may have been held for reading only.
        xmmCache[accReg].mode |= kModeWrite;
    } else if ((xmmInfo & kXiWriteD) != 0) {
        // A D that is also read already has its register from above, and allocating again adds the
        // write mode. Otherwise a cached one is looked for before a source is taken over.
        const bool readsD = (xmmInfo & kXiReadD) != 0;
        const int mode = kModeWrite | (readsD ? kModeRead : 0);
        dReg = readsD ? xmmAllocFpr(-1, d, mode) : xmmFindCached(kXmmFpr, d, mode);
        if (dReg < 0) {
            int from = -1;
            if (tReg >= 0 && fprDies(t)) {
                fprRelease(t, tReg, info, kInfoDirtyT);
                from = tReg;
            } else if (sReg >= 0 && fprDies(s)) {
                fprRelease(s, sReg, info, kInfoDirtyS);
                from = sReg;
            } else if (accReg >= 0 && fprDies(kInstFprAcc)) {
                // The accumulator has no dirty bit in the info word, so a dummy stands in for it.
                uint32_t ignored = 0;
                fprRelease(kInstFprAcc, accReg, ignored, 0);
                from = accReg;
                // D now owns the accumulator's register. Both fields name the same one, and the
                // form must read the accumulator before it writes D.
                accShared = true;
            }
            if (from >= 0) {
                mmxDropReg(kMmxFpr + d, 2);
                fpSlot(from, kXmmFpr, d, mode);
                dReg = from;
            } else {
                dReg = xmmAllocFpr(-1, d, mode);
            }
        }
    }
    if ((xmmInfo & kXiWriteD) != 0 && dReg >= 0)
        info |= uint32_t(dReg) << 16;
    // FPU forms receive the accumulator's register in the LO field.
    if (accReg >= 0)
        info |= kInfoHasLo | (uint32_t(accShared ? dReg : accReg) << 20);
    if (sReg >= 0)
        info |= kInfoHasS | (uint32_t(sReg) << 8);
    if (tReg >= 0)
        info |= kInfoHasT | (uint32_t(tReg) << 12);
    emitFn(info);
    xmmClearNeeded();
}

uint32_t gprLoAddr(int gpr)
{
    // The address is narrowed to 32 bits, so cpuRegs must lie where such an address can reach it.
    return uint32_t(uintptr_t(&cpuRegs.GPR[gpr].UL[0]));
}

uint32_t gprHiAddr(int gpr)
{
    return uint32_t(uintptr_t(&cpuRegs.GPR[gpr].UL[1]));
}

void eeStore32(int rd)
{
    // The result is expected in EAX, and CDQ overwrites EDX. When the high dword isn't live it is
    // left stale in memory, and the cleared mask bit records that.
    if (instGprHighLive(rd)) {
        emitCDQ();
        emitMOV_m32_r32(gprLoAddr(rd), x86::eax);
        emitMOV_m32_r32(gprHiAddr(rd), x86::edx);
    } else {
        emitMOV_m32_r32(gprLoAddr(rd), x86::eax);
        gprUpperLiveMask &= ~(1u << rd);
    }
}

void eeInPlace32Sign(int rd)
{
    // The sign comes from the CPU flags, so this must follow the instruction that computed the low
    // dword, with nothing in between that changes them.
    if (instGprHighLive(rd))
        recStoreSignFromFlags(gprHiAddr(rd));
    else
        gprUpperLiveMask &= ~(1u << rd);
}

void eeStore64(int rd, int hiReg)
{
    // EAX holds the low dword, and hiReg is the number of the x86 register with the high one.
    emitMOV_m32_r32(gprLoAddr(rd), x86::eax);
    if (instGprHighLive(rd))
        emitMOV_m32_r32(gprHiAddr(rd), X86Register32(hiReg));
    else
        gprUpperLiveMask &= ~(1u << rd);
}

int eeFinish32Mmx(int m, int rd)
{
    return mmxSignExtendResult(m, rd, 0);
}

void mmxTakeOver(int temp, int m)
{
    // No code is emitted, so temp must already hold the finished value. The slot's owner and mode
    // move along with it, which is why m can be freed without a write-back.
    mmxCache[temp] = mmxCache[m];
    mmxCache[m].inUse = 0;
}
