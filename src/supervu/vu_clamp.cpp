/*
 * Emits the SSE code that forces infinities and NaNs in chosen vector lanes to the largest finite
 * floats, and the code that merges chosen lanes of one register into another. The public functions
 * check the settings while code is being emitted, so a disabled clamp costs nothing at run time,
 * and then go through tables indexed by a 4-bit lane mask. The clamp families differ in what they
 * may destroy (nothing else, EAX or a temporary register) and in whether a negative NaN becomes
 * +Fmax or keeps its sign. SSE4.1 hosts get shorter integer-minimum and blend sequences in many of
 * these cases.
 */
#include "supervu/vu_clamp.h"

#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "settings/settings.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"
#include "x86emit/sse3plus.h"

namespace {

// The largest finite float; the next bit pattern, 0x7f800000, is already infinity. Both the float
// and the integer clamps rely on that adjacency.
constexpr uint32_t kFmax = 0x7f7fffff;
constexpr uint32_t kNegFmax = 0xff7fffff;
constexpr int kEax = 0;

// Mask bits run opposite to lanes: bit 3 is lane 0 (x) and bit 0 is lane 3 (w), so mask 5 (0101)
// selects lanes 1 and 3.
constexpr bool laneSelected(int mask, int lane)
{
    return ((mask >> (3 - lane)) & 1) != 0;
}

struct ClampByMask {
    uint32_t v[16][4];
};
// Unselected lanes get a limit that can change nothing: 0x7fffffff is the highest value for a
// signed minimum and 0xffffffff the highest for an unsigned one. One packed instruction can then
// clamp just the selected lanes.
constexpr ClampByMask buildClampByMask(uint32_t selected, uint32_t other)
{
    ClampByMask t {};
    for (int m = 0; m < 16; ++m)
        for (int lane = 0; lane < 4; ++lane)
            t.v[m][lane] = laneSelected(m, lane) ? selected : other;
    return t;
}
constexpr ClampByMask kPosClamp = buildClampByMask(kFmax, 0x7fffffff);
constexpr ClampByMask kNegClamp = buildClampByMask(kNegFmax, 0xffffffff);

bool sse41()
{
    return hostCpu.hasSse41 != 0;
}
bool clampOn()
{
    return (emuSettings.vuOptions & clampNormal) != 0;
}

// Building blocks. Each lane swap brings one lane into lane 0 and is its own inverse.
void single(int reg)
{
    // MINSS returns its second operand when either is a NaN, so a NaN of either sign becomes +Fmax
    // here. The minimum must come first: with MAXSS ahead of it, NaNs would end as -Fmax.
    emitMINSS_xmm_m32_legacy(reg, vuFmaxVec);
    emitMAXSS_xmm_m32_legacy(reg, vuNegFmaxVec);
}
void whole(int reg)
{
    emitMINPS_xmm_m128_legacy(reg, vuFmaxVec);
    emitMAXPS_xmm_m128_legacy(reg, vuNegFmaxVec);
}
void swapY(int reg)
{
    // Works on 16-bit words: swapping the low two word pairs exchanges lanes 0 and 1 and leaves
    // the upper half alone.
    emitPSHUFLW_xmm_xmm_i8_legacy(reg, reg, 0x4e);
}
void shuf(int reg, uint8_t order)
{
    emitSHUFPS_xmm_xmm_i8_legacy(reg, reg, order);
}
void swapZ(int reg)
{
    shuf(reg, 0xc6);
}
void swapW(int reg)
{
    shuf(reg, 0x27);
}

// Lane x survives a whole-vector clamp in EAX.
void wholeKeepX(int reg)
{
    emitMOVD_r32_xmm_legacy(kEax, reg);
    whole(reg);
    if (sse41()) {
        emitPINSRD_xmm_r32_i8_legacy(reg, kEax, 0);
    } else {
        // Without PINSRD the saved lane goes back as two 16-bit halves, low half first, because
        // the shift then discards it from EAX.
        emitPINSRW_xmm_r32_i8_legacy(reg, kEax, 0);
        emitSHR_r32_i8_legacy(kEax, 16);
        emitPINSRW_xmm_r32_i8_legacy(reg, kEax, 1);
    }
}

void sse41SignClamp(int reg, int mask)
{
    // As signed integers, positive infinity and positive NaNs lie above Fmax while negative floats
    // lie below it, so only the former are capped. The unsigned minimum then catches patterns
    // above 0xff7fffff, which are -infinity and the negative NaNs; these become -Fmax.
    emitPMINSD_xmm_m128_legacy(reg, vuPosClampByMask[mask]);
    emitPMINUD_xmm_m128_legacy(reg, vuNegClampByMask[mask]);
}

// A capped pattern more than 1 below its input was a negative NaN: its sign is flipped to
// give +Fmax. -infinity differs by exactly 1 and stays -Fmax.
void sse41NormalClamp(int reg, int tmp, int mask)
{
    emitMOVAPS_xmm_xmm_legacy(tmp, reg);
    emitPMINUD_xmm_m128_legacy(reg, vuNegClampByMask[mask]);
    // The difference must be taken before the signed minimum, or capped positive NaNs would also
    // count as changed and be flipped. For 0xffc00000 the cap gives 0xff7fffff and the difference
    // 0x400001, so the compare yields all ones, the shift leaves 0x80000000 and the XOR gives
    // 0x7f7fffff.
    emitPSUBD_xmm_xmm_legacy(tmp, reg);
    emitPCMPGTD_xmm_m128_legacy(tmp, vuOneVec);
    emitPMINSD_xmm_m128_legacy(reg, vuPosClampByMask[mask]);
    emitPSLLD_xmm_i8_legacy(tmp, 31);
    emitXORPS_xmm_xmm_legacy(reg, tmp);
}

// Needs no other register: each selected lane is rotated into lane 0, clamped there with the
// scalar pair, and a final shuffle restores the order. Unselected lanes are only moved, so their
// bits survive even if they hold a NaN.
void plain(int reg, int mask)
{
    switch (mask) {
    case 1:
        swapW(reg);
        single(reg);
        swapW(reg);
        break;
    case 2:
        swapZ(reg);
        single(reg);
        swapZ(reg);
        break;
    // From x y z w the first swap gives z y x w and the second w y x z, each putting the lane to
    // clamp in front. The order 0x36 then picks positions 2, 1, 3, 0, which is x y z w again.
    case 3:
        swapZ(reg);
        single(reg);
        swapW(reg);
        single(reg);
        shuf(reg, 0x36);
        break;
    case 4:
        swapY(reg);
        single(reg);
        swapY(reg);
        break;
    case 5:
        swapY(reg);
        single(reg);
        swapW(reg);
        single(reg);
        shuf(reg, 0x2d);
        break;
    case 6:
        swapY(reg);
        single(reg);
        swapZ(reg);
        single(reg);
        shuf(reg, 0xc9);
        break;
    case 7:
        swapY(reg);
        single(reg);
        swapZ(reg);
        single(reg);
        swapW(reg);
        single(reg);
        shuf(reg, 0x39);
        break;
    case 8:
        single(reg);
        break;
    case 9:
        single(reg);
        swapW(reg);
        single(reg);
        swapW(reg);
        break;
    case 10:
        single(reg);
        swapZ(reg);
        single(reg);
        swapZ(reg);
        break;
    case 11:
        single(reg);
        swapZ(reg);
        single(reg);
        swapW(reg);
        single(reg);
        shuf(reg, 0x36);
        break;
    case 12:
        single(reg);
        swapY(reg);
        single(reg);
        swapY(reg);
        break;
    case 13:
        single(reg);
        swapY(reg);
        single(reg);
        swapW(reg);
        single(reg);
        shuf(reg, 0x2d);
        break;
    case 14:
        single(reg);
        swapY(reg);
        single(reg);
        swapZ(reg);
        single(reg);
        shuf(reg, 0xc9);
        break;
    case 15:
        whole(reg);
        break;
    default:
        break;
    }
}

// The three-lane masks keep the one unselected lane in EAX around a whole-vector clamp.
void eax(int reg, int mask)
{
    switch (mask) {
    case 7:
        wholeKeepX(reg);
        break;
    case 11:
        swapY(reg);
        wholeKeepX(reg);
        swapY(reg);
        break;
    case 13:
        swapZ(reg);
        wholeKeepX(reg);
        swapZ(reg);
        break;
    case 14:
        swapW(reg);
        wholeKeepX(reg);
        swapW(reg);
        break;
    default:
        plain(reg, mask);
        break;
    }
}

// Clamps the whole vector and puts the unselected lanes back from tmp, which avoids most of the
// shuffling in plain. Masks without a cheap restore fall back to plain and leave tmp alone.
void temp(int reg, int tmp, int mask)
{
    switch (mask) {
    case 3:
        emitMOVSD_xmm_xmm_legacy(tmp, reg);
        whole(reg);
        emitMOVSD_xmm_xmm_legacy(reg, tmp);
        break;
    case 5:
    case 6:
    case 9:
    case 10:
        if (sse41())
            sse41NormalClamp(reg, tmp, mask);
        else
            plain(reg, mask);
        break;
    case 7:
        emitMOVSS_xmm_xmm_legacy(tmp, reg);
        whole(reg);
        emitMOVSS_xmm_xmm_legacy(reg, tmp);
        break;
    // Only y must survive. tmp takes the clamped x next to its original y, and that low half is
    // then copied back over reg.
    case 11:
        emitMOVAPS_xmm_xmm_legacy(tmp, reg);
        whole(reg);
        emitMOVSS_xmm_xmm_legacy(tmp, reg);
        emitMOVSD_xmm_xmm_legacy(reg, tmp);
        break;
    case 12:
        emitMOVHLPS_xmm_xmm_legacy(tmp, reg);
        whole(reg);
        emitPUNPCKLQDQ_xmm_xmm_legacy(reg, tmp);
        break;
    // After MOVHLPS, tmp holds clamped z, clamped w, original z, original w. The order 0x64 keeps
    // x and y of reg and takes positions 2 and 1 of tmp: original z and clamped w.
    case 13:
        emitMOVAPS_xmm_xmm_legacy(tmp, reg);
        whole(reg);
        emitMOVHLPS_xmm_xmm_legacy(tmp, reg);
        emitSHUFPS_xmm_xmm_i8_legacy(reg, tmp, 0x64);
        break;
    case 14:
        emitMOVAPS_xmm_xmm_legacy(tmp, reg);
        whole(reg);
        emitMOVHLPS_xmm_xmm_legacy(tmp, reg);
        emitSHUFPS_xmm_xmm_i8_legacy(reg, tmp, 0xc4);
        break;
    default:
        plain(reg, mask);
        break;
    }
}

// The saved sign bits turn the +Fmax of a negative NaN into -Fmax; other lanes already
// carry their sign.
void sign(int reg, int tmp, int mask)
{
    if (mask == 0)
        return;
    if (sse41()) {
        sse41SignClamp(reg, mask);
        return;
    }
    // The signs must be saved before the clamp, since it turns negative NaNs positive. reg and tmp
    // must be different registers here.
    emitMOVAPS_xmm_xmm_legacy(tmp, reg);
    emitANDPS_xmm_m128_legacy(tmp, vuSignVec);
    plain(reg, mask);
    emitORPS_xmm_xmm_legacy(reg, tmp);
}

// Differs from sign only for three-lane masks without SSE4.1. There the unselected lane is swapped
// to the front and kept in EAX, so one whole-vector clamp replaces three scalar ones.
void signEax(int reg, int tmp, int mask)
{
    if (sse41() || !(mask == 7 || mask == 11 || mask == 13 || mask == 14)) {
        sign(reg, tmp, mask);
        return;
    }
    auto swap = [&] {
        if (mask == 11)
            swapY(reg);
        else if (mask == 13)
            emitPSHUFD_xmm_xmm_i8_legacy(reg, reg, 0xc6);
        else if (mask == 14)
            emitPSHUFD_xmm_xmm_i8_legacy(reg, reg, 0x27);
    };
    swap();
    emitMOVD_r32_xmm_legacy(kEax, reg);
    emitMOVAPS_xmm_xmm_legacy(tmp, reg);
    emitANDPS_xmm_m128_legacy(tmp, vuSignVec);
    whole(reg);
    emitORPS_xmm_xmm_legacy(reg, tmp);
    // tmp can carry the saved lane back only now, after the OR has used its sign bits.
    emitMOVD_xmm_r32_legacy(tmp, kEax);
    emitMOVSS_xmm_xmm_legacy(reg, tmp);
    swap();
}

// Copies the selected lanes of s into d, using s as scratch where that saves instructions: masks
// 1, 2, 4, 7, 13 and 14 leave s changed. d and s must differ.
void merge(int d, int s, int mask)
{
    switch (mask) {
    case 1:
        emitMOVHLPS_xmm_xmm_legacy(s, d);
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0xc4);
        break;
    case 2:
        emitMOVHLPS_xmm_xmm_legacy(s, d);
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0x64);
        break;
    case 3:
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0xe4);
        break;
    case 4:
        emitMOVSS_xmm_xmm_legacy(s, d);
        emitMOVSD_xmm_xmm_legacy(d, s);
        break;
    // The first shuffle can take only two lanes from each register, giving d.x d.z s.y s.w; the
    // second reorders them to d.x s.y d.z s.w.
    case 5:
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0xd8);
        emitSHUFPS_xmm_xmm_i8_legacy(d, d, 0xd8);
        break;
    case 6:
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0x9c);
        emitSHUFPS_xmm_xmm_i8_legacy(d, d, 0x78);
        break;
    case 7:
        emitMOVSS_xmm_xmm_legacy(s, d);
        emitMOVAPS_xmm_xmm_legacy(d, s);
        break;
    case 8:
        emitMOVSS_xmm_xmm_legacy(d, s);
        break;
    case 9:
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0xc9);
        emitSHUFPS_xmm_xmm_i8_legacy(d, d, 0xd2);
        break;
    case 10:
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0x8d);
        emitSHUFPS_xmm_xmm_i8_legacy(d, d, 0x72);
        break;
    case 11:
        emitMOVSS_xmm_xmm_legacy(d, s);
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0xe4);
        break;
    case 12:
        emitMOVSD_xmm_xmm_legacy(d, s);
        break;
    case 13:
        emitMOVHLPS_xmm_xmm_legacy(d, s);
        emitSHUFPS_xmm_xmm_i8_legacy(s, d, 0x64);
        emitMOVAPS_xmm_xmm_legacy(d, s);
        break;
    case 14:
        emitMOVHLPS_xmm_xmm_legacy(d, s);
        emitSHUFPS_xmm_xmm_i8_legacy(s, d, 0xc4);
        emitMOVAPS_xmm_xmm_legacy(d, s);
        break;
    case 15:
        emitMOVAPS_xmm_xmm_legacy(d, s);
        break;
    default:
        break;
    }
}

