// The divider, the integer unit, the loads and stores, the flag instructions and the moves.
#include "supervu/vu_lower_emit.h"

#include "foundation/exceptions.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/vu_clamp.h"
#include "supervu/vu_lower_internal.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/simd.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

// Emits x86 code for the VU's divider, integer, memory, flag and move instructions. An emitter
// decodes vu.instrWord, finds its XMM numbers in the info word and gets host registers for VI
// registers through allocVi or findVi; all choices on fields are made while recompiling. Loads and
// stores share one path: an address is either folded to a constant or built in EAX, then
// vuEmitLoadVF or vuEmitStoreVF picks instructions by lane mask. EAX is the common scratch
// register, so an address in it must be used before other code needs EAX. VI0 and VF0 are
// constants, so writes to them are dropped.
alignas(16) const uint32_t vuAbsMaskVec[4] = { 0x7fffffffu, 0x7fffffffu, 0x7fffffffu, 0x7fffffffu };
// The masks are used as ANDPS memory operands, which must be 16-byte aligned.
alignas(16) const uint32_t vuMantissaMaskVec[4] = { 0x007fffffu, 0x007fffffu, 0x007fffffu, 0x007fffffu };
// Only lane 0 holds 1.0. Use it with scalar loads, or with ORPS when just lane 0 of the result is
// kept.
alignas(16) const uint32_t vuLane0OneVec[4] = { 0x3f800000u, 0xffffffffu, 0xffffffffu, 0xffffffffu };

using namespace vulower;

namespace vulower {

// Returns the host register number for a VI register, with -1 letting the allocator choose.
// Outside superVU EBP is excluded. Include kModeRead when the old value matters; the emitters use
// kModeWrite alone when they replace it completely.
int allocVi(const VuUnitState& vu, VuInfoWord info, int reg, int mode)
{
    const int noEbp = (info & kVuInfoSuperVu) != 0 ? 0 : kModeNoEbp;
    return x86AllocReg(-1, viKind(vu), reg, mode | noEbp);
}

// Only looks the register up; a negative result means it is not cached and its memory slot has to
// be used.
int findVi(const VuUnitState& vu, int reg, int mode)
{
    return x86FindCached(viKind(vu), reg, mode);
}

// Clamps operands before an operation, only when option bit 0x2 is set. In the mask 8 is lane x
// and 1 is lane w, the order of the dest field.
void extraClamp(VuInfoWord info, int reg, int mask)
{
    if ((emuSettings.vuOptions & 0x2) != 0)
        vuClampUseEax(info, reg, mask);
}

// Unlike extraClamp, tests no option here and hands every request on.
void resultClamp(VuInfoWord info, int reg, int mask)
{
    vuClampUseEax(info, reg, mask);
}

// A negative indexReg means the address is fully known now. Otherwise base and offset become the
// displacement added to the register at run time, so index register 0 is EAX and not "none".
X86MemOperand memAt(int indexReg, uint32_t base, int32_t offset)
{
    if (indexReg < 0)
        return X86MemOperand::fromAddress(base + uint32_t(offset));
    return X86MemOperand::fromRegister(X86Register32(indexReg)).plusOffset(int32_t(base) + offset);
}

void sseMem(uint8_t prefix, uint16_t opcode, int xmm, const X86MemOperand& operand)
{
    emitSimdRegMem(prefix, opcode, uint32_t(xmm), operand);
}

} // namespace vulower

namespace {

// Opcode bytes of the SSE moves, an odd one storing and its even partner loading. With the F3
// prefix 0x10 and 0x11 mean MOVSS, which is how the two helpers below use them.
constexpr uint16_t kOpMovupsLoad = 0x10;
constexpr uint16_t kOpMovupsStore = 0x11;
constexpr uint16_t kOpMovlpsLoad = 0x12;
constexpr uint16_t kOpMovlpsStore = 0x13;
constexpr uint16_t kOpMovhpsLoad = 0x16;
constexpr uint16_t kOpMovhpsStore = 0x17;
constexpr uint16_t kOpMovapsLoad = 0x28;
constexpr uint16_t kOpMovapsStore = 0x29;
constexpr uint16_t kOpShufps = 0xc6;

// ANDing with 0xfcf clears bits 4 and 5 but keeps bits 10 and 11. The two masks below set a low
// bit together with its copy six places higher, so the copy stays set across later operations:
// 0x820 becomes 0x800 when the next divide starts.
constexpr uint32_t kStatusClear = 0xfcf;
constexpr uint32_t kStatusInvalid = 0x410;
constexpr uint32_t kStatusDivide = 0x820;

// Loading from memory zeroes lanes 1 to 3, so a caller that must keep them loads into TEMP.
void movssLoad(int xmm, const X86MemOperand& m)
{
    sseMem(kSimdPrefixF3, kOpMovupsLoad, xmm, m);
}
void movssStore(const X86MemOperand& m, int xmm)
{
    sseMem(kSimdPrefixF3, kOpMovupsStore, xmm, m);
}

// The whole quadword: VU1's memory and constant 16-byte multiples take the aligned move.
bool alignedWhole(const VuUnitState& vu, int indexReg, uint32_t base)
{
    return !isVu0(vu) || (indexReg < 0 && (base & 15) == 0);
}

// MOVAPS and the memory form of SHUFPS fault on a misaligned address, so a bad base is reported
// while recompiling.
void checkAligned(const VuUnitState& vu)
{
    if ((addressOf(vu.dataMem) & 15) != 0)
        throw Exception::LogicError("VU data memory is not 16-byte aligned");
}

void loadWhole(const VuUnitState& vu, int xmm, int indexReg, uint32_t base)
{
    const uint16_t op = alignedWhole(vu, indexReg, base) ? kOpMovapsLoad : kOpMovupsLoad;
    sseMem(kSimdPrefixNone, op, xmm, memAt(indexReg, base, 0));
}

void storeWhole(const VuUnitState& vu, int xmm, int indexReg, uint32_t base)
{
    const uint16_t op = alignedWhole(vu, indexReg, base) ? kOpMovapsStore : kOpMovupsStore;
    sseMem(kSimdPrefixNone, op, xmm, memAt(indexReg, base, 0));
}

// Stores VF0's constant lanes (0, 0, 0, 1.0) with immediates.
void storeVf0(int dest, int indexReg, uint32_t base)
{
    // Mask bit 8 stands for x and 1 for w. A mask of 9 writes 0 at offset 0 and 1.0 at offset 12,
    // and leaves y and z in memory alone.
    for (int lane = 0; lane < 4; ++lane)
        if ((dest & (8 >> lane)) != 0)
            emitMOV_ri_i32(memAt(indexReg, base, 4 * lane), lane == 3 ? 0x3f800000 : 0);
}

// The address of the constant or dynamic access of a memory instruction: returns the index
// register (EAX, or -1 for a constant) and sets base.
int memOperand(VuUnitState& vu, VuInfoWord info, int vi, int imm, uint32_t& base, int viMode)
{
    const uint32_t mem = addressOf(vu.dataMem);
    // VI0 reads as zero, so the offset is known now and no register is needed.
    if (vi == 0) {
        base = mem + vuConstMemOffset(vu, imm);
        return -1;
    }
    const int r = allocVi(vu, info, vi, viMode);
    vuEmitMemAddr(r, vu, imm);
    base = mem;
    // Register 0 is EAX, where vuEmitMemAddr leaves the byte offset. Nothing emitted before the
    // access may change it.
    return 0;
}

} // namespace

