/*
 * Turns small VU vector operations into runs of x86 SSE instructions, choosing the run at emit
 * time from the component mask, the settings and whether the host has SSE4.1. The two store
 * functions wrap their destination in a StoreTarget and share one mask switch, while loads and
 * merges have switches of their own. Arithmetic goes through sseOpTable, whose entries emit either
 * one host instruction or an exact sequence built from integer masks and double compares. The
 * exact sequences borrow registers through Scratch, which hands them back when the emitting
 * function returns. Forward jumps are emitted with a zero distance and patched once their target
 * is reached.
 */
#include "microvu/microvu_emit.h"

#include <cstddef>

#include "foundation/cpudetect.h"
#include "microvu/microvu_regalloc.h"
#include "settings/settings.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

// The packed SSE forms that read these tables from memory fault on an address that is not 16-byte
// aligned, hence the alignas. The four equal lanes let the scalar forms use the same table through
// its first word.
alignas(16) const uint32_t vuAbsMask[4] = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
alignas(16) const uint32_t vuSignMask[4] = { 0x80000000, 0x80000000, 0x80000000, 0x80000000 };
alignas(16) const uint32_t vuMaxFloat[4] = { 0x7f7fffff, 0x7f7fffff, 0x7f7fffff, 0x7f7fffff };
alignas(16) const uint32_t vuMinFloat[4] = { 0xff7fffff, 0xff7fffff, 0xff7fffff, 0xff7fffff };
alignas(16) const uint32_t vuOne[4] = { 0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000 };
// Seen as two little-endian doubles, this keeps the whole low word and only the sign of the high
// word. minMaxOrPd then sets bit 30 of the high word, which gives a normal double with a magnitude
// just above or equal to 2.
alignas(16) const uint32_t minMaxMaskPd[4] = { 0xffffffff, 0x80000000, 0xffffffff, 0x80000000 };
alignas(16) const uint32_t minMaxOrPd[4] = { 0x00000000, 0x40000000, 0x00000000, 0x40000000 };

namespace {

// Register numbers for the exact adder, which overwrites both without saving them. The shift count
// has to be in ECX because the variable SHL takes it from CL.
constexpr int kEax = 0;
constexpr int kEcx = 1;

X86RegisterSSE xr(int n)
{
    return simdReg<X86RegisterSSE>(n);
}

bool sse41()
{
    return hostCpu.hasSse41 != 0;
}

X86AbsAddress plus(X86AbsAddress a, uint32_t offset)
{
    return X86AbsAddress(a.value + offset);
}

// One store form over either operand kind, so that the direct and indexed stores share the
// sequence table.
struct StoreTarget {
    bool indexed;
    X86AbsAddress address;
    int base;
    int32_t displacement;

