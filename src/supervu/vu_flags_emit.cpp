/*
 * Emits host SSE code that turns an upper op's result into the VU's MAC and status flags, and adds
 * or subtracts floats with or without the VU adder's truncation. The add and subtract wrappers
 * choose between one plain SSE instruction and the truncating sequence. That sequence saves both
 * operands, compares their exponents at run time, masks the one with the smaller exponent and then
 * computes. Emitted code uses static scratch memory, so one sequence must finish before another
 * starts.
 */
#include "supervu/vu_flags_emit.h"

#include "foundation/console.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/vu_clamp.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

const uint8_t vuFlipMask[16] = { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 };
alignas(16) uint32_t vuFlagsXmmSave[4];
VuAddSubScratch vuAddSubScratch;

namespace {

constexpr int kEax = 0;
constexpr int kEcx = 1;

uint32_t addressOf(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

int laneMask(const VuUnitState& vu)
{
    return int((vu.instrWord >> 21) & 0xf);
}

int allocTemp(VuInfoWord info)
{
    return x86AllocReg(-1, kX86Temp, 0, (info & kVuInfoSuperVu) != 0 ? 0 : kModeNoEbp);
}

bool singleLane(int mask)
{
    return mask == 1 || mask == 2 || mask == 4 || mask == 8;
}

enum class Restore { flipBack, free, reload };

} // namespace

// Reverses the result's lanes so that MOVMSKPS gives its bits in the lane mask's order, then puts
// sign bits in MAC bits 4-7 and zero bits in 0-3. With mask 0xC, x = -2 and y = 0, MAC becomes
// 0x80 | 0x04 = 0x84 and status gains 0xC3. EAX is overwritten without being allocated.
void vuUpdateFlags(VuUnitState& vu, int reg, VuInfoWord info)
{
    const int mask = laneMask(vu);
    const int temp = vuInfoTemp(info);
    // If reg is itself the temporary, no scratch XMM is left, so the clamp goes through EAX.
    if ((info & kVuInfoUpdateFlags) == 0) {
        if ((emuSettings.vuOptions & 0x2) != 0) {
            if (reg != temp)
                vuClampWithTemp(reg, temp, mask);
            else
                vuClampUseEax(info, reg, mask);
        }
        return;
    }

    // An address of 0 means the new value has no place of its own, and the flag's previous address
    // is used. Only the SuperVU path of vuRegAddr can give 0.
    uint32_t macAddr = vuRegAddr(vu, kVuRegMac, 0, info);
    uint32_t statAddr = vuRegAddr(vu, kVuRegStatus, 0, info);
    const uint32_t prevAddr = vuRegAddr(vu, kVuRegStatus, 2, info);
    if (statAddr == 0)
        statAddr = prevAddr;
    if (macAddr == 0) {
        conPrintLine("VU ALLOCATION WARNING: Using Mac Flag Previous Address!", 0);
        macAddr = vuRegAddr(vu, kVuRegMac, 2, info);
    }

    const int mac = allocTemp(info);
    const int stat = allocTemp(info);

    int t = temp;
    Restore restore = Restore::flipBack;
    // The zero test needs a second register. With no free slot it borrows XMM0, or XMM1 if reg is
    // XMM0, and reloads it at the end.
    if (reg == temp) {
        t = vuGetSpareTemp(info);
        restore = Restore::free;
        if (t < 0) {
            t = reg == 0 ? 1 : 0;
            emitMOVAPS_m128_xmm_legacy(vuFlagsXmmSave, t);
            restore = Restore::reload;
        }
    }

    // Lane i now holds the lane of MAC bit i: w, z, y, x.
    emitSHUFPS_xmm_xmm_i8_legacy(reg, reg, 0x1b);
    // Bits 4-11 carry over from the previous status; bits 0-3 start cleared.
    emitMOV_r32_m32_legacy(stat, prevAddr);
    emitAND_r16_i16_legacy(stat, 0x0ff0);
    // The clamp takes mask bit 3 as lane 0, which now holds w, so the mask is reversed too: 8
    // becomes 1.
    vuClampWithTemp(reg, t, vuFlipMask[mask]);

    // EAX gets a bit for each lane equal to zero. ANDNPS then clears those lanes before the signs
    // are read, so -0 counts as zero and not as negative.
    emitXORPS_xmm_xmm_legacy(t, t);
    emitCMPEQPS_xmm_xmm_legacy(t, reg);
    emitMOVMSKPS_r32_xmm_legacy(kEax, t);
    emitANDNPS_xmm_xmm_legacy(t, reg);
    emitMOVMSKPS_r32_xmm_legacy(mac, t);

    emitAND_r16_i16_legacy(mac, uint16_t(mask));
    uint8_t* notNegative = emitJZ_rel8(0);
    // Bit 1 describes this op alone, while bit 7 is among the bits carried over and so stays set
    // in later ops. Bits 0 and 6 do the same for zero.
    emitOR_r16_i16_legacy(stat, 0x82);
    emitSHL_r16_i8_legacy(mac, 4);
    // A single lane that is negative cannot be zero.
    uint8_t* done = singleLane(mask) ? emitJMP_rel8(0) : nullptr;
    patchJump8(notNegative);
    emitAND_r16_i16_legacy(kEax, uint16_t(mask));
    uint8_t* notZero = emitJZ_rel8(0);
    emitOR_r16_i16_legacy(stat, 0x41);
    emitOR_r32_r32_legacy(mac, kEax);
    patchJump8(notZero);
    if (done)
        patchJump8(done);

    switch (restore) {
    case Restore::flipBack:
        emitSHUFPS_xmm_xmm_i8_legacy(reg, reg, 0x1b);
        break;
    case Restore::reload:
        emitMOVAPS_xmm_m128_legacy(t, vuFlagsXmmSave);
        break;
    case Restore::free:
        xmmFreeSlot(t);
        break;
    }

    emitMOV_m16_r16_legacy(macAddr, mac);
    emitMOV_m16_r16_legacy(statAddr, stat);
    x86FreeSlot(mac);
    x86FreeSlot(stat);
}

namespace {

// r may not be ECX, which holds the exponent difference and the shift count.
int allocNotEcx(VuInfoWord info)
{
    // ECX stays allocated during the second request, so that request cannot return it again.
    int r = allocTemp(info);
    if (r == kEcx) {
        r = allocTemp(info);
        x86FreeSlot(kEcx);
    }
    return r;
}

// Branches on e = ECX: >= 25, 1..24, 0, -24..-1, <= -25; each case emitter runs once and
// all paths join after the last.
template <typename Big, typename Pos, typename NegSmall, typename NegBig>
void branchOnDifference(Big big, Pos pos, NegSmall negSmall, NegBig negBig)
{
    // A difference of 0 leaves without running a case, so what the caller set up beforehand must
    // already be right for equal exponents. The jumps are rel8, so no jump may have to span more
    // than 127 bytes of case code.
    emitCMP_r32_i32_legacy(kEcx, 25);
    uint8_t* toBig = emitJGE_rel8(0);
    emitCMP_r32_i32_legacy(kEcx, 0);
    uint8_t* toPos = emitJG_rel8(0);
    uint8_t* toEnd0 = emitJE_rel8(0);
    emitCMP_r32_i32_legacy(kEcx, -25);
    uint8_t* toNegBig = emitJLE_rel8(0);
    negSmall();
    uint8_t* toEnd1 = emitJMP_rel8(0);
    patchJump8(toBig);
    big();
    uint8_t* toEnd2 = emitJMP_rel8(0);
    patchJump8(toPos);
    pos();
    uint8_t* toEnd3 = emitJMP_rel8(0);
    patchJump8(toNegBig);
    negBig();
    patchJump8(toEnd0);
    patchJump8(toEnd1);
    patchJump8(toEnd2);
    patchJump8(toEnd3);
}

// r := all ones shifted left by the count in CL after the count is adjusted.
void shiftedOnes(int r)
{
    // The count is one less than the exponent difference: 1 keeps all bits, 3 gives 0xFFFFFFFC,
    // and 24 gives 0xFF800000, which leaves only sign and exponent.
    emitDEC_r32_legacy(kEcx);
    emitMOV_r32_i32_legacy(r, 0xffffffffu);
    emitSHL_r32_cl_legacy(r);
}

} // namespace

// Both masks start as all ones, which is right for equal exponents. The registers must differ,
// because regt is reloaded after regd has the result.
void vuExactAddSubPs(int regd, int regt, bool isSub, VuInfoWord info)
{
    VuAddSubScratch& s = vuAddSubScratch;
    emitMOV_m32_r32_legacy(addressOf(&s.savedEcx), kEcx);
    const int r = allocNotEcx(info);

    emitMOVAPS_m128_xmm_legacy(s.savedD, regd);
    emitMOVAPS_m128_xmm_legacy(s.savedT, regt);
    emitPCMPEQB_xmm_xmm_legacy(regd, regd);
    emitMOVAPS_m128_xmm_legacy(s.maskD, regd);
    emitMOVAPS_m128_xmm_legacy(s.maskT, regd);
    emitMOVAPS_xmm_m128_legacy(regd, s.savedD);

    // Each lane's biased exponent, then d's minus t's.
    emitPSLLD_xmm_i8_legacy(regd, 1);
    emitPSLLD_xmm_i8_legacy(regt, 1);
    emitPSRLD_xmm_i8_legacy(regd, 24);
    emitPSRLD_xmm_i8_legacy(regt, 24);
    emitPSUBD_xmm_xmm_legacy(regd, regt);

    for (int i = 0; i < 4; ++i) {
        // The difference lies in -255..255, so the lane's low word holds it. PEXTRW zero-extends;
        // without the sign extension -1 would be taken for 65535.
        emitPEXTRW_r32_xmm_i8_legacy(kEcx, regd, uint8_t(2 * i));
        emitMOVSX_r32_r16(kEcx, kEcx);
        const uint32_t maskD = addressOf(&s.maskD[i]);
        const uint32_t maskT = addressOf(&s.maskT[i]);
        branchOnDifference([&] { emitMOV_m32_i32(maskT, int32_t(0x80000000u)); },
            [&] {
                shiftedOnes(r);
                emitMOV_m32_r32_legacy(maskT, r);
            },
            [&] {
                emitNEG_r32_legacy(kEcx);
                shiftedOnes(r);
                emitMOV_m32_r32_legacy(maskD, r);
            },
            [&] { emitMOV_m32_i32(maskD, int32_t(0x80000000u)); });
    }

    emitMOVAPS_xmm_m128_legacy(regd, s.savedD);
    emitMOVAPS_xmm_m128_legacy(regt, s.savedT);
    emitANDPS_xmm_m128_legacy(regd, s.maskD);
    emitANDPS_xmm_m128_legacy(regt, s.maskT);
    if (isSub)
        emitSUBPS_xmm_xmm_legacy(regd, regt);
    else
        emitADDPS_xmm_xmm_legacy(regd, regt);
    emitMOVAPS_xmm_m128_legacy(regt, s.savedT);

    x86FreeSlot(r);
    emitMOV_r32_m32_legacy(kEcx, addressOf(&s.savedEcx));
}

// The operand registers themselves carry the masks, and the saved copies are ANDed in afterwards.
// Lanes 1-3 of regd come through unchanged.
void vuExactAddSubSs(int regd, uint32_t source, bool isSub, bool isMem, VuInfoWord info)
{
    VuAddSubScratch& s = vuAddSubScratch;
    const int src = int(source);
    emitMOV_m32_r32_legacy(addressOf(&s.savedEcx), kEcx);
    const int r = allocNotEcx(info);

    emitMOVAPS_m128_xmm_legacy(s.savedD, regd);
    if (!isMem)
        emitMOVAPS_m128_xmm_legacy(s.savedT, src);

    emitMOVD_r32_xmm_legacy(kEcx, regd);
    emitSHR_r32_i8_legacy(kEcx, 23);
    if (isMem) {
        emitMOV_r32_m32_legacy(r, source);
        emitMOV_m32_r32_legacy(addressOf(&s.savedT[0]), r);
    } else {
        emitMOVD_r32_xmm_legacy(r, src);
    }
    emitSHR_r32_i8_legacy(r, 23);
    emitAND_r32_i32_legacy(kEcx, 0xff);
    emitAND_r32_i32_legacy(r, 0xff);
    emitSUB_r32_r32_legacy(kEcx, r);

    // Lane 0 of the register operand carries the mask, lanes 1-3 all ones.
    auto maskT = [&] {
        if (isMem) {
            emitAND_m32_r32_legacy(addressOf(&s.savedT[0]), r);
        } else {
            // regd only ferries the mask into lane 0 of src; it is then refilled with ones so that
            // d passes unmasked.
            emitPCMPEQB_xmm_xmm_legacy(src, src);
            emitMOVD_xmm_r32_legacy(regd, r);
            emitMOVSS_xmm_xmm_legacy(src, regd);
        }
        emitPCMPEQB_xmm_xmm_legacy(regd, regd);
    };
    auto maskD = [&] {
        emitPCMPEQB_xmm_xmm_legacy(regd, regd);
        if (isMem) {
            // A memory source leaves no second XMM register to ferry the mask, so it goes in as
            // two 16-bit halves.
            emitPINSRW_xmm_r32_i8_legacy(regd, r, 0);
            emitSHR_r32_i8_legacy(r, 16);
            emitPINSRW_xmm_r32_i8_legacy(regd, r, 1);
        } else {
            emitMOVD_xmm_r32_legacy(src, r);
            emitMOVSS_xmm_xmm_legacy(regd, src);
            emitPCMPEQB_xmm_xmm_legacy(src, src);
        }
    };
    // With equal exponents the operands are still in place, and ANDing each register with its
    // saved copy changes nothing.
    branchOnDifference(
        [&] {
            emitMOV_r32_i32_legacy(r, 0x80000000u);
            maskT();
        },
        [&] {
            shiftedOnes(r);
            maskT();
        },
        [&] {
            emitNEG_r32_legacy(kEcx);
            shiftedOnes(r);
            maskD();
        },
        [&] {
            emitMOV_r32_i32_legacy(r, 0x80000000u);
            maskD();
        });

    emitANDPS_xmm_m128_legacy(regd, s.savedD);
    if (isMem) {
        if (isSub)
            emitSUBSS_xmm_m32_legacy(regd, s.savedT);
        else
            emitADDSS_xmm_m32_legacy(regd, s.savedT);
    } else {
        emitANDPS_xmm_m128_legacy(src, s.savedT);
        if (isSub)
            emitSUBSS_xmm_xmm_legacy(regd, src);
        else
            emitADDSS_xmm_xmm_legacy(regd, src);
        emitMOVAPS_xmm_m128_legacy(src, s.savedT);
    }

    x86FreeSlot(r);
    emitMOV_r32_m32_legacy(kEcx, addressOf(&s.savedEcx));
}

namespace {
// The setting is read while code is emitted, so a change does not alter code already emitted.
bool truncating()
{
    return (emuSettings.GameFixes & fixVuAdd) != 0;
}
} // namespace

void vuAddPs(VuInfoWord info, int d, int t)
{
    if (truncating())
        vuExactAddSubPs(d, t, false, info);
    else
        emitADDPS_xmm_xmm_legacy(d, t);
}

void vuSubPs(VuInfoWord info, int d, int t)
{
    if (truncating())
        vuExactAddSubPs(d, t, true, info);
    else
        emitSUBPS_xmm_xmm_legacy(d, t);
}

void vuAddSs(VuInfoWord info, int d, int t)
{
    if (truncating())
        vuExactAddSubSs(d, uint32_t(t), false, false, info);
    else
        emitADDSS_xmm_xmm_legacy(d, t);
}

void vuSubSs(VuInfoWord info, int d, int t)
{
    if (truncating())
        vuExactAddSubSs(d, uint32_t(t), true, false, info);
    else
        emitSUBSS_xmm_xmm_legacy(d, t);
}

void vuAddSsMem(VuInfoWord info, int d, uint32_t address)
{
    if (truncating())
        vuExactAddSubSs(d, address, false, true, info);
    else
        emitADDSS_xmm_m32_legacy(d, address);
}

void vuSubSsMem(VuInfoWord info, int d, uint32_t address)
{
    if (truncating())
        vuExactAddSubSs(d, address, true, true, info);
    else
        emitSUBSS_xmm_m32_legacy(d, address);
}
