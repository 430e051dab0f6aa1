// The upper instructions that leave the MAC and status flags alone: MAX and MINI, ABS, the
// conversions, CLIP and NOP.
#include "supervu/vu_upper_emit.h"

#include <optional>

#include "foundation/console.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/vu_clamp.h"
#include "supervu/vu_lower_emit.h"
#include "supervu/vu_lower_internal.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

using namespace vulower;

namespace {

constexpr uint32_t kMinusOne = 0xbf800000u;

// Applied to a float duplicated into both halves of a double: the low half keeps all 32 bits, the
// high half keeps the sign and then receives the exponent of 2.0. Every bit pattern thus becomes
// an ordinary finite double, so infinities, NaN patterns and denormals are compared by their bits.
alignas(16) const uint32_t doubleOrderMask[4] = { 0xffffffffu, 0x80000000u, 0xffffffffu, 0x80000000u };
alignas(16) const uint32_t doubleOrderExponent[4] = { 0, 0x40000000u, 0, 0x40000000u };
// With floatOneVec, the two limits of CLIP when ft is VF0, whose w is 1.0.
alignas(16) const uint32_t minusOneVec[4] = { kMinusOne, kMinusOne, kMinusOne, kMinusOne };
alignas(16) const uint32_t floatOneVec[4] = { 0x3f800000u, 0x3f800000u, 0x3f800000u, 0x3f800000u };
// The scales are 2^4, 2^12 and 2^15, the number of fraction bits in the fixed-point result: FTOI4
// turns 1.5 into 24. The itof scales are the exact reciprocals, so ITOF4 turns 24 back into 1.5.
alignas(16) const float ftoiScale4[4] = { 16.0f, 16.0f, 16.0f, 16.0f };
alignas(16) const float ftoiScale12[4] = { 4096.0f, 4096.0f, 4096.0f, 4096.0f };
alignas(16) const float ftoiScale15[4] = { 32768.0f, 32768.0f, 32768.0f, 32768.0f };
alignas(16) const float itofScale4[4] = { 0.0625f, 0.0625f, 0.0625f, 0.0625f };
alignas(16) const float itofScale12[4] = { 1.0f / 4096, 1.0f / 4096, 1.0f / 4096, 1.0f / 4096 };
alignas(16) const float itofScale15[4] = { 1.0f / 32768, 1.0f / 32768, 1.0f / 32768, 1.0f / 32768 };

// A selected lane loses its sign bit and an unselected one passes through the AND unchanged. Entry
// 8 clears the sign of x alone.
struct AbsMaskTable {
    alignas(16) uint32_t entry[16][4];
    constexpr AbsMaskTable()
        : entry {}
    {
        for (int m = 0; m < 16; ++m)
            for (int lane = 0; lane < 4; ++lane)
                entry[m][lane] = (m & (8 >> lane)) != 0 ? 0x7fffffffu : 0xffffffffu;
    }
};
constexpr AbsMaskTable absMaskTable;

// XMM registers borrowed as temporaries, one save slot each.
alignas(16) uint32_t borrowSlots[4][4];

// A scratch XMM register: a free one, else the lowest one not in avoid, saved until release.
class ScratchXmm {
public:
    // The save is emitted right here when no register is free, so avoid must name each register
    // still in use and leave one of 0 to 7 open. Objects alive together need their own slots:
    // vuEmitMinMax takes 0 and 1, vuEmitFtoiScaled 2 and 3.
    ScratchXmm(VuInfoWord info, uint32_t avoid, int slot)
        : slot_(slot)
    {
        reg_ = vuGetSpareTemp(info);
        if (reg_ >= 0) {
            spare_ = true;
            return;
        }
        for (int r = 0; r < 8; ++r)
            if ((avoid & (1u << r)) == 0) {
                reg_ = r;
                break;
            }
        emitMOVAPS_m128_xmm_legacy(borrowSlots[slot_], reg_);
    }
    // Emits the restore, so the end of the C++ scope is the point where the generated code gives
    // the register back.
    ~ScratchXmm()
    {
        if (spare_)
            xmmFreeSlot(reg_);
        else
            emitMOVAPS_xmm_m128_legacy(reg_, borrowSlots[slot_]);
    }
    ScratchXmm(const ScratchXmm&) = delete;
    ScratchXmm& operator=(const ScratchXmm&) = delete;
    int reg() const { return reg_; }

private:
    int reg_ = -1;
    int slot_;
    bool spare_ = false;
};

uint32_t bit(int reg)
{
    return 1u << reg;
}

// Lanes as doubles of (sign | exponent of 2.0, the float's bits): ordered by sign and magnitude.
void toDoubleOrder(int reg)
{
    // Each double must already hold the same float in both halves. 1.0 (0x3f800000) becomes high
    // 0x40000000, low 0x3f800000; -2.0 (0xc0000000) becomes 0xc0000000 in both. A larger magnitude
    // means a larger mantissa, and the sign bit reverses the order for negatives.
    emitPAND_xmm_m128_legacy(reg, doubleOrderMask);
    emitPOR_xmm_m128_legacy(reg, doubleOrderExponent);
}

} // namespace