// --- FDIV unit -------------------------------------------------------------------------

void recVUDIV(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    const int fsfLane = fsf(w), ftfLane = ftf(w);
    // Mode 2 gives the status written before this instruction. It is updated in place, because the
    // higher bits have to carry over.
    const uint32_t status = vuRegAddr(vu, kVuRegStatus, 2, info);
    const uint32_t q = vuRegAddr(vu, kVuRegQ, 0, info);

    emitAND_m32_i32(status, int32_t(kStatusClear));
    // Comparing with zero sets a lane to all ones, and MOVMSKPS gathers the lanes with x in bit 0.
    // That is the reverse of the dest order, so the test is 1 << lane here but 1 << (3 - lane) for
    // the clamps. Both +0 and -0 match.
    emitXORPS_xmm_xmm_legacy(temp, temp);
    emitCMPEQPS_xmm_xmm_legacy(temp, t);
    emitMOVMSKPS_r32_xmm_legacy(0, temp);
    emitAND_r32_i32_legacy(0, 1 << ftfLane);
    // Taken when the masked bit is clear, that is when the divisor is not zero. The long form is
    // used since the code skipped may not fit a short jump's 127 bytes.
    uint32_t* nonZero = emitJump32(kCondE, 0);

    emitXORPS_xmm_xmm_legacy(temp, temp);
    emitCMPEQPS_xmm_xmm_legacy(temp, s);
    emitMOVMSKPS_r32_xmm_legacy(0, temp);
    emitAND_r32_i32_legacy(0, 1 << fsfLane);
    // The divisor is zero here: 0/0 sets the invalid bits, anything else over zero sets the divide
    // bits.
    uint8_t* divide = emitJump8(kCondE, 0);
    emitOR_m32_i32(status, int32_t(kStatusInvalid));
    uint8_t* flagged = emitJump8(kJumpAlways, 0);
    patchJump8(divide);
    emitOR_m32_i32(status, int32_t(kStatusDivide));
    patchJump8(flagged);
    // The result is the largest magnitude with the sign of s XOR t, so -2 / +0 gives the negative
    // limit. TEMP takes its lane before T is rotated, since S and T may be the same register; the
    // second rotation restores T.
    vuMoveLaneToX(temp, s, fsfLane);
    vuRotateLaneToX(t, ftfLane);
    emitXORPS_xmm_xmm_legacy(temp, t);
    vuRotateLaneToX(t, ftfLane);
    emitANDPS_xmm_m128_legacy(temp, vuSignVec);
    emitORPS_xmm_m128_legacy(temp, vuFmaxVec);
    uint32_t* done = emitJump32(kJumpAlways, 0);

    patchJump32(nonZero);
    extraClamp(info, s, 1 << (3 - fsfLane));
    extraClamp(info, t, 1 << (3 - ftfLane));
    // As above, the copy from S comes before the rotation of T, which would move S's lanes too if
    // they shared a register.
    vuMoveLaneToX(temp, s, fsfLane);
    vuRotateLaneToX(t, ftfLane);
    emitDIVSS_xmm_xmm_legacy(temp, t);
    vuRotateLaneToX(t, ftfLane);
    resultClamp(info, temp, 8);

    // Both paths arrive with the quotient in TEMP, so one store serves them.
    patchJump32(done);
    emitMOVSS_m32_xmm_legacy(q, temp);
}

namespace {

// TEMP = |ft.ftf| with the status started and a negative operand flagged; ready for the root.
void emitRootOperand(VuUnitState& vu, VuInfoWord info, bool clampAlways)
{
    const uint32_t w = vu.instrWord;
    const int t = vuInfoT(info), temp = vuInfoTemp(info);
    const uint32_t status = vuRegAddr(vu, kVuRegStatus, 2, info);
    // Only TEMP is changed from here on, so T keeps its sign and its other lanes.
    vuMoveLaneToX(temp, t, ftf(w));
    emitAND_m32_i32(status, int32_t(kStatusClear));
    // The sign bit itself is tested, before the mask below removes it.
    emitMOVMSKPS_r32_xmm_legacy(0, temp);
    emitAND_r32_i32_legacy(0, 1);
    uint8_t* positive = emitJump8(kCondE, 0);
    emitOR_m32_i32(status, int32_t(kStatusInvalid));
    patchJump8(positive);
    emitANDPS_xmm_m128_legacy(temp, vuAbsMaskVec);
    if (clampAlways || (emuSettings.vuOptions & clampNormal) != 0)
        emitMINSS_xmm_m32_legacy(temp, vuFmaxVec);
    // On return TEMP already holds the root, not just the operand.
    emitSQRTSS_xmm_xmm_legacy(temp, temp);
}

// The XMM register saved when RSQRT has no spare one.
alignas(16) uint32_t rsqrtSave[4];

} // namespace

