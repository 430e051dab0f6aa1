/*
 * Turns the recompiler's knowledge of EE registers into x86 code, keeping known values at compile
 * time and delaying their stores. Setting a constant only updates masks; a later flush emits the
 * stores and marks the register as stored, while a register write ends its constant state. Load
 * and store helpers choose between the constant, a cached SIMD copy and the home in cpuRegs, in
 * that order. Several emitters use EAX as scratch, so a caller can't hold a live value there
 * across them. Constants needed as memory operands can come from a pool instead of the register's
 * home.
 */
#include "recompiler/ee_const.h"

#include "ee/registers.h"
#include "foundation/exceptions.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/simd_cache.h"
#include "recompiler/x86_cache.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"
#include "x86emit/sse2int.h"

uint32_t constGprMask;
uint32_t constGprFlushed;
uint64_t constGprValue[32];
uint32_t gprUpperLiveMask;
uint32_t gprUpperLiveMaskPrev;
uint32_t gprSignExtMask;
uint32_t gprSignExtMaskPrev;
uint32_t* recConst64Table[kRecConst64Entries];

namespace {

alignas(8) const uint32_t kAllOnes[2] = { 0xffffffff, 0xffffffff };

// Generated code uses absolute 32-bit operands, so the address is cut to 32 bits and cpuRegs must
// lie within that range.
uint32_t gprWord(int gpr, int word)
{
    return uint32_t(uintptr_t(&cpuRegs.GPR[gpr].UL[word]));
}

// Word 0 is the low half, word 1 the high half: 0x0000000180000000 gives 0x80000000 and 1. Other
// word numbers would shift out of range.
uint32_t constWord(int gpr, int word)
{
    return uint32_t(constGprValue[gpr] >> (32 * word));
}

// The range test comes first, so the shifts stay defined for numbers of 32 and above, and GPR 0 is
// never stored.
bool isPending(int gpr)
{
    return gpr > 0 && gpr < 32 && constGprIs(gpr) && ((constGprFlushed >> gpr) & 1) == 0;
}

// The copy of a GPR in the SIMD caches that holds its current low word (loaded on demand):
// an XMM register (xmm >= 0) or an MMX register (mmx >= 0).
struct Copy {
    int xmm = -1;
    int mmx = -1;
};
Copy findCopy(int gpr)
{
    Copy c;
    c.xmm = xmmFindCached(kXmmGpr, gpr, kModeRead);
    if (c.xmm < 0)
        c.mmx = mmxFindCached(gpr, kModeRead);
    return c;
}

X86Group1Op logicOp(int op)
{
    return op == 0 ? kX86And : op == 2 ? kX86Xor : kX86Or;
}

} // namespace

// Starts from the cautious assumption: all high words count as valid and no register is known to
// be sign-extended.
void constStateReset()
{
    constGprMask = 1;
    constGprFlushed = 1;
    for (uint64_t& v : constGprValue)
        v = 0;
    gprUpperLiveMask = gprUpperLiveMaskPrev = 0xffffffff;
    gprSignExtMask = gprSignExtMaskPrev = 0;
}

// Emits nothing and leaves cached copies alone. Expects GPR 1-31, since GPR 0 must keep its
// constant and stored bits.
void constSetGpr(int gpr, uint64_t value)
{
    constGprMask |= 1u << gpr;
    constGprFlushed &= ~(1u << gpr);
    constGprValue[gpr] = value;
}

// Immediate stores leave x86 registers and flags untouched. The register stays constant
// afterwards; only its stored bit changes.
void constFlushGpr(int gpr)
{
    if (!isPending(gpr))
        return;
    emitMOV_m32_i32(gprWord(gpr, 0), int32_t(constWord(gpr, 0)));
    emitMOV_m32_i32(gprWord(gpr, 1), int32_t(constWord(gpr, 1)));
    constGprFlushed |= 1u << gpr;
}

