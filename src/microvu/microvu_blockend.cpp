// Program ends: the budget exit at a block's head and the end after an E-bit delay slot.
// Stand-in: until flag instances are assigned, every block keeps status, MAC and clip in
// instance 0, and no Q, P or XGKICK result is pending at a block's end.
#include "dma/vif.h"
#include "foundation/console.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_jump.h"
#include "microvu/microvu_regalloc.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86emit/simd.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

enum : int { kEax = 0, kEcx = 1, kEbx = 3, kEbp = 5, kEsi = 6, kEdi = 7 };

uint32_t viAddr(MicroVuInstance& mVU, int n)
{
    return mvuAddr(&mVU.regs->vi[n]);
}

int statusReg(int inst)
{
    switch (inst) {
    case 0: return kEbx;
    case 1: return kEbp;
    case 2: return kEsi;
    case 3: return kEdi;
    default:
        conPrintErr("microVU Error: fInst = %d", 0, inst);
        return kEbx;
    }
}

// The VU status register value of status instance inst into dst, through tmp.
void emitStatusToVu(int dst, int tmp, int inst)
{
    emitXOR_r32_r32_legacy(dst, dst);
    emitMOV_r32_r32_legacy(tmp, statusReg(inst));
    static constexpr struct {
        int32_t mask;
        int32_t bit;
    } kBits[] = {{0xf00, 0x1}, {0xf000, 0x2}, {0xf, 0x40}, {0xf0, 0x80}};
    for (const auto& b : kBits) {
        emitTEST_r32_i32_legacy(tmp, b.mask);
        MicroShortJump clear(kCondE);
        emitOR_r32_i32_legacy(dst, b.bit);
        clear.land();
    }
    emitAND_r32_i32_legacy(tmp, int32_t(0xffff0000u));
    emitSHR_r32_i8_legacy(tmp, 14);
    emitOR_r32_r32_legacy(dst, tmp);
}

} // namespace

void mvuEmitProgramEnd(MicroVuInstance& mVU, const MicroFlagCycles&, int mode)
{
    const bool vu1 = mVU.index != 0;
    int s = 0;
    int c = 0;
    if (mode == 0) {
        const MicroPipeState& entry = mVU.curBlock->pState;
        s = (entry.needExactMatch & 1) != 0 ? 3 : entry.flags & 3;
        c = (entry.needExactMatch & 4) != 0 ? 3 : (entry.flags >> 2) & 3;
    }
    mVU.allocator->flushAll(true);
    if (mode != 0 && mVU.qFlip != 0)
        emitPSHUFD_xmm_xmm_i8_legacy(7, 7, 0xe5);
    emitMOVSS_m32_xmm_legacy(X86AbsAddress(viAddr(mVU, kVuRegQ)), 7);
    if (vu1) {
        emitPSHUFD_xmm_xmm_i8_legacy(7, 7, mode != 0 && mVU.pFlip != 0 ? 3 : 2);
        emitMOVSS_m32_xmm_legacy(X86AbsAddress(viAddr(mVU, kVuRegP)), 7);
    }
    emitStatusToVu(kEax, kEcx, s);
    emitMOV_m32_r32_legacy(viAddr(mVU, kVuRegStatus), kEax);
    emitMOVZX_r32_m16(kEax, mvuAddr(&mVU.macFlag[0]));
    emitMOV_r32_m32_legacy(kEcx, mvuAddr(&mVU.clipFlag[c]));
    emitMOV_m32_r32_legacy(viAddr(mVU, kVuRegMac), kEax);
    emitMOV_m32_r32_legacy(viAddr(mVU, kVuRegClip), kEcx);
    if (mode != 0 || vu1) {
        emitAND_m32_i32(mvuAddr(&vpuStat), vu1 ? int32_t(0xfffffeffu) : int32_t(0xfffffffeu));
        if (mVU.regs->vifRegBlock != nullptr)
            emitAND_m32_i32(mvuAddr(&mVU.regs->vifRegBlock->stat), int32_t(0xfffffffbu));
    }
    if (mode == 2)
        return;
    const uint32_t tpc = mode == 0 ? mVU.startIPC / 2 * 8 : mVU.iPC / 2 * 8;
    emitMOV_m32_i32(viAddr(mVU, kVuRegTpc), int32_t(tpc));
    emitJump32(kJumpAlways, int32_t(mVU.exitStub - (emitGetOutPtr() + 5)));
}
