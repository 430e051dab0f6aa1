/*
 * Keeps guest registers in the eight MMX and eight XMM registers while a block is compiled,
 * emitting loads and write-backs as needed. A request reuses the slot that holds the register or
 * takes another, evicting if all are in use. In a slot's mode, the read bit says the host register
 * holds the guest value and the dirty bit says memory still has to receive it. An EE GPR can pass
 * from one cache to the other, and pending constants are stored before a load. Requests also mark
 * slots as needed, which shields them from eviction until the marks are cleared.
 */
#include "recompiler/simd_cache.h"

#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "foundation/exceptions.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/x86_cache.h"
#include "vu/vumicro.h"
#include "x86emit/amd3dnow.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

// The index of a slot is the number of its host register. The slots describe the state at the
// current point of emission, not at run time.
MmxCacheSlot mmxCache[8];
uint16_t mmxCacheClock;
uint32_t mmxNextFree;
XmmCacheSlot xmmCache[8];
uint16_t xmmCacheClock;
uint32_t xmmNextFree;

namespace {

constexpr uint8_t kDirty = kModeWrite;
constexpr uint8_t kRead = kModeRead;
// These bits limit the write-back of a VF or ACC slot to x/y or x/y/z, so the other lanes in
// memory survive.
constexpr uint8_t kVfPartial = kModeVfXy | kModeVfXyz;

X86RegisterMMX mm(int r)
{
    return X86RegisterMMX(r);
}
X86RegisterSSE xm(int r)
{
    return X86RegisterSSE(r);
}

[[noreturn]] void noRegister()
{
    throw Exception::LogicError("Recompiler register cache: no free register for the instruction");
}

// MOVDQA: the integer-domain aligned move of whole GPRs.
void emitMovdqaLoad(int x, uint32_t home)
{
    emitSimdRegAbs(kSimdPrefix66, 0x6f, xm(x), home);
}
void emitMovdqaStore(uint32_t home, int x)
{
    emitSimdRegAbs(kSimdPrefix66, 0x7f, xm(x), home);
}

// Without an analysis record the fallback has its low three bits set, so the tests against 0x03
// and 0x07 do not take the register for dead.
uint8_t recordByte(int gpr)
{
    return curInstInfo != nullptr ? curInstInfo->gpr[gpr] : 0x47;
}

// The clock has 16 bits and goes from 0xffff back to 0, after which new stamps look older than
// earlier ones. That affects only which slot is evicted, since eviction writes dirty values back.
uint16_t xmmStamp()
{
    return xmmCacheClock++;
}
uint16_t mmxStamp()
{
    return mmxCacheClock++;
}

// ---- XMM ----

void xmmLoad(int x, int kind, int reg, int vuIndex)
{
    const uint32_t home = xmmHomeAddress(kind, reg, vuIndex);
    switch (kind) {
    case kXmmVf:
    case kXmmVuAcc:
        emitMOVAPS_xmm_m128(xm(x), home);
        break;
    case kXmmFpr:
    case kXmmFpAcc:
        emitMOVSS_xmm_m32(xm(x), home);
        break;
    case kXmmGpr:
        // Guest register 0 reads as zero, so it is cleared in place without touching memory.
        if (reg == 0)
            emitPXOR_xmm_xmm(xm(x), xm(x));
        else
            emitMovdqaLoad(x, home);
        break;
    default:
        break;
    }
}

// Looks for a scratch register without evicting or claiming one. The write-back uses it at once
// and leaves its slot marked unused.
int firstUnusedXmmExcept(int x)
{
    for (int t = 0; t < 8; ++t)
        if (t != x && xmmCache[t].inUse == 0)
            return t;
    return -1;
}

// The write-back of a dirty slot by its kind and, for VF and ACC, by its x/y and x/y/z bits.
void xmmWriteBack(int x)
{
    const XmmCacheSlot& s = xmmCache[x];
    const uint32_t home = xmmHomeAddress(s.kind, s.reg, s.vuIndex);
    switch (s.kind) {
    case kXmmVf:
    case kXmmVuAcc:
        // Without partial bits all 16 bytes are stored. With only the x/y bit a single 8-byte
        // store is enough; the x/y/z case needs a further 4-byte store at offset 8 and must leave
        // w in memory alone.
        if ((s.mode & kVfPartial) == 0) {
            emitMOVAPS_m128_xmm(home, xm(x));
        } else if ((s.mode & kModeVfXyz) == 0) {
            emitMOVLPS_m64_xmm(home, xm(x));
        } else if (const int t = firstUnusedXmmExcept(x); t >= 0) {
            // MOVSS can store only the lowest lane, so MOVHLPS first brings z down into the
            // scratch register.
            emitMOVHLPS_xmm_xmm(xm(t), xm(x));
            emitMOVLPS_m64_xmm(home, xm(x));
            emitMOVSS_m32_xmm(home + 8, xm(t));
        } else {
            // 0xC6 swaps x and z and is its own inverse: the register ends as it began.
            emitMOVLPS_m64_xmm(home, xm(x));
            emitSHUFPS_xmm_xmm_i8(xm(x), xm(x), 0xc6);
            emitMOVSS_m32_xmm(home + 8, xm(x));
            emitSHUFPS_xmm_xmm_i8(xm(x), xm(x), 0xc6);
        }
        break;
    case kXmmFpr:
    case kXmmFpAcc:
        emitMOVSS_m32_xmm(home, xm(x));
        break;
    case kXmmGpr:
        // A slot for GPR 0 is never stored, even when a request marked it dirty.
        if (s.reg != 0)
            emitMovdqaStore(home, x);
        break;
    default:
        break;
    }
}

// Ignores vuIndex, so for the VU kinds it returns the first match of either unit. Code that must
// tell the units apart searches the slots itself.
int xmmFindSlot(int kind, int reg)
{
    for (int x = 0; x < 8; ++x)
        if (xmmCache[x].inUse != 0 && xmmCache[x].kind == kind && xmmCache[x].reg == reg)
            return x;
    return -1;
}

// Returns a slot whose old value has been written back, but does not claim it: the caller must
// fill it in before asking for another. A wanted register is emptied even if it is marked needed.
// When nothing can be evicted this throws, so callers need not check for -1.
int xmmTake(int wanted)
{
    int x;
    if (wanted >= 0) {
        xmmFreeSlot(wanted);
        x = wanted;
    } else {
        x = _getFreeXMMreg();
    }
    if (x < 0)
        noRegister();
    return x;
}

void xmmSetSlot(int x, int kind, int reg, int mode, int vuIndex)
{
    XmmCacheSlot& s = xmmCache[x];
    s.inUse = 1;
    s.kind = uint8_t(kind);
    s.reg = uint8_t(reg);
    s.mode = uint8_t(mode);
    s.needed = 1;
    s.vuIndex = uint8_t(vuIndex);
    s.counter = xmmStamp();
    // GPRs and temporaries count as integer data, everything else as float. Later moves consult
    // this to pick the matching instruction.
    xmmRegDataType[x] = kind == kXmmGpr || kind == kXmmTemp ? 0 : 1;
}

// Any state other than vu1State counts as unit 0.
int vuIndexOf(const VuUnitState* state)
{
    return state == vu1State ? 1 : 0;
}

int allocVu(int kind, VuUnitState* state, int wanted, int vf, int mode)
{
    const int vuIndex = vuIndexOf(state);
    int source = -1;
    for (int x = 0; x < 8; ++x) {
        XmmCacheSlot& s = xmmCache[x];
        if (s.inUse == 0 || s.kind != kind || s.reg != vf || s.vuIndex != vuIndex)
            continue;
        // The slot can stay where it is if the caller has no wish or wants this very register.
        if (wanted < 0 || wanted == x) {
            s.needed = 1;
            // The slot was claimed for writing only, so its register did not come from memory; a
            // read request has to load it now.
            if ((s.mode & kRead) == 0 && (mode & kRead) != 0) {
                xmmLoad(x, kind, vf, vuIndex);
                s.mode |= kRead;
            }
            xmmRegDataType[x] = 1;
            s.counter = xmmStamp();
            s.mode |= uint8_t(mode);
            return x;
        }
        // The value sits in another register than the wanted one. This slot is given up without a
        // store, and its dirty bit goes into the mode of the new slot, which then owes the
        // write-back.
        s.inUse = 0;
        mode |= s.mode & kDirty;
        if ((s.mode & kRead) != 0)
            source = x;
        break;
    }
    const int x = xmmTake(wanted);
    xmmSetSlot(x, kind, vf, mode, vuIndex);
    if ((mode & kRead) != 0) {
        // A register copy is used when the old slot was readable, because memory may be behind it.
        if (source >= 0)
            emitMOVAPS_xmm_xmm(xm(x), xm(source));
        else
            xmmLoad(x, kind, vf, vuIndex);
    }
    return x;
}

// The wanted register counts only when the value is not cached yet. An existing slot is returned
// as it is, so the caller must use the returned index.
int allocFp(int kind, int wanted, int reg, int mode)
{
    int x = xmmFindSlot(kind, reg);
    if (x >= 0) {
        XmmCacheSlot& s = xmmCache[x];
        if ((mode & kRead) != 0 && (s.mode & kRead) == 0) {
            xmmLoad(x, kind, reg, 0);
            s.mode |= kRead;
        }
        xmmRegDataType[x] = 1;
        s.counter = xmmStamp();
        s.needed = 1;
        s.mode |= uint8_t(mode);
        return x;
    }
    x = xmmTake(wanted);
    xmmSetSlot(x, kind, reg, mode, 0);
    if ((mode & kRead) != 0)
        xmmLoad(x, kind, reg, 0);
    return x;
}

// Protects a cached register from eviction and renews its stamp. It emits nothing and does not
// load a register that is not cached.
void xmmNeedFirst(int kind, int reg)
{
    const int x = xmmFindSlot(kind, reg);
    if (x >= 0) {
        xmmCache[x].needed = 1;
        xmmCache[x].counter = xmmStamp();
    }
}

// ---- MMX ----

int mmxFindSlot(int code)
{
    for (int m = 0; m < 8; ++m)
        if (mmxCache[m].inUse != 0 && mmxCache[m].reg == code)
            return m;
    return -1;
}

// The first read of a cached code: GPR 0 as PXOR, a pending constant stored first.
void mmxLoadFirst(int m, int code, int mode)
{
    mmxMarkUsed();
    if (code == 0) {
        emitPXOR_mm_mm(mm(m), mm(m));
        return;
    }
    if (code <= kMmxLo)
        constFlushGpr(code);
    const uint32_t home = mmxHomeAddress(code);
    // A code without a home address has nothing to load.
    if (home == 0)
        return;
    // MOVD reads 32 bits and clears the upper half of the MMX register.
    if ((mode & kModeHalf) != 0 || mmxCodeIs32(code))
        emitMOVD_mm_m32(mm(m), home);
    else
        emitMOVQ_mm_m64(mm(m), home);
}

// Stores at most the low 64 bits. The upper half of a 128-bit GPR must already be in memory, which
// mmxAllocReg ensures when it takes the register over from an XMM slot.
void mmxWriteBack(int m)
{
    const MmxCacheSlot& s = mmxCache[m];
    const uint32_t home = mmxHomeAddress(s.reg);
    if (home == 0 || s.reg == 0)
        return;
    if (mmxCodeIs32(s.reg))
        emitMOVD_m32_mm(home, mm(m));
    else
        emitMOVQ_m64_mm(home, mm(m));
    // The store is MMX use too, so an EMMS is owed even if the caller is only emptying the cache.
    mmxMarkUsed();
}

bool mmxDeadOrUnreferenced(int code)
{
    const uint8_t b = recordByte(code);
    return (b & 0x03) == 0 || (b & kInstUsed) == 0;
}

} // namespace