void recVUSQRT(VuUnitState& vu, VuInfoWord info)
{
    emitRootOperand(vu, info, false);
    emitMOVSS_m32_xmm_legacy(vuRegAddr(vu, kVuRegQ, 0, info), vuInfoTemp(info));
}

void recVURSQRT(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int s = vuInfoS(info), temp = vuInfoTemp(info);
    const uint32_t status = vuRegAddr(vu, kVuRegStatus, 2, info);
    const uint32_t q = vuRegAddr(vu, kVuRegQ, 0, info);
    // The root is in TEMP from here, so T's register is no longer needed and S supplies the
    // numerator.
    emitRootOperand(vu, info, false);

    int t = vuGetSpareTemp(info);
    int saved = -1;
    if (t < 0) {
        // With no free register, the first one that is neither TEMP nor S is borrowed. Its
        // contents go to memory and come back at the end.
        for (int r = 0; r < 8; ++r)
            if (r != temp && r != s) {
                saved = r;
                break;
            }
        emitMOVAPS_m128_xmm_legacy(rsqrtSave, saved);
        t = saved;
    }

    emitXORPS_xmm_xmm_legacy(t, t);
    emitCMPEQSS_xmm_xmm_legacy(t, temp);
    emitMOVMSKPS_r32_xmm_legacy(0, t);
    emitAND_r32_i32_legacy(0, 1);
    // Taken when the root is not zero. These are short jumps, so the code between a jump and its
    // target must stay within 127 bytes.
    uint8_t* nonZero = emitJump8(kCondE, 0);
    // The root is known to be zero, so TEMP can be reused for the numerator. Its value chooses the
    // flag, and its sign is given to the limit that becomes the result.
    vuMoveLaneToX(temp, s, fsf(w));
    emitXORPS_xmm_xmm_legacy(t, t);
    emitCMPEQPS_xmm_xmm_legacy(t, temp);
    emitMOVMSKPS_r32_xmm_legacy(0, t);
    emitAND_r32_i32_legacy(0, 1);
    uint8_t* divide = emitJump8(kCondE, 0);
    emitOR_m32_i32(status, int32_t(kStatusInvalid));
    uint8_t* flagged = emitJump8(kJumpAlways, 0);
    patchJump8(divide);
    emitOR_m32_i32(status, int32_t(kStatusDivide));
    patchJump8(flagged);
    emitANDPS_xmm_m128_legacy(temp, vuSignVec);
    emitORPS_xmm_m128_legacy(temp, vuFmaxVec);
    // Q is stored separately on each path because the result is in TEMP here and in the extra
    // register below.
    emitMOVSS_m32_xmm_legacy(q, temp);
    uint8_t* done = emitJump8(kJumpAlways, 0);

    patchJump8(nonZero);
    // The extra register holds the numerator, since TEMP still has the root to divide by.
    vuMoveLaneToX(t, s, fsf(w));
    extraClamp(info, t, 8);
    emitDIVSS_xmm_xmm_legacy(t, temp);
    resultClamp(info, t, 8);
    emitMOVSS_m32_xmm_legacy(q, t);
    patchJump8(done);

    // Placed after the join so the borrowed register is restored whichever path ran.
    if (saved >= 0)
        emitMOVAPS_xmm_m128_legacy(saved, rsqrtSave);
    else
        xmmFreeSlot(t);
}

// Waiting moves no data, so neither instruction emits code.
void recVUWAITQ(VuUnitState&, VuInfoWord) { }
void recVUWAITP(VuUnitState&, VuInfoWord) { }

// --- Integer unit ----------------------------------------------------------------------

namespace {

enum class IntOp { add, sub, band, bor };

// id = the other source when one of them is VI0: its cached register or its home.
void copyVi(VuUnitState& vu, VuInfoWord info, int id, int src)
{
    // The source is looked up before the destination is allocated, because a write-only allocation
    // does not ask for the old value.
    const int cached = findVi(vu, src, kModeRead);
    const int rd = allocVi(vu, info, id, kModeWrite);
    if (cached >= 0)
        emitMOV_r32_r32_legacy(rd, cached);
    else
        emitMOVZX_r32_m16(rd, viAddress(vu, src));
}

void emitIntOp(VuUnitState& vu, VuInfoWord info, IntOp op)
{
    const uint32_t w = vu.instrWord;
    const int id = fieldId(w), is = fieldIs(w), it = fieldIt(w);
    // VI0 cannot be written, so the whole operation can be dropped.
    if (id == 0)
        return;
    const int kind = viKind(vu);
    // Zero combined with zero is zero for all four operations, and AND with VI0 is zero whatever
    // the other source is.
    if ((is == 0 && it == 0) || (op == IntOp::band && (is == 0 || it == 0))) {
        const int rd = allocVi(vu, info, id, kModeWrite);
        emitXOR_r32_r32_legacy(rd, rd);
        return;
    }
    x86NeedReg(kind, is);
    x86NeedReg(kind, it);
    if (is == 0 || it == 0) {
        // 0 - it needs a negation, while it + 0, it | 0 and is - 0 are plain copies. NEG works on
        // 16 bits: 1 becomes 0xffff and the upper half stays zero.
        if (op == IntOp::sub && is == 0) {
            copyVi(vu, info, id, it);
            emitNEG_r16_legacy(x86FindCached(kind, id, kModeWrite));
        } else {
            copyVi(vu, info, id, is == 0 ? it : is);
        }
        return;
    }
    const int rs = allocVi(vu, info, is, kModeRead);
    const int rt = allocVi(vu, info, it, kModeRead);
    const int rd = allocVi(vu, info, id, kModeWrite);
    switch (op) {
    case IntOp::add:
        // LEA is used when the destination is neither source, which saves a move. The sum is then
        // cut to 16 bits: 0xffff + 2 = 0x10001 becomes 1.
        if (rd == rs)
            emitADD_r32_r32_legacy(rd, rt);
        else if (rd == rt)
            emitADD_r32_r32_legacy(rd, rs);
        else
            emitLEA_r32_rrm32(rd, rs, rt, 0);
        emitMOVZX_r32_r16(rd, rd);
        break;
    case IntOp::sub:
        if (rd == rs) {
            emitSUB_r16_r16_legacy(rd, rt);
        } else if (rd == rt) {
            // The destination already holds the subtrahend, so the difference is taken backwards
            // and negated. For 5 - 3, 3 - 5 gives -2 and NEG makes it 2.
            emitSUB_r16_r16_legacy(rd, rs);
            emitNEG_r16_legacy(rd);
        } else {
            emitMOV_r32_r32_legacy(rd, rs);
            emitSUB_r16_r16_legacy(rd, rt);
        }
        break;
    case IntOp::band:
    case IntOp::bor: {
        const bool isAnd = op == IntOp::band;
        // Both operations are commutative, so it does not matter which source shares the
        // destination.
        if (rd == rs || rd == rt) {
            const int other = rd == rs ? rt : rs;
            if (isAnd)
                emitAND_r16_r16_legacy(rd, other);
            else
                emitOR_r16_r16_legacy(rd, other);
        } else {
            emitMOV_r32_r32_legacy(rd, isAnd ? rt : rs);
            if (isAnd)
                emitAND_r32_r32_legacy(rd, rs);
            else
                emitOR_r32_r32_legacy(rd, rt);
        }
        break;
    }
    }
}

} // namespace

