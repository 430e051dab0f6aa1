/*
 * Decides which VU register sits in which host register while a block is emitted, and emits the
 * loads, stores and merges this requires. An instruction takes registers with acquireReg or
 * acquireTemp, emits its operation, then hands them back through clearNeeded, which reconciles
 * written components with other cached copies. The slot table describes the state at the current
 * emission point, so bookkeeping and emitted code must advance together. writeBackReg is the
 * shared path to memory for evictions, flushes and partial results.
 */
#include "microvu/microvu_regalloc.h"

#include <cstddef>

#include "foundation/console.h"
#include "microvu/microvu_emit.h"
#include "vu/vumicro.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

X86RegisterSSE xr(int n)
{
    return simdReg<X86RegisterSSE>(n);
}

bool partlyDirty(const XmmSlot& s)
{
    return s.dirtyMask > 0 && s.dirtyMask < 15;
}

} // namespace

X86AbsAddress XmmRegAllocator::regAddress(int n) const
{
    if (n == kMvuRegI)
        return X86AbsAddress(&regs->vi[kVuRegI]);
    if (n == kMvuRegAcc)
        return X86AbsAddress(&regs->acc);
    return X86AbsAddress(&regs->vf[n & 31]);
}

void XmmRegAllocator::freeSlot(int hostReg)
{
    slots[hostReg] = { -1, 0, 0, 0 };
}

void XmmRegAllocator::bindRegs(VuUnitState* r)
{
    regs = r;
    reset();
}

void XmmRegAllocator::reset()
{
    for (int i = 0; i < kSlotCount; ++i)
        freeSlot(i);
    useCounter = 0;
}

int XmmRegAllocator::chooseSlot()
{
    for (int i = 0; i < kSlotCount; ++i) {
        // A scratch register in use also has vfReg -1, so isNeeded is what keeps it from being
        // handed out twice.
        if (!slots[i].isNeeded && slots[i].vfReg < 0)
            return i;
    }
    int best = -1;
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots[i].isNeeded)
            continue;
        if (best < 0 || slots[i].lastUse <= slots[best].lastUse)
            best = i;
    }
    if (best >= 0)
        return best;
    conPrintErr("microVU Allocation Error!", 0);
    return 0;
}

int XmmRegAllocator::acquireTemp()
{
    useCounter += 1;
    int x = chooseSlot();
    writeBackReg(x, true);
    slots[x] = { -1, 0, useCounter, 1 };
    return x;
}

int XmmRegAllocator::acquireReg(int loadReg, int writeReg, int xyzw, bool cloneWrite)
{
    useCounter += 1;
    if (loadReg >= 0) {
        for (int z = 0; z < kSlotCount; ++z) {
            const XmmSlot& s = slots[z];
            // A partly written slot lacks valid values in its other lanes and cannot serve a read.
            // A fully written slot tagged 0 is scratch from a writeReg of 0, not the constant VF0.
            if (s.vfReg != loadReg || !(s.dirtyMask == 0 || (s.dirtyMask == 15 && loadReg != 0)))
                continue;
            int result = z;
            // With writeReg -1 the cached register itself is returned, even if cloneWrite is set.
            if (writeReg >= 0) {
                if (cloneWrite) {
                    int x = chooseSlot();
                    // x can be z itself when no slot is empty. Write-back leaves the host
                    // register's contents alone, so the value can still be shuffled in place.
                    writeBackReg(x, true);
                    if (x != z && xyzw == 8)
                        emitMOVAPS_xmm_xmm(xr(x), xr(z));
                    else if (xyzw == 4)
                        emitPSHUFD_xmm_xmm_i8(xr(x), xr(z), 1);
                    else if (xyzw == 2)
                        emitPSHUFD_xmm_xmm_i8(xr(x), xr(z), 2);
                    else if (xyzw == 1)
                        emitPSHUFD_xmm_xmm_i8(xr(x), xr(z), 3);
                    else if (x != z)
                        emitMOVAPS_xmm_xmm(xr(x), xr(z));
                    slots[z].lastUse = useCounter;
                    result = x;
                } else {
                    // Only the xyzw components will be stored later, so a partial write to a
                    // modified VF5 needs its old value saved first; a full rewrite of the same
                    // register does not.
                    if (loadReg != writeReg || xyzw != 15)
                        writeBackReg(z, true);
                    if (xyzw == 4 || xyzw == 2 || xyzw == 1)
                        emitPSHUFD_xmm_xmm_i8(xr(z), xr(z), xyzw == 4 ? 1 : xyzw == 2 ? 2 : 3);
                }
                slots[result].vfReg = writeReg;
                slots[result].dirtyMask = xyzw;
            }
            slots[result].lastUse = useCounter;
            slots[result].isNeeded = 1;
            return result;
        }
    }

    int x = chooseSlot();
    writeBackReg(x, true);
    if (writeReg >= 0) {
        // VF0 is the constant (0, 0, 0, 1): mask 14 can be zeroed with PXOR, while mask 9 includes
        // w and needs the load.
        if (loadReg == 0) {
            if (xyzw & 1)
                emitLoadMasked(x, regAddress(0), xyzw);
            else
                emitPXOR_xmm_xmm(xr(x), xr(x));
        } else if (loadReg == kMvuRegI) {
            emitLoadIBroadcast(regs, x, xyzw);
        } else if (loadReg > 0) {
            emitLoadMasked(x, regAddress(loadReg), xyzw);
        }
        slots[x].vfReg = writeReg;
        slots[x].dirtyMask = xyzw;
    } else {
        if (loadReg == kMvuRegI)
            emitLoadIBroadcast(regs, x, 15);
        else if (loadReg >= 0)
            emitMOVAPS_xmm_m128(xr(x), regAddress(loadReg));
        slots[x].vfReg = loadReg;
        slots[x].dirtyMask = 0;
    }
    slots[x].lastUse = useCounter;
    slots[x].isNeeded = 1;
    return x;
}