// Returns the 32-bit host address that is put into the emitted instruction, or 0 for a kind
// without a home. HI and LO share the GPR kind under register numbers of their own.
uint32_t xmmHomeAddress(int kind, int reg, int vuIndex)
{
    VuUnitState* vu = vuIndex != 0 ? vu1State : &vu0State;
    switch (kind) {
    case kXmmVf:
        return uint32_t(uintptr_t(&vu->vf[reg]));
    case kXmmVuAcc:
        return uint32_t(uintptr_t(&vu->acc));
    case kXmmFpr:
        return uint32_t(uintptr_t(&cop1Regs.FPR[reg]));
    case kXmmFpAcc:
        return uint32_t(uintptr_t(&cop1Regs.ACC));
    case kXmmGpr:
        if (reg == kInstGprHi)
            return uint32_t(uintptr_t(&cpuRegs.HI));
        if (reg == kInstGprLo)
            return uint32_t(uintptr_t(&cpuRegs.LO));
        return uint32_t(uintptr_t(&cpuRegs.GPR[reg]));
    default:
        return 0;
    }
}

void xmmCacheReset()
{
    for (XmmCacheSlot& s : xmmCache)
        s = {};
    xmmCacheClock = 0;
    xmmNextFree = 0;
}

// Tries unused registers first, then GPRs the record shows as dead, then GPRs without an XMM
// preference, and last a temporary or the slot with the lowest stamp. Needed slots are never
// evicted. The result is left unclaimed.
int _getFreeXMMreg()
{
    for (uint32_t i = 0; i < 8; ++i) {
        // The search starts after the last register handed out. With xmmNextFree at 6 and
        // registers 6 and 7 busy, i = 2 yields register 0 and the next search starts at 1.
        const int x = int((xmmNextFree + i) % 8);
        if (xmmCache[x].inUse == 0) {
            xmmNextFree = uint32_t(x + 1) % 8;
            return x;
        }
    }
    if (curInstInfo != nullptr) {
        // From here on every slot is in use, which is why inUse is not tested again.
        for (int x = 0; x < 8; ++x) {
            const XmmCacheSlot& s = xmmCache[x];
            if (s.needed == 0 && s.kind == kXmmGpr && (curInstInfo->gpr[s.reg] & 0x07) == 0) {
                xmmFreeSlot(x);
                return x;
            }
        }
        for (int x = 0; x < 8; ++x) {
            const XmmCacheSlot& s = xmmCache[x];
            if (s.needed == 0 && s.kind == kXmmGpr && (curInstInfo->gpr[s.reg] & kInstPrefXmm) == 0) {
                xmmFreeSlot(x);
                return x;
            }
        }
    }
    int best = -1;
    for (int x = 0; x < 8; ++x) {
        const XmmCacheSlot& s = xmmCache[x];
        if (s.needed != 0)
            continue;
        // A temporary has no home and costs no store, so it is taken at once, whatever its stamp.
        if (s.kind == kXmmTemp) {
            xmmFreeSlot(x);
            return x;
        }
        if (s.counter < 0xffff && (best < 0 || s.counter < xmmCache[best].counter))
            best = x;
    }
    if (best >= 0) {
        xmmFreeSlot(best);
        return best;
    }
    conPutErr("*KOVRA*: XMM Reg Allocation Error in _getFreeXMMreg()!");
    return -1;
}