    void movss(int xmm, uint32_t offset) const
    {
        if (indexed)
            emitMOVSS_rm32_xmm(base, xmm, displacement + int32_t(offset));
        else
            emitMOVSS_m32_xmm(plus(address, offset), xr(xmm));
    }
    void movlps(int xmm, uint32_t offset) const
    {
        if (indexed)
            emitMOVLPS_rm64_xmm(base, xmm, displacement + int32_t(offset));
        else
            emitMOVLPS_m64_xmm(plus(address, offset), xr(xmm));
    }
    void movhps(int xmm, uint32_t offset) const
    {
        if (indexed)
            emitMOVHPS_rm64_xmm(base, xmm, displacement + int32_t(offset));
        else
            emitMOVHPS_m64_xmm(plus(address, offset), xr(xmm));
    }
    void movaps(int xmm) const
    {
        if (indexed)
            emitMOVAPS_rm128_xmm(base, xmm, displacement);
        else
            emitMOVAPS_m128_xmm(address, xr(xmm));
    }
};

void pshufd(int dst, int src, uint8_t order)
{
    emitPSHUFD_xmm_xmm_i8(xr(dst), xr(src), order);
}

// Shuffles the wanted components into a position that MOVSS (lane 0), MOVLPS (lanes 0-1) or MOVHPS
// (lanes 2-3) can store, so that unmasked words in memory are never written. laneZeroMode matters
// only for masks 1, 2 and 4, since x is in lane 0 anyway.
void storeMasked(const StoreTarget& t, int xmm, int mask, bool laneZeroMode, bool allowSse41)
{
    switch (mask) {
    case 1:
        if (!laneZeroMode)
            pshufd(xmm, xmm, 0xff);
        t.movss(xmm, 12);
        break;
    case 2:
        if (!laneZeroMode)
            pshufd(xmm, xmm, 0xaa);
        t.movss(xmm, 8);
        break;
    case 3:
        t.movhps(xmm, 8);
        break;
    case 4:
        if (!laneZeroMode)
            pshufd(xmm, xmm, 0x55);
        t.movss(xmm, 4);
        break;
    case 5:
        // EXTRACTPS is emitted with the absolute address only, so an indexed target has to come in
        // with allowSse41 false.
        if (allowSse41 && sse41()) {
            emitEXTRACTPS_m32_xmm_i8(plus(t.address, 4), xr(xmm), 1);
            emitEXTRACTPS_m32_xmm_i8(plus(t.address, 12), xr(xmm), 3);
        } else {
            // Swaps lanes 0 and 1 to bring y down. Lane 3 still holds w, which the next shuffle
            // relies on.
            pshufd(xmm, xmm, 0xe1);
            t.movss(xmm, 4);
            pshufd(xmm, xmm, 0xff);
            t.movss(xmm, 12);
        }
        break;
    case 6:
        // Order 0xc9 gives y z x w, so the low half holds the adjacent pair y, z for one 8-byte
        // store at offset 4.
        pshufd(xmm, xmm, 0xc9);
        t.movlps(xmm, 4);
        break;
    case 7:
        // Rotates to w x y z: the high half is then y, z for offset 4 and lane 0 is w for offset
        // 12.
        pshufd(xmm, xmm, 0x93);
        t.movhps(xmm, 4);
        t.movss(xmm, 12);
        break;
    case 8:
        t.movss(xmm, 0);
        break;
    case 9:
        t.movss(xmm, 0);
        pshufd(xmm, xmm, 0xff);
        t.movss(xmm, 12);
        break;
    case 10:
        t.movss(xmm, 0);
        emitMOVHLPS_xmm_xmm(xr(xmm), xr(xmm));
        t.movss(xmm, 8);
        break;
    case 11:
        t.movss(xmm, 0);
        t.movhps(xmm, 8);
        break;
    case 12:
        t.movlps(xmm, 0);
        break;
    case 13:
        // Order 0x4b gives w z x y: the high half stores x, y and lane 0 stores w.
        pshufd(xmm, xmm, 0x4b);
        t.movhps(xmm, 0);
        t.movss(xmm, 12);
        break;
    case 14:
        t.movlps(xmm, 0);
        emitMOVHLPS_xmm_xmm(xr(xmm), xr(xmm));
        t.movss(xmm, 8);
        break;
    // Masks not listed above, 0 as well as 15, store all 16 bytes, and MOVAPS needs an aligned
    // destination.
    default:
        t.movaps(xmm);
        break;
    }
}

// x is bit 3 of a VU mask and bit 0 of a BLENDPS immediate.
uint8_t reversedMask(int mask)
{
    // Mirrors the four bits. Mask 12 (x and y) becomes 3, which selects lanes 0 and 1.
    return uint8_t(((mask >> 3) & 1) | ((mask >> 1) & 2) | ((mask << 1) & 4) | ((mask << 3) & 8));
}

// vuOptions bit 2: the clamps keep the sign.
constexpr uint32_t kClampKeepSign = 0x4;

bool clampBit(uint32_t bit)
{
    return (emuSettings.vuOptions & bit) != 0;
}

// A temporary given by the caller, or one borrowed from the allocator until release().
class Scratch {
public:
    // A negative number asks for a borrowed register. Only a borrowed one is released by the
    // destructor, so a register given by the caller stays under the caller's control.
    Scratch(XmmRegAllocator& alloc, int given)
        : alloc_(alloc), reg_(given), owned_(given < 0)
    {
        if (owned_)
            reg_ = alloc_.acquireTemp();
    }
    ~Scratch()
    {
        if (owned_)
            alloc_.clearNeeded(reg_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    int reg() const { return reg_; }

private:
    XmmRegAllocator& alloc_;
    int reg_;
    bool owned_;
};

// Each float widened to a double {bits, sign | 0x40000000}: the doubles order as the floats'
// sign-magnitude patterns, with no NaN or infinity among them.
void widen(int dst, int src, uint8_t order)
{
    pshufd(dst, src, order);
    emitPAND_xmm_m128(xr(dst), minMaxMaskPd);
    emitPOR_xmm_m128(xr(dst), minMaxOrPd);
}

void pickPd(bool isMax, int dst, int src)
{
    if (isMax)
        emitMAXPD_xmm_xmm(xr(dst), xr(src));
    else
        emitMINPD_xmm_xmm(xr(dst), xr(src));
}

// Works on two components at a time, because a register holds only two doubles. The z, w pair is
// built in t1 first, since widening x, y in place destroys the upper lanes of dst. The temporaries
// must differ from each other and from dst and src; src itself is only read.
void exactMinMaxPacked(XmmRegAllocator& alloc, bool isMax, int dst, int src, int temp1, int temp2)
{
    Scratch t1(alloc, temp1);
    Scratch t2(alloc, temp2);
    widen(t1.reg(), dst, 0xfa);
    widen(t2.reg(), src, 0xfa);
    pickPd(isMax, t1.reg(), t2.reg());
    widen(t2.reg(), src, 0x50);
    widen(dst, dst, 0x50);
    pickPd(isMax, dst, t2.reg());
    // The low word of each double is the untouched float pattern, so order 0x88 gathers words 0
    // and 2 of both registers: x, y from dst and z, w from t1.
    emitSHUFPS_xmm_xmm_i8(xr(dst), xr(t1.reg()), 0x88);
}

void exactMinMaxScalar(XmmRegAllocator& alloc, bool isMax, int dst, int src, int temp1)
{
    Scratch t(alloc, temp1);
    // Puts lane 0 of dst in words 0-1 and lane 0 of src in words 2-3, so a single mask and OR
    // widen both operands. The result ends up in lane 0, and the upper lanes of dst are lost,
    // unlike with MAXSS or MINSS.
    emitSHUFPS_xmm_xmm_i8(xr(dst), xr(src), 0x00);
    emitPAND_xmm_m128(xr(dst), minMaxMaskPd);
    emitPOR_xmm_m128(xr(dst), minMaxOrPd);
    pshufd(t.reg(), dst, 0xee);
    pickPd(isMax, dst, t.reg());
}

// gpr = the 8-bit exponent field of lane 0 of xmm.
void exponentOf(int gpr, int xmm)
{
    emitMOVD_r32_xmm(X86Register32(gpr), xr(xmm));
    emitSHR_r32_i8_legacy(gpr, 23);
    // The shift leaves the sign in bit 8, and the AND removes it: -1.0 is 0xbf800000, which shifts
    // to 0x17f and becomes 0x7f.
    emitAND_r32_i32_legacy(gpr, 0xff);
}

// Lane 0 of keep = EAX, its other lanes all ones; other = all ones.
void buildMasks(int keep, int other)
{
    emitMOVD_xmm_r32(xr(other), X86Register32(kEax));
    emitPCMPEQB_xmm_xmm(xr(keep), xr(keep));
    emitMOVSS_xmm_xmm(xr(keep), xr(other));
    emitPCMPEQB_xmm_xmm(xr(other), xr(other));
}

// EAX = 0xFFFFFFFF << (ECX - 1) for ECX below limit, else 0x80000000; ECX > 0.
void shiftedMask()
{
    // The limit is 25. The branch is needed because SHL uses only the low five bits of CL: a
    // difference of 33 would shift by 0 and keep the whole operand.
    emitCMP_r32_i32_legacy(kEcx, 25);
    uint8_t* big = emitJGE_rel8(0);
    // A difference of 1 shifts by 0 and keeps every bit, 10 gives 0xfffffe00, and 24 gives
    // 0xff800000.
    emitDEC_r32_legacy(kEcx);
    emitMOV_r32_i32_legacy(kEax, 0xffffffff);
    emitSHL_r32_cl_legacy(kEax);
    uint8_t* done = emitJMP_rel8(0);
    patchJump8(big);
    emitMOV_r32_i32_legacy(kEax, 0x80000000);
    patchJump8(done);
}

// The VU adder drops the bits of the smaller operand that alignment shifts out: 25 or more
// exponents apart only its sign is left, 24 apart its sign and exponent.
void exactAddScalar(XmmRegAllocator& alloc, int dst, int src, int temp1, int temp2)
{
    Scratch t1(alloc, temp1);
    Scratch t2(alloc, temp2);
    // dst and src are about to be turned into masks, so the temporaries keep the values to be
    // masked. They must be distinct from both operands and from each other.
    emitMOVAPS_xmm_xmm(xr(t1.reg()), xr(dst));
    emitMOVAPS_xmm_xmm(xr(t2.reg()), xr(src));
    exponentOf(kEcx, dst);
    exponentOf(kEax, src);
    emitSUB_r32_r32_legacy(kEcx, kEax);
    // Both jumps test the flags of the SUB, so nothing that changes flags may be emitted between
    // them.
    uint8_t* equal = emitJE_rel8(0);
    uint8_t* srcSmaller = emitJG_rel8(0);

    // dst has the smaller exponent.
    emitNEG_r32_legacy(kEcx);
    shiftedMask();
    buildMasks(dst, src);
    uint8_t* masked = emitJMP_rel8(0);

    patchJump8(srcSmaller);
    shiftedMask();
    buildMasks(src, dst);

    patchJump8(masked);
    patchJump8(equal);
    // On the equal path no masks were built, and each AND combines a register with its own copy,
    // changing nothing. On the other paths the all-ones lanes bring back the upper components, and
    // only lane 0 of the operand with the smaller exponent loses bits.
    emitANDPS_xmm_xmm(xr(dst), xr(t1.reg()));
    emitANDPS_xmm_xmm(xr(src), xr(t2.reg()));
    emitADDSS_xmm_xmm(xr(dst), xr(src));
}

// True selects the host's MIN/MAX, which return src when either operand is a NaN. The exact forms
// order NaN patterns like other values.
bool plainMinMax()
{
    return emuSettings.vuMinMax != 0;
}

void addPs(XmmRegAllocator&, int dst, int src, int, int)
{
    emitADDPS_xmm_xmm(xr(dst), xr(src));
}
void subPs(XmmRegAllocator&, int dst, int src, int, int)
{
    emitSUBPS_xmm_xmm(xr(dst), xr(src));
}
void mulPs(XmmRegAllocator&, int dst, int src, int, int)
{
    emitMULPS_xmm_xmm(xr(dst), xr(src));
}
void maxPs(XmmRegAllocator& alloc, int dst, int src, int temp1, int temp2)
{
    if (plainMinMax())
        emitMAXPS_xmm_xmm(xr(dst), xr(src));
    else
        exactMinMaxPacked(alloc, true, dst, src, temp1, temp2);
}
void minPs(XmmRegAllocator& alloc, int dst, int src, int temp1, int temp2)
{
    if (plainMinMax())
        emitMINPS_xmm_xmm(xr(dst), xr(src));
    else
        exactMinMaxPacked(alloc, false, dst, src, temp1, temp2);
}
void addSs(XmmRegAllocator&, int dst, int src, int, int)
{
    emitADDSS_xmm_xmm(xr(dst), xr(src));
}
void subSs(XmmRegAllocator&, int dst, int src, int, int)
{
    emitSUBSS_xmm_xmm(xr(dst), xr(src));
}
void mulSs(XmmRegAllocator&, int dst, int src, int, int)
{
    emitMULSS_xmm_xmm(xr(dst), xr(src));
}
void maxSs(XmmRegAllocator& alloc, int dst, int src, int temp1, int)
{
    if (plainMinMax())
        emitMAXSS_xmm_xmm(xr(dst), xr(src));
    else
        exactMinMaxScalar(alloc, true, dst, src, temp1);
}
void minSs(XmmRegAllocator& alloc, int dst, int src, int temp1, int)
{
    if (plainMinMax())
        emitMINSS_xmm_xmm(xr(dst), xr(src));
    else
        exactMinMaxScalar(alloc, false, dst, src, temp1);
}
// The temporaries, EAX and ECX are touched only when the fixVuAdd bit is set.
void addISs(XmmRegAllocator& alloc, int dst, int src, int temp1, int temp2)
{
    if ((emuSettings.GameFixes & fixVuAdd) != 0)
        exactAddScalar(alloc, dst, src, temp1, temp2);
    else
        emitADDSS_xmm_xmm(xr(dst), xr(src));
}

} // namespace

// The entries must stay in the order of MicroSseColumn. The last column differs from the first
// only in the scalar row, so a packed add never takes the exact path.
const MicroSseOp sseOpTable[2][6] = {
    { addPs, subPs, mulPs, maxPs, minPs, addPs },
    { addSs, subSs, mulSs, maxSs, minSs, addISs },
};

void emitBroadcastLane(int dst, int src, int lane)
{
    // Each order repeats one two-bit lane number four times; lane 2 is binary 10, giving 0xaa.
    static constexpr uint8_t kOrders[4] = { 0x00, 0x55, 0xaa, 0xff };
    if (lane >= 0 && lane < 4)
        pshufd(dst, src, kOrders[lane]);
}

// A single component arrives in lane 0 with the other lanes zeroed by MOVSS. Any other mask loads
// the full vector, unmasked components included, and needs an aligned address.
void emitLoadMasked(int xmm, X86AbsAddress address, int mask)
{
    switch (mask) {
    case 8:
        emitMOVSS_xmm_m32(xr(xmm), address);
        break;
    case 4:
        emitMOVSS_xmm_m32(xr(xmm), plus(address, 4));
        break;
    case 2:
        emitMOVSS_xmm_m32(xr(xmm), plus(address, 8));
        break;
    case 1:
        emitMOVSS_xmm_m32(xr(xmm), plus(address, 12));
        break;
    default:
        emitMOVAPS_xmm_m128(xr(xmm), address);
        break;
    }
}

void emitLoadMaskedIndexed(int xmm, int base, int32_t displacement, int mask)
{
    switch (mask) {
    case 8:
        emitMOVSS_xmm_rm32(xmm, base, displacement);
        break;
    case 4:
        emitMOVSS_xmm_rm32(xmm, base, displacement + 4);
        break;
    case 2:
        emitMOVSS_xmm_rm32(xmm, base, displacement + 8);
        break;
    case 1:
        emitMOVSS_xmm_rm32(xmm, base, displacement + 12);
        break;
    default:
        emitMOVAPS_xmm_rm128(xmm, base, displacement);
        break;
    }
}

void emitLoadIBroadcast(const VuUnitState* regs, int xmm, int mask)
{
    emitMOVSS_xmm_m32(xr(xmm), &regs->vi[kVuRegI]);
    if (!mvuSingleComponent(mask))
        emitSHUFPS_xmm_xmm_i8(xr(xmm), xr(xmm), 0x00);
}

void emitStoreMasked(int xmm, X86AbsAddress address, int mask, bool laneZeroMode)
{
    storeMasked(StoreTarget { false, address, -1, 0 }, xmm, mask, laneZeroMode, true);
}

void emitStoreMaskedIndexed(int xmm, int base, int32_t displacement, int mask)
{
    // SSE4.1 is turned off because its branch in storeMasked writes through the absolute address,
    // which is only a filler here.
    storeMasked(StoreTarget { true, X86AbsAddress(0u), base, displacement }, xmm, mask, true, false);
}

void emitMergeMasked(int dst, int src, int mask, bool laneZeroMode)
{
    // Without the test for 0, an empty mask would reach the default case and copy all of src.
    if (dst == src || mask == 0)
        return;
    X86RegisterSSE d = xr(dst), s = xr(src);
    // Masks 8 and 15 are left to the switch, where a plain MOVSS or MOVAPS does the job.
    if (sse41() && mask != 8 && mask != 15) {
        if (laneZeroMode && (mask == 1 || mask == 2 || mask == 4))
            emitINSERTPS_xmm_xmm_i8(d, s, mask == 1 ? 0x30 : mask == 2 ? 0x20 : 0x10);
        else
            emitBLENDPS_xmm_xmm_i8(d, s, reversedMask(mask));
        return;
    }
    switch (mask) {
    case 1:
        if (laneZeroMode)
            pshufd(src, src, 0x00);
        // src becomes (dst z, dst w, src z, src w). Order 0xc4 then takes x, y from dst, and z and
        // the new w from src; mask 2 uses the same setup with 0x64.
        emitMOVHLPS_xmm_xmm(s, d);
        emitSHUFPS_xmm_xmm_i8(d, s, 0xc4);
        break;
    case 2:
        if (laneZeroMode)
            pshufd(src, src, 0x00);
        emitMOVHLPS_xmm_xmm(s, d);
        emitSHUFPS_xmm_xmm_i8(d, s, 0x64);
        break;
    case 3:
        emitSHUFPS_xmm_xmm_i8(d, s, 0xe4);
        break;
    case 4:
        if (laneZeroMode)
            pshufd(src, src, 0x00);
        // Places dst's x beside src's y, so that the 8-byte MOVSD can copy both and leave z, w
        // alone.
        emitMOVSS_xmm_xmm(s, d);
        emitMOVSD_xmm_xmm(d, s);
        break;
    case 5:
        // SHUFPS fills its low half from dst and its high half from src, so masks that interleave
        // the two need a second shuffle. Here the first gives dst x, dst z, src y, src w, and 0xd8
        // swaps the middle lanes into place.
        emitSHUFPS_xmm_xmm_i8(d, s, 0xd8);
        pshufd(dst, dst, 0xd8);
        break;
    case 6:
        emitSHUFPS_xmm_xmm_i8(d, s, 0x9c);
        pshufd(dst, dst, 0x78);
        break;
    case 7:
        emitMOVSS_xmm_xmm(s, d);
        emitMOVAPS_xmm_xmm(d, s);
        break;
    case 8:
        emitMOVSS_xmm_xmm(d, s);
        break;
    case 9:
        emitSHUFPS_xmm_xmm_i8(d, s, 0xc9);
        pshufd(dst, dst, 0xd2);
        break;
    case 10:
        emitSHUFPS_xmm_xmm_i8(d, s, 0x8d);
        pshufd(dst, dst, 0x72);
        break;
    case 11:
        emitMOVSS_xmm_xmm(d, s);
        emitSHUFPS_xmm_xmm_i8(d, s, 0xe4);
        break;
    case 12:
        emitMOVSD_xmm_xmm(d, s);
        break;
    case 13:
        // Brings src's z, w into the low half of dst, whose own z, w stay above. The vector is
        // then assembled in src, which still has x, y, and copied back.
        emitMOVHLPS_xmm_xmm(d, s);
        emitSHUFPS_xmm_xmm_i8(s, d, 0x64);
        emitMOVAPS_xmm_xmm(d, s);
        break;
    case 14:
        emitMOVHLPS_xmm_xmm(d, s);
        emitSHUFPS_xmm_xmm_i8(s, d, 0xc4);
        emitMOVAPS_xmm_xmm(d, s);
        break;
    default:
        emitMOVAPS_xmm_xmm(d, s);
        break;
    }
}

void emitClampNormal(int xmm, int mask)
{
    if (!clampBit(clampNormal))
        return;
    if (mvuSingleComponent(mask)) {
        // MIN has to come first: it returns its memory operand for a NaN, giving +Fmax, which MAX
        // leaves alone. In the opposite order a NaN would end as -Fmax.
        emitMINSS_xmm_m32(xr(xmm), vuMaxFloat);
        emitMAXSS_xmm_m32(xr(xmm), vuMinFloat);
    } else {
        emitMINPS_xmm_m128(xr(xmm), vuMaxFloat);
        emitMAXPS_xmm_m128(xr(xmm), vuMinFloat);
    }
}

// With the keep-sign bit set, this clamps even when the clampNormal bit is clear; without it, the
// decision passes to emitClampNormal.
void emitClampPreserveSign(XmmRegAllocator& alloc, int xmm, int temp, int mask)
{
    if (!clampBit(kClampKeepSign)) {
        emitClampNormal(xmm, mask);
        return;
    }
    Scratch t(alloc, temp);
    X86RegisterSSE r = xr(xmm), s = xr(t.reg());
    if (mvuSingleComponent(mask)) {
        emitMOVSS_xmm_xmm(s, r);
        emitANDPS_xmm_m128(s, vuSignMask);
        emitMINSS_xmm_m32(r, vuMaxFloat);
        emitMAXSS_xmm_m32(r, vuMinFloat);
    } else {
        emitMOVAPS_xmm_xmm(s, r);
        emitANDPS_xmm_m128(s, vuSignMask);
        emitMINPS_xmm_m128(r, vuMaxFloat);
        emitMAXPS_xmm_m128(r, vuMinFloat);
    }
    // Restores the sign lost when a NaN was replaced: 0x7f7fffff with the saved 0x80000000 becomes
    // 0xff7fffff. Other values already carry their sign, so the OR leaves them as they are.
    emitORPS_xmm_xmm(r, s);
}

void emitDataAddressWrap(int vuIndex, int reg)
{
    if (vuIndex != 0) {
        emitAND_r32_i32_legacy(reg, 0x3ff);
    } else {
        // The comparison is signed, so a negative index takes the low path and wraps within 256
        // quadwords: -1 becomes 0xff and then byte offset 0xff0. Index 0x405 takes the other path,
        // keeps its value and becomes 0x4050.
        emitCMP_r32_i32_legacy(reg, 0x400);
        uint8_t* low = emitJL_rel8(0);
        emitAND_r32_i32_legacy(reg, 0x43f);
        uint8_t* done = emitJMP_rel8(0);
        patchJump8(low);
        emitAND_r32_i32_legacy(reg, 0xff);
        patchJump8(done);
    }
    emitSHL_r32_i8_legacy(reg, 4);
}