// kind 0 the vector form, 1 the I register at address, 2 the broadcast of ft's lane bc.
void vuEmitMinMax(VuUnitState& vu, VuInfoWord info, bool isMin, int kind, uint32_t address, int bc)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    // Nothing is emitted for VF0 as destination or an empty mask, as there are no flags to update
    // either.
    if (((w >> 6) & 31) == 0 || dest == 0)
        return;
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    // The I form has no VF second operand: a destination equal to the ft field comes in T.
    const int d = kind == 1 && int((w >> 6) & 31) == fieldFt(w) ? t : vuInfoD(info);
    const uint32_t usesT = kind != 1 ? bit(t) : 0;
    ScratchXmm a(info, bit(d) | bit(s) | bit(temp) | usesT, 0);
    // temp can hold the second operand as long as it is not also the destination or a source;
    // otherwise a second register is borrowed.
    const bool tempFree = temp != d && temp != s && (kind == 1 || temp != t);
    std::optional<ScratchXmm> second;
    int b = temp;
    if (!tempFree) {
        second.emplace(info, bit(d) | bit(s) | usesT | bit(a.reg()) | bit(temp), 1);
        b = second->reg();
    }
    // The broadcast operand is the same for both halves: made once, before D changes.
    if (kind == 1) {
        emitMOVD_xmm_m32_legacy(b, address);
        emitPSHUFD_xmm_xmm_i8_legacy(b, b, 0);
        toDoubleOrder(b);
    } else if (kind == 2) {
        vuBroadcastLane(b, t, bc);
        toDoubleOrder(b);
    }
    // Two doubles fit in a register, so x and y go first, then z and w. A mask of 9 (x and w)
    // needs both passes, 8 only the first. When D is also S or T the second pass still reads
    // correct values, because the first wrote at most x and y.
    for (int half = 0; half < 2; ++half) {
        const int mask = dest & (half == 0 ? 0xc : 0x3);
        if (mask == 0)
            continue;
        // 0x50 spreads the lanes as (x, x, y, y) and 0xfa as (z, z, w, w), one float duplicated
        // per double.
        const uint8_t order = half == 0 ? 0x50 : 0xfa;
        emitPSHUFD_xmm_xmm_i8_legacy(a.reg(), s, order);
        toDoubleOrder(a.reg());
        if (kind == 0) {
            emitPSHUFD_xmm_xmm_i8_legacy(b, t, order);
            toDoubleOrder(b);
        }
        // The winning double is copied whole, so its low half still holds the original bits of the
        // chosen float.
        if (isMin)
            emitMINPD_xmm_xmm_legacy(a.reg(), b);
        else
            emitMAXPD_xmm_xmm_legacy(a.reg(), b);
        // 0x88 takes the low halves and gives (x, y, x, y) or (z, w, z, w), so each result sits in
        // its own lane for either half of the mask.
        emitPSHUFD_xmm_xmm_i8_legacy(a.reg(), a.reg(), 0x88);
        vuMergeRegs(d, a.reg(), mask);
    }
}