// One lane into lane 0 of both registers, moved, and back.
void swapMove(int d, int s, uint8_t order)
{
    shuf(s, order);
    shuf(d, order);
    emitMOVSS_xmm_xmm_legacy(d, s);
    shuf(s, order);
    shuf(d, order);
}

// Replaces the sequences of merge that overwrite s with swaps that are undone on both registers.
// The masks left to the default case are ones where merge only reads s.
void mergeKeepSrc(int d, int s, int mask)
{
    constexpr uint8_t w = 0x27, z = 0xc6, y = 0xe1;
    switch (mask) {
    case 1:
        swapMove(d, s, w);
        break;
    case 2:
        swapMove(d, s, z);
        break;
    case 4:
        swapMove(d, s, y);
        break;
    case 5:
        swapMove(d, s, w);
        swapMove(d, s, y);
        break;
    case 6:
        swapMove(d, s, z);
        swapMove(d, s, y);
        break;
    case 7:
        emitSHUFPS_xmm_xmm_i8_legacy(d, s, 0xe4);
        swapMove(d, s, y);
        break;
    case 9:
        emitMOVSS_xmm_xmm_legacy(d, s);
        swapMove(d, s, w);
        break;
    case 10:
        emitMOVSS_xmm_xmm_legacy(d, s);
        swapMove(d, s, z);
        break;
    case 13:
        emitMOVSS_xmm_xmm_legacy(d, s);
        swapMove(d, s, w);
        swapMove(d, s, y);
        break;
    case 14:
        emitMOVSS_xmm_xmm_legacy(d, s);
        swapMove(d, s, y);
        swapMove(d, s, z);
        break;
    default:
        merge(d, s, mask);
        break;
    }
}

