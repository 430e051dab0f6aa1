#include "recompiler/simd_cache.h"

#include "foundation/console.h"
#include "recompiler/x86_cache.h"
#include "vu/vumicro.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

XmmCacheSlot xmmCache[8];
uint16_t xmmCacheClock;
uint32_t xmmNextFree;

namespace {

VuUnitState& unitOf(int vuIndex) { return vuIndex == 1 ? *vu1State : vu0State; }

const void* homeOf(const XmmCacheSlot& s)
{
    VuUnitState& vu = unitOf(s.vuIndex);
    return s.kind == kXmmVf ? static_cast<const void*>(&vu.vf[s.reg]) : static_cast<const void*>(&vu.acc);
}

void stamp(XmmCacheSlot& s) { s.counter = xmmCacheClock++; }

int unusedReg()
{
    for (int r = 0; r < 8; ++r) {
        if (!xmmCache[r].inUse)
            return r;
    }
    return -1;
}

// Only the written lanes go home: x/y, x/y/z or all four.
void writeBack(int xmmReg)
{
    const XmmCacheSlot& s = xmmCache[xmmReg];
    if (s.kind == kXmmTemp || (s.mode & kModeWrite) == 0)
        return;
    const uint8_t* home = static_cast<const uint8_t*>(homeOf(s));
    if ((s.mode & (kModeVfXy | kModeVfXyz)) == 0) {
        emitMOVAPS_m128_xmm_legacy(home, xmmReg);
    } else if ((s.mode & kModeVfXyz) == 0) {
        emitMOVLPS_m64_xmm_legacy(home, xmmReg);
    } else {
        const int t = unusedReg();
        if (t >= 0) {
            emitMOVHLPS_xmm_xmm_legacy(t, xmmReg);
            emitMOVLPS_m64_xmm_legacy(home, xmmReg);
            emitMOVSS_m32_xmm_legacy(home + 8, t);
        } else {
            emitMOVLPS_m64_xmm_legacy(home, xmmReg);
            emitSHUFPS_xmm_xmm_i8_legacy(xmmReg, xmmReg, 0xc6);
            emitMOVSS_m32_xmm_legacy(home + 8, xmmReg);
            emitSHUFPS_xmm_xmm_i8_legacy(xmmReg, xmmReg, 0xc6);
        }
    }
}

int allocVu(VuUnitState& vu, int wanted, int kind, int reg, int mode)
{
    const uint8_t vuIndex = &vu == vu1State ? 1 : 0;
    int source = -1;
    for (int r = 0; r < 8; ++r) {
        XmmCacheSlot& s = xmmCache[r];
        if (!s.inUse || s.kind != kind || s.reg != reg || s.vuIndex != vuIndex)
            continue;
        if (wanted < 0 || wanted == r) {
            s.needed = 1;
            if ((s.mode & kModeRead) == 0 && (mode & kModeRead) != 0) {
                emitMOVAPS_xmm_m128_legacy(r, homeOf(s));
                s.mode |= kModeRead;
            }
            xmmRegDataType[r] = 1;
            stamp(s);
            s.mode |= uint8_t(mode);
            return r;
        }
        s.inUse = 0;
        mode |= s.mode & kModeWrite;
        if ((s.mode & kModeRead) != 0)
            source = r;
        break;
    }
    int r = wanted;
    if (r < 0) {
        r = _getFreeXMMreg();
        if (r < 0)
            return -1;
    } else {
        xmmFreeSlot(r);
    }
    XmmCacheSlot& s = xmmCache[r];
    s = { 1, uint8_t(reg), uint8_t(kind), uint8_t(mode), 1, vuIndex, 0 };
    stamp(s);
    xmmRegDataType[r] = 1;
    if ((mode & kModeRead) != 0) {
        if (source >= 0)
            emitMOVAPS_xmm_xmm_legacy(r, source);
        else
            emitMOVAPS_xmm_m128_legacy(r, homeOf(s));
    }
    return r;
}

} // namespace

void mmxCacheReset() { }
void mmxFreeAll() { }
void mmxFlushAll() { }
void mmxDropReg(int, int) { }
void mmxClearNeeded() { }
void xmmDropGpr(int, int) { }

void xmmCacheReset()
{
    for (XmmCacheSlot& s : xmmCache)
        s = {};
    xmmCacheClock = 0;
    xmmNextFree = 0;
}

void xmmFreeAll()
{
    for (int r = 0; r < 8; ++r) {
        if (xmmCache[r].inUse)
            xmmFreeSlot(r);
    }
}

void xmmFlushAll()
{
    for (int r = 0; r < 8; ++r) {
        XmmCacheSlot& s = xmmCache[r];
        if (!s.inUse)
            continue;
        xmmFreeSlot(r);
        s.inUse = 1;
        s.mode = uint8_t((s.mode & ~(kModeWrite | kModeVfXy | kModeVfXyz)) | kModeRead);
    }
}

void xmmClearNeeded()
{
    for (XmmCacheSlot& s : xmmCache)
        s.needed = 0;
}

int _getFreeXMMreg()
{
    for (uint32_t i = 0; i < 8; ++i) {
        const int r = int((xmmNextFree + i) % 8);
        if (!xmmCache[r].inUse) {
            xmmNextFree = uint32_t(r + 1) % 8;
            return r;
        }
    }
    int best = -1;
    for (int r = 0; r < 8; ++r) {
        const XmmCacheSlot& s = xmmCache[r];
        if (s.needed)
            continue;
        if (s.kind == kXmmTemp) {
            xmmFreeSlot(r);
            return r;
        }
        if (s.counter < 0xffff && (best < 0 || s.counter < xmmCache[best].counter))
            best = r;
    }
    if (best >= 0) {
        xmmFreeSlot(best);
        return best;
    }
    conPrintErr("*KOVRA*: XMM Reg Allocation Error in _getFreeXMMreg()!", 0);
    return -1;
}

int xmmAllocTemp(int dataKind, int wanted)
{
    int r = wanted;
    if (r < 0) {
        r = _getFreeXMMreg();
        if (r < 0)
            return -1;
    } else {
        xmmFreeSlot(r);
    }
    XmmCacheSlot& s = xmmCache[r];
    s = { 1, 0, kXmmTemp, 0, 1, 0, 0 };
    stamp(s);
    xmmRegDataType[r] = dataKind;
    return r;
}

int xmmAllocVF(VuUnitState& vu, int wanted, int vfReg, int mode) { return allocVu(vu, wanted, kXmmVf, vfReg, mode); }

int xmmAllocAcc(VuUnitState& vu, int wanted, int mode) { return allocVu(vu, wanted, kXmmVuAcc, 0, mode); }

void xmmFreeSlot(int xmmReg)
{
    XmmCacheSlot& s = xmmCache[xmmReg];
    if (s.inUse)
        writeBack(xmmReg);
    s.mode = uint8_t(s.mode & ~(kModeWrite | kModeVfXy | kModeVfXyz));
    s.inUse = 0;
}

bool xmmHasFreeSlot() { return unusedReg() >= 0; }

void xmmNeedVF(int vfReg)
{
    for (XmmCacheSlot& s : xmmCache) {
        if (s.inUse && s.kind == kXmmVf && s.reg == vfReg) {
            s.needed = 1;
            stamp(s);
        }
    }
}

void xmmNeedAcc()
{
    for (XmmCacheSlot& s : xmmCache) {
        if (s.inUse && s.kind == kXmmVuAcc) {
            s.needed = 1;
            stamp(s);
            return;
        }
    }
}