void recVUIADD(VuUnitState& vu, VuInfoWord info)
{
    emitIntOp(vu, info, IntOp::add);
}
void recVUISUB(VuUnitState& vu, VuInfoWord info)
{
    emitIntOp(vu, info, IntOp::sub);
}
void recVUIAND(VuUnitState& vu, VuInfoWord info)
{
    emitIntOp(vu, info, IntOp::band);
}
void recVUIOR(VuUnitState& vu, VuInfoWord info)
{
    emitIntOp(vu, info, IntOp::bor);
}

// Adds a 16-bit immediate modulo 2^16; subtraction comes in as the negated value. The result keeps
// a zero upper half on each path, which the 32-bit stores of ISW count on.
void vuEmitIaddImm(VuUnitState& vu, uint16_t imm, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w), is = fieldIs(w);
    if (it == 0)
        return;
    if (is == 0) {
        const int rt = allocVi(vu, info, it, kModeWrite);
        emitMOV_r32_i32_legacy(rt, imm);
        return;
    }
    x86NeedReg(viKind(vu), is);
    const int rs = allocVi(vu, info, is, kModeRead);
    const int rt = allocVi(vu, info, it, kModeWrite);
    if (rs != rt) {
        if (imm == 0) {
            emitMOV_r32_r32_legacy(rt, rs);
        } else {
            // The immediate is sign-extended for LEA and the result cut back: 5 with 0xfffd is 5 -
            // 3 = 2. When source and destination share a register, the 16-bit ADD below wraps by
            // itself and a zero immediate emits nothing.
            emitLEA_r32_rm32(rt, rs, int16_t(imm));
            emitMOVZX_r32_r16(rt, rt);
        }
    } else if (imm != 0) {
        emitADD_r16_i16(rt, imm);
    }
}

void recVUIADDI(VuUnitState& vu, VuInfoWord info)
{
    vuEmitIaddImm(vu, uint16_t(imm5(vu.instrWord)), info);
}
void recVUIADDIU(VuUnitState& vu, VuInfoWord info)
{
    vuEmitIaddImm(vu, uint16_t(imm15(vu.instrWord)), info);
}
void recVUISUBIU(VuUnitState& vu, VuInfoWord info)
{
    // Negating while recompiling turns an immediate of 3 into 0xfffd.
    vuEmitIaddImm(vu, uint16_t(-int32_t(imm15(vu.instrWord))), info);
}

// --- Quadword loads and stores ---------------------------------------------------------

uint32_t vuConstMemOffset(const VuUnitState& vu, int imm)
{
    // The immediate counts quadwords. VU1 wraps at 16 KB, so 0x400 quadwords lead back to offset
    // 0. VU0 wraps at 4 KB below 0x4000, so 0x101 gives 0x010, while 0x405 gives 0x4050 and stays
    // in the upper range.
    const uint32_t bytes = uint32_t(imm) * 16;
    if (!isVu0(vu))
        return bytes & 0x3fff;
    return bytes < 0x4000 ? bytes & 0xfff : bytes & 0x43f0;
}

// Builds the byte offset in EAX from a VI register counting quadwords. A source register other
// than EAX is left unchanged.
void vuEmitMemAddr(int reg, const VuUnitState& vu, int imm)
{
    if (reg == 0) {
        if (imm != 0)
            emitADD_r32_i32_legacy(0, imm);
    } else if (imm != 0) {
        emitLEA_r32_rm32(0, reg, imm);
    } else {
        emitMOV_r32_r32_legacy(0, reg);
    }
    if (!isVu0(vu)) {
        emitAND_r32_i32_legacy(0, 0x3ff);
    } else {
        // VU0's choice depends on the run-time value, so it needs a branch. 0x102 is below 0x400
        // and wraps to 2, byte offset 0x20; 0x412 survives its mask and becomes 0x4120. The
        // compare is signed, so a sum of -1 goes to the lower range and wraps to 0xff.
        emitCMP_r32_i32_legacy(0, 0x400);
        uint8_t* own = emitJump8(kCondL, 0);
        emitAND_r32_i32_legacy(0, 0x43f);
        uint8_t* done = emitJump8(kJumpAlways, 0);
        patchJump8(own);
        emitAND_r32_i32_legacy(0, 0xff);
        patchJump8(done);
    }
    // Masking is done in quadwords before this shift, so the offset is a multiple of 16.
    emitSHL_r32_i8_legacy(0, 4);
}