// Binding the mask at compile time gives each table entry the plain two-register signature; the
// wrappers for plain and eax ignore the second register.
template <int Mask> void mergeAt(int d, int s)
{
    merge(d, s, Mask);
}
template <int Mask> void mergeKeepSrcAt(int d, int s)
{
    mergeKeepSrc(d, s, Mask);
}
template <int Mask> void plainAt(int reg, int)
{
    plain(reg, Mask);
}
template <int Mask> void eaxAt(int reg, int)
{
    eax(reg, Mask);
}
template <int Mask> void tempAt(int reg, int tmp)
{
    temp(reg, tmp, Mask);
}
template <int Mask> void signAt(int reg, int tmp)
{
    sign(reg, tmp, Mask);
}
template <int Mask> void signEaxAt(int reg, int tmp)
{
    signEax(reg, tmp, Mask);
}

#define VU_LANE_TABLE(fn)                                                                                    \
    {                                                                                                        \
        fn<0>, fn<1>, fn<2>, fn<3>, fn<4>, fn<5>, fn<6>, fn<7>, fn<8>, fn<9>, fn<10>, fn<11>, fn<12>,        \
            fn<13>, fn<14>, fn<15>                                                                           \
    }

// BLENDPS immediate: bit i for lane i.
constexpr uint8_t blendImmediate(int mask)
{
    // Reverses the four bits: mask 12 (x and y) becomes 3, and mask 1 (w) becomes 8.
    return uint8_t(((mask >> 3) & 1) | ((mask >> 2) & 1) << 1 | ((mask >> 1) & 1) << 2 | (mask & 1) << 3);
}

