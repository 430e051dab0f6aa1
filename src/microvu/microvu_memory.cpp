// Lower instructions on VU data memory (vector and integer loads and stores), on the random
// register R, the VIF read-backs XTOP and XITOP, and XGKICK with its delayed kick. Data
// addresses are quadword indexes wrapped by the unit's rule: at compile time when the base
// is VI0, else in generated code. EDX holds the address of VI9 throughout.
#include "microvu/microvu_memory.h"

#include "foundation/blockcopy.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "microvu/microvu_analysis.h"
#include "microvu/microvu_ops.h"
#include "microvu/microvu_regalloc.h"
#include "settings/settings.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

namespace {

enum : int { kEax = 0, kEcx = 1, kEdx = 2 };

constexpr uint32_t kVifItop = 0xd0;
constexpr uint32_t kVifTop = 0xe0;

inline XmmRegAllocator& regs(MicroVuInstance& mVU)
{
    return *mVU.allocator;
}
inline uint32_t dataBase(const MicroVuInstance& mVU)
{
    return mvuAddr(mVU.regs->dataMem);
}
inline uint32_t rAddress(const MicroVuInstance& mVU)
{
    return mvuAddr(&mVU.regs->vi[kVuRegR]);
}
// Tells only that the vector result is dropped. A load with a stepped base still has to update its
// VI register, and RNEXT still has to advance R.
inline bool vfWriteDropped(MicroVuInstance& mVU, int ft)
{
    return ft == 0 || mvuCurInfo(mVU).lowerNoVfWrite != 0;
}

// The byte offset of a constant quadword index, wrapped as generated code wraps a register.
uint32_t constOffset(const MicroVuInstance& mVU, int32_t index)
{
    // VU1 wraps at 1024 quadwords. VU0 wraps at 256 below index 0x400, and from there up keeps bit
    // 10 and the low six bits: 0x105 becomes 5, offset 0x50, while 0x441 becomes 0x401, offset
    // 0x4010. The comparison is signed, so -1 takes the first case and gives 0xff0.
    if (mVU.index != 0)
        return uint32_t(index & 0x3ff) * 16;
    return uint32_t(index < 0x400 ? index & 0xff : index & 0x43f) * 16;
}

// EAX = VI base + imm as a wrapped byte offset.
void emitAddress(MicroVuInstance& mVU, int reg, int32_t imm)
{
    if (imm != 0)
        emitADD_r32_i32_legacy(reg, uint32_t(imm));
    emitDataAddressWrap(int(mVU.index != 0), reg);
}

// The first of x, y, z in the mask, else w.
uint32_t componentOffset(int mask)
{
    // The highest mask bit wins: mask 6 (y and z) gives 4. An empty mask falls through to w.
    if (mask & 8)
        return 0;
    if (mask & 4)
        return 4;
    if (mask & 2)
        return 8;
    return 12;
}

// ---- vector loads and stores

enum class Step { None, Inc, Dec };

// Dec steps the index before the access, Inc after it. With VI = 5, LQD loads quadword 4 and
// leaves 4, while LQI loads quadword 5 and leaves 6. The register keeps the plain 16-bit index;
// wrapping to data memory applies to the address alone.
void vectorLoad(MicroVuInstance& mVU, int pass, Step step, bool withImm)
{
    const uint32_t code = mVU.code;
    const int ft = mvuFieldFt(code), is = mvuFieldIs(code), mask = mvuFieldMask(code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeLoad(mVU, ft, is, step != Step::None);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = regs(mVU);
    const bool noVf = vfWriteDropped(mVU, ft);
    // With VI0 as base the address is fixed while compiling and there is no step to write back, so
    // a dropped vector result leaves nothing to emit.
    if (is == 0) {
        if (noVf)
            return;
        const int d = alloc.acquireReg(-1, ft, mask);
        emitLoadMasked(
            d, X86AbsAddress(dataBase(mVU) + constOffset(mVU, withImm ? mvuImm11(code) : 0)), mask);
        alloc.clearNeeded(d);
        return;
    }
    if (step == Step::Inc) {
        if (noVf) {
            mvuEmitViRead(mVU, kEcx, is);
        } else {
            mvuEmitViRead(mVU, kEax, is);
            const int d = alloc.acquireReg(-1, ft, mask);
            // The address wrap turns EAX into a byte offset, so the plain index is kept in ECX for
            // the increment. ECX must survive the load.
            emitMOV_r32_r32_legacy(kEcx, kEax);
            emitAddress(mVU, kEax, 0);
            emitLoadMaskedIndexed(d, kEax, int32_t(dataBase(mVU)), mask);
            alloc.clearNeeded(d);
        }
        emitADD_r16_i16(kEcx, 1);
        mvuEmitViWrite(mVU, is, kEcx);
        return;
    }
    mvuEmitViRead(mVU, kEax, is);
    if (step == Step::Dec) {
        // The 16-bit subtraction takes 0 to 0xffff and leaves the upper half of EAX clear. The new
        // index is written back before the wrap destroys it, and the write leaves EAX intact
        // because its backup goes through EDX.
        emitSUB_r16_i16_legacy(kEax, 1);
        mvuEmitViWrite(mVU, is);
        if (noVf)
            return;
    }
    const int d = alloc.acquireReg(-1, ft, mask);
    emitAddress(mVU, kEax, withImm ? mvuImm11(code) : 0);
    emitLoadMaskedIndexed(d, kEax, int32_t(dataBase(mVU)), mask);
    alloc.clearNeeded(d);
}

void vectorStore(MicroVuInstance& mVU, int pass, Step step, bool withImm)
{
    const uint32_t code = mVU.code;
    const int fs = mvuFieldFs(code), it = mvuFieldIt(code), mask = mvuFieldMask(code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeStore(mVU, fs, it, step != Step::None);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    XmmRegAllocator& alloc = regs(mVU);
    // The stores of these masks neither shuffle the register nor want a component moved to
    // lane 0: they read the cached register itself, not a scratch copy of it.
    const bool inPlace = mask == 0 || mask == 3 || mask == 8 || mask == 11 || mask == 12 || mask == 15;
    // Passing no destination reads Fs where it is cached; destination 0 with the mask yields a
    // scratch copy that the store may rearrange without altering Fs.
    const int s = inPlace ? alloc.acquireReg(fs, -1, 0, true) : alloc.acquireReg(fs, 0, mask, true);
    if (it == 0) {
        emitStoreMasked(
            s, X86AbsAddress(dataBase(mVU) + constOffset(mVU, withImm ? mvuImm11(code) : 0)), mask, true);
        alloc.clearNeeded(s);
        return;
    }
    mvuEmitViRead(mVU, kEax, it);
    // As in the load, Dec updates VI before the address is formed, while Inc saves the old index
    // in ECX and writes it back, plus 1, after the store. ECX has to stay untouched until then.
    if (step == Step::Dec) {
        emitSUB_r16_i16_legacy(kEax, 1);
        mvuEmitViWrite(mVU, it);
    } else if (step == Step::Inc) {
        emitMOV_r32_r32_legacy(kEcx, kEax);
    }
    emitAddress(mVU, kEax, withImm ? mvuImm11(code) : 0);
    emitStoreMaskedIndexed(s, kEax, int32_t(dataBase(mVU)), mask);
    alloc.clearNeeded(s);
    if (step == Step::Inc) {
        emitADD_r16_i16(kEcx, 1);
        mvuEmitViWrite(mVU, it, kEcx);
    }
}

// ---- integer loads and stores

void integerLoad(MicroVuInstance& mVU, int pass, bool withImm)
{
    const uint32_t code = mVU.code;
    const int it = mvuFieldIt(code), is = mvuFieldIs(code);
    const uint32_t comp = componentOffset(mvuFieldMask(code));
    const int32_t imm = withImm ? mvuImm11(code) : 0;
    if (pass == kMvuPassAnalyse) {
        MicroInstInfo& info = mvuCurInfo(mVU);
        if (it == 0)
            info.lowerNop = 1;
        readVi(mVU, info.viRead[0], is);
        writeVi(mVU, it, kMvuViLoadLatency);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    if (is == 0) {
        emitMOVZX_r32_m16(kEax, dataBase(mVU) + constOffset(mVU, imm) + comp);
    } else {
        mvuEmitViRead(mVU, kEax, is);
        emitAddress(mVU, kEax, imm);
        // The component offset is added after the wrap, as part of the displacement, so it cannot
        // disturb the quadword index. Only the low 16 bits of the component are read.
        emitMOVZX_r32_rm16(kEax, kEax, int32_t(dataBase(mVU) + comp));
    }
    mvuEmitViWrite(mVU, it);
}

void integerStore(MicroVuInstance& mVU, int pass, bool withImm)
{
    const uint32_t code = mVU.code;
    const int it = mvuFieldIt(code), is = mvuFieldIs(code), mask = mvuFieldMask(code);
    const int32_t imm = withImm ? mvuImm11(code) : 0;
    if (pass == kMvuPassAnalyse) {
        MicroInstInfo& info = mvuCurInfo(mVU);
        readVi(mVU, info.viRead[0], is);
        readVi(mVU, info.viRead[1], it);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    if (is == 0) {
        // Each selected component gets a full 32-bit word. The VI value is zero-extended, so the
        // upper half of every word written is 0.
        mvuEmitViRead(mVU, kEax, it);
        const uint32_t at = dataBase(mVU) + constOffset(mVU, imm);
        for (int c = 0; c < 4; ++c) {
            if (mask & (8 >> c))
                emitMOV_m32_r32_legacy(at + uint32_t(c) * 4, kEax);
        }
        return;
    }
    mvuEmitViRead(mVU, kEax, is);
    mvuEmitViRead(mVU, kEcx, it);
    emitAddress(mVU, kEax, imm);
    for (int c = 0; c < 4; ++c) {
        if (mask & (8 >> c))
            emitMOV_rm32_r32(kEax, kEcx, int32_t(dataBase(mVU) + uint32_t(c) * 4));
    }
}

// ---- R

// EAX = the mantissa of Fs.fsf; false when that is VF0's x, y or z (a constant zero).
bool randomSource(MicroVuInstance& mVU)
{
    const int fs = mvuFieldFs(mVU.code), fsf = mvuFieldFsf(mVU.code);
    // VF0 holds 0, 0, 0, 1, so for its x, y and z no code is emitted and EAX is not set; callers
    // must handle false themselves. Its w takes the normal path.
    if (fs == 0 && fsf != 3)
        return false;
    XmmRegAllocator& alloc = regs(mVU);
    const int s = alloc.acquireReg(fs, 0, 8 >> fsf, true);
    emitMOVD_r32_xmm_legacy(kEax, s);
    alloc.clearNeeded(s);
    emitAND_r32_i32_legacy(kEax, 0x7fffff);
    return true;
}

void randomInit(MicroVuInstance& mVU, int pass, bool isXor)
{
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeRandomInit(mVU, mvuFieldFs(mVU.code), mvuFieldFsf(mVU.code));
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    // A zero mantissa makes RINIT store plain 1.0, while for RXOR it would change nothing, so no
    // code is emitted.
    if (!randomSource(mVU)) {
        if (!isXor)
            emitMOV_m32_i32(rAddress(mVU), 0x3f800000);
        return;
    }
    if (isXor) {
        // The source was cut to 23 bits, so the XOR cannot reach the sign or exponent of R. RINIT
        // has to add the exponent itself: mantissa 0x400000 is stored as 0x3fc00000, or 1.5.
        emitXOR_m32_r32_legacy(rAddress(mVU), kEax);
    } else {
        emitOR_r32_i32_legacy(kEax, 0x3f800000);
        emitMOV_m32_r32_legacy(rAddress(mVU), kEax);
    }
}

// Ft by mask = the value in gpr, broadcast unless one component is written.
void randomToFt(MicroVuInstance& mVU, int gpr)
{
    const int ft = mvuFieldFt(mVU.code), mask = mvuFieldMask(mVU.code);
    if (vfWriteDropped(mVU, ft))
        return;
    XmmRegAllocator& alloc = regs(mVU);
    const int d = alloc.acquireReg(-1, ft, mask);
    emitMOVD_xmm_r32_legacy(d, gpr);
    if (!mvuSingleComponent(mask))
        emitPSHUFD_xmm_xmm_i8_legacy(d, d, 0);
    alloc.clearNeeded(d);
}

// ---- XGKICK

// The call into the kick routine chosen now: through the GS thread's ring while it runs.
void emitKickCall(MicroVuInstance& mVU)
{
    // The called routine may overwrite the XMM registers as well as EAX, ECX and EDX. The
    // allocator is therefore flushed, register 7 is saved by hand, and EDX is pointed at VI9 again
    // afterwards. Callers must not expect EAX or ECX to survive.
    mVU.allocator->flushAll(true);
    emitMOVAPS_m128_xmm_legacy(X86AbsAddress(mVU.pqBackup), 7);
    emitMOV_r32_m32_legacy(kEcx, mvuAddr(&mVU.xgkickAddr));
    // The ring thread is tested while compiling, so the emitted call keeps the target chosen at
    // that moment.
    emitCALL_rel32(gsRingThread != nullptr ? reinterpret_cast<const void*>(&mvuXgkickMtgs)
                                           : reinterpret_cast<const void*>(&mvuXgkickDirect));
    emitMOVAPS_xmm_m128_legacy(7, X86AbsAddress(mVU.pqBackup));
    emitMOV_r32_i32_legacy(kEdx, mvuAddr(&mVU.regs->vi[9]));
}

} // namespace

// The low ten bits of the VI value select the quadword, so the offset never exceeds 0x3ff0.
MVU_REGCALL void mvuXgkickDirect(uint32_t viValue)
{
    gsPath1Transfer(vu1State->dataMem, (viValue & 0x3ff) * 16);
}

MVU_REGCALL void mvuXgkickMtgs(uint32_t viValue)
{
    const uint32_t offset = (viValue & 0x3ff) * 16;
    const uint8_t* from = vu1State->dataMem + offset;
    // The limit is the number of quadwords left before the end of the 16 KB memory: 1024 for
    // offset 0, one for 0x3ff0. The returned size counts quadwords too, hence the factor of 16 in
    // the copy, which has to finish before the commit.
    const uint32_t size = prepareGifPacketAlt(0, from, (0x4000 - offset) / 16);
    mmxCopyBlock(gsRingThread->writePointer(), from, size_t(size) * 16);
    gsRingThread->commitWrite();
}

void mvuEmitLQ(MicroVuInstance& mVU, int pass)
{
    vectorLoad(mVU, pass, Step::None, true);
}
void mvuEmitLQD(MicroVuInstance& mVU, int pass)
{
    vectorLoad(mVU, pass, Step::Dec, false);
}
void mvuEmitLQI(MicroVuInstance& mVU, int pass)
{
    vectorLoad(mVU, pass, Step::Inc, false);
}
void mvuEmitSQ(MicroVuInstance& mVU, int pass)
{
    vectorStore(mVU, pass, Step::None, true);
}
void mvuEmitSQD(MicroVuInstance& mVU, int pass)
{
    vectorStore(mVU, pass, Step::Dec, false);
}
void mvuEmitSQI(MicroVuInstance& mVU, int pass)
{
    vectorStore(mVU, pass, Step::Inc, false);
}
void mvuEmitILW(MicroVuInstance& mVU, int pass)
{
    integerLoad(mVU, pass, true);
}
void mvuEmitILWR(MicroVuInstance& mVU, int pass)
{
    integerLoad(mVU, pass, false);
}
void mvuEmitISW(MicroVuInstance& mVU, int pass)
{
    integerStore(mVU, pass, true);
}
void mvuEmitISWR(MicroVuInstance& mVU, int pass)
{
    integerStore(mVU, pass, false);
}
void mvuEmitRINIT(MicroVuInstance& mVU, int pass)
{
    randomInit(mVU, pass, false);
}
void mvuEmitRXOR(MicroVuInstance& mVU, int pass)
{
    randomInit(mVU, pass, true);
}

void mvuEmitRGET(MicroVuInstance& mVU, int pass)
{
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeRandomGet(mVU, mvuFieldFt(mVU.code), true);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    emitMOV_r32_m32_legacy(kEax, rAddress(mVU));
    randomToFt(mVU, kEax);
}

// R = (R << 1) ^ (bit 4 ^ bit 22 of R), mantissa kept, exponent of 1.0. EDX is borrowed.
void mvuEmitRNEXT(MicroVuInstance& mVU, int pass)
{
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeRandomGet(mVU, mvuFieldFt(mVU.code), false);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    // With R = 0x3f800010, bit 4 is 1 and bit 22 is 0, so the feedback is 1. The shift gives
    // 0x7f000020, the XOR 0x7f000021, the mask 0x21, and the stored result is 0x3f800021.
    emitMOV_r32_m32_legacy(kEdx, rAddress(mVU));
    emitMOV_r32_r32_legacy(kEax, kEdx);
    emitSHR_r32_i8_legacy(kEax, 4);
    emitAND_r32_i32_legacy(kEax, 1);
    emitMOV_r32_r32_legacy(kEcx, kEdx);
    emitSHR_r32_i8_legacy(kEcx, 22);
    emitAND_r32_i32_legacy(kEcx, 1);
    emitSHL_r32_i8_legacy(kEdx, 1);
    emitXOR_r32_r32_legacy(kEax, kEcx);
    emitXOR_r32_r32_legacy(kEdx, kEax);
    emitAND_r32_i32_legacy(kEdx, 0x7fffff);
    emitOR_r32_i32_legacy(kEdx, 0x3f800000);
    emitMOV_m32_r32_legacy(rAddress(mVU), kEdx);
    randomToFt(mVU, kEdx);
    // EDX carried the new R up to the transfer into Ft, so it can return to VI9 only now; the next
    // VI access depends on it.
    emitMOV_r32_i32_legacy(kEdx, mvuAddr(&mVU.regs->vi[9]));
}

namespace {

void vifReadBack(MicroVuInstance& mVU, int pass, uint32_t offset, uint32_t mask)
{
    const int it = mvuFieldIt(mVU.code);
    if (pass == kMvuPassAnalyse) {
        if (it == 0)
            mvuCurInfo(mVU).lowerNop = 1;
        writeVi(mVU, it, kMvuViLatency);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    // Only the low 16 bits of the register are read. A mask of 0 means no masking, as for XTOP;
    // XITOP keeps ten bits on VU1 and eight on VU0.
    emitMOVZX_r32_m16(kEax, mvuAddr(mVU.regs->vifRegBlock) + offset);
    if (mask != 0)
        emitAND_r32_i32_legacy(kEax, mask);
    mvuEmitViWrite(mVU, it);
}

} // namespace

void mvuEmitXTOP(MicroVuInstance& mVU, int pass)
{
    vifReadBack(mVU, pass, kVifTop, 0);
}
void mvuEmitXITOP(MicroVuInstance& mVU, int pass)
{
    vifReadBack(mVU, pass, kVifItop, mVU.index != 0 ? 0x3ff : 0xff);
}

// The kick is only noted here; it is made where the analysis lets it land, or at the end of
// the block. A kick of an earlier XGKICK that lands at this pair goes first.
void mvuEmitXGKICK(MicroVuInstance& mVU, int pass)
{
    const int is = mvuFieldIs(mVU.code);
    if (pass == kMvuPassAnalyse) {
        mvuAnalyzeXgkick(mVU, is, (emuSettings.GameFixes & fixXgkick) != 0 ? 3 : 1);
        return;
    }
    if (pass != kMvuPassEmit)
        return;
    MicroInstInfo& info = mvuCurInfo(mVU);
    // The earlier kick takes its address from xgkickAddr, so it must be called before the store
    // below replaces it. The VI read also has to follow, since the call may destroy EAX. Clearing
    // the mark keeps the same kick from being made again.
    if (info.xgkickNow) {
        emitKickCall(mVU);
        info.xgkickNow = 0;
    }
    mvuEmitViRead(mVU, kEax, is);
    emitMOV_m32_r32_legacy(mvuAddr(&mVU.xgkickAddr), kEax);
}

// Kicks with whatever index xgkickAddr holds when the generated code runs, so the XGKICK that
// stored it must have executed before this point.
void mvuEmitDelayedXgkick(MicroVuInstance& mVU)
{
    emitKickCall(mVU);
}
