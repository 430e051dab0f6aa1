// The IOP block compiler: the scan that finds a block's end, the backward liveness pass,
// the compile step, the compile-time constants with their flushes, the branch snapshot and
// the two block exits with the budget and event test.
#include <cstring>
#include <new>

#include "foundation/exceptions.h"
#include "iop/events.h"
#include "iop/memory.h"
#include "iop/registers.h"
#include "recompiler/iop_rec.h"
#include "recompiler/rec_call.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"

// Guest address of the next word to translate. iopRecCompileStep moves it on before it calls a
// translator, so a translator sees its own address plus 4, which for a branch is the address of
// the delay slot.
uint32_t iopRecPc;
uint32_t iopRecBlockEnd;
// Zero while the block is still open. The two branch exits set 1 and the fall-through exit sets 3;
// a nonzero value stops the loop in iopRecCompileBlock.
uint32_t iopRecBranchState;
uint32_t iopRecBlockCycles;
// Extra cycles of the current instruction. A translator sets it, and iopRecCompileStep zeroes it
// beforehand and adds it to iopRecBlockCycles afterwards.
uint32_t iopRecCyclePenalty;
uint32_t* iopRecCurSlot;
RecBlockInfo* iopRecCurBlock;
uint8_t iopRecInDelaySlot;
// Bit r of the mask says that register r has a value known at compile time; the same bit in
// iopConstGprFlushed says that GPR[r] in memory already holds it. A set mask bit with a clear
// flushed bit means memory is stale and a store is still owed.
uint32_t iopConstGprMask;
uint32_t iopConstGprFlushed;
uint32_t iopConstGprValue[32];

namespace {

constexpr int kEsi = 6;

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}
uint32_t gprAddr(int r)
{
    return addr32(&iopCpuState.GPR[r]);
}

// Compile-time state at a conditional branch, so that both paths are compiled from the same start.
// One copy is enough because a branch in a delay slot is left to the interpreter, so snapshots do
// not nest. iopRecPc and iopCpuState.code are not included; branchBothWays winds those back
// itself.
struct IopBranchSnapshot {
    uint32_t value[32];
    uint32_t mask;
    uint32_t flushed;
    X86CacheSlot cache[8];
    uint32_t cycles;
    EeInstInfo* info;
};
IopBranchSnapshot iopBranchSnapshot;

// EAX is known to equal GPR[eaxGpr] only while eaxEnd is still the output position, that is, while
// nothing has been emitted since the store.
int eaxGpr = -1;
const uint8_t* eaxEnd = nullptr;

// The four REGIMM forms that branch: BLTZ, BGEZ, BLTZAL and BGEZAL.
bool isRegimmBranch(uint32_t word)
{
    const uint32_t rt = (word >> 16) & 0x1f;
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
}

// Words that end a block: jumps and the four conditional branch forms.
int branchKind(uint32_t word)
{
    const uint32_t op = word >> 26;
    // In the SPECIAL group only JR (8) and JALR (9) end a block; SYSCALL and BREAK do not.
    if (op == 0)
        return ((word & 0x3f) == 8 || (word & 0x3f) == 9) ? 1 : 0;
    if (op == 2 || op == 3)
        return 1;
    if (op == 1)
        return isRegimmBranch(word) ? 2 : 0;
    if (op >= 4 && op <= 7)
        return 2;
    return 0;
}