void constFlushAll()
{
    // A pending constant always makes the masks differ. The reverse doesn't hold, as
    // eeNoteGprWrite leaves stale stored bits, so the loops still test isPending.
    if (constGprMask == constGprFlushed)
        return;
    enum { kEaxUnknown, kEaxZero, kEaxOnes } eax = kEaxUnknown;
    // GPR 31's high word lands on bit 63, so 64 bits are just enough.
    uint64_t done = 0; // bit 2 * gpr + word
    auto bit = [](int gpr, int word) { return uint64_t(1) << (2 * gpr + word); };

    // Zeros go first because one NOT then turns EAX into all ones. A pending 0xffffffff00000000
    // becomes XOR, store low, NOT, store high, with no immediates.
    int zeros = 0;
    for (int gpr = 1; gpr < 32; ++gpr)
        for (int word = 0; word < 2 && isPending(gpr); ++word)
            if (constWord(gpr, word) == 0) {
                if (eax != kEaxZero)
                    emitXOR_r32_r32_legacy(0, 0);
                eax = kEaxZero;
                emitMOV_m32_r32(gprWord(gpr, word), x86::eax);
                done |= bit(gpr, word);
                ++zeros;
            }

    // Remembered so the whole all-ones pass can be taken back; its words are kept in onesDone
    // until that is decided.
    uint8_t* const beforeOnes = emitGetOutPtr();
    int ones = 0;
    uint64_t onesDone = 0;
    for (int gpr = 1; gpr < 32; ++gpr)
        for (int word = 0; word < 2 && isPending(gpr); ++word)
            if (constWord(gpr, word) == 0xffffffff) {
                if (eax == kEaxUnknown)
                    emitXOR_r32_r32_legacy(0, 0);
                if (eax != kEaxOnes)
                    emitNOT_r32(x86::eax);
                eax = kEaxOnes;
                emitMOV_m32_r32(gprWord(gpr, word), x86::eax);
                onesDone |= bit(gpr, word);
                ++ones;
            }
    // A lone -1 costs less as an immediate store.
    if (ones == 1 && zeros == 0)
        emitSetOutPtr(beforeOnes);
    else
        done |= onesDone;

    // Stores the words EAX didn't cover, including a withdrawn -1. Stored bits are set only here,
    // since the earlier passes need isPending to stay true for both words.
    for (int gpr = 1; gpr < 32 && constGprMask != constGprFlushed; ++gpr) {
        if (!isPending(gpr))
            continue;
        for (int word = 0; word < 2; ++word)
            if ((done & bit(gpr, word)) == 0)
                emitMOV_m32_i32(gprWord(gpr, word), int32_t(constWord(gpr, word)));
        constGprFlushed |= 1u << gpr;
    }
}

void recFlushAllCaches()
{
    constFlushAll();
    mmxFlushAll();
    xmmFlushAll();
}

void recFlushForBranch()
{
    // At the block's end there is no following instruction, so the current record is used instead.
    const EeInstInfo* record = recPc < recBlockEnd ? curInstInfo + 1 : curInstInfo;
    for (int i = 0; i < 34; ++i) {
        if ((record->gpr[i] & kInstUsed) != 0)
            continue;
        if (i < 32 && constGprIs(i)) {
            constFlushGpr(i);
        } else {
            mmxDropReg(i, 1);
            xmmDropGpr(i, 1);
        }
    }
    for (int x = 0; x < 8; ++x)
        if (xmmCache[x].inUse != 0 && xmmCache[x].kind != kXmmGpr)
            xmmFreeSlot(x);
}

// A pending constant is forgotten, not stored. Each call overwrites the Prev masks, so a second
// call for one instruction loses the state from before it.
void eeNoteGprWrite(int gpr, int signExtended)
{
    constGprMask &= ~(1u << gpr);
    gprUpperLiveMaskPrev = gprUpperLiveMask;
    gprUpperLiveMask |= 1u << gpr;
    gprSignExtMaskPrev = gprSignExtMask;
    if (signExtended != 0)
        gprSignExtMask |= 1u << gpr;
    else
        gprSignExtMask &= ~(1u << gpr);
}

