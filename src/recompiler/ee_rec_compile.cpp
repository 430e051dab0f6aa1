// The EE block compiler: where a block ends, how its source is protected, the compile of
// its instructions one by one, and its end when no instruction ended it.
#include <cstring>
#include <new>

#include "ee/opcodes.h"
#include "ee/ram_protect.h"
#include "ee/registers.h"
#include "ee/vtlb.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_inst_info.h"
#include "recompiler/ee_rec.h"
#include "recompiler/ee_rec_cop2.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/simd_cache.h"
#include "recompiler/vtlb_codegen.h"
#include "recompiler/x86_cache.h"
#include "settings/settings.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"

uint32_t recPc;
uint32_t recBlockPc;
uint32_t recBlockEnd;
uint32_t recBranchState;
uint32_t recBlockCycles;
uint32_t* recCurSlot;
RecBlockInfo* recCurBlock;
EeInstInfo* curInstInfo;
uint8_t recIdleBlock;
uint8_t recEvictDeadNext = 1;
uint8_t recInDelaySlot;
uint8_t recSlotNotTaken;
void (*recAnalysisHook)(EeInstInfo* records, int count);

namespace {

constexpr uint32_t kIdleLoopStart = 0x81fc0;

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

// The host address of a guest instruction word, or null when it has no host memory.
const uint32_t* hostWord(uint32_t pc)
{
    return static_cast<const uint32_t*>(vtlbPhysToHost(eePhysOf(pc) & 0x1fffffff));
}

bool slotIsFree(uint32_t pc)
{
    const uint32_t value = *eeSlotOf(pc);
    return value == addr32(eeRecJitCompile) || value == addr32(eeRecJitCompileInBlock);
}

int32_t branchOffset(uint32_t code)
{
    return int32_t(int16_t(code & 0xffff)) * 4;
}

bool isConditionalBranch(uint32_t code)
{
    const uint32_t op = code >> 26;
    const uint32_t rs = (code >> 21) & 0x1f;
    const uint32_t rt = (code >> 16) & 0x1f;
    if (op == 1)
        return rt <= 3 || (rt >= 16 && rt <= 19);
    if ((op >= 4 && op <= 7) || (op >= 20 && op <= 23))
        return true;
    return (op == 16 || op == 17 || op == 18) && rs == 8;
}

bool hasDelaySlot(uint32_t code)
{
    const uint32_t op = code >> 26;
    return (op == 0 && ((code & 0x3f) == 8 || (code & 0x3f) == 9)) || op == 2 || op == 3
        || isConditionalBranch(code);
}

bool isEret(uint32_t code)
{
    return (code >> 26) == 16 && ((code >> 21) & 0x1f) == 16 && (code & 0x3f) == 0x18;
}

// A branch or jump in a delay slot makes the outer branch's target its own slot, and a chain
// of them may stop between two links (branchPending 2); an ERET in a slot has its pc
// replaced by the branch's target. The interpreter runs such a pair.
bool slotNeedsInterpreter(uint32_t slotCode)
{
    return hasDelaySlot(slotCode) || isEret(slotCode);
}

// The block end of the scan; compilable is false when even pc cannot be compiled, and
// stepPair is true when pc holds a branch whose slot needs the interpreter.
uint32_t scanBlockEnd(uint32_t pc, bool& compilable, bool& stepPair)
{
    compilable = true;
    stepPair = false;
    for (uint32_t i = pc;; i += 4) {
        if (i != pc && ((i & 0xffc) == 0 || !slotIsFree(i)))
            return i;
        const uint32_t* host = hostWord(i);
        if (host == nullptr) {
            compilable = i != pc;
            return i;
        }
        const uint32_t code = *host;
        cpuRegs.code = code;
        // A delay slot without host memory: the branch is left to the interpreter too.
        if (hasDelaySlot(code) && hostWord(i + 4) == nullptr) {
            compilable = i != pc;
            return i;
        }
        // Such a pair ends the block before it, or is the block, which steps it.
        if (hasDelaySlot(code) && slotNeedsInterpreter(*hostWord(i + 4))) {
            stepPair = i == pc;
            return stepPair ? i + 8 : i;
        }
        const uint32_t op = code >> 26;
        if ((op == 0 && ((code & 0x3f) == 8 || (code & 0x3f) == 9)) || op == 2 || op == 3)
            return i + 8;
        if (isConditionalBranch(code)) {
            const uint32_t target = i + 4 + uint32_t(branchOffset(code));
            if (pc < target && target < i)
                return target;
            return i + 8;
        }
        if (op == 16 && ((code >> 21) & 0x1f) == 16 && (code & 0x3f) == 0x18)
            return i + 4;
    }
}

void growInstCache(uint32_t needed)
{
    if (instCacheCapacity >= needed)
        return;
    delete[] pInstCache;
    instCacheCapacity = 0;
    pInstCache = new (std::nothrow) EeInstInfo[needed + 9];
    if (pInstCache == nullptr)
        throw Exception::OutOfMemory("R5900-32 > failed to grow the instruction record cache.");
    instCacheCapacity = needed + 9;
}

// A block on a page that was written since it was protected checks its whole source on
// every entry, and after 65536 executed words hands the page back to protection.
void emitManualPagePrologue(uint32_t pc, uint32_t physStart, uint32_t words)
{
    if (physStart == 0)
        emitXOR_r32_r32_legacy(1, 1);
    else
        emitMOV_r32_i32_legacy(1, physStart);
    if (words == 0)
        emitXOR_r32_r32_legacy(2, 2);
    else
        emitMOV_r32_i32_legacy(2, words);
    for (uint32_t k = 0; k < words; ++k) {
        const uint32_t* host = hostWord(pc + 4 * k);
        emitCMP_m32_i32(addr32(host), int32_t(*host));
        emitJumpToEx(kCondNE, eeRecDiscardStub, false);
    }
    const uint32_t page = (physStart & 0x1ffffff) >> 12;
    if (physStart != kIdleLoopStart && recPageResets[page] <= 3) {
        emitADD_m16_i16(addr32(&recPageExecCount[page]), uint16_t(words));
        emitJumpToEx(kCondB, eeRecPageResetStub, false);
    }
}

// The backward pass: record k + 1 is instruction k's, record n the exit state. The VU part
// of a COP2 macro operation's record comes from the COP2 translator's register analysis.
void analyseBlock(uint32_t pc, uint32_t n)
{
    instInfoClear(pInstCache[n]);
    for (uint32_t k = n; k-- > 0;) {
        const uint32_t* host = hostWord(pc + 4 * k);
        cpuRegs.code = host != nullptr ? *host : 0;
        pInstCache[k] = pInstCache[k + 1];
        eeRecAnalyzeInst(cpuRegs.code, pInstCache[k], pInstCache[k + 1]);
        recCop2AnalyzeRecord(cpuRegs.code, pInstCache[k + 1]);
    }
}

// A slot that the rest of the block overwrites soon is kept; one it never overwrites goes
// first.
void stampEvictionPriorities()
{
    const int count = int((recBlockEnd - recPc) / 4) + 1;
    for (MmxCacheSlot& s : mmxCache)
        if (s.inUse != 0) {
            const int d = instInfoFindNextWrite(curInstInfo, count, kXmmGpr, s.reg);
            s.counter = uint16_t(d > 0 ? 1000 - d : 0);
        }
    for (XmmCacheSlot& s : xmmCache)
        if (s.inUse != 0 && s.kind != kXmmTemp) {
            const int d = instInfoFindNextWrite(curInstInfo, count, s.kind, s.reg);
            s.counter = uint16_t(d > 0 ? 1000 - d : 0);
        }
}

// As at the exits of branches: no EMMS (see freeAllForExit).
void freeEverything()
{
    x86FreeAll();
    xmmFreeAll();
    mmxFreeAll();
    constFlushAll();
}

} // namespace