void vuEmitLoadVF(const VuUnitState& vu, int indexReg, uint32_t base, VuInfoWord info)
{
    checkAligned(vu);
    const int t = vuInfoT(info), temp = vuInfoTemp(info);
    const int dest = fieldDest(vu.instrWord);
    // Each mask with a cheap sequence has its own case; lanes outside the mask must keep their
    // value in T.
    switch (dest) {
    case 0:
        break;
    case 3:
        sseMem(kSimdPrefixNone, kOpMovhpsLoad, t, memAt(indexReg, base, 8));
        break;
    case 6:
        // The first shuffle gathers T's x and w with y and z from memory as (Tx, Tw, My, Mz); 0x78
        // then orders them as (Tx, My, Mz, Tw).
        emitSimdRegMemImm8(kSimdPrefixNone, kOpShufps, X86Register(t), memAt(indexReg, base, 0), 0x9c);
        emitSHUFPS_xmm_xmm_i8_legacy(t, t, 0x78);
        break;
    case 8:
        // A scalar load straight into T would zero its other lanes; the register form of MOVSS
        // replaces lane x only.
        movssLoad(temp, memAt(indexReg, base, 0));
        emitMOVSS_xmm_xmm_legacy(t, temp);
        break;
    case 9:
        // The same idea for x and w: (Ty, Tz, Mx, Mw) first, then 0xd2 gives (Mx, Ty, Tz, Mw).
        emitSimdRegMemImm8(kSimdPrefixNone, kOpShufps, X86Register(t), memAt(indexReg, base, 0), 0xc9);
        emitSHUFPS_xmm_xmm_i8_legacy(t, t, 0xd2);
        break;
    case 12:
        sseMem(kSimdPrefixNone, kOpMovlpsLoad, t, memAt(indexReg, base, 0));
        break;
    case 15:
        loadWhole(vu, t, indexReg, base);
        break;
    default:
        loadWhole(vu, temp, indexReg, base);
        vuMergeRegs(t, temp, dest);
        break;
    }
}

void vuEmitStoreVF(const VuUnitState& vu, int indexReg, uint32_t base, VuInfoWord info)
{
    checkAligned(vu);
    const int s = vuInfoS(info), temp = vuInfoTemp(info);
    const int dest = fieldDest(vu.instrWord);
    if (dest == 0)
        return;
    // VF0 is known, so its lanes are written as immediates and S is not looked at.
    if (fieldFs(vu.instrWord) == 0) {
        storeVf0(dest, indexReg, base);
        return;
    }
    auto at = [&](int offset) { return memAt(indexReg, base, offset); };
    // Only the selected words may be written, since the others belong to memory that has to stay
    // as it is. Shuffles therefore go to TEMP, or S is put back afterwards.
    switch (dest) {
    case 1:
        emitPSHUFD_xmm_xmm_i8_legacy(temp, s, 0x27);
        movssStore(at(12), temp);
        break;
    case 2:
        emitMOVHLPS_xmm_xmm_legacy(temp, s);
        movssStore(at(8), temp);
        break;
    case 3:
        sseMem(kSimdPrefixNone, kOpMovhpsStore, s, at(8));
        break;
    case 4:
        emitPSHUFLW_xmm_xmm_i8_legacy(temp, s, 0x4e);
        movssStore(at(4), temp);
        break;
    case 5:
        // 0xb1 swaps x with y and z with w, which puts y in lane 0 and w where MOVHLPS can fetch
        // it. The same shuffle at the end restores S.
        emitSHUFPS_xmm_xmm_i8_legacy(s, s, 0xb1);
        emitMOVHLPS_xmm_xmm_legacy(temp, s);
        movssStore(at(4), s);
        movssStore(at(12), temp);
        emitSHUFPS_xmm_xmm_i8_legacy(s, s, 0xb1);
        break;
    case 6:
        emitPSHUFD_xmm_xmm_i8_legacy(temp, s, 0xc9);
        sseMem(kSimdPrefixNone, kOpMovlpsStore, temp, at(4));
        break;
    case 7:
        // TEMP becomes (w, x, y, z): the upper half stores y and z at offset 4, and lane 0 stores
        // w at 12.
        emitPSHUFD_xmm_xmm_i8_legacy(temp, s, 0x93);
        sseMem(kSimdPrefixNone, kOpMovhpsStore, temp, at(4));
        movssStore(at(12), temp);
        break;
    case 8:
        movssStore(at(0), s);
        break;
    case 9:
        movssStore(at(0), s);
        emitPSHUFD_xmm_xmm_i8_legacy(temp, s, 0xff);
        movssStore(at(12), temp);
        break;
    case 10:
        emitMOVHLPS_xmm_xmm_legacy(temp, s);
        movssStore(at(0), s);
        movssStore(at(8), temp);
        break;
    case 11:
        movssStore(at(0), s);
        sseMem(kSimdPrefixNone, kOpMovhpsStore, s, at(8));
        break;
    case 12:
        sseMem(kSimdPrefixNone, kOpMovlpsStore, s, at(0));
        break;
    case 13:
        // TEMP becomes (w, z, x, y), so the upper half covers x and y and lane 0 covers w.
        emitPSHUFD_xmm_xmm_i8_legacy(temp, s, 0x4b);
        sseMem(kSimdPrefixNone, kOpMovhpsStore, temp, at(0));
        movssStore(at(12), temp);
        break;
    case 14:
        emitMOVHLPS_xmm_xmm_legacy(temp, s);
        sseMem(kSimdPrefixNone, kOpMovlpsStore, s, at(0));
        movssStore(at(8), temp);
        break;
    default:
        storeWhole(vu, s, indexReg, base);
        break;
    }
}

void recVULQ(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    if (fieldFt(w) == 0)
        return;
    uint32_t base;
    const int index = memOperand(vu, info, fieldIs(w), imm11(w), base, kModeRead);
    vuEmitLoadVF(vu, index, base, info);
}

