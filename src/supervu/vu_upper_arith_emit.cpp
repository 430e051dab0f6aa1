// The upper-unit arithmetic: ADD, SUB, MUL, MADD and MSUB with their accumulator forms, in
// the vector, broadcast, I and Q operand forms, and OPMULA/OPMSUB. Every member ends in the
// flag emission.
//
// Each result is computed into TEMP and then placed: MOVSS for lane x alone, MOVAPS for all
// four lanes, a merge otherwise. The second operand of the broadcast, I and Q forms is built
// in a scratch register of its own, so every operand is read before the destination changes
// whatever registers alias.
#include "supervu/vu_upper_emit.h"

#include "recompiler/simd_cache.h"
#include "settings/settings.h"
#include "supervu/vu_clamp.h"
#include "supervu/vu_flags_emit.h"
#include "supervu/vu_lower_emit.h"
#include "supervu/vu_lower_internal.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

using namespace vulower;

// emitFmac loads this whole when both vector operands of an ADD are VF0, so no addition is
// emitted. The alignment is needed because MOVAPS faults on an unaligned address.
alignas(16) const uint32_t vuVf0PlusVf0Vec[4] = { 0, 0, 0, 0x40000000u };

namespace {

// Entry m is all ones in the lanes m selects and zero in the others, with 8 for x, 4 for y, 2 for
// z and 1 for w. Entry 7 is therefore (0, ~0, ~0, ~0): an ANDPS with it clears x and keeps the
// rest.
struct KeepMaskTable {
    alignas(16) uint32_t entry[16][4];
    constexpr KeepMaskTable()
        : entry {}
    {
        for (int m = 0; m < 16; ++m)
            for (int lane = 0; lane < 4; ++lane)
                entry[m][lane] = (m & (8 >> lane)) != 0 ? 0xffffffffu : 0;
    }
};
constexpr KeepMaskTable keepMask;

// One row per Scratch slot, written and read back by the emitted code when no XMM register was
// free. Two Scratch objects alive at once need different slots, or the second save overwrites the
// first.
alignas(16) uint32_t arithSaves[2][4];

enum class Fam { add, sub, mul, madd, msub };
enum class Form { vec, bc, iq };

// A scratch XMM register: a free one, else the lowest one outside avoid, saved meanwhile.
class Scratch {
public:
    // Emits the save at the point of construction, so the borrowed register belongs to the code
    // emitted between here and release. avoid matters when nothing is free, and it must leave one
    // of the registers 0 to 7 open; emitFmac names at most five.
    Scratch(VuInfoWord info, uint32_t avoid, int slot)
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
        emitMOVAPS_m128_xmm_legacy(arithSaves[slot_], reg_);
    }
    // Emits the restore, or hands a free register back to the cache. Setting reg_ to -1 makes a
    // second call do nothing, so emitFmac can release early and the destructor still covers the
    // rest.
    void release()
    {
        if (reg_ < 0)
            return;
        if (spare_)
            xmmFreeSlot(reg_);
        else
            emitMOVAPS_xmm_m128_legacy(reg_, arithSaves[slot_]);
        reg_ = -1;
    }
    ~Scratch() { release(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    int reg() const { return reg_; }

private:
    int reg_ = -1;
    int slot_;
    bool spare_ = false;
};

// A negative number, an operand without a register, adds nothing to the avoid mask; shifting by it
// would be undefined.
uint32_t bit(int reg)
{
    return reg >= 0 ? 1u << reg : 0;
}

// Read while code is being emitted, so a block keeps the setting it was built with. When set,
// operands are clamped before the arithmetic, and so is the product of MADD, MSUB and OPMSUB
// before it meets ACC.
bool extraOn()
{
    return (emuSettings.vuOptions & 0x2) != 0;
}

// src into dst by the shape of dest; nothing when they are the same register. Without
// BLENDPS the plain merge shuffles src: a source that is an operand register (fs, ACC, VF0)
// must keep its lanes.
void place(int dst, int src, int dest, bool keepSrc = false)
{
    if (dst == src || dest == 0)
        return;
    // The register form of MOVSS replaces lane x and leaves y, z and w of dst alone, which is
    // exactly what dest 8 asks for.
    if (dest == 8)
        emitMOVSS_xmm_xmm_legacy(dst, src);
    else if (dest == 15)
        emitMOVAPS_xmm_xmm_legacy(dst, src);
    else if (keepSrc)
        vuMergeRegsKeepSrc(dst, src, dest);
    else
        vuMergeRegs(dst, src, dest);
}

// dst, s, t, acc and temp are XMM register numbers taken from info. fs, ft and fd are VF numbers
// from the instruction word, where 0 means the constant VF0, and dest is the four-bit lane mask.
struct Operands {
    int dst, s, t, acc, temp;
    int dest, fs, ft, fd;
};

// The fs clamp of MULbc and MADDbc, whatever the clamp mode.
void clampFsAlways(int s, int temp, int dest)
{
    // Both tables are indexed by the lane mask and get temp as a work register, so this has to run
    // before temp receives the first operand.
    if ((emuSettings.vuOptions & 0x4) != 0)
        vuClampSignEaxTable[dest](s, temp);
    else
        vuClampTempTable[dest](s, temp);
}

// Emits one instruction of any family and form: clamp the operands, try the folds, build the
// second operand in b, compute fs op b in temp, place the result and emit the flags. bc is read
// for Form::bc and address for Form::iq. truncatingAdd swaps the plain SSE addition or subtraction
// for the helper routines.
void emitFmac(VuUnitState& vu, VuInfoWord info, Fam fam, Form form, int bc, uint32_t address, bool toAcc,
              bool truncatingAdd = false)
{
    const uint32_t w = vu.instrWord;
    Operands o;
    o.dest = fieldDest(w);
    o.fs = fieldFs(w);
    o.ft = fieldFt(w);
    o.fd = int((w >> 6) & 31);
    o.s = vuInfoS(info);
    o.t = vuInfoT(info);
    o.acc = vuInfoAcc(info);
    o.temp = vuInfoTemp(info);
    // Without a VF second operand the allocator hands a destination equal to the ft field
    // over in T.
    const int d = form == Form::iq && o.fd == o.ft ? o.t : vuInfoD(info);
    // With fd 0 the result stays in temp, since VF0 is constant. It is still computed because the
    // flags depend on it, and place then sees dst equal to src and emits nothing.
    o.dst = toAcc ? o.acc : (o.fd == 0 ? o.temp : d);
    const int dest = o.dest, temp = o.temp;
    // With x as the sole lane the SS instructions are enough. MSUB stays packed even then, and
    // place still copies x alone.
    const bool scalar = dest == 8 && fam != Fam::msub;
    const bool accumulates = fam == Fam::madd || fam == Fam::msub;
    // No lane is selected, so nothing is computed, yet the flag emission still has to run.
    if (dest == 0) {
        vuUpdateFlags(vu, o.dst, info);
        return;
    }

    // MULbc by VF0's x, y or z is +0 whatever fs holds: S may not even be loaded.
    const bool fsUnused = form == Form::bc && o.ft == 0 && bc != 3 && (fam == Fam::mul || fam == Fam::madd);
    // The clamps change the operand registers themselves and so come before any copy is made. VF0
    // is skipped because its lanes are the constants 0 and 1.0.
    if (extraOn()) {
        if (o.fs != 0 && !fsUnused)
            vuClampByModeEax(o.s, temp, dest);
        if (form == Form::vec && o.ft != 0)
            vuClampByModeEax(o.t, temp, dest);
        // A broadcast reads one lane of ft, so that lane alone is clamped: bc 0 gives mask 8 (x)
        // and bc 3 gives mask 1 (w).
        if (form == Form::bc && o.ft != 0)
            vuClampByModeEax(o.t, temp, 1 << (3 - bc));
        if (form == Form::iq)
            vuClampMem32(address);
        if (accumulates)
            vuClampByModeEax(o.acc, temp, dest);
    }
    if (form == Form::bc && (fam == Fam::mul || fam == Fam::madd) && o.fs != 0 && !fsUnused)
        clampFsAlways(o.s, temp, dest);

    // Folds on VF0.
    if (form == Form::vec && fam == Fam::add && o.fs == 0 && o.ft == 0) {
        emitMOVAPS_xmm_m128_legacy(temp, vuVf0PlusVf0Vec);
        place(o.dst, temp, dest);
        vuUpdateFlags(vu, o.dst, info);
        return;
    }
    // This compares registers, not VF fields. A value minus itself is +0, and XORPS yields that
    // even for infinities, where SUBPS would produce a NaN.
    if (form == Form::vec && fam == Fam::sub && o.s == o.t) {
        emitXORPS_xmm_xmm_legacy(temp, temp);
        place(o.dst, temp, dest);
        vuUpdateFlags(vu, o.dst, info);
        return;
    }
    // SUBx into x alone with both operands in one register is again x minus x.
    if (form == Form::bc && fam == Fam::sub && scalar && bc == 0 && o.s == o.t) {
        emitMOVSS_xmm_xmm_legacy(temp, o.s);
        // Entry 7 zeroes lane x, and place then moves that lane alone.
        emitANDPS_xmm_m128_legacy(temp, keepMask.entry[7]);
        place(o.dst, temp, dest);
        vuUpdateFlags(vu, o.dst, info);
        return;
    }
    // Multiplying by or adding a constant lane needs little or no arithmetic: ADDx, ADDy, ADDz and
    // MULw copy fs, MULx, MULy and MULz give +0, MADDw is fs + ACC, and MADDx, MADDy and MADDz
    // copy ACC.
    if (form == Form::bc && o.ft == 0 && (fam == Fam::add || fam == Fam::mul || fam == Fam::madd)) {
        // VF0.x-z are 0 and VF0.w is 1.0.
        const bool one = bc == 3;
        if (fam == Fam::add && !one) {
            place(o.dst, o.s, dest, true);
        } else if (fam == Fam::mul) {
            if (one) {
                place(o.dst, o.s, dest, true);
            } else {
                emitXORPS_xmm_xmm_legacy(temp, temp);
                place(o.dst, temp, dest);
            }
        } else if (fam == Fam::madd) {
            if (one) {
                // ADDSS and ADDPS overwrite their left operand, so the sum is formed in temp and
                // the fs register keeps its value.
                emitMOVAPS_xmm_xmm_legacy(temp, o.s);
                if (scalar)
                    emitADDSS_xmm_xmm_legacy(temp, o.acc);
                else
                    emitADDPS_xmm_xmm_legacy(temp, o.acc);
                place(o.dst, temp, dest);
            } else {
                place(o.dst, o.acc, dest, true);
            }
        }
        // ADDw, fs + 1.0, has no shortcut and goes on to the general path; the other folds are
        // finished here.
        if (fam != Fam::add || !one) {
            vuUpdateFlags(vu, o.dst, info);
            return;
        }
    }
    // With w as the sole lane, VF0.w is 1.0 and the product is the other operand's w. Two VF0
    // operands also work: T then holds VF0 and w comes out as 1.0.
    if (form == Form::vec && fam == Fam::mul && dest == 1 && (o.fs == 0 || o.ft == 0)) {
        emitMOVAPS_xmm_xmm_legacy(temp, o.fs == 0 ? o.t : o.s);
        place(o.dst, temp, dest);
        vuUpdateFlags(vu, o.dst, info);
        return;
    }

    // The second operand.
    Scratch second(info, bit(o.dst) | bit(o.s) | bit(o.t) | bit(o.acc) | bit(temp), 0);
    int b = o.t;
    if (form != Form::vec) {
        b = second.reg();
        if (form == Form::bc) {
            vuBroadcastLane(b, o.t, bc);
        } else {
            // The load fills lane x and zeroes the others; shuffle 0 then copies x into all four.
            emitMOVSS_xmm_m32_legacy(b, address);
            emitSHUFPS_xmm_xmm_i8_legacy(b, b, 0);
        }
    }

    // The SSE forms overwrite their left operand, so temp starts as fs and b stays on the right.
    // For SUB this order gives fs - ft.
    emitMOVAPS_xmm_xmm_legacy(temp, o.s);
    switch (fam) {
    case Fam::add:
        if (truncatingAdd) {
            if (scalar)
                vuAddSs(info, temp, b);
            else
                vuAddPs(info, temp, b);
        } else if (scalar) {
            emitADDSS_xmm_xmm_legacy(temp, b);
        } else {
            emitADDPS_xmm_xmm_legacy(temp, b);
        }
        break;
    case Fam::sub:
        if (truncatingAdd) {
            if (scalar)
                vuSubSs(info, temp, b);
            else
                vuSubPs(info, temp, b);
        } else if (scalar) {
            emitSUBSS_xmm_xmm_legacy(temp, b);
        } else {
            emitSUBPS_xmm_xmm_legacy(temp, b);
        }
        break;
    case Fam::mul:
        if (scalar)
            emitMULSS_xmm_xmm_legacy(temp, b);
        else
            emitMULPS_xmm_xmm_legacy(temp, b);
        break;
    case Fam::madd:
    case Fam::msub:
        if (scalar)
            emitMULSS_xmm_xmm_legacy(temp, b);
        else
            emitMULPS_xmm_xmm_legacy(temp, b);
        // MULPS can overflow to infinity, and adding an ACC of the opposite infinity would make a
        // NaN, so the product is clamped before the sum.
        if (extraOn())
            vuClampUseEax(info, temp, dest);
        // ACC - product as ACC + (-product): an exact cancellation gives +0 in every shape.
        if (fam == Fam::msub)
            emitXORPS_xmm_m128_legacy(temp, vuSignVec);
        if (scalar)
            emitADDSS_xmm_xmm_legacy(temp, o.acc);
        else
            emitADDPS_xmm_xmm_legacy(temp, o.acc);
        break;
    }
    // The borrowed register gets its own value back, or becomes free, before the flag code is
    // emitted.
    second.release();
    place(o.dst, temp, dest);
    vuUpdateFlags(vu, o.dst, info);
}

uint32_t iAddress(VuUnitState& vu, VuInfoWord info)
{
    return vuRegAddr(vu, kVuRegI, 1, info);
}
uint32_t qAddress(VuUnitState& vu)
{
    return viAddress(vu, kVuRegQ);
}

// Checked at emission time like the clamp options, and combined with truncIq in the macro below.
bool fixAdd()
{
    return (emuSettings.GameFixes & fixVuAdd) != 0;
}

// OPMULA (toAcc) and OPMSUB: fs.yzx × ft.zxy into lanes xyz; w is never written.
void emitCross(VuUnitState& vu, VuInfoWord info, bool toAcc)
{
    const uint32_t w = vu.instrWord;
    const int s = vuInfoS(info), t = vuInfoT(info), acc = vuInfoAcc(info), temp = vuInfoTemp(info);
    const int fd = int((w >> 6) & 31);
    const int dst = toAcc ? acc : (fd == 0 ? temp : vuInfoD(info));
    if (extraOn()) {
        // Mask 14 is x, y and z, the three lanes the cross product reads.
        vuClampByModeEax(s, temp, 14);
        vuClampByModeEax(t, temp, 14);
        if (!toAcc)
            vuClampByModeEax(acc, temp, 14);
    }
    // fs is copied before ft is shuffled, because S and T may be the same register.
    emitMOVAPS_xmm_xmm_legacy(temp, s);
    // 0xd2 turns ft into (z, x, y, w) in place and 0xc9 turns the copy of fs into (y, z, x, w).
    // For fs = (1, 2, 3) and ft = (4, 5, 6) the products are (2*6, 3*4, 1*5) = (12, 12, 5). An
    // OPMSUB with the operands swapped then subtracts (15, 6, 8) and leaves (-3, 6, -3), the cross
    // product.
    emitSHUFPS_xmm_xmm_i8_legacy(t, t, 0xd2);
    emitSHUFPS_xmm_xmm_i8_legacy(temp, temp, 0xc9);
    emitMULPS_xmm_xmm_legacy(temp, t);
    if (!toAcc) {
        if (extraOn())
            vuClampUseEax(info, temp, 14);
        // As in MSUB, ACC - product is formed as ACC + (-product).
        emitXORPS_xmm_m128_legacy(temp, vuSignVec);
        emitADDPS_xmm_xmm_legacy(temp, acc);
    }
    // Rotating (z, x, y) by 0xc9 gives (x, y, z) again, so ft is unchanged for later readers. When
    // T is the destination this is skipped: the merge replaces x, y and z, and w never moved.
    if (t != dst)
        emitSHUFPS_xmm_xmm_i8_legacy(t, t, 0xc9);
    // dst is temp when fd is 0, and the result is then already where the flag emission looks for
    // it.
    if (dst != temp)
        vuMergeRegs(dst, temp, 14);
    vuUpdateFlags(vu, dst, info);
}

} // namespace

#define VU_ARITH_EMITTERS(NAME, fam, toAcc, truncIq)                                                         \
    void recVU##NAME(VuUnitState& vu, VuInfoWord info)                                                       \
    {                                                                                                        \
        emitFmac(vu, info, fam, Form::vec, 0, 0, toAcc);                                                     \
    }                                                                                                        \
    void recVU##NAME##i(VuUnitState& vu, VuInfoWord info)                                                    \
    {                                                                                                        \
        emitFmac(vu, info, fam, Form::iq, 0, iAddress(vu, info), toAcc, truncIq && fixAdd());                \
    }                                                                                                        \
    void recVU##NAME##q(VuUnitState& vu, VuInfoWord info)                                                    \
    {                                                                                                        \
        emitFmac(vu, info, fam, Form::iq, 0, qAddress(vu), toAcc, truncIq && fixAdd());                      \
    }                                                                                                        \
    void recVU##NAME##x(VuUnitState& vu, VuInfoWord info)                                                    \
    {                                                                                                        \
        emitFmac(vu, info, fam, Form::bc, 0, 0, toAcc);                                                      \
    }                                                                                                        \
    void recVU##NAME##y(VuUnitState& vu, VuInfoWord info)                                                    \
    {                                                                                                        \
        emitFmac(vu, info, fam, Form::bc, 1, 0, toAcc);                                                      \
    }                                                                                                        \
    void recVU##NAME##z(VuUnitState& vu, VuInfoWord info)                                                    \
    {                                                                                                        \
        emitFmac(vu, info, fam, Form::bc, 2, 0, toAcc);                                                      \
    }                                                                                                        \
    void recVU##NAME##w(VuUnitState& vu, VuInfoWord info)                                                    \
    {                                                                                                        \
        emitFmac(vu, info, fam, Form::bc, 3, 0, toAcc);                                                      \
    }

// The names ending in A write ACC instead of fd. ADD is the one row with truncIq set, so the game
// fix changes ADDi and ADDq and nothing else.
VU_ARITH_EMITTERS(ADD, Fam::add, false, true)
VU_ARITH_EMITTERS(ADDA, Fam::add, true, false)
VU_ARITH_EMITTERS(SUB, Fam::sub, false, false)
VU_ARITH_EMITTERS(SUBA, Fam::sub, true, false)
VU_ARITH_EMITTERS(MUL, Fam::mul, false, false)
VU_ARITH_EMITTERS(MULA, Fam::mul, true, false)
VU_ARITH_EMITTERS(MADD, Fam::madd, false, false)
VU_ARITH_EMITTERS(MADDA, Fam::madd, true, false)
VU_ARITH_EMITTERS(MSUB, Fam::msub, false, false)
VU_ARITH_EMITTERS(MSUBA, Fam::msub, true, false)
#undef VU_ARITH_EMITTERS

void recVUOPMULA(VuUnitState& vu, VuInfoWord info)
{
    emitCross(vu, info, true);
}
void recVUOPMSUB(VuUnitState& vu, VuInfoWord info)
{
    emitCross(vu, info, false);
}