void blendOrTable(VuLaneRoutine const* table, int dest, int src, int mask)
{
    if (dest == src || mask == 0)
        return;
    // Masks 8 and 15 stay with the table, where a single MOVSS or MOVAPS does the job. Mask 0 and
    // equal registers have already returned, as there is nothing to move.
    if (sse41() && mask != 8 && mask != 15)
        emitBLENDPS_xmm_xmm_i8_legacy(dest, src, blendImmediate(mask));
    else
        table[mask](dest, src);
}

} // namespace

// These constants are memory operands of packed SSE instructions, which fault on addresses not
// aligned to 16 bytes.
alignas(16) const uint32_t vuFmaxVec[4] = { kFmax, kFmax, kFmax, kFmax };
alignas(16) const uint32_t vuNegFmaxVec[4] = { kNegFmax, kNegFmax, kNegFmax, kNegFmax };
alignas(16) const uint32_t vuSignVec[4] = { 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u };
alignas(16) const uint32_t vuOneVec[4] = { 1, 1, 1, 1 };
alignas(16) const uint32_t vuPosClampByMask[16][4] = {
#define VU_ROW(m)                                                                                            \
    {                                                                                                        \
        kPosClamp.v[m][0], kPosClamp.v[m][1], kPosClamp.v[m][2], kPosClamp.v[m][3]                           \
    }
    VU_ROW(0),
    VU_ROW(1),
    VU_ROW(2),
    VU_ROW(3),
    VU_ROW(4),
    VU_ROW(5),
    VU_ROW(6),
    VU_ROW(7),
    VU_ROW(8),
    VU_ROW(9),
    VU_ROW(10),
    VU_ROW(11),
    VU_ROW(12),
    VU_ROW(13),
    VU_ROW(14),
    VU_ROW(15),
#undef VU_ROW
};
alignas(16) const uint32_t vuNegClampByMask[16][4] = {
#define VU_ROW(m)                                                                                            \
    {                                                                                                        \
        kNegClamp.v[m][0], kNegClamp.v[m][1], kNegClamp.v[m][2], kNegClamp.v[m][3]                           \
    }
    VU_ROW(0),
    VU_ROW(1),
    VU_ROW(2),
    VU_ROW(3),
    VU_ROW(4),
    VU_ROW(5),
    VU_ROW(6),
    VU_ROW(7),
    VU_ROW(8),
    VU_ROW(9),
    VU_ROW(10),
    VU_ROW(11),
    VU_ROW(12),
    VU_ROW(13),
    VU_ROW(14),
    VU_ROW(15),
#undef VU_ROW
};