// The mode is 0, so freeing a temporary emits nothing. Its value is protected only until the
// needed marks are cleared.
int xmmAllocTemp(int dataKind, int wanted)
{
    const int x = xmmTake(wanted);
    xmmSetSlot(x, kXmmTemp, 0, 0, 0);
    xmmRegDataType[x] = dataKind;
    return x;
}

int xmmAllocVF(VuUnitState* state, int wanted, int vf, int mode)
{
    return allocVu(kXmmVf, state, wanted, vf, mode);
}

int xmmAllocAcc(VuUnitState* state, int wanted, int mode)
{
    return allocVu(kXmmVuAcc, state, wanted, 0, mode);
}

int xmmAllocFpr(int wanted, int fpr, int mode)
{
    return allocFp(kXmmFpr, wanted, fpr, mode);
}

int xmmAllocFpAcc(int wanted, int mode)
{
    return allocFp(kXmmFpAcc, wanted, 0, mode);
}

// Hands out an XMM register for the full 128 bits of a GPR, HI or LO. If the low half currently
// lives in an MMX register, that slot is released, so the two caches do not both own the register.
int xmmAllocGpr(int wanted, int gpr, int mode)
{
    // A pending constant is stored before its bit goes, so a read-modify-write request still
    // reads the constant's value.
    if ((mode & kRead) != 0 && gpr < 32)
        constFlushGpr(gpr);
    // The coming write replaces the constant, so the register must no longer count as one.
    if ((mode & kDirty) != 0 && gpr < 32)
        constGprMask &= ~(1u << gpr);
    const uint32_t home = xmmHomeAddress(kXmmGpr, gpr, 0);
    int x = xmmFindSlot(kXmmGpr, gpr);
    if (x >= 0) {
        XmmCacheSlot& s = xmmCache[x];
        xmmRegDataType[x] = 0;
        if ((s.mode & kRead) == 0 && (mode & kRead) != 0) {
            xmmLoad(x, kXmmGpr, gpr, 0);
            s.mode |= kRead;
        }
        s.counter = xmmStamp();
        s.mode |= uint8_t(mode);
        s.needed = 1;
        return x;
    }
    x = xmmTake(wanted);
    xmmSetSlot(x, kXmmGpr, gpr, mode, 0);
    // A request without the read bit loads nothing. The MMX copy is written back if dirty and
    // released, as it would be stale after the write.
    if ((mode & kRead) == 0) {
        mmxDropReg(gpr, 0);
        return x;
    }
    if (gpr == 0) {
        emitPXOR_xmm_xmm(xm(x), xm(x));
        return x;
    }
    const int m = mmxFindSlot(gpr);
    if (m >= 0 && (mmxCache[m].mode & (kRead | kDirty)) != 0) {
        // Low half from the MMX copy, high half from memory.
        emitMOVQ2DQ_xmm_mm(xm(x), mm(m));
        // Copies the low half L into both halves. The next instruction joins the two upper halves,
        // so the register ends with L below and the upper half from memory above.
        emitPUNPCKLQDQ_xmm_xmm(xm(x), xm(x));
        emitPUNPCKHQDQ_xmm_m128(xm(x), home);
        // If the new slot is not dirty it will not be written back later, so the value that only
        // the MMX register held must be stored now. A dirty slot stores all 128 bits itself.
        if ((mmxCache[m].mode & kDirty) != 0 && (mode & kDirty) == 0)
            emitMOVQ_m64_mm(home, mm(m));
        mmxCache[m].inUse = 0;
        mmxMarkUsed();
    } else {
        // A slot with neither the read nor the dirty bit holds no value worth keeping, so memory
        // is the source.
        if (m >= 0)
            mmxCache[m].inUse = 0;
        emitMovdqaLoad(x, home);
    }
    return x;
}