void eeDropGpr(int gpr, int flush)
{
    if (gpr == 0)
        return;
    // A flushed constant stays constant and the SIMD caches aren't touched; without flush, its
    // unstored value is discarded below.
    if (flush != 0 && constGprIs(gpr)) {
        constFlushGpr(gpr);
        return;
    }
    if (gpr < 32)
        constGprMask &= ~(1u << gpr);
    xmmDropGpr(gpr, flush != 0 ? 0 : 2);
    mmxDropReg(gpr, flush != 0 ? 0 : 2);
}

// Valid only for a constant GPR, because a stored bit can outlive the constant. If the block
// writes the register again, the pool record avoids a home store that would soon be overwritten.
uint32_t recConstGprAddress(int gpr)
{
    if (((constGprFlushed >> gpr) & 1) != 0)
        return gprWord(gpr, 0);
    const int rest = int((recBlockEnd - recPc) / 4);
    if (instInfoFindNextWrite(curInstInfo + 1, rest, kInstUseGpr, gpr) != 0)
        return recConst64(constWord(gpr, 1), constWord(gpr, 0));
    constFlushGpr(gpr);
    return gprWord(gpr, 0);
}

void recLoadGprLow(int x86reg, int gpr)
{
    const X86Register32 r(x86reg);
    if (gpr == 0) {
        emitXOR_r32_r32_legacy(x86reg, x86reg);
        return;
    }
    if (constGprIs(gpr)) {
        emitMOV_r32_i32_legacy(x86reg, constWord(gpr, 0));
        return;
    }
    const Copy c = findCopy(gpr);
    // Only a copy in write mode can be newer than memory; otherwise the home is read directly.
    if (c.xmm >= 0 && (xmmCache[c.xmm].mode & kModeWrite) != 0) {
        emitMOVD_r32_xmm(r, X86RegisterSSE(c.xmm));
    } else if (c.mmx >= 0 && (mmxCache[c.mmx].mode & kModeWrite) != 0) {
        emitMOVD_r32_mm(r, X86RegisterMMX(c.mmx));
        mmxMarkUsed();
    } else {
        emitMOV_r32_m32(r, gprWord(gpr, 0));
    }
}

namespace {

// Unlike the load, this uses a clean cached copy too, as x86 has no plain memory-to-memory MOV and
// the fallback must go through EAX.
void storeLow(const X86MemOperand& dst, int gpr)
{
    if (constGprIs(gpr)) {
        emitMOV_ri_i32(dst, int32_t(constWord(gpr, 0)));
        return;
    }
    const Copy c = findCopy(gpr);
    if (c.xmm >= 0) {
        // Both forms store the same low 32 bits; the slot's data type only selects the
        // instruction.
        if (xmmRegDataType[c.xmm] != 0)
            emitMOVSS_ri_xmm(dst, X86RegisterSSE(c.xmm));
        else
            emitMOVD_ri_xmm(dst, X86RegisterSSE(c.xmm));
    } else if (c.mmx >= 0) {
        emitMOVD_ri_mm(dst, X86RegisterMMX(c.mmx));
        mmxMarkUsed();
    } else {
        emitMOV_r32_m32(x86::eax, gprWord(gpr, 0));
        emitMOV_ri_r32(dst, x86::eax);
    }
}

} // namespace

void recStoreGprLow(uint32_t address, int gpr)
{
    storeLow(X86MemOperand::fromAddress(address), gpr);
}

// The base must not be EAX: with no constant or cached copy, the fallback loads the value into EAX
// before using the base.
void recStoreGprLowRm(int baseReg, int gpr)
{
    storeLow(X86MemOperand::fromRegister(X86Register32(baseReg)), gpr);
}