VuLaneRoutine vuMergeTable[16] = VU_LANE_TABLE(mergeAt);
VuLaneRoutine vuMergeKeepSrcTable[16] = VU_LANE_TABLE(mergeKeepSrcAt);
VuLaneRoutine vuClampPlainTable[16] = VU_LANE_TABLE(plainAt);
VuLaneRoutine vuClampEaxTable[16] = VU_LANE_TABLE(eaxAt);
VuLaneRoutine vuClampTempTable[16] = VU_LANE_TABLE(tempAt);
VuLaneRoutine vuClampSignTable[16] = VU_LANE_TABLE(signAt);
VuLaneRoutine vuClampSignEaxTable[16] = VU_LANE_TABLE(signEaxAt);

// The caller must treat src as lost, because without SSE4.1 some masks use it as scratch.
void vuMergeRegs(int dest, int src, int mask)
{
    blendOrTable(vuMergeTable, dest, src, mask);
}

void vuMergeRegsKeepSrc(int dest, int src, int mask)
{
    blendOrTable(vuMergeKeepSrcTable, dest, src, mask);
}

void vuClampNoTemp(VuInfoWord, int reg, int mask)
{
    if (clampOn())
        vuClampPlainTable[mask](reg, reg);
}

// The emitted code may overwrite EAX for masks 7, 11, 13 and 14, so nothing live may be held
// there.
void vuClampUseEax(VuInfoWord, int reg, int mask)
{
    if (clampOn())
        vuClampEaxTable[mask](reg, reg);
}