// Sets iopRecBlockEnd, the exclusive end of the block. The first word is exempt from the slot
// test, as its slot already points at the code about to be written.
void scan(uint32_t pc)
{
    const uint32_t jit = addr32(iopRecJitCompile);
    const uint32_t inBlock = addr32(iopRecJitCompileInBlock);
    for (uint32_t a = pc;; a += 4) {
        if (a != pc) {
            const uint32_t slot = *iopSlotOf(a);
            // A compiled block starts there, or the page has no slots, or the block is long
            // enough: the block falls through into what follows.
            if ((slot != jit && slot != inBlock) || (a - pc) / 4 >= kIopRecMaxBlockWords) {
                iopRecBlockEnd = a;
                return;
            }
        }
        const uint32_t word = iopBusRead32(a);
        const int kind = branchKind(word);
        if (kind == 0)
            continue;
        // A branch in the delay slot runs in the interpreter, which chains the two.
        if (iopRecIsBranch(iopBusRead32(a + 4)) && a != pc) {
            iopRecBlockEnd = a;
            return;
        }
        if (kind == 2) {
            const uint32_t target = a + 4 + (uint32_t(int32_t(int16_t(word & 0xffff))) << 2);
            // A backward branch into the middle of this block ends the block at the target, so the
            // loop body gets a block of its own. With pc 0x1000 and a branch at 0x1010 with offset
            // -3, the target is 0x1014 - 12 = 0x1008 and the block stops there. The next block
            // starts at 0x1008, its target equals its pc, and it runs to 0x1018, delay slot
            // included.
            iopRecBlockEnd = (pc < target && target < a) ? target : a + 8;
        } else {
            iopRecBlockEnd = a + 8;
        }
        return;
    }
}

// Records one register access during the backward pass. self is the entry of the instruction, prev
// the state before it. As the pass runs from the end, the first access met is the last one in
// program order, which is why a clear kInstUsed earns kInstLastUse. A write ends liveness in prev
// and a read starts it.
void readWord(int r, bool write, EeInstInfo& prev, EeInstInfo& self)
{
    if (write) {
        prev.gpr[r] &= uint8_t(~kInstLive0);
        if ((self.gpr[r] & kInstUsed) == 0)
            self.gpr[r] |= kInstLastUse;
        self.gpr[r] |= kInstUsed;
        prev.gpr[r] |= kInstUsed;
        instInfoAddUse(self, kInstUseGpr, r, true);
    } else {
        if ((self.gpr[r] & kInstUsed) == 0)
            self.gpr[r] |= kInstLastUse;
        prev.gpr[r] |= kInstLive0 | kInstUsed;
        self.gpr[r] |= kInstUsed;
        instInfoAddUse(self, kInstUseGpr, r, false);
    }
}

// Charges the block without testing the result. Ten cycles add 10 to the IOP cycle counter and
// take 80 from the budget; with IOPCycleDouble set these become 20 and 160.
void emitCycleCharge()
{
    const uint32_t c = iopRecScaledCycles();
    emitADD_m32_i32(addr32(&iopCpuState.cycle), int32_t(c));
    emitSUB_m32_i32(addr32(&iopEeCycleBudget), int32_t(8 * c));
}

} // namespace

uint32_t iopRecScaledCycles()
{
    return emuSettings.IOPCycleDouble != 0 ? iopRecBlockCycles * 2 : iopRecBlockCycles;
}

bool iopRecIsBranch(uint32_t word)
{
    return branchKind(word) != 0;
}