namespace {

void minMaxBc(VuUnitState& vu, VuInfoWord info, bool isMin, int bc)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    // The shortcuts below hold just when both operands are VF0; any other pair takes the general
    // path.
    if (fieldFs(w) != 0 || fieldFt(w) != 0) {
        vuEmitMinMax(vu, info, isMin, 2, 0, bc);
        return;
    }
    if (((w >> 6) & 31) == 0 || dest == 0)
        return;
    const int d = vuInfoD(info), temp = vuInfoTemp(info);
    // VF0 is loaded from the unit's state in memory, so the shortcuts do not need it in a
    // register.
    const uint32_t vf0 = addressOf(&vu.vf[0]);
    // VF0 against VF0's lane bc: MAX gives 1.0 (bc w) or VF0 itself; MINI zero, or VF0 for w.
    if (isMin && bc != 3) {
        // With all four lanes selected the destination can be overwritten directly; a partial mask
        // goes through temp so that the other lanes survive.
        if (dest == 15) {
            emitXORPS_xmm_xmm_legacy(d, d);
        } else {
            emitXORPS_xmm_xmm_legacy(temp, temp);
            vuMergeRegs(d, temp, dest);
        }
        return;
    }
    if (isMin) {
        if (dest == 15) {
            emitMOVAPS_xmm_m128_legacy(d, vf0);
        } else {
            emitMOVAPS_xmm_m128_legacy(temp, vf0);
            vuMergeRegs(d, temp, dest);
        }
        return;
    }
    // Lane x of VF0 is 0, so for x alone the answer is 1.0 against w and zero against the rest.
    if (dest == 8) {
        if (bc == 3)
            emitMOVSS_xmm_m32_legacy(temp, floatOneVec);
        else
            emitXORPS_xmm_xmm_legacy(temp, temp);
        emitMOVSS_xmm_xmm_legacy(d, temp);
    } else if (dest == 15) {
        emitMOVAPS_xmm_m128_legacy(d, bc == 3 ? addressOf(floatOneVec) : vf0);
    } else {
        if (bc == 3)
            emitMOVAPS_xmm_m128_legacy(temp, floatOneVec);
        else if ((dest & 1) != 0)
            emitMOVAPS_xmm_m128_legacy(temp, vf0);
        else
            emitXORPS_xmm_xmm_legacy(temp, temp);
        vuMergeRegs(d, temp, dest);
    }
}

} // namespace

void vuEmitMaxBc(VuUnitState& vu, VuInfoWord info, int bc)
{
    minMaxBc(vu, info, false, bc);
}

void recVUMAX(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMinMax(vu, info, false, 0, 0, 0);
}
void recVUMAXi(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMinMax(vu, info, false, 1, vuRegAddr(vu, kVuRegI, 1, info), 0);
}
void recVUMAXx(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMaxBc(vu, info, 0);
}
void recVUMAXy(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMaxBc(vu, info, 1);
}
void recVUMAXz(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMaxBc(vu, info, 2);
}
void recVUMAXw(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMaxBc(vu, info, 3);
}
void recVUMINI(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMinMax(vu, info, true, 0, 0, 0);
}
void recVUMINIi(VuUnitState& vu, VuInfoWord info)
{
    vuEmitMinMax(vu, info, true, 1, vuRegAddr(vu, kVuRegI, 1, info), 0);
}
void recVUMINIx(VuUnitState& vu, VuInfoWord info)
{
    minMaxBc(vu, info, true, 0);
}
void recVUMINIy(VuUnitState& vu, VuInfoWord info)
{
    minMaxBc(vu, info, true, 1);
}
void recVUMINIz(VuUnitState& vu, VuInfoWord info)
{
    minMaxBc(vu, info, true, 2);
}
void recVUMINIw(VuUnitState& vu, VuInfoWord info)
{
    minMaxBc(vu, info, true, 3);
}

void recVUABS(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    // ABS writes the register named by ft, so ft 0 would target the constant VF0 and nothing is
    // emitted.
    if (fieldFt(w) == 0 || dest == 0)
        return;
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    // For x alone or all four lanes, fs is placed in T first and masked there; the all-ones
    // entries keep the unselected lanes of T as they were. Other shapes are masked in temp, which
    // the merge is free to disturb.
    if (dest == 8 || dest == 15) {
        vuMergeRegsKeepSrc(t, s, dest);
        emitANDPS_xmm_m128_legacy(t, absMaskTable.entry[dest]);
    } else {
        emitMOVAPS_xmm_xmm_legacy(temp, s);
        emitANDPS_xmm_m128_legacy(temp, absMaskTable.entry[dest]);
        vuMergeRegs(t, temp, dest);
    }
}