void vuClampWithTemp(int reg, int temp, int mask)
{
    if (clampOn())
        vuClampTempTable[mask](reg, temp);
}

void vuClampSignWithTemp(int reg, int temp, int mask)
{
    if (clampOn())
        vuClampSignTable[mask](reg, temp);
}

void vuClampSignUseEax(int reg, int temp, int mask)
{
    if (clampOn())
        vuClampSignEaxTable[mask](reg, temp);
}

void vuClampByMode(int reg, int temp, int mask)
{
    if (!clampOn())
        return;
    // Option bit 0x4 chooses what a negative NaN becomes: -Fmax with the bit set, +Fmax without
    // it.
    if ((emuSettings.vuOptions & 0x4) != 0)
        vuClampSignTable[mask](reg, temp);
    else
        vuClampTempTable[mask](reg, temp);
}

// EAX comes into play only in the sign-keeping branch; the other branch is the same as in
// vuClampByMode.
void vuClampByModeEax(int reg, int temp, int mask)
{
    if (!clampOn())
        return;
    if ((emuSettings.vuOptions & 0x4) != 0)
        vuClampSignEaxTable[mask](reg, temp);
    else
        vuClampTempTable[mask](reg, temp);
}

void vuClampMem32(uint32_t address)
{
    if (!clampOn())
        return;
    // The signed compare lets all negative patterns and finite positives jump past the store,
    // leaving +infinity and positive NaNs to become Fmax. A value just stored as 0x7f7fffff also
    // passes the next test.
    emitCMP_m32_i32(address, int32_t(0x7f800000));
    uint8_t* below = emitJL_rel8(0);
    emitMOV_m32_i32(address, int32_t(kFmax));
    patchJump8(below);
    // Unsigned this time, so only patterns from 0xff800000 up reach the store: -infinity and
    // negative NaNs both become -Fmax, whatever option bit 0x4 says.
    emitCMP_m32_i32(address, int32_t(0xff800000u));
    uint8_t* lower = emitJB_rel8(0);
    emitMOV_m32_i32(address, int32_t(kNegFmax));
    patchJump8(lower);
}