// Decodes the word in iopCpuState.code, so the caller must set that first. Writes are recorded
// before reads: for addu t0,t0,t1 the write clears the live bit of t0 in prev and the read sets it
// again. The other order would lose the fact that the old t0 is needed.
void iopAnalyzeInst(EeInstInfo& prev, EeInstInfo& self)
{
    const uint32_t code = iopCpuState.code;
    const int op = int(code >> 26);
    const int rs = int((code >> 21) & 0x1f);
    const int rt = int((code >> 16) & 0x1f);
    const int rd = int((code >> 11) & 0x1f);
    auto w = [&](int r) { readWord(r, true, prev, self); };
    auto rd_ = [&](int r) { readWord(r, false, prev, self); };
    switch (op) {
    case 0: {
        const int f = int(code & 0x3f);
        if (f == 0 || f == 2 || f == 3) {
            w(rd);
            rd_(rt);
        } else if (f == 8) {
            rd_(rs);
        } else if (f == 9) {
            w(rd);
            rd_(rs);
        } else if (f == 12 || f == 13) {
            // SYSCALL and BREAK cut the liveness: what precedes them starts from the same cleared
            // state as the end of a block.
            instInfoClear(prev);
            prev.info = 0;
        } else if (f == 15) {
        } else if (f == 16 || f == 18) {
            w(rd);
            rd_(f == 16 ? kInstGprHi : kInstGprLo);
        } else if (f == 17 || f == 19) {
            w(f == 17 ? kInstGprHi : kInstGprLo);
            rd_(rs);
        } else if (f >= 24 && f <= 27) {
            w(kInstGprLo);
            w(kInstGprHi);
            rd_(rs);
            rd_(rt);
        } else if (f >= 32 && f <= 35) {
            w(rd);
            if (rs != 0)
                rd_(rs);
            if (rt != 0)
                rd_(rt);
        } else {
            w(rd);
            rd_(rs);
            rd_(rt);
        }
        break;
    }
    case 1:
        // Undefined REGIMM words run as nothing: they record nothing either.
        if (isRegimmBranch(code))
            rd_(rs);
        break;
    case 2:
    case 18:
        break;
    case 3:
        w(31);
        break;
    case 4:
    case 5:
        rd_(rs);
        rd_(rt);
        break;
    case 6:
    case 7:
        rd_(rs);
        break;
    case 15:
        w(rt);
        break;
    case 16:
        // Undefined COP0 words record nothing, as their translator emits nothing.
        if (rs == 0 || rs == 2)
            w(rt);
        else if (rs == 4 || rs == 6)
            rd_(rt);
        break;
    case 40:
    case 41:
    case 42:
    case 43:
    case 46:
        rd_(rt);
        rd_(rs);
        break;
    // The remaining opcodes are treated as immediate arithmetic or loads, which write rt and read
    // rs.
    default:
        w(rt);
        rd_(rs);
        break;
    }
}