uint32_t eeScaleBlockCycles()
{
    const uint32_t c = recBlockCycles;
    if (c <= 40 || emuSettings.EECycleRate == 0)
        return c / 8;
    uint32_t factor;
    const bool middle = c > 80 && c <= 168;
    switch (emuSettings.EECycleRate) {
    case 1:
        factor = middle ? 7 : 5;
        break;
    case 2:
        factor = middle ? 9 : 7;
        break;
    default:
        throw Exception::LogicError(
            "Incorrect usage of jNO_DEFAULT detected (default case is not unreachable!)");
    }
    return factor * c / 32;
}

uint32_t eeScaleBlockCyclesMin1()
{
    const uint32_t n = eeScaleBlockCycles();
    return n == 0 ? 1 : n;
}

void eeRecCompileBlock(uint32_t pc)
{
    if (!eeHasSlots(pc))
        return;
    if (recCodePtr == nullptr || uint32_t(recCodePtr - recCodeBase) >= 0xfc0000)
        eeRecResetState();
    if ((int32_t(recStackPtr - recStackBase) & ~3) >= 0x1ff00) {
        conPutLine("EE recompiler stack reset");
        eeRecResetState();
    }

    bool compilable;
    bool stepPair;
    const uint32_t end = scanBlockEnd(pc, compilable, stepPair);
    if (!compilable) {
        // No host memory behind the word: the interpreter runs it (and raises its fault).
        recSlotStore(eeSlotOf(pc), eeRecStepStub);
        return;
    }

    emitSetOutPtr(recCodePtr);
    emitAlignOutPtr(16);
    recCodePtr = emitGetOutPtr();

    const uint32_t physStart = eePhysOf(pc);
    recIdleBlock = physStart == kIdleLoopStart ? 1 : 0;
    recCurSlot = eeSlotOf(pc);
    recCurBlock = recBlocksEE.insert(physStart, recCodePtr);

    vtlbDropFaultPaths();
    recBranchState = 0;
    recBlockCycles = 0;
    recPc = pc;
    recBlockPc = pc;
    // Blocks chain without EMMS: the one before may have left MMX in use, so every call out
    // of this block ends it first.
    mmxStateUsed = 1;
    constStateReset();
    x86CacheReset();
    mmxCacheReset();
    xmmCacheReset();
    recBlockEnd = end;

    const uint32_t n = (end - pc) / 4;
    growInstCache(n + 1);
    analyseBlock(pc, n);
    if (recAnalysisHook != nullptr)
        recAnalysisHook(pInstCache, int(n + 1));

    switch (mmapPageState(physStart)) {
    case 0:
        mmapProtectPage(physStart);
        recPageExecCount[(physStart & 0x1ffffff) >> 12] = 0;
        break;
    case 1:
        emitManualPagePrologue(pc, physStart, n);
        break;
    default:
        break;
    }

    curInstInfo = pInstCache;
    if (stepPair) {
        // pc is stored on every way into a block: the run loop steps the branch there in
        // the interpreter, which leaves pc and the chain as its own step does.
        emitJumpTo(kJumpAlways, eeRecStepStub);
        recPc = end;
        recBranchState = 1;
    }
    while (recBranchState == 0 && recPc < recBlockEnd)
        eeRecCompileStep(0);
    recCurBlock->guestWords = uint16_t((recPc - pc) / 4);

    const uint32_t words = (recPc - pc) / 4;
    const uint32_t physEnd = eePhysOf(recPc);
    if (physEnd <= 0x2000000) {
        for (int idx = recBlocksEE.lastStartingAtOrBelow(physEnd - 4); idx >= 0; --idx) {
            RecBlockInfo& b = recBlocksEE.at(idx);
            if (&b == recCurBlock || b.startPc >= physEnd)
                continue;
            if (b.startPc + 4u * b.guestWords <= physStart)
                break;
            const uint32_t* src = static_cast<const uint32_t*>(vtlbPhysToHost(b.startPc));
            if (src != nullptr && std::memcmp(src, eeCodeSnapshot + b.startPc / 4, 4u * b.guestWords) == 0)
                continue;
            eeRecInvalidateRange(pc, words);
            recCurBlock = recBlocksEE.blockContaining(physStart);
            break;
        }
        std::memcpy(eeCodeSnapshot + physStart / 4, hostWord(pc), 4u * words);
    }

    recSlotStore(recCurSlot, recCodePtr);
    for (uint32_t k = 1; k < words; ++k) {
        uint32_t* slot = eeSlotOf(pc + 4 * k);
        if (*slot == addr32(eeRecJitCompile))
            recSlotStore(slot, eeRecJitCompileInBlock);
    }

    if ((recPc & 0x10000000) == 0)
        recMaxCompiledPc = std::max(recMaxCompiledPc, recPc & 0x5fffffff);

    if (recBranchState == 2) {
        freeEverything();
        recEmitEventTest(0xffffffff, 1);
    } else if (recBranchState == 0) {
        freeEverything();
        if (words > 6) {
            recEmitEventTest(recPc, 0);
        } else {
            emitMOV_m32_i32(addr32(&cpuRegs.pc), int32_t(recPc));
            emitADD_m32_i32(addr32(&cpuRegs.cycle), int32_t(eeScaleBlockCyclesMin1()));
            recBlocksEE.link(eePhysOf(recPc), emitJump32(kJumpAlways, 0));
        }
    }

    vtlbEmitFaultPaths();
    recCurBlock->hostSize = uint16_t(emitGetOutPtr() - recCodePtr);
    recCodePtr = emitGetOutPtr();
    recCurSlot = nullptr;
    recCurBlock = nullptr;
}

