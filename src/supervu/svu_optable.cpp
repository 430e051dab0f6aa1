// superVU's op table, its dispatchers, and the emitters of the flow-control instructions
// and XGKICK. Branches leave the chosen child's code address in recJumpTarget (a MOV whose
// immediate the link pass fills) and the block end jumps through it.
#include <algorithm>

#include "ee/hw_page.h"
#include "ee/memory.h"
#include "foundation/console.h"
#include "gs/gs_link.h"
#include "gs/gs_thread.h"
#include "recompiler/ee_rec.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "supervu/supervu.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_emit.h"
#include "supervu/vu_lower_emit.h"
#include "supervu/vu_upper_emit.h"
#include "vu/lower.h"
#include "vu/optable.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"

// Turns VU flow-control and XGKICK instructions into x86 code and builds the table that maps each
// opcode slot to its emitter. An emitter reads the instruction word, addresses VI operands in the
// register cache or unit state, and emits code that works when the block runs. Branch emitters
// store the next pc in TPC and record, in the block's childJumps, immediates to be filled with
// child addresses; register jumps push the pc for a lookup instead. What one emitter leaves for a
// later one travels in recBranchState, svuKickReg and svuKickDelay, so instructions must be
// emitted in program order.
extern int svuLookupPushCount;

namespace {

// Emitted operands are 32-bit absolute addresses, so this holds only for objects that lie below 4
// GB.
uint32_t addressOf(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
// VU1 registers carry an extra kind bit, so a cache lookup for one unit never matches the same
// register number of the other.
int viKind()
{
    return svuCurVu == 0 ? kX86Vi : (kX86Vi | kX86Vu1);
}
uint32_t viAddr(int reg)
{
    return addressOf(&svuCurVuState->vi[reg]);
}
int fieldIs(uint32_t w)
{
    return int((w >> 11) & 15);
}
int fieldIt(uint32_t w)
{
    return int((w >> 16) & 15);
}
bool storesTpc()
{
    // Both units keep TPC at every branch so a run can end at any block end.
    return true;
}

// The branch operand k: a cached register, or -1 and its memory address in mem.
int viOperand(int k, uint32_t& mem)
{
    const SvuInst& inst = *svuEmitInst;
    // When viCached names k, the branch must test the value saved in svuBranchViValue. The
    // register cache is then not searched, since its copy of k may differ from the saved one.
    const bool branchCached = inst.regs[0].pipe == kVuPipeBranch && inst.viCached == k;
    if (!branchCached) {
        const int r = x86FindCached(viKind(), k, kModeRead);
        if (r >= 0)
            return r;
    }
    mem = branchCached ? addressOf(&svuBranchViValue) : viAddr(k);
    return -1;
}

// The field of the MOV dword [recJumpTarget], imm32 whose immediate is a child's address.
uint32_t emitJumpTargetPlaceholder()
{
    emitMOV_m32_i32(addressOf(&recJumpTarget), 1);
    // The immediate is the last four bytes of the instruction, so its address has to be taken
    // before anything more is emitted.
    return addressOf(emitGetOutPtr() - 4);
}

// Leaves the x86 flags of VI[is] compared with VI[it]; the caller must emit its conditional jump
// next. The operand order can be swapped, so only equal or not equal may be tested.
void emitViCompare(uint32_t code)
{
    const int is = fieldIs(code);
    const int it = fieldIt(code);
    // VI 0 reads as zero, so the other operand is compared with an immediate 0. With both fields
    // 0, the memory copy of VI 0 is compared with 0, which gives equal.
    if (is == 0 || it == 0) {
        const int k = is == 0 ? it : is;
        uint32_t mem = 0;
        const int r = k == 0 ? -1 : viOperand(k, mem);
        if (k == 0) {
            emitCMP_m16_i16(viAddr(0), 0);
            return;
        }
        if (r >= 0)
            emitCMP_r16_i16_legacy(r, 0);
        else
            emitCMP_m16_i16(mem, 0);
        return;
    }
    uint32_t memS = 0;
    uint32_t memT = 0;
    const int rs = viOperand(is, memS);
    const int rt = viOperand(it, memT);
    if (rs >= 0 && rt >= 0) {
        emitCMP_r16_r16_legacy(rs, rt);
    } else if (rs >= 0) {
        emitCMP_r16_m16_legacy(rs, memT);
    } else if (rt >= 0) {
        // rt - [is] has the opposite sense, but IBEQ and IBNE only ask for equality.
        emitCMP_r16_m16_legacy(rt, memS);
    } else {
        // x86 cannot compare two memory operands, so one goes through a temporary. It is allocated
        // before the CMP, because any spill code it causes could otherwise change the flags.
        const int t = x86AllocReg(-1, kX86Temp, 0, 0);
        emitMOVZX_r32_m16(t, memS);
        emitCMP_r16_m16_legacy(t, memT);
        x86FreeSlot(t);
    }
}

uint32_t branchTarget(uint32_t code)
{
    // Sign-extends the 11-bit offset, which counts 8-byte pairs from recPc, the pair after the
    // branch. With recPc 0x108 and offset 0x7ff (-1) the target is 0x100, the branch itself. The
    // mask wraps targets within micro memory and needs its size to be a power of two.
    const int32_t imm = int32_t(code << 21) >> 21;
    return (recPc + uint32_t(imm * 8)) & (svuMicroSize[svuCurVu] - 1);
}

// Emits both outcomes of a conditional branch. notTaken is the already emitted short jump that
// skips the taken path; it is patched here once the place it must reach is known.
void emitBranchTail(uint32_t code, uint8_t* notTaken)
{
    const uint32_t target = branchTarget(code);
    int j = 0;
    // A branch in another branch's delay slot must not reuse the childJumps entries of the first.
    // An unconditional one (state bits 3) has used entry 0, so this takes 1; a conditional one has
    // used 0 and 1, so this takes 2.
    if ((svuEmitInst->type & kSvuDelaySlot) != 0) {
        if ((recBranchState & 7) == 3)
            j = 1;
        else if ((recBranchState & 1) != 0)
            j = 2;
    }
    if (storesTpc())
        emitMOV_m32_i32(viAddr(kVuRegTpc), int32_t(target));
    svuEmitBlock->childJumps[j] = emitJumpTargetPlaceholder();
    // Outside a delay slot the fall-through resumes at recPc + 8, past the delay slot. Inside one,
    // falling through emits nothing: TPC and recJumpTarget keep what the first branch stored.
    if ((svuEmitInst->type & kSvuDelaySlot) == 0) {
        uint8_t* toEnd = emitJMP_rel8(0);
        patchJump8(notTaken);
        if (storesTpc())
            emitMOV_m32_i32(viAddr(kVuRegTpc), int32_t(recPc + 8));
        svuEmitBlock->childJumps[j + 1] = emitJumpTargetPlaceholder();
        patchJump8(toEnd);
    } else {
        patchJump8(notTaken);
    }
    // Bit 0 alone marks a conditional branch; recBranch sets bits 0 and 1. A branch in the delay
    // slot tells the two apart by this.
    recBranchState |= 1;
}

// The jump is given the opposite condition, since it skips the taken path. It is an argument, so
// it is emitted before the MOVs of the tail.
void svuRecIBEQ(VuUnitState& vu, VuInfoWord)
{
    emitViCompare(vu.instrWord);
    emitBranchTail(vu.instrWord, emitJump8(kCondNE, 0));
}
void svuRecIBNE(VuUnitState& vu, VuInfoWord)
{
    emitViCompare(vu.instrWord);
    emitBranchTail(vu.instrWord, emitJump8(kCondE, 0));
}

// The single-operand branches: VI[is] against zero, skipping the taken path on notTaken.
void singleOperand(VuUnitState& vu, int notTaken)
{
    const int is = fieldIs(vu.instrWord);
    uint32_t mem = 0;
    const int r = is == 0 ? -1 : viOperand(is, mem);
    // VI 0 is compared from memory without asking for a cached register.
    if (is == 0)
        mem = viAddr(0);
    if (r >= 0)
        emitCMP_r16_i16_legacy(r, 0);
    else
        emitCMP_m16_i16(mem, 0);
    emitBranchTail(vu.instrWord, emitJump8(notTaken, 0));
}
// Taken when VI[is], as a signed 16-bit value, is below zero: 0xffff branches, 0 does not.
void svuRecIBLTZ(VuUnitState& vu, VuInfoWord)
{
    singleOperand(vu, kCondGE);
}
void svuRecIBGTZ(VuUnitState& vu, VuInfoWord)
{
    singleOperand(vu, kCondLE);
}
void svuRecIBLEZ(VuUnitState& vu, VuInfoWord)
{
    singleOperand(vu, kCondG);
}
// Skips on less, so the branch is taken for zero and for every positive value.
void svuRecIBEZ(VuUnitState& vu, VuInfoWord)
{
    singleOperand(vu, kCondL);
}

// The target is known while emitting, so TPC gets a constant. Setting bits 0 and 1 of
// recBranchState tells a branch in the delay slot that this one has no fall-through.
void recBranch(VuUnitState& vu, bool link)
{
    const uint32_t code = vu.instrWord;
    const uint32_t target = branchTarget(code);
    if (storesTpc())
        emitMOV_m32_i32(viAddr(kVuRegTpc), int32_t(target));
    const int it = fieldIt(code);
    if (link && it != 0) {
        // The cached copy is dropped before memory is written, or a later read would find the old
        // value. The link counts pairs: recPc 0x108 gives 0x110 >> 3 = 0x22. VI 0 is never
        // written, as it must stay zero.
        x86DropReg(viKind(), it, 2);
        emitMOV_m16_i16(viAddr(it), uint16_t((recPc + 8) >> 3));
    }
    // A jump target is recorded only if the block has several children to choose from; bit 2 of
    // the instruction's type selects entry 0 or 1.
    if (svuEmitBlock->children.size() > 1) {
        svuEmitBlock->childJumps[(svuEmitInst->type >> 2) & 1] = emitJumpTargetPlaceholder();
        svuChildJumpIndex = 1;
    }
    recBranchState |= 3;
}
void svuRecB(VuUnitState& vu, VuInfoWord)
{
    recBranch(vu, false);
}
void svuRecBAL(VuUnitState& vu, VuInfoWord)
{
    recBranch(vu, true);
}

// The target comes from a VI register at run time, so no child address can be linked in. The byte
// address is computed in EAX and stays there until it is stored and pushed.
void recJump(VuUnitState& vu, bool link)
{
    const uint32_t code = vu.instrWord;
    const int it = fieldIt(code);
    const int is = fieldIs(code);
    if (link)
        x86NeedReg(viKind(), it);
    const int r = x86AllocReg(-1, viKind(), is, kModeRead);
    // VI holds a pair index, so it is scaled by 8 and wrapped to the unit's micro memory. For
    // 0x201 that is 0x1008, which VU0 wraps to 0x008 and VU1 keeps. This comes before the link
    // write, so a JALR with is equal to it still jumps to the old value.
    emitLEA_r32_ri_scaled(0, r, 3);
    emitAND_r32_i32_legacy(0, &vu == &vu0State ? 0xfff : 0x3fff);
    if (link && it != 0) {
        x86DropReg(viKind(), it, 2);
        emitMOV_m16_i16(viAddr(it), uint16_t((recPc + 8) >> 3));
    }
    if (storesTpc())
        emitMOV_m32_r32_legacy(viAddr(kVuRegTpc), 0);
    // Unless the block ends the program, the unit index and, on top of it, the target stay on the
    // stack for a later lookup. svuLookupPushCount records that pair so the stack can be balanced.
    if ((svuEmitBlock->flags & kSvuBlockHasEnd) == 0) {
        emitPUSH_i32_legacy(svuCurVu);
        emitPUSH_r32_legacy(0);
        ++svuLookupPushCount;
    }
    recBranchState |= link ? 4 : 0x10;
}
void svuRecJR(VuUnitState& vu, VuInfoWord)
{
    recJump(vu, false);
}
void svuRecJALR(VuUnitState& vu, VuInfoWord)
{
    recJump(vu, true);
}

// Computes the packet address now but usually emits the transfer some pairs later. A kick still
// pending is emitted first: there is one svuKickReg, and packets must leave in program order.
void svuRecXGKICK(VuUnitState& vu, VuInfoWord)
{
    if (svuKickDelay != 0)
        svuEmitXgkick(vu);
    // VU0 has no path to the GS: its XGKICK does nothing.
    if (&vu == &vu0State)
        return;
    const int r = x86AllocReg(1, viKind(), fieldIs(vu.instrWord), kModeRead);
    // The slot is freed from the VI register and claimed again under its own kind. Shifting and
    // masking then cannot corrupt a cached VI value, and needed keeps the register from being
    // handed out before the transfer.
    x86FreeSlot(r);
    X86CacheSlot& slot = x86Cache[r];
    slot.inUse = 1;
    slot.needed = 1;
    slot.mode = kModeRead | kModeWrite;
    slot.kind = 13;
    slot.reg = 0;
    // VI counts 16-byte quadwords; the result wraps at 16 KB of data memory. For example, 0x401
    // becomes 0x4010 and then 0x0010.
    emitSHL_r32_i8_legacy(r, 4);
    emitAND_r32_i32_legacy(r, 0x3fff);
    svuKickReg = r;
    // At the block's last pair there is nothing left to wait for. With the game fix, the delay is
    // the number of pairs left, at most 4: 24 bytes to endPc give 3. It is at least 1 here, which
    // matters because 0 means no kick is pending.
    if (recPc == svuEmitBlock->endPc)
        svuEmitXgkick(vu);
    else if ((emuSettings.GameFixes & fixXgkick) != 0)
        svuKickDelay = int32_t(std::min<uint32_t>(4, (svuEmitBlock->endPc - recPc) / 8));
    else
        svuKickDelay = 2;
}

// Prints while the block is being emitted and emits no code, so the instruction has no effect at
// run time.
void svuUnknownOp(VuUnitState&, VuInfoWord)
{
    conPutLine("Unknown SVU micromode opcode called");
}

// Picks a handler in a sub-table by a bit field of the instruction word, and can chain. A lower
// word ending in 0x3bc has low six bits 0x3c, which leads to group 0; bits 6 to 10 are then 0x0e,
// the DIV slot.
template <int Base, int Shift, uint32_t Mask>
void svuDispatch(VuUnitState& vu, VuInfoWord info)
{
    svuOpTable.slots[Base + int((vu.instrWord >> Shift) & Mask)](vu, info);
}

constexpr int LM(int i)
{
    return kVuLowerMain + i;
}
constexpr int LS(int i)
{
    return kVuLowerSpecial + i;
}
// Group g comes from the low two opcode bits (0x3c to 0x3f) and e from bits 6 to 10, hence 32
// entries a group.
constexpr int LX(int g, int e)
{
    return kVuLowerSpecialExt + 32 * g + e;
}
constexpr int UM(int i)
{
    return kVuUpperMain + i;
}
constexpr int UX(int g, int e)
{
    return kVuUpperExt + 32 * g + e;
}

#define SVU_FORMS(X, first, n) X(UM(first), n##x) X(UM(first + 1), n##y) X(UM(first + 2), n##z) X(UM(first + 3), n##w)
// In the main table the x, y, z and w forms are four neighbouring slots. In the extended table the
// low two bits pick the group, so they share one entry number across the four groups.
#define SVU_EXT_FORMS(X, entry, n) X(UX(0, entry), n##x) X(UX(1, entry), n##y) X(UX(2, entry), n##z) X(UX(3, entry), n##w)
// Each entry pairs a slot with a name, and whatever is passed as X decides what to do with them.
// Names are pasted to recVU when bound, so each needs an emitter of that name.
#define SVU_SHARED_MAP(X)                                                                       \
    X(LM(0x00), LQ) X(LM(0x01), SQ) X(LM(0x04), ILW) X(LM(0x05), ISW) X(LM(0x08), IADDIU)      \
    X(LM(0x09), ISUBIU) X(LM(0x10), FCEQ) X(LM(0x11), FCSET) X(LM(0x12), FCAND)                  \
    X(LM(0x13), FCOR) X(LM(0x14), FSEQ) X(LM(0x15), FSSET) X(LM(0x16), FSAND) X(LM(0x17), FSOR) \
    X(LM(0x18), FMEQ) X(LM(0x1a), FMAND) X(LM(0x1b), FMOR) X(LM(0x1c), FCGET)                   \
    X(LS(0x30), IADD) X(LS(0x31), ISUB) X(LS(0x32), IADDI) X(LS(0x34), IAND) X(LS(0x35), IOR)   \
    X(LX(0, 0x0c), MOVE) X(LX(0, 0x0d), LQI) X(LX(0, 0x0e), DIV) X(LX(0, 0x0f), MTIR)            \
    X(LX(0, 0x10), RNEXT) X(LX(0, 0x19), MFP) X(LX(0, 0x1a), XTOP)                               \
    X(LX(0, 0x1c), ESADD) X(LX(0, 0x1d), EATANxy) X(LX(0, 0x1e), ESQRT) X(LX(0, 0x1f), ESIN)     \
    X(LX(1, 0x0c), MR32) X(LX(1, 0x0d), SQI) X(LX(1, 0x0e), SQRT) X(LX(1, 0x0f), MFIR)           \
    X(LX(1, 0x10), RGET) X(LX(1, 0x1a), XITOP) X(LX(1, 0x1c), ERSADD) X(LX(1, 0x1d), EATANxz)    \
    X(LX(1, 0x1e), ERSQRT) X(LX(1, 0x1f), EATAN) X(LX(2, 0x0d), LQD) X(LX(2, 0x0e), RSQRT)       \
    X(LX(2, 0x0f), ILWR) X(LX(2, 0x10), RINIT) X(LX(2, 0x1c), ELENG) X(LX(2, 0x1d), ESUM)        \
    X(LX(2, 0x1e), ERCPR) X(LX(2, 0x1f), EEXP) X(LX(3, 0x0d), SQD) X(LX(3, 0x0e), WAITQ)         \
    X(LX(3, 0x0f), ISWR) X(LX(3, 0x10), RXOR) X(LX(3, 0x1c), ERLENG) X(LX(3, 0x1e), WAITP)       \
    SVU_FORMS(X, 0x00, ADD) SVU_FORMS(X, 0x04, SUB) SVU_FORMS(X, 0x08, MADD)                    \
    SVU_FORMS(X, 0x0c, MSUB) SVU_FORMS(X, 0x10, MAX) SVU_FORMS(X, 0x14, MINI)                   \
    SVU_FORMS(X, 0x18, MUL) X(UM(0x1c), MULq) X(UM(0x1d), MAXi) X(UM(0x1e), MULi)               \
    X(UM(0x1f), MINIi) X(UM(0x20), ADDq) X(UM(0x21), MADDq) X(UM(0x22), ADDi) X(UM(0x23), MADDi) \
    X(UM(0x24), SUBq) X(UM(0x25), MSUBq) X(UM(0x26), SUBi) X(UM(0x27), MSUBi) X(UM(0x28), ADD)  \
    X(UM(0x29), MADD) X(UM(0x2a), MUL) X(UM(0x2b), MAX) X(UM(0x2c), SUB) X(UM(0x2d), MSUB)      \
    X(UM(0x2e), OPMSUB) X(UM(0x2f), MINI)                                                       \
    SVU_EXT_FORMS(X, 0x00, ADDA) SVU_EXT_FORMS(X, 0x01, SUBA) SVU_EXT_FORMS(X, 0x02, MADDA)     \
    SVU_EXT_FORMS(X, 0x03, MSUBA)                                                               \
    X(UX(0, 0x04), ITOF0) X(UX(1, 0x04), ITOF4) X(UX(2, 0x04), ITOF12) X(UX(3, 0x04), ITOF15)   \
    X(UX(0, 0x05), FTOI0) X(UX(1, 0x05), FTOI4) X(UX(2, 0x05), FTOI12) X(UX(3, 0x05), FTOI15)   \
    SVU_EXT_FORMS(X, 0x06, MULA) X(UX(0, 0x07), MULAq) X(UX(1, 0x07), ABS)                      \
    X(UX(2, 0x07), MULAi) X(UX(3, 0x07), CLIP) X(UX(0, 0x08), ADDAq) X(UX(1, 0x08), MADDAq)     \
    X(UX(2, 0x08), ADDAi) X(UX(3, 0x08), MADDAi) X(UX(0, 0x09), SUBAq) X(UX(1, 0x09), MSUBAq)   \
    X(UX(2, 0x09), SUBAi) X(UX(3, 0x09), MSUBAi) X(UX(0, 0x0a), ADDA) X(UX(1, 0x0a), MADDA)     \
    X(UX(2, 0x0a), MULA) X(UX(0, 0x0b), SUBA) X(UX(1, 0x0b), MSUBA) X(UX(2, 0x0b), OPMULA)      \
    X(UX(3, 0x0b), NOP)

SvuOpTable buildTable()
{
    SvuOpTable t {};
    // Slots not bound below keep this handler, so dispatching an undefined opcode never calls
    // through null.
    for (SvuEmitOp& s : t.slots)
        s = svuUnknownOp;
#define SVU_BIND(slot, n) t.slots[slot] = recVU##n;
    SVU_SHARED_MAP(SVU_BIND)
#undef SVU_BIND
    t.slots[LM(0x20)] = svuRecB;
    t.slots[LM(0x21)] = svuRecBAL;
    t.slots[LM(0x24)] = svuRecJR;
    t.slots[LM(0x25)] = svuRecJALR;
    t.slots[LM(0x28)] = svuRecIBEQ;
    t.slots[LM(0x29)] = svuRecIBNE;
    t.slots[LM(0x2c)] = svuRecIBLTZ;
    t.slots[LM(0x2d)] = svuRecIBGTZ;
    t.slots[LM(0x2e)] = svuRecIBLEZ;
    t.slots[LM(0x2f)] = svuRecIBEZ;
    t.slots[LX(0, 0x1b)] = svuRecXGKICK;
    // These slots hold dispatchers instead of emitters. Base and field must match the LS, LX and
    // UX layouts, or instructions reach the wrong emitter.
    t.slots[LM(0x40)] = svuDispatch<kVuLowerSpecial, 0, 0x3f>;
    t.slots[LS(0x3c)] = svuDispatch<LX(0, 0), 6, 0x1f>;
    t.slots[LS(0x3d)] = svuDispatch<LX(1, 0), 6, 0x1f>;
    t.slots[LS(0x3e)] = svuDispatch<LX(2, 0), 6, 0x1f>;
    t.slots[LS(0x3f)] = svuDispatch<LX(3, 0), 6, 0x1f>;
    t.slots[UM(0x3c)] = svuDispatch<UX(0, 0), 6, 0x1f>;
    t.slots[UM(0x3d)] = svuDispatch<UX(1, 0), 6, 0x1f>;
    t.slots[UM(0x3e)] = svuDispatch<UX(2, 0), 6, 0x1f>;
    t.slots[UM(0x3f)] = svuDispatch<UX(3, 0), 6, 0x1f>;
    return t;
}

} // namespace

// Filled during static initialisation, so a static initialiser in another source file could still
// find null slots.
const SvuOpTable svuOpTable = buildTable();

void svuXgkickTransfer(uint8_t* dataMem, uint32_t addr)
{
    gsPath1Transfer(dataMem, addr);
}

// Emits the pending transfer as a C++ call and returns the kick state to idle. Both register
// caches are emptied, so callers cannot rely on registers they held before.
void svuEmitXgkick(VuUnitState& vu)
{
    // No address register is held, so only the delay is cleared.
    if (svuKickReg < 0) {
        svuKickDelay = 0;
        return;
    }
    x86Cache[svuKickReg].inUse = 0;
    x86Cache[svuKickReg].needed = 0;
    const int r = svuKickReg;
    // The address stays in r across the write-backs: take it before freeing the rest.
    emitPUSH_r32_legacy(r);
    // The called function may overwrite x86 and XMM registers, so cached values go back to the
    // unit state first.
    x86FreeAll();
    xmmFreeAll();
    const uint32_t gifStat = addressOf(memHw + kHwGifStat);
    // Bits 9 and 10 of GIF_STAT are set for the duration of the transfer; the AND below clears
    // just those two.
    emitOR_m32_i32(gifStat, 0x600);
    emitPUSH_i32_legacy(int32_t(addressOf(vu.dataMem)));
    // The test runs at emission, so the block stays bound to the threaded or the direct transfer.
    // The arguments were pushed last first: addr, then dataMem.
    emitCALL_rel32(gsRingThread != nullptr ? reinterpret_cast<const void*>(&vuXgkickTransferMtgs)
                                           : reinterpret_cast<const void*>(&svuXgkickTransfer));
    // Register 4 is ESP; this removes the two 4-byte arguments.
    emitADD_r32_i32_legacy(4, 8);
    emitAND_m32_i32(gifStat, int32_t(0xfffff9ffu));
    svuKickDelay = 0;
    svuKickReg = -1;
}
