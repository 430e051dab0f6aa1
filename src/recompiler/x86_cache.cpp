/*
 * Tracks which guest register or scratch value each of the eight 32-bit x86 registers holds while
 * the recompiler emits code. Requests go through x86AllocReg, which reuses or moves a cached copy,
 * or takes a register from x86GetFreeReg and emits the load. Stores are delayed: kModeWrite marks
 * a register newer than its home in memory, and x86FreeSlot emits the store when the slot is given
 * up. Slots marked needed are passed over for eviction until x86ClearNeeded runs, so that call
 * belongs after the code using them has been emitted.
 */
#include "recompiler/x86_cache.h"

#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "iop/registers.h"
#include "recompiler/ee_const.h"
#include "recompiler/simd_cache.h"
#include "vu/vumicro.h"
#include "x86emit/integer.h"

X86CacheSlot x86Cache[8];
// Stamp source for slot counters; a lower counter makes a slot the earlier choice for eviction.
uint16_t x86CacheClock;
uint32_t x86NextFree;
uint32_t recJumpTarget;

namespace {

constexpr int kEsp = 4;
constexpr int kEbp = 5;

// These registers have 16-bit homes, so loads zero-extend and write-backs store only the low half,
// leaving neighbouring memory alone.
bool isWide16(int kind, int reg)
{
    return (kind & 0x7f) == kX86Vi && reg < 16;
}

void emitLoad(int x86reg, int kind, int reg)
{
    const uint32_t home = x86HomeAddress(kind, reg);
    const X86Register32 r(x86reg);
    if (isWide16(kind, reg))
        emitMOVZX_r32_ri16(r, X86MemOperand::fromAddress(home));
    else
        emitMOV_r32_m32(r, home);
}

void emitWriteBack(const X86CacheSlot& s, int x86reg)
{
    const uint32_t home = x86HomeAddress(s.kind, s.reg);
    if (isWide16(s.kind, s.reg))
        emitMOV_m16_r16(home, X86Register16(x86reg));
    else
        emitMOV_m32_r32(home, X86Register32(x86reg));
}

void freeWithoutWriteBack(int x86reg)
{
    x86Cache[x86reg].inUse = 0;
}

} // namespace