void recVULQD(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int is = fieldIs(w);
    uint32_t base = addressOf(vu.dataMem);
    int index = -1;
    if (is != 0) {
        const int r = allocVi(vu, info, is, kModeRead | kModeWrite);
        // The decrement comes before the address and still happens when the target is VF0, where
        // only the load is dropped. It wraps at 16 bits: 0 becomes 0xffff, which VU1 maps to
        // quadword 0x3ff.
        emitSUB_r16_i16_legacy(r, 1);
        if (fieldFt(w) == 0)
            return;
        vuEmitMemAddr(r, vu, 0);
        index = 0;
    } else if (fieldFt(w) == 0) {
        return;
    }
    vuEmitLoadVF(vu, index, base, info);
}

void recVULQI(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int is = fieldIs(w);
    // With VF0 as the target only the increment remains. It is applied to the cached register or
    // directly to memory, so no register is allocated for it.
    if (fieldFt(w) == 0) {
        if (is == 0)
            return;
        const int cached = findVi(vu, is, kModeRead | kModeWrite);
        if (cached >= 0)
            emitADD_r16_i16(cached, 1);
        else
            emitADD_m16_i16(viAddress(vu, is), 1);
        return;
    }
    uint32_t base = addressOf(vu.dataMem);
    if (is == 0) {
        vuEmitLoadVF(vu, -1, base, info);
        return;
    }
    const int r = allocVi(vu, info, is, kModeRead | kModeWrite);
    // The address is formed from the old value of the register; the increment after the load
    // affects the next access.
    vuEmitMemAddr(r, vu, 0);
    vuEmitLoadVF(vu, 0, base, info);
    emitADD_r16_i16(r, 1);
}

void recVUSQ(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    uint32_t base;
    // For stores the address register is in the it field and the data comes from fs, the other way
    // round from LQ.
    const int index = memOperand(vu, info, fieldIt(w), imm11(w), base, kModeRead);
    vuEmitStoreVF(vu, index, base, info);
}

void recVUSQD(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w);
    const uint32_t base = addressOf(vu.dataMem);
    if (it == 0) {
        vuEmitStoreVF(vu, -1, base, info);
        return;
    }
    const int r = allocVi(vu, info, it, kModeRead | kModeWrite);
    // Decrements first, so the store uses the new value.
    emitSUB_r16_i16_legacy(r, 1);
    vuEmitMemAddr(r, vu, 0);
    vuEmitStoreVF(vu, 0, base, info);
}

void recVUSQI(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w);
    const uint32_t base = addressOf(vu.dataMem);
    if (it == 0) {
        vuEmitStoreVF(vu, -1, base, info);
        return;
    }
    const int r = allocVi(vu, info, it, kModeRead | kModeWrite);
    // Here the store uses the value before the increment.
    vuEmitMemAddr(r, vu, 0);
    vuEmitStoreVF(vu, 0, base, info);
    emitADD_r16_i16(r, 1);
}

// --- 16-bit loads and stores -----------------------------------------------------------

namespace {

void emitIlw(VuUnitState& vu, VuInfoWord info, int imm)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w), is = fieldIs(w), dest = fieldDest(w);
    if (it == 0 || dest == 0)
        return;
    // Only one word is loaded, chosen by the first set mask bit in the order x, y, z, w: a mask of
    // 6 reads y at offset 4.
    const int offset = (dest & 8) != 0 ? 0 : (dest & 4) != 0 ? 4 : (dest & 2) != 0 ? 8 : 12;
    uint32_t base;
    const int index = memOperand(vu, info, is, imm, base, kModeRead);
    // The target is allocated after the address is in EAX, because it and is may be the same
    // register and this allocation does not ask for the old value.
    const int rt = allocVi(vu, info, it, kModeWrite);
    emitMOVZX_r32_ri16(X86Register32(rt), memAt(index, base, offset));
}

void emitIsw(VuUnitState& vu, VuInfoWord info, int imm)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w), is = fieldIs(w), dest = fieldDest(w);
    // Only the mask is tested: storing VI0 is a valid way to write zero.
    if (dest == 0)
        return;
    x86NeedReg(viKind(vu), it);
    uint32_t base;
    const int index = memOperand(vu, info, is, imm, base, kModeRead);
    const int rt = allocVi(vu, info, it, kModeRead);
    // Each selected lane receives a full 32-bit word, so the upper 16 bits in memory come from the
    // zero upper half of the register.
    for (int lane = 0; lane < 4; ++lane)
        if ((dest & (8 >> lane)) != 0)
            emitMOV_ri_r32(memAt(index, base, 4 * lane), X86Register32(rt));
}

} // namespace

void recVUILW(VuUnitState& vu, VuInfoWord info)
{
    emitIlw(vu, info, imm11(vu.instrWord));
}
void recVUILWR(VuUnitState& vu, VuInfoWord info)
{
    emitIlw(vu, info, 0);
}
void recVUISW(VuUnitState& vu, VuInfoWord info)
{
    emitIsw(vu, info, imm11(vu.instrWord));
}
void recVUISWR(VuUnitState& vu, VuInfoWord info)
{
    emitIsw(vu, info, 0);
}

// --- Flags -----------------------------------------------------------------------------

void recVUFSAND(VuUnitState& vu, VuInfoWord info)
{
    const int it = fieldIt(vu.instrWord);
    if (it == 0)
        return;
    const int rt = allocVi(vu, info, it, kModeWrite);
    emitMOV_r32_m32_legacy(rt, vuRegAddr(vu, kVuRegStatus, 1, info));
    emitAND_r32_i32_legacy(rt, int32_t(imm12(vu.instrWord)));
}