// Compiles the block at pc and points its slot at the new code. Control runs from the scan through
// the backward analysis to one iopRecCompileStep per word, then to the bookkeeping that
// invalidation and linking rely on.
void iopRecCompileBlock(uint32_t pc)
{
    if (!iopHasSlots(pc))
        return; // the slot leads to the interpreter's step
    // Starts over when 0x10000 bytes or less of the code area remain. This has to happen before
    // the output pointer is set and the block record is looked up.
    if (uint32_t(iopRecCodeNext - iopRecCodeArea) >= kIopRecCodeBlocks - 0x10000)
        iopRecResetState();

    uint32_t* const slot = iopSlotOf(pc);
    // A branch with a branch in its delay slot: the interpreter runs the chain.
    if (iopRecIsBranch(iopBusRead32(pc)) && iopRecIsBranch(iopBusRead32(pc + 4))) {
        *slot = addr32(iopRecStepStub);
        return;
    }

    emitSetOutPtr(iopRecCodeNext);
    emitAlignOutPtr(16);
    iopRecCodeNext = emitGetOutPtr();

    const uint32_t key = iopKeyOf(pc);
    iopRecCurSlot = slot;
    const int idx = recBlocksIOP.lastStartingAtOrBelow(key);
    if (idx >= 0 && RecBlockMap::contains(recBlocksIOP.at(idx), key) && recBlocksIOP.at(idx).startPc == key) {
        // The record stays; its entry and the jumps aimed at it follow the new code.
        iopRecCurBlock = &recBlocksIOP.at(idx);
        iopRecCurBlock->hostCode = addr32(iopRecCodeNext);
        recBlocksIOP.retarget(key, addr32(iopRecCodeNext));
    } else {
        iopRecCurBlock = recBlocksIOP.insert(key, iopRecCodeNext);
    }
    *iopRecCurSlot = addr32(iopRecCodeNext);

    iopRecBranchState = 0;
    iopRecBlockCycles = 0;
    iopRecPc = pc;
    // r0 enters each block as a known constant that is already flushed, so reads of it fold and no
    // store to it is emitted.
    iopConstGprFlushed = 1;
    iopConstGprMask = 1;
    x86CacheReset();
    iopRecBlockEnd = 0xffffffff;
    iopRecForgetEax();
    scan(pc);

    // One entry more than there are instructions: entry n is the state after the block.
    const uint32_t n = (iopRecBlockEnd - pc) / 4;
    if (iopInstCacheCapacity < n + 1) {
        delete[] iopInstCache;
        iopInstCacheCapacity = 0;
        iopInstCache = new EeInstInfo[n + 10];
        iopInstCacheCapacity = n + 10;
    }
    instInfoClear(iopInstCache[n]);
    iopInstCache[n].info = 0;
    // The analysis and the translators both take their word from iopCpuState.code, which belongs
    // to the running guest, so it is borrowed here and put back after the last step.
    const uint32_t savedCode = iopCpuState.code;
    for (uint32_t i = n; i-- > 0;) {
        iopCpuState.code = iopBusRead32(pc + 4 * i);
        // Each entry starts as a copy of the later state. Instruction i then marks its own use in
        // entry i + 1 and its effect on earlier code in entry i. That is why iopRecCompileStep
        // advances curInstInfo before it translates.
        iopInstCache[i] = iopInstCache[i + 1];
        iopAnalyzeInst(iopInstCache[i], iopInstCache[i + 1]);
    }
    curInstInfo = &iopInstCache[0];

    while (iopRecBranchState == 0 && iopRecPc < iopRecBlockEnd)
        iopRecCompileStep(0);
    iopCpuState.code = savedCode;

    // Words inside the block change from iopRecJitCompile to iopRecJitCompileInBlock. The store
    // translator compares with iopRecJitCompile alone, so this mark is what makes a write into the
    // middle of a block reach the invalidation. Slots that already hold an entry point are kept.
    iopRecCurBlock->guestWords = uint16_t((iopRecPc - pc) / 4);
    for (uint32_t i = 1; i < iopRecCurBlock->guestWords; ++i)
        if (iopRecCurSlot[i] == addr32(iopRecJitCompile))
            iopRecCurSlot[i] = addr32(iopRecJitCompileInBlock);
    // Raises the exclusive upper bound of compiled code in the address half with bit 28 clear.
    // Stores at or above this bound skip the slot lookup, so it must cover the last word of the
    // block.
    if ((iopRecPc & 0x10000000) == 0) {
        const uint32_t endKey = iopKeyOf(iopRecPc - 4) + 4;
        if (endKey > iopRecMaxCompiledPc)
            iopRecMaxCompiledPc = endKey;
    }

    // The block ended without a branch: write everything back, store pc and jump straight to the
    // block that follows. No budget or event test is made on this exit.
    if (iopRecBranchState == 0) {
        emitCycleCharge();
        x86FreeAll();
        iopConstFlushAll();
        emitMOV_m32_i32(addr32(&iopCpuState.pc), int32_t(iopRecPc));
        uint32_t* field = emitJMP_rel32(0);
        recBlocksIOP.link(iopKeyOf(iopRecBlockEnd), field);
        iopRecBranchState = 3;
    }

    iopRecCurBlock->hostSize = uint16_t(emitGetOutPtr() - iopRecCodeNext);
    iopRecCurSlot = nullptr;
    iopRecCurBlock = nullptr;
    iopRecCodeNext = emitGetOutPtr();
}

// Translates one word. Branch translators call back into this with delaySlot 1, hence the saved
// outer flag. The call changes iopRecPc and iopCpuState.code, so a branch must take its target and
// register fields before it compiles its delay slot.
void iopRecCompileStep(int delaySlot)
{
    const uint32_t word = iopBusRead32(iopRecPc);
    iopRecBlockCycles += 1;
    iopRecPc += 4;
    ++curInstInfo;
    iopCpuState.code = word;
    iopRecCyclePenalty = 0;
    const uint8_t outer = iopRecInDelaySlot;
    iopRecInDelaySlot = uint8_t(delaySlot);
    iopRecTable[word >> 26]();
    iopRecInDelaySlot = outer;
    iopRecBlockCycles += iopRecCyclePenalty;
    x86ClearNeeded();
}