void recEmitCopy128(uint32_t dst, uint32_t src)
{
    for (uint32_t half = 0; half < 16; half += 8) {
        emitMOV_r32_m32(x86::eax, src + half);
        emitMOV_r32_m32(x86::edx, src + half + 4);
        emitMOV_m32_r32(dst + half, x86::eax);
        emitMOV_m32_r32(dst + half + 4, x86::edx);
    }
}

// LAHF puts the sign flag in bit 15 of AX, so AH = 0x82 ends as 0xffffffff in EAX. Nothing that
// changes flags may be emitted between the tested instruction and this call.
void recStoreSignFromFlags(uint32_t address)
{
    emitLAHF();
    emitSAR_r16_i8(x86::ax, 15);
    emitCWDE();
    emitMOV_m32_r32(address, x86::eax);
}

void mmxLogicOpRR(int dst, int src, int op)
{
    const X86RegisterMMX d(dst), s(src);
    switch (op) {
    case 0:
        emitPAND_mm_mm(d, s);
        break;
    case 2:
        emitPXOR_mm_mm(d, s);
        break;
    default:
        emitPOR_mm_mm(d, s);
        // MMX has no NOR or NOT, so the OR result is inverted by XOR with all ones.
        if (op == 3)
            emitPXOR_mm_m64(d, kAllOnes);
        break;
    }
}

void mmxLogicOpRM(int dst, uint32_t m64, int op)
{
    const X86RegisterMMX d(dst);
    switch (op) {
    case 0:
        emitPAND_mm_m64(d, m64);
        break;
    case 2:
        emitPXOR_mm_m64(d, m64);
        break;
    default:
        emitPOR_mm_m64(d, m64);
        if (op == 3)
            emitPXOR_mm_m64(d, kAllOnes);
        break;
    }
}

void x86LogicOpMR(uint32_t dst, int src, int op)
{
    emitGroup1MR(logicOp(op), kX86Size32, X86MemOperand::fromAddress(dst), X86Register32(src));
}

void x86LogicOpRM(int dst, uint32_t src, int op)
{
    emitGroup1RM(logicOp(op), kX86Size32, X86Register32(dst), X86MemOperand::fromAddress(src));
}

void x86LogicOpRI(int dst, uint32_t imm, int op)
{
    emitGroup1RI(logicOp(op), kX86Size32, X86Register32(dst), int32_t(imm));
}

void x86LogicOpMI(uint32_t dst, uint32_t imm, int op)
{
    emitGroup1MI(logicOp(op), kX86Size32, X86MemOperand::fromAddress(dst), int32_t(imm));
}

// Must accompany a rewind of the area, or old entries could match records that are about to be
// overwritten.
void recConst64Reset()
{
    for (uint32_t*& e : recConst64Table)
        e = nullptr;
}

uint32_t recConst64(uint32_t high, uint32_t low)
{
    // Only the low word picks the slot, with unsigned remainder: 0xffffffff goes to 354. Values
    // with equal low words compete for one slot.
    const int h = int(low % kRecConst64Entries);
    uint32_t* e = recConst64Table[h];
    if (e != nullptr && e[0] == low && e[1] == high)
        return uint32_t(uintptr_t(e));
    // A miss appends without searching, so a value displaced from its slot gets a second record.
    // Earlier addresses stay good because records aren't rewritten.
    if (recStackPtr + 8 <= recStackBase + kRecConstAreaSize) {
        e = reinterpret_cast<uint32_t*>(recStackPtr);
        e[0] = low;
        e[1] = high;
        recStackPtr += 8;
        recConst64Table[h] = e;
        return uint32_t(uintptr_t(e));
    }
    // With no room left, a displaced value may still have a record; finding it also restores its
    // slot.
    for (uint8_t* p = recStackBase; p + 8 <= recStackPtr; p += 8) {
        uint32_t* r = reinterpret_cast<uint32_t*>(p);
        if (r[0] == low && r[1] == high) {
            recConst64Table[h] = r;
            return uint32_t(uintptr_t(r));
        }
    }
    throw Exception::LogicError("EE recompiler: the constant area is full");
}