void recVUFSEQ(VuUnitState& vu, VuInfoWord info)
{
    const int it = fieldIt(vu.instrWord);
    if (it == 0)
        return;
    // SETE writes a byte register, and only EAX to EBX have a low byte, hence kModeByteReg.
    const int rt = allocVi(vu, info, it, kModeWrite | kModeByteReg);
    emitMOVZX_r32_m16(0, vuRegAddr(vu, kVuRegStatus, 1, info));
    // The clearing comes before the compare because XOR changes the flags, and it is needed
    // because SETE writes only the low 8 bits.
    emitXOR_r32_r32_legacy(rt, rt);
    emitCMP_r16_i16_legacy(0, uint16_t(imm12(vu.instrWord)));
    emitSETE_r8(rt);
}

void recVUFSOR(VuUnitState& vu, VuInfoWord info)
{
    const int it = fieldIt(vu.instrWord);
    if (it == 0)
        return;
    const int rt = allocVi(vu, info, it, kModeWrite);
    emitMOVZX_r32_m16(rt, vuRegAddr(vu, kVuRegStatus, 1, info));
    emitOR_r32_i32_legacy(rt, int32_t(imm12(vu.instrWord)));
}

void recVUFSSET(VuUnitState& vu, VuInfoWord info)
{
    // Only bits 6 to 11 can be set from the immediate; the low six bits come from the previous
    // status. A previous 0x8d1 with an immediate of 0x400 gives 0x411.
    const uint32_t imm = imm12(vu.instrWord) & 0xfc0;
    const uint32_t prev = vuRegAddr(vu, kVuRegStatus, 2, info);
    uint32_t write = vuRegAddr(vu, kVuRegStatus, 0, info);
    // When the lookup gives no write address, the previous status is updated in place.
    if (write == 0)
        write = prev;
    emitMOV_r32_m32_legacy(0, prev);
    emitAND_r32_i32_legacy(0, 0x3f);
    if (imm != 0)
        emitOR_r32_i32_legacy(0, int32_t(imm));
    emitMOV_m32_r32_legacy(write, 0);
}

void recVUFMAND(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w), is = fieldIs(w);
    if (it == 0)
        return;
    // The copy leaves is unchanged, and the AND then works on the register just allocated for it.
    copyVi(vu, info, it, is);
    emitAND_r16_m16_legacy(findVi(vu, it, kModeWrite), vuRegAddr(vu, kVuRegMac, 1, info));
}

void recVUFMEQ(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w), is = fieldIs(w);
    if (it == 0)
        return;
    const uint32_t mac = vuRegAddr(vu, kVuRegMac, 1, info);
    // Clearing rt ahead of the compare is possible only because it is not the source. When they
    // are the same register, the compare runs first and the result goes through AL.
    if (is != it) {
        x86NeedReg(viKind(vu), is);
        const int rs = allocVi(vu, info, is, kModeRead);
        const int rt = allocVi(vu, info, it, kModeWrite | kModeByteReg);
        emitXOR_r32_r32_legacy(rt, rt);
        emitCMP_r16_m16_legacy(rs, mac);
        emitSETE_r8(rt);
    } else {
        const int rt = allocVi(vu, info, it, kModeRead | kModeWrite);
        emitCMP_r16_m16_legacy(rt, mac);
        emitSETE_r8(0);
        emitMOVZX_r32_r8(rt, 0);
    }
}

void recVUFMOR(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w), is = fieldIs(w);
    if (it == 0)
        return;
    const uint32_t mac = vuRegAddr(vu, kVuRegMac, 1, info);
    if (is == 0) {
        const int rt = allocVi(vu, info, it, kModeWrite);
        emitMOVZX_r32_m16(rt, mac);
    } else if (is != it) {
        // The source is looked up without being allocated; if it is not cached, its memory slot is
        // ORed in.
        const int rs = findVi(vu, is, kModeRead);
        const int rt = allocVi(vu, info, it, kModeWrite);
        emitMOVZX_r32_m16(rt, mac);
        if (rs >= 0)
            emitOR_r16_r16_legacy(rt, rs);
        else
            emitOR_r16_m16_legacy(rt, viAddress(vu, is));
    } else {
        const int rt = allocVi(vu, info, it, kModeRead | kModeWrite);
        emitOR_r16_m16_legacy(rt, mac);
    }
}

void recVUFCAND(VuUnitState& vu, VuInfoWord info)
{
    // The clip tests have no target field in use and put their result in VI1.
    const int r = allocVi(vu, info, 1, kModeWrite | kModeByteReg);
    emitMOV_r32_m32_legacy(0, vuRegAddr(vu, kVuRegClip, 1, info));
    emitXOR_r32_r32_legacy(r, r);
    // SETNE reads the flags this AND leaves, so nothing that changes flags may come between them.
    emitAND_r32_i32_legacy(0, int32_t(imm24(vu.instrWord)));
    emitSETNE_r8(r);
}

void recVUFCEQ(VuUnitState& vu, VuInfoWord info)
{
    const int r = allocVi(vu, info, 1, kModeWrite | kModeByteReg);
    emitMOV_r32_m32_legacy(0, vuRegAddr(vu, kVuRegClip, 1, info));
    emitAND_r32_i32_legacy(0, 0xffffff);
    emitXOR_r32_r32_legacy(r, r);
    emitCMP_r32_i32_legacy(0, int32_t(imm24(vu.instrWord)));
    emitSETE_r8(r);
}

void recVUFCOR(VuUnitState& vu, VuInfoWord info)
{
    const int r = allocVi(vu, info, 1, kModeWrite);
    emitMOV_r32_m32_legacy(r, vuRegAddr(vu, kVuRegClip, 1, info));
    emitOR_r32_i32_legacy(r, int32_t(imm24(vu.instrWord)));
    emitAND_r32_i32_legacy(r, 0xffffff);
    // Tests for all 24 bits set without using the flags: 0xffffff + 1 carries into bit 24 and
    // shifts down to 1, while 0xfffffe + 1 does not and gives 0. No byte register is needed.
    emitADD_r32_i32_legacy(r, 1);
    emitSHR_r32_i8_legacy(r, 24);
}

void recVUFCSET(VuUnitState& vu, VuInfoWord info)
{
    uint32_t write = vuRegAddr(vu, kVuRegClip, 0, info);
    if (write == 0)
        write = vuRegAddr(vu, kVuRegClip, 2, info);
    emitMOV_m32_i32(write, int32_t(imm24(vu.instrWord)));
}