// A lane converted to 0x80000000 from a float with its sign clear becomes 0x7FFFFFFF.
void vuEmitFtoiSaturate(int src, int x, int t1, int t2)
{
    // src must still hold the float, so x, t1 and t2 have to be other registers. CVTTPS2DQ returns
    // 0x80000000 for anything out of range. t1 becomes -1 where the sign of src is clear and t2 -1
    // where x is 0x80000000. Adding their AND turns 3e9 from 0x80000000 into 0x7fffffff, while
    // -3e9 stays 0x80000000.
    emitMOVAPS_xmm_xmm_legacy(t1, src);
    emitPXOR_xmm_m128_legacy(t1, vuSignVec);
    emitPSRAD_xmm_i8_legacy(t1, 31);
    emitMOVAPS_xmm_xmm_legacy(t2, x);
    emitPCMPEQD_xmm_m128_legacy(t2, vuSignVec);
    emitANDPS_xmm_xmm_legacy(t1, t2);
    emitPADDD_xmm_xmm_legacy(x, t1);
}

void vuEmitFtoiScaled(VuUnitState& vu, const float* scale, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    if (fieldFt(w) == 0 || dest == 0)
        return;
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    // The conversion can run directly in T if all lanes are written and T is not S. Otherwise it
    // runs in temp, because the saturation reads the sign of the original float from S afterwards.
    const int x = dest == 15 && t != s ? t : temp;
    emitMOVAPS_xmm_xmm_legacy(x, s);
    // A null scale means no fraction bits. The scales are positive, so the sign of S still matches
    // that of the scaled value.
    if (scale != nullptr)
        emitMULPS_xmm_m128_legacy(x, scale);
    // All four lanes are clamped and converted whatever the mask; the merge at the end drops those
    // not selected.
    vuClampUseEax(info, x, 15);
    emitCVTTPS2DQ_xmm_xmm_legacy(x, x);
    {
        // The inner block ends the two borrowings before the result is merged. t2 must also avoid
        // t1, since both are in use at once.
        const uint32_t avoid = bit(s) | bit(t) | bit(temp);
        ScratchXmm t1(info, avoid, 2);
        ScratchXmm t2(info, avoid | bit(t1.reg()), 3);
        vuEmitFtoiSaturate(s, x, t1.reg(), t2.reg());
    }
    if (x == temp) {
        if (dest == 15)
            emitMOVAPS_xmm_xmm_legacy(t, temp);
        else
            vuMergeRegs(t, temp, dest);
    }
}

void vuEmitItofScaled(VuUnitState& vu, const float* scale, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    if (fieldFt(w) == 0 || dest == 0)
        return;
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    // CVTDQ2PS reads its source before writing, so T can be the target even when it is also S. A
    // partial mask converts in temp to keep the other lanes of T.
    if (dest == 15) {
        emitCVTDQ2PS_xmm_xmm_legacy(t, s);
        if (scale != nullptr)
            emitMULPS_xmm_m128_legacy(t, scale);
        vuClampWithTemp(t, temp, 15);
    } else {
        emitCVTDQ2PS_xmm_xmm_legacy(temp, s);
        if (scale != nullptr)
            emitMULPS_xmm_m128_legacy(temp, scale);
        vuClampUseEax(info, temp, 15);
        vuMergeRegs(t, temp, dest);
    }
}

void recVUFTOI0(VuUnitState& vu, VuInfoWord info)
{
    vuEmitFtoiScaled(vu, nullptr, info);
}
void recVUFTOI4(VuUnitState& vu, VuInfoWord info)
{
    vuEmitFtoiScaled(vu, ftoiScale4, info);
}
void recVUFTOI12(VuUnitState& vu, VuInfoWord info)
{
    vuEmitFtoiScaled(vu, ftoiScale12, info);
}
void recVUFTOI15(VuUnitState& vu, VuInfoWord info)
{
    vuEmitFtoiScaled(vu, ftoiScale15, info);
}
void recVUITOF0(VuUnitState& vu, VuInfoWord info)
{
    vuEmitItofScaled(vu, nullptr, info);
}
void recVUITOF4(VuUnitState& vu, VuInfoWord info)
{
    vuEmitItofScaled(vu, itofScale4, info);
}
void recVUITOF12(VuUnitState& vu, VuInfoWord info)
{
    vuEmitItofScaled(vu, itofScale12, info);
}
void recVUITOF15(VuUnitState& vu, VuInfoWord info)
{
    vuEmitItofScaled(vu, itofScale15, info);
}