// Works only on registers that are already cached and returns -1 otherwise; it never claims or
// evicts a slot. Kinds outside the range from kXmmVf to kXmmGpr, such as temporaries, throw.
int xmmFindCached(int kind, int reg, int mode)
{
    if (kind < kXmmVf || kind > kXmmGpr)
        throw Exception::LogicError(
            "Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
    const int x = xmmFindSlot(kind, reg);
    if (x < 0)
        return -1;
    XmmCacheSlot& s = xmmCache[x];
    if ((mode & kRead) != 0 && (s.mode & kRead) == 0) {
        const uint32_t home = xmmHomeAddress(kind, reg, s.vuIndex);
        if ((mode & kModeHalf) != 0 && kind == kXmmGpr && reg != 0) {
            if (xmmRegDataType[x] != 0)
                emitMOVLPS_xmm_m64(xm(x), home);
            else
                emitMOVQ_xmm_m64(xm(x), home);
        } else {
            xmmLoad(x, kind, reg, s.vuIndex);
        }
    }
    // kModeHalf describes this one load and is not a property of the slot.
    s.mode |= uint8_t(mode & ~kModeHalf);
    s.counter = xmmStamp();
    s.needed = 1;
    return x;
}

// Claims a register only if the record prefers XMM for this GPR; otherwise it settles for an
// existing slot. The caller must handle -1 by reaching the value another way.
int xmmCheckGpr(const EeInstInfo* record, int gpr, int mode)
{
    if ((record->gpr[gpr] & kInstPrefXmm) != 0)
        return xmmAllocGpr(-1, gpr, mode);
    return xmmFindCached(kXmmGpr, gpr, mode);
}

int xmmCheckFpr(const EeInstInfo* record, int fpr, int mode)
{
    if ((record->fpr[fpr] & kInstPrefXmm) != 0)
        return xmmAllocFpr(-1, fpr, mode);
    return xmmFindCached(kXmmFpr, fpr, mode);
}

void xmmFreeSlot(int x)
{
    XmmCacheSlot& s = xmmCache[x];
    if (s.inUse != 0 && (s.mode & kDirty) != 0)
        xmmWriteBack(x);
    // The read bit stays, and the write-back leaves the host register unchanged. Callers that want
    // only the store can therefore set inUse again and go on using the value.
    s.mode &= uint8_t(~(kDirty | kVfPartial));
    s.inUse = 0;
}

void xmmFreeAll()
{
    for (int x = 0; x < 8; ++x)
        if (xmmCache[x].inUse != 0)
            xmmFreeSlot(x);
}

// Brings memory up to date but keeps the registers cached, so later reads need no reload. Each
// slot is freed for its store and then claimed again as clean.
void xmmFlushAll()
{
    for (int x = 0; x < 8; ++x)
        if (xmmCache[x].inUse != 0) {
            xmmFreeSlot(x);
            xmmCache[x].inUse = 1;
            xmmCache[x].mode = uint8_t((xmmCache[x].mode & ~kDirty) | kRead);
        }
}

// With how 0 the slot is stored if dirty and released, with 1 it is stored and kept. Here 2 also
// stores a dirty value before releasing the slot, unlike in xmmDropFpr and mmxDropReg, where it
// discards the value.
void xmmDropGpr(int gpr, int how)
{
    const int x = xmmFindSlot(kXmmGpr, gpr);
    if (x < 0)
        return;
    if (how == 0) {
        xmmFreeSlot(x);
        return;
    }
    XmmCacheSlot& s = xmmCache[x];
    if ((s.mode & kDirty) != 0) {
        xmmWriteBack(x);
        s.mode = uint8_t((s.mode & ~kDirty) | kRead);
    }
    if (how == 2)
        s.inUse = 0;
}

namespace {

// Follows the same how values as xmmDropGpr, but matches the VU unit as well, so a register of the
// same number in the other unit is left alone.
void dropVu(int kind, int vf, int vuIndex, int how)
{
    for (int x = 0; x < 8; ++x) {
        XmmCacheSlot& s = xmmCache[x];
        if (s.inUse == 0 || s.kind != kind || s.reg != vf || s.vuIndex != vuIndex)
            continue;
        if (how == 0) {
            xmmFreeSlot(x);
            return;
        }
        if ((s.mode & kDirty) != 0) {
            xmmWriteBack(x);
            s.mode = uint8_t((s.mode & ~kDirty) | kRead);
        }
        if (how == 2)
            s.inUse = 0;
        return;
    }
}

} // namespace

void xmmDropVF(int vf, int vuIndex, int how)
{
    dropVu(kXmmVf, vf, vuIndex, how);
}

void xmmDropAcc(int vuIndex, int how)
{
    dropVu(kXmmVuAcc, 0, vuIndex, how);
}

void xmmDropFpr(int fpr, int how)
{
    const int x = xmmFindSlot(kXmmFpr, fpr);
    if (x < 0)
        return;
    XmmCacheSlot& s = xmmCache[x];
    switch (how) {
    case 0:
        xmmFreeSlot(x);
        break;
    case 1:
        if ((s.mode & kDirty) != 0) {
            xmmWriteBack(x);
            s.mode = uint8_t((s.mode & ~kDirty) | kRead);
        }
        break;
    // Releases the slot without a store. A dirty value is lost, so this suits only a value that
    // nothing needs any more.
    default:
        s.inUse = 0;
        break;
    }
}

void xmmNeedVF(int vf)
{
    // Does not compare vuIndex: copies belonging to either unit are marked.
    for (XmmCacheSlot& s : xmmCache)
        if (s.inUse != 0 && s.kind == kXmmVf && s.reg == vf) {
            s.needed = 1;
            s.counter = xmmStamp();
        }
}

void xmmNeedAcc()
{
    xmmNeedFirst(kXmmVuAcc, 0);
}
void xmmNeedGpr(int gpr)
{
    xmmNeedFirst(kXmmGpr, gpr);
}
void xmmNeedFpr(int fpr)
{
    xmmNeedFirst(kXmmFpr, fpr);
}
void xmmNeedFpAcc()
{
    xmmNeedFirst(kXmmFpAcc, 0);
}

// Ends the protection that requests gave to their slots. Without it the marks would pile up until
// no register could be evicted.
void xmmClearNeeded()
{
    for (XmmCacheSlot& s : xmmCache) {
        // A slot claimed for writing only now holds the guest's current value. Without the read
        // bit, the next read request would load the old value from memory over it.
        if (s.needed != 0 && s.inUse != 0 && (s.mode & kDirty) != 0)
            s.mode |= kRead;
        s.needed = 0;
    }
}

int xmmCountDirty()
{
    int n = 0;
    for (const XmmCacheSlot& s : xmmCache)
        n += s.inUse != 0 && (s.mode & kDirty) != 0 ? 1 : 0;
    return n;
}

// Counts unused registers and unneeded GPRs that the record shows as dead or not used. A false
// result does not mean allocation would fail, since eviction can still take other unneeded slots.
// Nothing is emitted or changed.
bool xmmHasFreeSlot()
{
    for (const XmmCacheSlot& s : xmmCache) {
        if (s.inUse == 0)
            return true;
        if (s.needed == 0 && s.kind == kXmmGpr) {
            const uint8_t b = recordByte(s.reg);
            if ((b & 0x07) == 0 || (b & kInstUsed) == 0)
                return true;
        }
    }
    return false;
}

int xmmEvictDeadGpr()
{
    // Instructions left in the block: 0x20 bytes give 8.
    const int rest = int((recBlockEnd - recPc) / 4);
    for (int x = 0; x < 8; ++x) {
        const XmmCacheSlot& s = xmmCache[x];
        if (s.inUse == 0 || s.needed != 0 || (s.mode & kDirty) == 0 || s.kind != kXmmGpr)
            continue;
        // A dirty GPR for which the search returns 0 is stored now and stays cached as clean. Only
        // one slot is handled per call; the next call passes over it because it is no longer
        // dirty, so repeated calls end with 0.
        if (instInfoFindNextWrite(curInstInfo + 1, rest, kXmmGpr, s.reg) == 0) {
            xmmFreeSlot(x);
            xmmCache[x].inUse = 1;
            return 1;
        }
    }
    return 0;
}

// Writes the low word and its sign as a 64-bit value: 0x80000000 gives 0x80000000 at home and
// 0xffffffff at home + 4. With destroy set, x itself is turned into the sign mask and no other
// register is needed.
void xmmStoreSignExt32(uint32_t home, int x, int destroy)
{
    xmmRegDataType[x] = 0;
    if (destroy != 0) {
        emitMOVD_m32_xmm(home, xm(x));
        emitPSRAD_xmm_i8(xm(x), 31);
        emitMOVD_m32_xmm(home + 4, xm(x));
        return;
    }
    if (!xmmHasFreeSlot()) {
        // With no cheap scratch register, the low word is stored in both places and the upper copy
        // is shifted in memory, which leaves x intact.
        emitMOVD_m32_xmm(home + 4, xm(x));
        emitMOVD_m32_xmm(home, xm(x));
        emitSAR_m32_i8(home + 4, 31);
        return;
    }
    // Keeps the allocation of t from evicting x.
    xmmCache[x].needed = 1;
    const int t = xmmAllocTemp(0, -1);
    emitMOVAPS_xmm_xmm(xm(t), xm(x));
    emitPSRAD_xmm_i8(xm(x), 31);
    emitMOVD_m32_xmm(home, xm(t));
    emitMOVD_m32_xmm(home + 4, xm(x));
    // The cached value now lives in t.
    xmmCache[t] = xmmCache[x];
    xmmRegDataType[t] = 0;
    // x now holds the sign mask. The slot has moved, so the caller must look the register up again
    // instead of reusing x.
    xmmCache[x].inUse = 0;
}

// ---- MMX ----

uint32_t mmxHomeAddress(int code)
{
    // The code ranges select the register file. A result of 0 means the code has no home, and the
    // load and write-back paths then emit no memory access.
    if (code >= 0 && code < 32)
        return uint32_t(uintptr_t(&cpuRegs.GPR[code]));
    if (code == kMmxHi)
        return uint32_t(uintptr_t(&cpuRegs.HI));
    if (code == kMmxLo)
        return uint32_t(uintptr_t(&cpuRegs.LO));
    if (code == kMmxFpAcc)
        return uint32_t(uintptr_t(&cop1Regs.ACC));
    if (code >= kMmxFpr && code < kMmxFpr + 32)
        return uint32_t(uintptr_t(&cop1Regs.FPR[code - kMmxFpr]));
    if (code >= kMmxCop0 && code < kMmxTemp)
        return uint32_t(uintptr_t(&cpuRegs.CP0[code - kMmxCop0]));
    return 0;
}

bool mmxCodeIs32(int code)
{
    // Covers the FP accumulator, the FPRs and the COP0 registers. A 64-bit move on one of these
    // would also touch the four bytes after it.
    return code == kMmxFpAcc || (code >= kMmxFpr && code < kMmxTemp);
}

void mmxCacheReset()
{
    for (MmxCacheSlot& s : mmxCache)
        s = {};
    mmxCacheClock = 0;
    mmxNextFree = 0;
}

// Follows the same order as the XMM search: unused, dead or not used, no MMX preference, then a
// temporary or the lowest stamp. The liveness passes run even without a record, since recordByte
// supplies a fallback. The slot returned is unclaimed.
int mmxGetFreeReg()
{
    for (uint32_t i = 0; i < 8; ++i) {
        const int m = int((mmxNextFree + i) % 8);
        if (mmxCache[m].inUse == 0) {
            mmxNextFree = uint32_t(m + 1) % 8;
            return m;
        }
    }
    for (int m = 0; m < 8; ++m)
        if (mmxCache[m].needed == 0 && mmxCache[m].reg <= kMmxLo && mmxDeadOrUnreferenced(mmxCache[m].reg)) {
            mmxFreeSlot(m);
            return m;
        }
    for (int m = 0; m < 8; ++m)
        if (mmxCache[m].needed == 0 && mmxCache[m].reg <= kMmxLo
            && (recordByte(mmxCache[m].reg) & kInstPrefMmx) == 0) {
            mmxFreeSlot(m);
            return m;
        }
    int best = -1;
    for (int m = 0; m < 8; ++m) {
        if (mmxCache[m].needed != 0)
            continue;
        if (mmxCache[m].reg == kMmxTemp) {
            mmxFreeSlot(m);
            return m;
        }
        if (best < 0 || mmxCache[m].counter < mmxCache[best].counter)
            best = m;
    }
    if (best >= 0) {
        mmxFreeSlot(best);
        return best;
    }
    // mmxAllocReg turns this -1 into an exception.
    conPutErr("*KOVRA*: mmx error");
    return -1;
}

int mmxAllocReg(int wanted, int code, int mode)
{
    // Temporaries skip the lookup, so each request gets a register of its own instead of sharing
    // one with an earlier temporary.
    if (code != kMmxTemp) {
        const int m = mmxFindSlot(code);
        if (m >= 0) {
            MmxCacheSlot& s = mmxCache[m];
            s.needed = 1;
            if ((mode & kRead) != 0 && (s.mode & kRead) == 0) {
                mmxLoadFirst(m, code, mode);
                s.mode |= kRead;
            }
            s.counter = mmxStamp();
            s.mode |= uint8_t(mode);
            return m;
        }
    }
    int m;
    if (wanted >= 0) {
        mmxFreeSlot(wanted);
        m = wanted;
    } else {
        m = mmxGetFreeReg();
    }
    if (m < 0)
        noRegister();
    MmxCacheSlot& s = mmxCache[m];
    s.mode = uint8_t(mode & ~kModeHalf);
    s.counter = mmxStamp();
    s.inUse = 1;
    s.reg = uint8_t(code);
    s.needed = 1;
    mmxMarkUsed();
    // GPR 0 is cleared whatever the mode, and needs no look at the XMM cache or memory.
    if (code == 0) {
        emitPXOR_mm_mm(mm(m), mm(m));
        return m;
    }
    const uint32_t home = mmxHomeAddress(code);
    if (code <= kMmxLo) {
        // An MMX register holds only half of a GPR, so a live XMM copy has to be split before its
        // slot is released.
        const int x = xmmFindSlot(kXmmGpr, code);
        if (x >= 0 && (xmmCache[x].mode & (kRead | kDirty)) != 0) {
            // The upper 64 bits go to memory; the low half moves to the MMX register.
            emitMOVHPS_m64_xmm(home + 8, xm(x));
            if ((mode & kRead) != 0)
                emitMOVDQ2Q_mm_xmm(mm(m), xm(x));
            // The store above covered only the upper half. The low half is still owed to memory,
            // so the dirty bit moves to the MMX slot.
            if ((xmmCache[x].mode & kDirty) != 0)
                s.mode |= kDirty;
            xmmCache[x].inUse = 0;
            return m;
        }
        if (x >= 0)
            xmmCache[x].inUse = 0;
        // The load below reads memory, so a pending constant has to be there first.
        if ((mode & (kRead | kModeHalf)) != 0)
            constFlushGpr(code);
    }
    if (home == 0)
        return m;
    // kModeHalf alone is enough to cause a 32-bit load here, even without the read bit.
    if ((mode & kModeHalf) != 0 || ((mode & kRead) != 0 && mmxCodeIs32(code)))
        emitMOVD_mm_m32(mm(m), home);
    else if ((mode & kRead) != 0)
        emitMOVQ_mm_m64(mm(m), home);
    return m;
}

// Like xmmFindCached, returns -1 for a register that is not cached and never evicts anything.
int mmxFindCached(int code, int mode)
{
    const int m = mmxFindSlot(code);
    if (m < 0)
        return -1;
    MmxCacheSlot& s = mmxCache[m];
    if ((mode & kRead) != 0 && (s.mode & kRead) == 0) {
        mmxLoadFirst(m, code, mode);
        s.mode |= kRead;
    }
    s.mode |= uint8_t(mode);
    s.counter = mmxStamp();
    s.needed = 1;
    return m;
}

// Claims a register only when the record prefers MMX for the GPR; otherwise the result may be -1.
int mmxCheckGpr(const EeInstInfo* record, int gpr, int mode)
{
    if ((record->gpr[gpr] & kInstPrefMmx) != 0)
        return mmxAllocReg(-1, gpr, mode);
    return mmxFindCached(gpr, mode);
}

void mmxFreeSlot(int m)
{
    MmxCacheSlot& s = mmxCache[m];
    if (s.inUse != 0 && (s.mode & kDirty) != 0)
        mmxWriteBack(m);
    // The read bit is kept for callers such as mmxEvictDeadGpr, which claim the slot again
    // straight after the store.
    s.mode &= uint8_t(~kDirty);
    s.inUse = 0;
}

void mmxFreeAll()
{
    for (int m = 0; m < 8; ++m)
        if (mmxCache[m].inUse != 0)
            mmxFreeSlot(m);
}

// Stores the dirty slots and leaves them cached as clean.
void mmxFlushAll()
{
    for (int m = 0; m < 8; ++m) {
        MmxCacheSlot& s = mmxCache[m];
        if (s.inUse != 0 && (s.mode & kDirty) != 0) {
            mmxWriteBack(m);
            s.mode = uint8_t((s.mode & ~kDirty) | kRead);
        }
    }
}

void mmxDropReg(int code, int how)
{
    const int m = mmxFindSlot(code);
    if (m < 0)
        return;
    MmxCacheSlot& s = mmxCache[m];
    switch (how) {
    case 0:
        mmxFreeSlot(m);
        break;
    case 1:
        if ((s.mode & kDirty) != 0) {
            mmxWriteBack(m);
            s.mode = uint8_t((s.mode & ~kDirty) | kRead);
        }
        break;
    // Discards the value without a store, even if it is dirty.
    default:
        s.inUse = 0;
        break;
    }
}

void mmxNeedReg(int code)
{
    const int m = mmxFindSlot(code);
    if (m >= 0) {
        mmxCache[m].needed = 1;
        mmxCache[m].counter = mmxStamp();
    }
}

void mmxClearNeeded()
{
    for (MmxCacheSlot& s : mmxCache) {
        // As in xmmClearNeeded, a value just written becomes readable, so that a later read does
        // not reload old memory over it.
        if (s.needed != 0 && s.inUse != 0 && (s.mode & kDirty) != 0)
            s.mode |= kRead;
        s.needed = 0;
    }
}

int mmxCountDirty()
{
    int n = 0;
    for (const MmxCacheSlot& s : mmxCache)
        n += s.inUse != 0 && (s.mode & kDirty) != 0 ? 1 : 0;
    return n;
}

bool mmxHasFreeSlot()
{
    for (const MmxCacheSlot& s : mmxCache) {
        if (s.inUse == 0)
            return true;
        if (s.needed == 0 && s.reg <= kMmxLo && mmxDeadOrUnreferenced(s.reg))
            return true;
    }
    return false;
}

// The MMX counterpart of xmmEvictDeadGpr, with the same result: 1 after storing one slot, 0 when
// there is none. Codes above kMmxLo are skipped because the search takes GPR numbers.
int mmxEvictDeadGpr()
{
    const int rest = int((recBlockEnd - recPc) / 4);
    for (int m = 0; m < 8; ++m) {
        const MmxCacheSlot& s = mmxCache[m];
        if (s.inUse == 0 || s.needed != 0 || (s.mode & kDirty) == 0 || s.reg > kMmxLo)
            continue;
        if (instInfoFindNextWrite(curInstInfo + 1, rest, kXmmGpr, s.reg) == 0) {
            mmxFreeSlot(m);
            mmxCache[m].inUse = 1;
            return 1;
        }
    }
    return 0;
}

void mmxMarkUsed()
{
    mmxStateUsed = 1;
}

// Registers 6 and 7 are freed before the EMMS, because their write-back would start MMX use again.
// Slots 0 to 5 keep their state.
void mmxReleaseHighAndEmms()
{
    mmxFreeSlot(6);
    mmxFreeSlot(7);
    if (mmxStateUsed == 1) {
        if (hostCpu.has3dnow != 0)
            emitFEMMS();
        else
            emitEMMS();
    }
    mmxStateUsed = 0;
}

// Shifts the low word of m right by shift and extends its sign to 64 bits for gpr. The result is
// the register that now holds the value, which may differ from m, or -1 if the value went to
// memory and no slot holds it.
int mmxSignExtendResult(int m, int gpr, int shift)
{
    const uint32_t home = mmxHomeAddress(gpr);
    if ((recordByte(gpr) & kInstLive1) == 0) {
        if (shift > 0)
            emitPSRAD_mm_i8(mm(m), uint8_t(shift));
        // The record does not ask for the upper word, so the extension is skipped and the cleared
        // mask bit notes that for this GPR.
        gprUpperLiveMask &= ~(1u << gpr);
        return m;
    }
    mmxMarkUsed();
    if ((recordByte(gpr) & kInstPrefMmx) != 0) {
        if (mmxHasFreeSlot()) {
            mmxCache[m].needed = 1;
            const int t = mmxAllocReg(-1, kMmxTemp, 0);
            emitMOVQ_mm_mm(mm(t), mm(m));
            // The sign may be taken before the shift, since an arithmetic shift does not change
            // it. The unpack then puts the result from t below and the sign from m above. For
            // 0x80000000 and a shift of 4 this gives 0xfffffffff8000000.
            emitPSRAD_mm_i8(mm(m), 31);
            if (shift > 0)
                emitPSRAD_mm_i8(mm(t), uint8_t(shift));
            emitPUNPCKLDQ_mm_mm(mm(t), mm(m));
            // The slot description follows the value to t, and m is released because it holds only
            // the sign.
            mmxCache[t] = mmxCache[m];
            mmxCache[m].inUse = 0;
            return t;
        }
        if (shift > 0)
            emitPSRAD_mm_i8(mm(m), uint8_t(shift));
        // Without a scratch register the two words are put together in memory and read back.
        // Memory then matches the register, so the slot becomes clean.
        emitMOVD_m32_mm(home, mm(m));
        emitPSRAD_mm_i8(mm(m), 31);
        emitMOVD_m32_mm(home + 4, mm(m));
        emitMOVQ_mm_m64(mm(m), home);
        mmxCache[m].mode = uint8_t((mmxCache[m].mode & ~kDirty) | kRead);
        return m;
    }
    if (shift > 0)
        emitPSRAD_mm_i8(mm(m), uint8_t(shift));
    // MMX is not preferred for this GPR, so the value goes to memory only and m is given up.
    emitMOVD_m32_mm(home, mm(m));
    emitPSRAD_mm_i8(mm(m), 31);
    emitMOVD_m32_mm(home + 4, mm(m));
    mmxCache[m].inUse = 0;
    return -1;
}

// Moves the low word of s into d with its sign extended and returns d, another register, or -1 as
// mmxSignExtendResult does.
int mmxSignExtendMove(int d, int gpr, int s, int srcGpr)
{
    if ((recordByte(gpr) & kInstLive1) == 0) {
        gprUpperLiveMask &= ~(1u << gpr);
        emitMOVQ_mm_mm(mm(d), mm(s));
        return d;
    }
    const uint8_t src = recordByte(srcGpr);
    // When the source value is at its last use or its low bits show it as dead, s can serve as the
    // scratch register for the sign, which saves allocating one.
    if (d != s && ((src & kInstLastUse) != 0 || (src & 0x03) == 0)) {
        // s is clobbered below: its guest value goes home first while something still needs it.
        if ((src & 0x07) != 0)
            mmxFreeSlot(s);
        else
            mmxCache[s].inUse = 0;
        const uint32_t home = mmxHomeAddress(gpr);
        if ((recordByte(gpr) & kInstPrefMmx) != 0) {
            emitMOVQ_mm_mm(mm(d), mm(s));
            emitPSRAD_mm_i8(mm(s), 31);
            emitPUNPCKLDQ_mm_mm(mm(d), mm(s));
            return d;
        }
        // The stores read s directly, and the slot of d is released since memory now holds the
        // result.
        emitMOVQ_mm_mm(mm(d), mm(s));
        emitMOVD_m32_mm(home, mm(s));
        emitPSRAD_mm_i8(mm(s), 31);
        emitMOVD_m32_mm(home + 4, mm(s));
        mmxCache[d].inUse = 0;
        return -1;
    }
    // s must keep its value or is d itself, so the extension works on d and finds its own scratch
    // register if it needs one.
    if (d != s)
        emitMOVQ_mm_mm(mm(d), mm(s));
    return mmxSignExtendResult(d, gpr, 0);
}

// Fills m with the sign-extended word at address: 0xfffffffe becomes 0xfffffffffffffffe. Only the
// register contents change; the mode bits of m are left to the caller.
void mmxLoadSignExt32(int m, uint32_t address)
{
    // Without this mark the allocation of t could evict m.
    mmxCache[m].needed = 1;
    const int t = mmxAllocReg(-1, kMmxTemp, 0);
    emitMOVD_mm_m32(mm(t), address);
    emitMOVQ_mm_mm(mm(m), mm(t));
    emitPSRAD_mm_i8(mm(t), 31);
    emitPUNPCKLDQ_mm_mm(mm(m), mm(t));
    mmxCache[t].inUse = 0;
}