namespace {
alignas(16) uint32_t nanSave[2][4];
} // namespace

// Works whether or not clamping is enabled, and leaves infinities alone. The two scratch registers
// are neighbours that never coincide with reg or each other: reg 0 uses 1 and 2, reg 1 uses 0 and
// 3, reg 7 uses 6 and 5. Their contents are saved in memory, so the caller sees only reg change.
void vuClampNanToZero(int reg, int mask)
{
    const int t1 = reg == 0 ? 1 : reg - 1;
    const int t2 = reg <= 1 ? reg + 2 : reg - 2;
    emitMOVAPS_m128_xmm_legacy(nanSave[0], t1);
    emitMOVAPS_m128_xmm_legacy(nanSave[1], t2);
    emitXORPS_xmm_xmm_legacy(t1, t1);
    // Comparing with zero gives all ones in lanes that hold a number and zero where reg holds a
    // NaN, so the AND below clears just the NaN lanes.
    emitCMPORDPS_xmm_xmm_legacy(t1, reg);
    emitMOVAPS_xmm_xmm_legacy(t2, reg);
    emitANDPS_xmm_xmm_legacy(t2, t1);
    // The merge may overwrite t2, which is harmless as t2 is reloaded afterwards.
    vuMergeRegs(reg, t2, mask);
    emitMOVAPS_xmm_m128_legacy(t1, nanSave[0]);
    emitMOVAPS_xmm_m128_legacy(t2, nanSave[1]);
}

alignas(16) uint32_t vuOverflowScratch[4];

// The generated code passes the register through the shared scratch buffer, so the store has to
// precede the call.
void vuEmitOverflowReport(VuInfoWord, int reg)
{
    emitMOVAPS_m128_xmm_legacy(vuOverflowScratch, reg);
    emitCALL_rel32(reinterpret_cast<const void*>(&vuOverflowReport));
}

void vuOverflowReport()
{
    bool positive = false;
    bool negative = false;
    for (uint32_t& word : vuOverflowScratch) {
        // Keeps sign and exponent only, so a NaN such as 0x7fc00000 counts the same as infinity,
        // while Fmax reduces to 0x7f000000 and is not reported. This alters the scratch copy, not
        // the register, and each sign is reported at most once per call.
        word &= 0xff800000u;
        positive |= word == 0x7f800000u;
        negative |= word == 0xff800000u;
    }
    if (positive)
        conPrintWarn("VU OVERFLOW!: Changing to +Fmax!!!!!!!!!!!!", 0);
    if (negative)
        conPrintWarn("VU OVERFLOW!: Changing to -Fmax!!!!!!!!!!!!", 0);
}