// Emits the charge and both tests. Guest registers and pc must already be in memory, because the
// code may leave through RET. target is 64 bits wide so that addresses such as 0xBFC00000 stay
// positive and -1 can mean an unknown target.
void iopRecEmitBranchTest(int64_t target)
{
    const uint32_t c = iopRecScaledCycles();
    emitMOV_r32_m32_legacy(1, addr32(&iopCpuState.cycle));
    emitMOV_r32_m32_legacy(0, addr32(&iopEeCycleBudget));
    emitADD_r32_i32_legacy(1, int32_t(c));
    emitSUB_r32_i32_legacy(0, int32_t(8 * c));
    emitMOV_m32_r32_legacy(addr32(&iopCpuState.cycle), 1);
    emitMOV_m32_r32_legacy(addr32(&iopEeCycleBudget), 0);
    // The MOVs to memory leave the flags alone, so this still tests the result of the SUB: a
    // budget above zero goes on, zero or less returns from the compiled code.
    uint8_t* goOn = emitJG_rel8(0);
    emitRET();
    patchJump8(goOn);
    // The sign of cycle minus next event decides, which keeps working when the counter wraps. At
    // cycle 100 with the event at 120 the result is -20 and the call is skipped; at 120 it is 0
    // and the events run.
    emitSUB_r32_m32_legacy(1, addr32(&iopNextEventCycle));
    uint8_t* notDue = emitJS_rel8(0);
    emitCALL_rel32(reinterpret_cast<const void*>(&recGuarded<iopTestEvents>));
    iopRecEmitPendingTest();
    // An event may have moved pc, for instance to an exception handler. The direct jump that
    // follows would then be wrong, so the dispatcher takes over. With -1 the caller goes to the
    // dispatcher anyway.
    if (target >= 0) {
        emitCMP_m32_i32(addr32(&iopCpuState.pc), int32_t(uint32_t(target)));
        emitJumpTo(kCondNE, iopRecDispatch);
    }
    patchJump8(notDue);
}

void iopRecBranchToImm(uint32_t target)
{
    iopRecBranchState = 1;
    emitMOV_m32_i32(addr32(&iopCpuState.pc), int32_t(target));
    x86FreeAll();
    iopConstFlushAll();
    iopRecEmitBranchTest(target);
    uint32_t* field = emitJMP_rel32(0);
    // Registers the jump under the key of its target, so that a later compile of that block can
    // aim it at the new code through retarget.
    recBlocksIOP.link(iopKeyOf(target), field);
}

// Jumps to the address in a register, or with -1 to a pc that the caller has stored already. The
// target is read into ESI before the delay slot is compiled, since that instruction may change the
// register. If ESI was taken away meanwhile, the value is read from recJumpTarget.
void iopRecBranchToReg(int gpr)
{
    iopRecBranchState = 1;
    if (gpr != -1) {
        x86AllocReg(kEsi, kX86JumpTarget, 0, kModeWrite);
        iopRecLoadGpr(kEsi, gpr);
        iopRecCompileStep(1);
        if (x86Cache[kEsi].inUse != 0 && x86Cache[kEsi].kind == kX86JumpTarget) {
            emitMOV_m32_r32_legacy(addr32(&iopCpuState.pc), kEsi);
            x86Cache[kEsi].inUse = 0;
        } else {
            emitMOV_r32_m32_legacy(0, addr32(&recJumpTarget));
            emitMOV_m32_r32_legacy(addr32(&iopCpuState.pc), 0);
        }
    }
    x86FreeAll();
    iopConstFlushAll();
    iopRecEmitBranchTest(-1);
    emitJumpTo(kJumpAlways, iopRecDispatch);
}

void iopRecSaveBranchState()
{
    std::memcpy(iopBranchSnapshot.value, iopConstGprValue, sizeof(iopConstGprValue));
    iopBranchSnapshot.mask = iopConstGprMask;
    iopBranchSnapshot.flushed = iopConstGprFlushed;
    std::memcpy(iopBranchSnapshot.cache, x86Cache, sizeof(x86Cache));
    iopBranchSnapshot.cycles = iopRecBlockCycles;
    iopBranchSnapshot.info = curInstInfo;
}

