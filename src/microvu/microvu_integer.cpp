// Lower instructions on the 16-bit integer registers, on the status, MAC and clip flags,
// and the moves between the register files; with the VI read and write sequences every
// VI-using recompiler emits. In generated code EDX holds the address of VI9, so VI n is the
// word at [EDX + (n - 9) x 16].
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_flags.h"
#include "microvu/microvu_internal.h"
#include "microvu/microvu_ops.h"
#include "microvu/microvu_regalloc.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse2int.h"

namespace {

enum : int { kEax = 0, kEcx = 1, kEdx = 2 };

// With VI9 as the base, VI1 to VI15 lie at -128 to 96, within a signed byte displacement. VI0
// would fall outside at -144, but the read and write sequences never address it through EDX.
inline int32_t viOffset(int n)
{
    return (n - 9) * 16;
}

enum class Alu { Add, Sub, And, Or };

// The emit pass builds the result in EAX and stores its low 16 bits to Id, overwriting ECX on the
// way when the sources differ. Sources are read zero-extended, so mixing 16-bit and 32-bit
// operations does not change the stored word.
void ialu3(MicroVuInstance& mVU, int pass, Alu op)
{
    const uint32_t code = mVU.code;
    const int id = mvuFieldId(code), is = mvuFieldIs(code), it = mvuFieldIt(code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeIalu3(mVU, id, is, it);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    // Equal sources need no second read: x - x is 0 whatever the register holds, x + x adds EAX to
    // itself, and AND or OR of x with itself is the value already read.
    if (op == Alu::Sub && it == is) {
        emitXOR_r32_r32_legacy(kEax, kEax);
    } else {
        mvuEmitViRead(mVU, kEax, is);
        if (it == is) {
            if (op == Alu::Add)
                emitADD_r16_r16_legacy(kEax, kEax);
        } else {
            mvuEmitViRead(mVU, kEcx, it);
            switch (op) {
            case Alu::Add:
                emitADD_r16_r16_legacy(kEax, kEcx);
                break;
            case Alu::Sub:
                emitSUB_r16_r16_legacy(kEax, kEcx);
                break;
            case Alu::And:
                emitAND_r32_r32_legacy(kEax, kEcx);
                break;
            case Alu::Or:
                emitOR_r32_r32_legacy(kEax, kEcx);
                break;
            }
        }
    }
    mvuEmitViWrite(mVU, id);
}

// IADDI, IADDIU, ISUBIU: It = Is plus or minus an immediate.
void ialu2(MicroVuInstance& mVU, int pass, int32_t imm, bool subtract, bool constTracked)
{
    const int is = mvuFieldIs(mVU.code), it = mvuFieldIt(mVU.code);
    if (pass == kMvuPassAnalyse) {
        // IADDI and IADDIU hand their immediate to the analysis, sign-extended from 16 bits, so
        // 0x7fff stays 32767. ISUBIU reports just its registers.
        if (constTracked)
            mvuAnalyzeIaddi(mVU, is, it, int32_t(int16_t(imm)));
        else
            mvuAnalyzeIalu2(mVU, is, it);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    mvuEmitViRead(mVU, kEax, is);
    if (subtract)
        emitSUB_r16_i16_legacy(kEax, uint16_t(imm));
    else
        emitADD_r16_i16(kEax, uint16_t(imm));
    mvuEmitViWrite(mVU, it);
}

// The status flag's internal groups for each bit of a 12-bit VU status value.
constexpr uint32_t kStatusGroups[12] = { 0xf00, 0xf000, 0x10000, 0x20000, 0x40000, 0x80000, 0x0f, 0xf0,
    0x400000, 0x800000, 0x1000000, 0x2000000 };

// Each set bit from firstBit up is replaced by its whole group; lower bits are ignored. For 0x041,
// firstBit 0 gives 0xf00 | 0x0f = 0xf0f, while firstBit 6 gives only 0x0f.
uint32_t toInternalStatus(uint32_t imm12, int firstBit)
{
    uint32_t out = 0;
    for (int b = firstBit; b < 12; ++b) {
        if (imm12 & (1u << b))
            out |= kStatusGroups[b];
    }
    return out;
}

// Kind 0 is FSAND, 1 FSOR and 2 FSEQ. The first two bring the flag instance into its 12-bit VU
// form and apply the immediate there; FSEQ instead converts the immediate to the internal form
// while compiling.
void statusRead(MicroVuInstance& mVU, int pass, int kind)
{
    const int it = mvuFieldIt(mVU.code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeStatusRead(mVU, it);
        return;
    }
    // Each flag kind has its own bit: 1 for status, 2 for MAC, 4 for clip. OR-ing keeps the marks
    // of other reads.
    if (pass == kMvuPassLookAhead) {
        mVU.workBlock.pState.needExactMatch |= 1;
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    const MicroInstInfo& info = mvuCurInfo(mVU);
    const uint32_t imm = mvuImm12(mVU.code);
    if (kind == 2) { // FSEQ
        emitMOV_r32_r32_legacy(kEax, mvuStatusReg(info.status.readInst));
        // The converted immediate has these four-bit groups either full or empty, while the
        // register may have them partly set. Each non-empty group is filled first, 0x200 becoming
        // 0xf00, or equal flags would compare as different.
        for (int32_t group : { 0xf00, 0xf000, 0x0f, 0xf0 }) {
            emitTEST_r32_i32_legacy(kEax, group);
            uint8_t* over = emitJZ_rel8(0);
            emitOR_r32_i32_legacy(kEax, group);
            patchJump8(over);
        }
        // XOR leaves 0 only on a match. Subtracting 1 then gives 0xffffffff, whose top bit shifts
        // down to 1; a difference of 0xf00 becomes 0xeff and gives 0.
        emitXOR_r32_i32_legacy(kEax, int32_t(toInternalStatus(imm, 0)));
        emitSUB_r32_i32_legacy(kEax, 1);
        emitSHR_r32_i8_legacy(kEax, 31);
    } else {
        mvuEmitStatusToVu(kEax, kEcx, info.status.readInst);
        if (kind == 0)
            emitAND_r32_i32_legacy(kEax, int32_t(imm));
        else
            emitOR_r32_i32_legacy(kEax, int32_t(imm));
    }
    mvuEmitViWrite(mVU, it);
}

void macRead(MicroVuInstance& mVU, int pass, int kind)
{
    const int is = mvuFieldIs(mVU.code), it = mvuFieldIt(mVU.code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeMacRead(mVU, is, it);
        return;
    }
    if (pass == kMvuPassLookAhead) {
        mVU.workBlock.pState.needExactMatch |= 2;
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    mvuEmitLoadMacInst(mVU, kEax, mvuCurInfo(mVU).mac.readInst);
    mvuEmitViRead(mVU, kEcx, is);
    switch (kind) {
    case 0:
        emitAND_r16_r16_legacy(kEax, kEcx);
        break;
    case 1:
        emitOR_r16_r16_legacy(kEax, kEcx);
        break;
    default:
        // This compares all 32 bits, unlike the 16-bit AND and OR. The VI value is zero-extended,
        // so a match also needs the loaded flag word to be clear above bit 15.
        emitXOR_r32_r32_legacy(kEax, kEcx);
        emitSUB_r32_i32_legacy(kEax, 1);
        emitSHR_r32_i8_legacy(kEax, 31);
        break;
    }
    mvuEmitViWrite(mVU, it);
}

enum class ClipOp { And, Eq, Or, Get };

void clipRead(MicroVuInstance& mVU, int pass, ClipOp op)
{
    const int dest = op == ClipOp::Get ? mvuFieldIt(mVU.code) : 1;
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeClipRead(mVU, dest);
        return;
    }
    if (pass == kMvuPassLookAhead) {
        mVU.workBlock.pState.needExactMatch |= 4;
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    const int32_t imm = int32_t(mvuImm24(mVU.code));
    mvuEmitLoadClipInst(mVU, kEax, mvuCurInfo(mVU).clip.readInst);
    switch (op) {
    case ClipOp::And:
        // Adding 0xffffff carries into bit 24 exactly when the masked value is not 0: 0 gives
        // 0xffffff and then 0, while 1 gives 0x1000000 and then 1.
        emitAND_r32_i32_legacy(kEax, imm);
        emitADD_r32_i32_legacy(kEax, 0xffffff);
        emitSHR_r32_i8_legacy(kEax, 24);
        break;
    case ClipOp::Eq:
        emitXOR_r32_i32_legacy(kEax, imm);
        emitSUB_r32_i32_legacy(kEax, 1);
        emitSHR_r32_i8_legacy(kEax, 31);
        break;
    case ClipOp::Or:
        // The added 1 carries into bit 24 only if the OR filled all 24 bits: 0xffffff ends as 1,
        // 0xfffffe as 0. This needs the loaded value clear above bit 23.
        emitOR_r32_i32_legacy(kEax, imm);
        emitADD_r32_i32_legacy(kEax, 1);
        emitSHR_r32_i8_legacy(kEax, 24);
        break;
    case ClipOp::Get:
        emitAND_r32_i32_legacy(kEax, 0xfff);
        break;
    }
    mvuEmitViWrite(mVU, dest);
}

} // namespace

// VI0 reads as 0 without touching memory. The others arrive zero-extended, which callers rely on
// when they continue with 32-bit arithmetic or compares.
void mvuEmitViRead(MicroVuInstance&, int x86Reg, int vi)
{
    if (vi == 0)
        emitXOR_r32_r32_legacy(x86Reg, x86Reg);
    else
        emitMOVZX_r32_rm16(x86Reg, kEdx, viOffset(vi));
}

void mvuEmitViWrite(MicroVuInstance& mVU, int vi, int src)
{
    // The old value must reach viBackupSlot before the store overwrites it. The new value may be
    // waiting in EAX or ECX, so the copy borrows EDX, which has to point at VI9 again before the
    // store. The backup is made even when the write itself is dropped for VI0.
    if (mvuCurInfo(mVU).backupVi) {
        emitMOVZX_r32_m16(kEdx, mvuAddr(&mVU.regs->vi[vi & 15]));
        emitMOV_m32_r32_legacy(mvuAddr(&mVU.viBackupSlot), kEdx);
        emitMOV_r32_i32_legacy(kEdx, mvuAddr(&mVU.regs->vi[9]));
    }
    if (vi != 0)
        emitMOV_rm16_r16(kEdx, src, viOffset(vi));
}

void mvuEmitIADD(MicroVuInstance& mVU, int pass)
{
    ialu3(mVU, pass, Alu::Add);
}
void mvuEmitISUB(MicroVuInstance& mVU, int pass)
{
    ialu3(mVU, pass, Alu::Sub);
}
void mvuEmitIAND(MicroVuInstance& mVU, int pass)
{
    ialu3(mVU, pass, Alu::And);
}
void mvuEmitIOR(MicroVuInstance& mVU, int pass)
{
    ialu3(mVU, pass, Alu::Or);
}
void mvuEmitIADDI(MicroVuInstance& mVU, int pass)
{
    ialu2(mVU, pass, mvuImm5(mVU.code), false, true);
}
void mvuEmitIADDIU(MicroVuInstance& mVU, int pass)
{
    ialu2(mVU, pass, int32_t(mvuImm15(mVU.code)), false, true);
}
void mvuEmitISUBIU(MicroVuInstance& mVU, int pass)
{
    ialu2(mVU, pass, int32_t(mvuImm15(mVU.code)), true, false);
}

void mvuEmitFSAND(MicroVuInstance& mVU, int pass)
{
    statusRead(mVU, pass, 0);
}
void mvuEmitFSOR(MicroVuInstance& mVU, int pass)
{
    statusRead(mVU, pass, 1);
}
void mvuEmitFSEQ(MicroVuInstance& mVU, int pass)
{
    statusRead(mVU, pass, 2);
}

void mvuEmitFSSET(MicroVuInstance& mVU, int pass)
{
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeFsset(mVU);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    const MicroInstInfo& info = mvuCurInfo(mVU);
    // Only immediate bits 6 to 11 count. The mask 0xfff00 below keeps the groups of bits 0 to 5
    // and clears the rest, so the sticky groups are replaced rather than accumulated.
    const uint32_t sticky = toInternalStatus(mvuImm12(mVU.code), 6);
    const int s = mvuStatusReg(info.status.writeInst);
    // With no status update and no division flag in this pair, the write instance is first copied
    // from the previous one; otherwise the groups the mask keeps would not carry on from the
    // preceding state.
    if (!info.status.updates && !info.divFlagNow)
        emitMOV_r32_r32_legacy(s, mvuStatusReg(info.status.prevInst));
    emitAND_r32_i32_legacy(s, 0xfff00);
    if (sticky != 0)
        emitOR_r32_i32_legacy(s, int32_t(sticky));
}

void mvuEmitFMAND(MicroVuInstance& mVU, int pass)
{
    macRead(mVU, pass, 0);
}
void mvuEmitFMOR(MicroVuInstance& mVU, int pass)
{
    macRead(mVU, pass, 1);
}
void mvuEmitFMEQ(MicroVuInstance& mVU, int pass)
{
    macRead(mVU, pass, 2);
}

void mvuEmitFCAND(MicroVuInstance& mVU, int pass)
{
    clipRead(mVU, pass, ClipOp::And);
}
void mvuEmitFCEQ(MicroVuInstance& mVU, int pass)
{
    clipRead(mVU, pass, ClipOp::Eq);
}
void mvuEmitFCOR(MicroVuInstance& mVU, int pass)
{
    clipRead(mVU, pass, ClipOp::Or);
}
void mvuEmitFCGET(MicroVuInstance& mVU, int pass)
{
    clipRead(mVU, pass, ClipOp::Get);
}

void mvuEmitFCSET(MicroVuInstance& mVU, int pass)
{
    if (pass == kMvuPassAnalyse) {
        mvuCurInfo(mVU).clip.updates = 1;
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    emitMOV_r32_i32_legacy(kEax, mvuImm24(mVU.code));
    mvuEmitStoreClipInst(mVU, kEax, mvuCurInfo(mVU).clip.writeInst);
}

void mvuEmitMOVE(MicroVuInstance& mVU, int pass)
{
    const int fs = mvuFieldFs(mVU.code), ft = mvuFieldFt(mVU.code), mask = mvuFieldMask(mVU.code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeMove(mVU, fs, ft);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    // The allocator does the whole move: it is asked for a register with Fs as source and Ft as
    // destination under the mask, then the register is released.
    alloc.clearNeeded(alloc.acquireReg(fs, ft, mask, true));
}

void mvuEmitMR32(MicroVuInstance& mVU, int pass)
{
    const int fs = mvuFieldFs(mVU.code), ft = mvuFieldFt(mVU.code), mask = mvuFieldMask(mVU.code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeMr32(mVU, fs, ft);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const int s = alloc.acquireReg(fs, -1, 0, true);
    const int d = alloc.acquireReg(-1, ft, mask, false);
    // Each lane takes the next one and w takes x: 0x39 selects lanes 1, 2, 3, 0. A single
    // component has to lie in lane 0 instead, so its source lane is broadcast: mask 8 writes x and
    // takes lane 1, which is y.
    switch (mask) {
    case 8:
        emitBroadcastLane(d, s, 1);
        break;
    case 4:
        emitBroadcastLane(d, s, 2);
        break;
    case 2:
        emitBroadcastLane(d, s, 3);
        break;
    case 1:
        emitBroadcastLane(d, s, 0);
        break;
    default:
        emitPSHUFD_xmm_xmm_i8_legacy(d, s, 0x39);
        break;
    }
    alloc.clearNeeded(d);
    alloc.clearNeeded(s);
}

void mvuEmitMFIR(MicroVuInstance& mVU, int pass)
{
    const int is = mvuFieldIs(mVU.code), ft = mvuFieldFt(mVU.code), mask = mvuFieldMask(mVU.code);
    if (pass == kMvuPassAnalyse) {
        MicroInstInfo& info = mvuCurInfo(mVU);
        if (ft == 0)
            info.lowerNop = 1;
        readVi(mVU, info.viRead[0], is);
        writeVf(mVU, kMicroLowerSide, ft, mask);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    const int d = alloc.acquireReg(-1, ft, mask, false);
    mvuEmitViRead(mVU, kEax, is);
    // The VI read is zero-extended, so the sign is spread here: 0xffff becomes 0xffffffff. The
    // bits enter the vector as an integer, without conversion to float.
    emitMOVSX_r32_r16(kEax, kEax);
    emitMOVD_xmm_r32_legacy(d, kEax);
    if (!mvuSingleComponent(mask))
        emitPSHUFD_xmm_xmm_i8_legacy(d, d, 0);
    alloc.clearNeeded(d);
}

void mvuEmitMTIR(MicroVuInstance& mVU, int pass)
{
    const int fs = mvuFieldFs(mVU.code), it = mvuFieldIt(mVU.code), fsf = mvuFieldFsf(mVU.code);
    if (pass == kMvuPassAnalyse) {
        MicroInstInfo& info = mvuCurInfo(mVU);
        if (it == 0)
            info.lowerNop = 1;
        readVfComponent(mVU, info.lowerRead[0], fs, fsf);
        writeVi(mVU, it, kMvuViLatency);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = *mVU.allocator;
    // Fsf 0 to 3 becomes mask 8, 4, 2 or 1, and the chosen component arrives in lane 0 for MOVD.
    // The VI write then keeps the low 16 of its 32 bits.
    const int s = alloc.acquireReg(fs, 0, 8 >> fsf, true);
    emitMOVD_r32_xmm_legacy(kEax, s);
    mvuEmitViWrite(mVU, it);
    alloc.clearNeeded(s);
}