void eeRecCompileStep(int delaySlot)
{
    const uint32_t* host = hostWord(recPc);
    cpuRegs.code = host != nullptr ? *host : 0;
    recPc += 4;
    ++curInstInfo;

    stampEvictionPriorities();
    const EeOpcodeInfo* record = eeOpcodeLookup();
    const uint32_t code = cpuRegs.code;
    if (delaySlot != 0) {
        const uint32_t op = code >> 26;
        const uint32_t rt = (code >> 16) & 0x1f;
        if ((op == 1 && (rt <= 3 || (rt >= 16 && rt <= 19))) || (op >= 2 && op <= 7)
            || (op >= 20 && op <= 23)) {
            conPrintWarn("branch %x in delay slot!", 0, code);
            x86ClearNeeded();
            mmxClearNeeded();
            xmmClearNeeded();
            return;
        }
    }

    const uint32_t dualIssue = (cpuRegs.CP0[cop0Config] >> 18) & 1;
    recBlockCycles += record->cycles * (2 - dualIssue);

    const uint8_t outerSlot = recInDelaySlot;
    recInDelaySlot = uint8_t(delaySlot != 0 && recSlotNotTaken == 0);
    record->recompile();
    recInDelaySlot = outerSlot;

    if (delaySlot == 0 && recEvictDeadNext != 0) {
        int evicted = 0;
        if (mmxCountDirty() > 3)
            evicted = mmxEvictDeadGpr();
        if (evicted == 0 && xmmCountDirty() > 2)
            xmmEvictDeadGpr();
        recEvictDeadNext = evicted == 0 ? 1 : 0;
    } else {
        recEvictDeadNext = 1;
    }
    x86ClearNeeded();
    mmxClearNeeded();
    xmmClearNeeded();

    if (delaySlot == 0 && emitGetOutPtr() - recCodePtr > 4096)
        recBlockEnd = recPc;
    // The block ends while the constant pool still has room for the next instruction's
    // values; the next block then starts after a reset.
    if (delaySlot == 0 && (int32_t(recStackPtr - recStackBase) & ~3) >= int32_t(kRecConstAreaSize - 256))
        recBlockEnd = recPc;
}