// EAX tracking is dropped as well: the code emitted next is reached by another path, and after a
// rewind of the output pointer an address match would prove nothing.
void iopRecLoadBranchState()
{
    std::memcpy(iopConstGprValue, iopBranchSnapshot.value, sizeof(iopConstGprValue));
    iopConstGprMask = iopBranchSnapshot.mask;
    iopConstGprFlushed = iopBranchSnapshot.flushed;
    std::memcpy(x86Cache, iopBranchSnapshot.cache, sizeof(x86Cache));
    iopRecBlockCycles = iopBranchSnapshot.cycles;
    curInstInfo = iopBranchSnapshot.info;
    iopRecForgetEax();
}

void iopRecStoreEax(int gpr)
{
    emitMOV_m32_r32_legacy(gprAddr(gpr), 0);
    eaxGpr = gpr;
    eaxEnd = emitGetOutPtr();
}

// Skips the load when the previous emission was the store of this same register. Code that joins
// two paths must call iopRecForgetEax unless EAX holds the register on both.
void iopRecLoadEax(int gpr)
{
    if (gpr == eaxGpr && eaxEnd == emitGetOutPtr())
        return;
    emitMOV_r32_m32_legacy(0, gprAddr(gpr));
}

void iopRecForgetEax()
{
    eaxGpr = -1;
    eaxEnd = nullptr;
}

// Emits nothing; the store to memory is owed until a flush. Clearing the flushed bit matters when
// the register was a flushed constant before.
void iopConstSet(int reg, uint32_t value)
{
    iopConstGprMask |= 1u << reg;
    iopConstGprFlushed &= ~(1u << reg);
    iopConstGprValue[reg] = value;
}

void iopConstFlushGpr(int reg)
{
    if (reg < 32 && ((iopConstGprMask >> reg) & 1) != 0 && ((iopConstGprFlushed >> reg) & 1) == 0) {
        emitMOV_m32_i32(gprAddr(reg), int32_t(iopConstGprValue[reg]));
        iopConstGprFlushed |= 1u << reg;
    }
}

void iopConstFlushAll()
{
    for (int reg = 1; reg < 32 && iopConstGprFlushed != iopConstGprMask; ++reg)
        iopConstFlushGpr(reg);
}

// Forgets the constant without storing it, so a caller that still needs the value must flush
// first. The flushed bit may linger; iopConstFlushGpr checks the mask first and iopConstSet resets
// it.
void iopConstClear(int reg)
{
    if (reg > 0 && reg < 32)
        iopConstGprMask &= ~(1u << reg);
}

// With flush the value is kept and made current in memory, as for a source operand. Without it the
// old value is discarded, as for a destination about to be overwritten.
void iopRecDropGpr(int reg, bool flush)
{
    if (reg == 0)
        return;
    if (flush) {
        if (iopConstIs(reg))
            iopConstFlushGpr(reg);
        else
            x86DropReg(kX86IopGpr, reg, 0);
    } else {
        iopConstClear(reg);
        x86DropReg(kX86IopGpr, reg, 2);
    }
}

void iopRecLoadGpr(int x86reg, int gpr)
{
    if (iopConstIs(gpr))
        emitMOV_r32_i32_legacy(x86reg, iopConstGprValue[gpr]);
    else
        emitMOV_r32_m32_legacy(x86reg, gprAddr(gpr));
}

void iopRecFreeAll(int flags)
{
    x86FreeAll();
    if ((flags & 1) != 0)
        iopConstFlushAll();
}

// Writes back what neither the delay slot nor later code in the block uses. It runs before the
// snapshot at a branch, so the stores are emitted once instead of on both paths. Indices 32 and 33
// are HI and LO.
void iopRecFlushUnused()
{
    const EeInstInfo* next = iopRecPc >= iopRecBlockEnd ? curInstInfo : curInstInfo + 1;
    for (int r = 0; r < 34; ++r) {
        if ((next->gpr[r] & kInstUsed) != 0)
            continue;
        if (iopConstIs(r))
            iopConstFlushGpr(r);
        else
            x86DropReg(kX86IopGpr, r, 1);
    }
}