// The address is worked out while recompiling and baked into the emitted instruction, so the state
// must lie where 32 bits can reach it. There is no case for kX86Temp, so a temporary must not be
// loaded or written back.
uint32_t x86HomeAddress(int kind, int reg)
{
    VuUnitState* vu = (kind & kX86Vu1) != 0 ? vu1State : &vu0State;
    switch (kind & 0x7f) {
    case kX86Gpr:
        return uint32_t(uintptr_t(&cpuRegs.GPR[reg].UL[0]));
    case kX86Vi:
        return uint32_t(uintptr_t(&vu->vi[reg]));
    case kX86ViQ:
        return uint32_t(uintptr_t(&vu->vi[kVuRegQ]));
    case kX86ViP:
        return uint32_t(uintptr_t(&vu->vi[kVuRegP]));
    case kX86QResult:
        return uint32_t(uintptr_t(&vu->q));
    case kX86PResult:
        return uint32_t(uintptr_t(&vu->p));
    case kX86IopGpr:
        return uint32_t(uintptr_t(&iopCpuState.GPR[reg]));
    case kX86JumpTarget:
    case kX86VuJumpTarget:
        return uint32_t(uintptr_t(&recJumpTarget));
    default:
        throw Exception::LogicError(
            "Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
    }
}

void x86CacheReset()
{
    for (X86CacheSlot& s : x86Cache)
        s = {};
    x86CacheClock = 0;
    x86NextFree = 0;
}

// Only picks and empties a register; the caller must fill in the slot. The first pass rotates from
// x86NextFree: starting at 3 with everything free, it returns 3, and the next call skips 4 (esp)
// and returns 5.
int x86GetFreeReg(int mode)
{
    const int end = (mode & kModeByteReg) != 0 ? 4 : 8;
    auto usable
        = [&](int r) { return r != 0 && r != kEsp && r < end && !(r == kEbp && (mode & kModeNoEbp)); };
    for (int i = 0; i < 8; ++i) {
        const int r = int((x86NextFree + uint32_t(i)) % 8);
        if (usable(r) && x86Cache[r].inUse == 0) {
            x86NextFree = uint32_t(r + 1) % 8;
            return r;
        }
    }
    int best = -1;
    for (int r = 1; r < end; ++r) {
        if (!usable(r) || x86Cache[r].needed != 0)
            continue;
        // A temporary beats any guest register, even one with a lower counter found earlier in the
        // loop.
        if (x86Cache[r].kind == kX86Temp) {
            x86FreeSlot(r);
            return r;
        }
        if (best < 0 || x86Cache[r].counter < x86Cache[best].counter)
            best = r;
    }
    if (best >= 0) {
        x86FreeSlot(best);
        return best;
    }
    conPutErr("*KOVRA*: x86 error");
    return -1;
}

int x86AllocReg(int wanted, int kind, int reg, int mode)
{
    // kModeNoEbp and kModeByteReg only limit the choice of register, so they are not kept in the
    // slot.
    uint8_t stored = uint8_t(mode & ~(kModeNoEbp | kModeByteReg));
    const int end = (mode & kModeByteReg) != 0 ? 4 : 8;
    int readFrom = -1;
    int chosen = -1;

    if (kind != kX86Temp) {
        if ((mode & kModeByteReg) != 0) {
            // Registers 4 to 7 have no low-byte form in 32-bit code, so a copy there must move
            // below 4. A pure write drops the old copy without a store because its value is about
            // to be replaced.
            for (int r = 4; r < 8; ++r) {
                X86CacheSlot& s = x86Cache[r];
                if (s.inUse == 0 || s.kind != kind || s.reg != reg)
                    continue;
                if (mode & kModeRead) {
                    readFrom = r;
                    stored |= s.mode & kModeWrite;
                    freeWithoutWriteBack(r);
                    break;
                }
                if (mode & kModeWrite) {
                    freeWithoutWriteBack(r);
                    break;
                }
            }
        }
        for (int r = 1; r < end && readFrom < 0; ++r) {
            if (r == kEsp)
                continue;
            X86CacheSlot& s = x86Cache[r];
            if (s.inUse == 0 || s.kind != kind || s.reg != reg)
                continue;
            const bool mustMove = (r == kEbp && (mode & kModeNoEbp)) || (wanted >= 0 && wanted != r);
            if (mustMove) {
                if (s.mode & kModeRead)
                    readFrom = r;
                // The pending write travels with the value. If a dirty copy in 3 is wanted in 2
                // for reading, slot 3 is released without a store, 2 is flushed, a move from 3 to
                // 2 is emitted, and slot 2 now owes the store.
                stored |= s.mode & kModeWrite;
                freeWithoutWriteBack(r);
                break;
            }
            if ((s.mode & kModeRead) == 0 && (mode & kModeRead)) {
                if (kind == kX86Gpr)
                    constFlushGpr(reg);
                emitLoad(r, kind, reg);
                s.mode |= kModeRead;
            }
            s.mode |= stored;
            s.needed = 1;
            return r;
        }
    }

    if (wanted < 0) {
        chosen = x86GetFreeReg(mode);
        if (chosen < 0)
            throw Exception::LogicError("x86 register cache: every register is needed");
    } else {
        chosen = wanted;
        x86FreeSlot(chosen);
    }
    X86CacheSlot& s = x86Cache[chosen];
    s.kind = uint8_t(kind);
    s.reg = uint8_t(reg);
    s.mode = stored;
    s.needed = 1;
    s.inUse = 1;

    if (stored & kModeRead) {
        const X86Register32 r(chosen);
        if (readFrom >= 0) {
            emitMovRR(kX86Size32, r, X86Register32(readFrom));
        } else if (kind == kX86Gpr && reg == 0) {
            // Guest register 0 reads as zero, so no load is needed, but the emitted XOR changes
            // the host flags.
            emitGroup1RR(kX86Xor, kX86Size32, r, r);
        } else if (kind == kX86Gpr) {
            constFlushGpr(reg);
            mmxDropReg(reg, 1);
            xmmDropGpr(reg, 1);
            recLoadGprLow(chosen, reg);
            mmxDropReg(reg, 2);
            xmmDropGpr(reg, 0);
        } else if ((kind & 0x7f) == kX86Vi && reg == 0) {
            emitGroup1RR(kX86Xor, kX86Size32, r, r);
        } else {
            emitLoad(chosen, kind, reg);
        }
    }
    return chosen;
}

// Never allocates: returns -1 when the value is not cached. A hit refreshes the counter and pins
// the slot, even with a mode of 0.
int x86FindCached(int kind, int reg, int mode)
{
    for (int r = 0; r < 8; ++r) {
        X86CacheSlot& s = x86Cache[r];
        if (s.inUse == 0 || s.kind != kind || s.reg != reg)
            continue;
        if ((s.mode & kModeRead) == 0 && (mode & kModeRead)) {
            emitLoad(r, kind, reg);
            s.mode |= kModeRead;
        }
        s.mode |= uint8_t(mode & ~(kModeNoEbp | kModeByteReg));
        s.counter = x86CacheClock++;
        s.needed = 1;
        return r;
    }
    return -1;
}

void x86FreeSlot(int x86reg)
{
    X86CacheSlot& s = x86Cache[x86reg];
    if (s.inUse != 0 && (s.mode & kModeWrite) != 0) {
        emitWriteBack(s, x86reg);
        // Clearing the flag keeps a second free of this slot from emitting the store again.
        s.mode &= uint8_t(~kModeWrite);
    }
    s.inUse = 0;
}

void x86FreeAll()
{
    for (int r = 0; r < 8; ++r)
        if (x86Cache[r].inUse != 0)
            x86FreeSlot(r);
}

// With how 2 the cached value is discarded unsaved; with 1 it is saved but stays cached as a
// clean, readable copy; any other value saves and releases it.
void x86DropReg(int kind, int reg, int how)
{
    for (int r = 0; r < 8; ++r) {
        X86CacheSlot& s = x86Cache[r];
        if (s.inUse == 0 || s.kind != kind || s.reg != reg)
            continue;
        if (how == 2) {
            s.inUse = 0;
            continue;
        }
        if (how == 1) {
            if (s.mode & kModeWrite) {
                emitWriteBack(s, r);
                s.mode = kModeRead;
            }
            return;
        }
        x86FreeSlot(r);
    }
}

// Pins a value that is already cached, so later allocations for the same instruction cannot evict
// it; does nothing if it is absent.
void x86NeedReg(int kind, int reg)
{
    for (X86CacheSlot& s : x86Cache) {
        if (s.inUse != 0 && s.kind == kind && s.reg == reg) {
            s.needed = 1;
            s.counter = x86CacheClock++;
        }
    }
}

void x86ClearNeeded()
{
    for (X86CacheSlot& s : x86Cache) {
        // Once written, the register holds the current value. Marking it readable stops a later
        // read from reloading the stale home over it.
        if (s.needed != 0 && s.inUse != 0 && (s.mode & kModeWrite) != 0)
            s.mode |= kModeRead;
        s.needed = 0;
    }
}