void recVUFCGET(VuUnitState& vu, VuInfoWord info)
{
    const int it = fieldIt(vu.instrWord);
    if (it == 0)
        return;
    const int rt = allocVi(vu, info, it, kModeWrite);
    emitMOV_r32_m32_legacy(rt, vuRegAddr(vu, kVuRegClip, 1, info));
    // Only the low 12 of the 24 clip bits fit the result.
    emitAND_r32_i32_legacy(rt, 0xfff);
}

// --- Moves -----------------------------------------------------------------------------

void recVUMOVE(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    if (fieldFt(w) == 0 || dest == 0)
        return;
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    if (dest == 8) {
        // The register form of MOVSS replaces lane x and leaves y, z and w of T alone.
        emitMOVSS_xmm_xmm_legacy(t, s);
    } else if (dest == 15) {
        emitMOVAPS_xmm_xmm_legacy(t, s);
    } else {
        emitMOVAPS_xmm_xmm_legacy(temp, s);
        vuMergeRegs(t, temp, dest);
    }
}

void recVUMR32(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int dest = fieldDest(w);
    if (fieldFt(w) == 0 || dest == 0)
        return;
    const int s = vuInfoS(info), t = vuInfoT(info), temp = vuInfoTemp(info);
    if (dest == 15) {
        emitMOVAPS_xmm_xmm_legacy(t, s);
        // 0x39 rotates the lanes down by one, so (1, 2, 3, 4) becomes (2, 3, 4, 1). With a partial
        // mask the rotation is done in TEMP first, and the mask then selects from the rotated
        // lanes.
        emitSHUFPS_xmm_xmm_i8_legacy(t, t, 0x39);
    } else {
        emitMOVAPS_xmm_xmm_legacy(temp, s);
        emitSHUFPS_xmm_xmm_i8_legacy(temp, temp, 0x39);
        vuMergeRegs(t, temp, dest);
    }
}

namespace {

bool oneLane(int dest)
{
    return dest == 1 || dest == 2 || dest == 4 || dest == 8;
}

// T's dest lanes = the float at address, broadcast; signExtendVi loads a VI sign-extended.
void broadcastToT(VuUnitState& vu, VuInfoWord info, uint32_t address, bool signExtendVi)
{
    const int dest = fieldDest(vu.instrWord);
    const int t = vuInfoT(info), temp = vuInfoTemp(info);
    auto load = [&](int reg) {
        if (signExtendVi) {
            // Reading from two bytes earlier puts the 16-bit register in the upper half of the
            // word; the arithmetic shift drops the lower half and extends the sign. 0xfffe ends as
            // 0xfffffffe, which is -2.
            emitMOVD_xmm_m32_legacy(reg, address - 2);
            emitPSRAD_xmm_i8_legacy(reg, 16);
        } else {
            emitMOVSS_xmm_m32_legacy(reg, address);
        }
    };
    if (oneLane(dest)) {
        load(temp);
        // The selected lane of T is brought to x, replaced there, and returned by the same
        // rotation, which keeps the other three lanes.
        vuRotateToX(vu, t);
        emitMOVSS_xmm_xmm_legacy(t, temp);
        vuRotateToX(vu, t);
    } else if (dest == 15) {
        load(t);
        emitSHUFPS_xmm_xmm_i8_legacy(t, t, 0);
    } else {
        load(temp);
        emitSHUFPS_xmm_xmm_i8_legacy(temp, temp, 0);
        vuMergeRegs(t, temp, dest);
    }
}

} // namespace

void recVUMFIR(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    if (fieldFt(w) == 0 || fieldDest(w) == 0)
        return;
    const int is = fieldIs(w);
    // The value is read from memory below, so a newer cached copy has to be stored first.
    x86DropReg(viKind(vu), is, 1);
    broadcastToT(vu, info, viAddress(vu, is), true);
}

void recVUMTIR(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    const int it = fieldIt(w);
    if (it == 0)
        return;
    // Memory gets the new value, so the cached copy is discarded without being stored.
    x86DropReg(viKind(vu), it, 2);
    int source = vuInfoS(info);
    if (fsf(w) != 0) {
        vuMoveLaneToX(vuInfoTemp(info), source, fsf(w));
        source = vuInfoTemp(info);
    }
    emitMOVSS_m32_xmm_legacy(viAddress(vu, it), source);
    // The store writes 32 bits and this keeps the low 16, so 0x3f801234 leaves 0x1234.
    emitAND_m32_i32(viAddress(vu, it), 0xffff);
}

void recVUMFP(VuUnitState& vu, VuInfoWord info)
{
    const uint32_t w = vu.instrWord;
    if (fieldFt(w) == 0 || fieldDest(w) == 0)
        return;
    broadcastToT(vu, info, vuRegAddr(vu, kVuRegP, 1, info), false);
}

namespace {

// The ITOP and TOP registers of the unit's VIF register block.
constexpr uint32_t kVifItop = 0xd0;
constexpr uint32_t kVifTop = 0xe0;

void emitVifRead(VuUnitState& vu, VuInfoWord info, uint32_t offset)
{
    const int it = fieldIt(vu.instrWord);
    if (it == 0)
        return;
    // The block's address goes into the emitted code as a constant, so it has to be set before
    // recompiling. The register itself is read each time the code runs.
    if (vu.vifRegBlock == nullptr)
        throw Exception::LogicError("VU state without its VIF register block");
    const int rt = allocVi(vu, info, it, kModeWrite);
    emitMOVZX_r32_m16(rt, addressOf(vu.vifRegBlock) + offset);
}

} // namespace

void recVUXITOP(VuUnitState& vu, VuInfoWord info)
{
    emitVifRead(vu, info, kVifItop);
}
void recVUXTOP(VuUnitState& vu, VuInfoWord info)
{
    emitVifRead(vu, info, kVifTop);
}