void XmmRegAllocator::writeBackReg(int hostReg, bool invalidateOthers)
{
    XmmSlot& s = slots[hostReg];
    if (s.vfReg > 0 && s.dirtyMask != 0) {
        if (s.vfReg == kMvuRegI)
            emitMOVSS_m32_xmm(regAddress(kMvuRegI), xr(hostReg));
        else
            emitStoreMasked(hostReg, regAddress(s.vfReg), s.dirtyMask, true);
        if (invalidateOthers) {
            for (int i = 0; i < kSlotCount; ++i) {
                if (i == hostReg || slots[i].isNeeded || slots[i].vfReg != s.vfReg)
                    continue;
                if (partlyDirty(slots[i]))
                    conPrintErr("microVU Error: writeBackReg() [%d]", 0, slots[i].vfReg);
                freeSlot(i);
            }
        }
        if (s.dirtyMask == 15) {
            s.dirtyMask = 0;
            s.lastUse = useCounter;
            s.isNeeded = 0;
            return;
        }
    }
    freeSlot(hostReg);
}

void XmmRegAllocator::clearNeeded(int hostReg)
{
    if (uint32_t(hostReg) >= uint32_t(kSlotCount))
        return;
    XmmSlot& s = slots[hostReg];
    s.isNeeded = 0;
    if (s.dirtyMask == 0)
        return;
    // Results aimed at VF0 are dropped here without a store, which keeps VF0 constant.
    if (s.vfReg <= 0) {
        freeSlot(hostReg);
        return;
    }
    // 1 means a partial result still seeks another copy to join, 2 that it has joined one, 0 that
    // a full result makes other copies stale. With VF5 clean in slot 2 and its new x (mask 8) in
    // slot 4, x is merged into slot 2, whose mask becomes 15, and slot 4 is freed.
    int merge = s.dirtyMask < 15 ? 1 : 0;
    for (int i = 0; i < kSlotCount; ++i) {
        if (i == hostReg || slots[i].vfReg != s.vfReg)
            continue;
        if (partlyDirty(slots[i]))
            conPrintErr("microVU Error: clearNeeded() [%d]", 0, s.vfReg);
        if (merge == 1) {
            emitMergeMasked(i, hostReg, s.dirtyMask, true);
            slots[i].dirtyMask = 15;
            slots[i].lastUse = useCounter;
            merge = 2;
        } else {
            freeSlot(i);
        }
    }
    if (merge == 2)
        freeSlot(hostReg);
    else if (merge == 1)
        writeBackReg(hostReg, true);
}

void XmmRegAllocator::discardReg(int vfReg)
{
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots[i].vfReg == vfReg)
            freeSlot(i);
    }
}

// With freeSlots false, just registers that were fully written can stay cached, now clean;
// writeBackReg frees slots that were clean already.
void XmmRegAllocator::flushAll(bool freeSlots)
{
    for (int i = 0; i < kSlotCount; ++i)
        writeBackReg(i, true);
    if (freeSlots) {
        for (int i = 0; i < kSlotCount; ++i)
            freeSlot(i);
    }
}