// clip = (previous << 6 | +x, -x, +y, -y, +z, -z of fs against ±|ft.w|) & 0xFFFFFF.
void recVUCLIP(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const uint32_t write = vuRegAddr(vu, kVuRegClip, 0, info);
    const uint32_t prev = vuRegAddr(vu, kVuRegClip, 2, info);
    // Without an address for the new clip value there is nowhere to store a result, so the
    // instruction emits no code.
    if (write == 0) {
        conPutLine("skipping vu clip");
        return;
    }
    const uint32_t visible = viAddress(vu, kVuRegClip);
    // When the previous clip value lives somewhere other than the visible register, it is copied
    // there first. Register 0 (EAX) serves as scratch.
    if (prev != visible) {
        emitMOV_r32_m32_legacy(0, prev);
        emitMOV_m32_r32_legacy(visible, 0);
    }
    // Outside the kVuInfoSuperVu case EBP is excluded from the allocation. kModeByteReg is asked
    // for because a and b are used in 8-bit operations below.
    const int noEbp = (info & kVuInfoSuperVu) != 0 ? 0 : kModeNoEbp;
    const int a = x86AllocReg(-1, kX86Temp, 0, kModeByteReg | noEbp);
    const int b = x86AllocReg(-1, kX86Temp, 0, kModeByteReg | noEbp);
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    const int dn = vuInfoD(info), ac = vuInfoAcc(info);
    // Leaves +|ft.w| in temp and -|ft.w| in dn, in every lane. The D and ACC registers serve as
    // work space here.
    if (fieldFt(w) != 0) {
        vuBroadcastLane(temp, t, 3);
        emitANDPS_xmm_m128_legacy(temp, vuAbsMaskVec);
        emitMOVAPS_xmm_xmm_legacy(dn, temp);
        emitORPS_xmm_m128_legacy(dn, vuSignVec);
    } else {
        emitMOVAPS_xmm_m128_legacy(temp, floatOneVec);
        emitMOVAPS_xmm_m128_legacy(dn, minusOneVec);
    }
    emitMOV_r32_m32_legacy(0, prev);
    // dn becomes the mask of fs < -|ft.w| and temp the mask of fs > |ft.w|, lane by lane.
    emitCMPNLEPS_xmm_xmm_legacy(dn, s);
    emitCMPLTPS_xmm_xmm_legacy(temp, s);
    // Makes room for the six new bits, which the ORs below place in the low byte.
    emitSHL_r32_i8_legacy(0, 6);
    // temp is copied first because the low unpack overwrites it. The unpacks interleave the masks
    // into (+x, -x, +y, -y) and (+z, -z, +w, -w), so MOVMSKPS yields the bits in the order the
    // clip register wants.
    emitMOVAPS_xmm_xmm_legacy(ac, temp);
    emitUNPCKLPS_xmm_xmm_legacy(temp, dn);
    emitUNPCKHPS_xmm_xmm_legacy(ac, dn);
    emitMOVMSKPS_r32_xmm_legacy(a, temp);
    emitMOVMSKPS_r32_xmm_legacy(b, ac);
    // Drops the two w bits and moves +z and -z to bits 4 and 5. With fs = (2, -3, 0.5) and ft.w =
    // 1, +x sets bit 0 and -y bit 3, giving 9; a previous value of 1 makes the result 0x49.
    emitAND_r8_i8_legacy(b, 3);
    emitSHL_r8_i8_legacy(b, 4);
    emitOR_r8_r8_legacy(0, b);
    emitAND_r8_i8_legacy(a, 0xf);
    emitOR_r8_r8_legacy(0, a);
    // 24 bits hold the last four judgements of six bits each; the oldest falls out.
    emitAND_r32_i32_legacy(0, 0xffffff);
    emitMOV_m32_r32_legacy(write, 0);
    x86FreeSlot(a);
    x86FreeSlot(b);
}

// Emits nothing at all.
void recVUNOP(VuUnitState&, VuInfoWord) { }
