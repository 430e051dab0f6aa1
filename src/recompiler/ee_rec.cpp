// The EE recompiler as an execution back end: reserve, reset and release of its memory,
// the entry routines, the run loop and the invalidation of compiled code.
#include "recompiler/ee_rec.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "ee/events.h"
#include "ee/exceptions.h"
#include "ee/interpreter.h"
#include "ee/ram_protect.h"
#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/cpudetect.h"
#include "foundation/exceptions.h"
#include "foundation/execmem.h"
#include "foundation/hostmem.h"
#include "foundation/i18n.h"
#include "foundation/profiler.h"
#include "foundation/simdstate.h"
#include "recompiler/ee_const.h"
#include "recompiler/ee_rec_hooks.h"
#include "recompiler/rec_call.h"
#include "settings/settings.h"
#include "x86emit/amd3dnow.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/mmx.h"
#include "x86emit/output.h"

const EeCpuProvider eeRecProvider = {
    eeRecReserve,
    eeRecResetState,
    eeRecStepOnce,
    eeRecRunLoop,
    eeRecRunSlice,
    eeRecInvalidateRange,
    eeRecRelease,
};

uint8_t* recCodeBase;
uint8_t* recCodePtr;
uint8_t* eeSlotArea;
uint32_t* eeRamSlots;
uint32_t* eeRomSlots;
uint32_t* eeRom1Slots;
uint8_t* recStackBase;
uint8_t* recStackPtr;
uint32_t* eeCodeSnapshot;
uint32_t* eeNoSlotPage;
int32_t eeBlockLut[65536];
uint32_t eePhysLut[65536];
EeInstInfo* pInstCache;
uint32_t instCacheCapacity;
RecBlockMap recBlocksEE(nullptr);
uint32_t recMaxCompiledPc;
uint16_t recPageExecCount[8192];
uint8_t recPageResets[8192];

uint8_t* eeRecDispatch;
uint8_t* eeRecJitCompile;
uint8_t* eeRecJitCompileInBlock;
uint8_t* eeRecDiscardStub;
uint8_t* eeRecPageResetStub;
uint8_t* eeRecStepStub;
uint8_t* eeRecEnter;

namespace {

constexpr uint32_t kRamSlotBytes = 0x2000000;
constexpr uint32_t kRomSlotBytes = 0x400000;
constexpr uint32_t kRom1SlotBytes = 0x40000;
constexpr uint32_t kNoSlotPageBytes = 0x10000;
// The slot area as the tables lay it out, plus the shared page of slots for pages that
// have none of their own.
constexpr uint32_t kSlotAllocBytes = kRecSlotAreaSize + kNoSlotPageBytes;

struct MappedRange {
    uint32_t base;
    uint32_t pages;
    int region; // 0 RAM, 1 ROM, 2 ROM1
    uint32_t physDelta;
};
constexpr MappedRange kMappedRanges[] = {
    { 0x00000000, 512, 0, 0 },
    { 0x20000000, 512, 0, 0xe0000000 },
    { 0x30000000, 512, 0, 0xd0000000 },
    { 0x80000000, 512, 0, 0x80000000 },
    { 0xa0000000, 512, 0, 0x60000000 },
    { 0xb0000000, 512, 0, 0x50000000 },
    { 0xc0000000, 512, 0, 0x40000000 },
    { 0xd0000000, 512, 0, 0x30000000 },
    { 0x1fc00000, 64, 1, 0 },
    { 0x9fc00000, 64, 1, 0x80000000 },
    { 0xbfc00000, 64, 1, 0x60000000 },
    { 0x1e000000, 4, 2, 0 },
    { 0x9e000000, 4, 2, 0x80000000 },
    { 0xbe000000, 4, 2, 0x60000000 },
};

// Set by the entry routine of pcs without slots: the run loop steps that pc itself.
uint8_t recStepRequest;
// Set when an invalidation found blocks it could not clear (it may run inside the host
// fault filter, where nothing may print or throw); the run loop reports it.
uint8_t recClearFailed;
// Set when a compilation failed half-way: the tables are rebuilt before the next run.
uint8_t recResetPending;
// How far the code buffer has been written since it was last filled with INT3.
uint8_t* recCodeHighWater;
// One bit per 64 KB of slots that may differ from the reset value.
uint8_t recSlotDirty[kSlotAllocBytes / 0x10000 / 8 + 1];

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

void fillSlots(uint32_t* slots, uint32_t bytes, const void* target)
{
    const uint32_t value = addr32(target);
    for (uint32_t i = 0; i < bytes / 4; ++i)
        slots[i] = value;
}

void endMmxOnHost()
{
    if (hostCpu.has3dnow != 0)
        asm volatile("femms");
    else
        asm volatile("emms");
}

void emitEndMmx()
{
    if (hostCpu.has3dnow != 0)
        emitFEMMS();
    else
        emitEMMS();
}

void compileThunk(uint32_t pc)
{
    try {
        eeRecCompileBlock(pc);
    } catch (...) {
        recCallKeepException();
        recCurSlot = nullptr;
        recCurBlock = nullptr;
        recResetPending = 1;
    }
}

X86MemOperand lutEntry(const X86Register32& page)
{
    X86Address a = page.timesScale(2);
    a.displacement = int32_t(addr32(eeBlockLut));
    return a.normalize();
}

void emitSlotJump(const X86Register32& page)
{
    emitMOV_r32_ri(x86::ecx, lutEntry(page));
    emitJMP_ri(X86MemOperand::fromBaseIndex(x86::ecx, x86::ebx));
}

// The routines every slot and exit leads to, at fixed places in the buffer's last 4 KB.
void emitEntryRoutines()
{
    emitSetOutPtr(recCodeBase + kRecCodeBlocks);
    emitINT3Fill(int(kRecCodeSize - kRecCodeBlocks));
    emitSetOutPtr(recCodeBase + kRecCodeBlocks);
    const uint32_t pcAddr = addr32(&cpuRegs.pc);

    recCallPendingExit = emitGetOutPtr();
    emitRET();

    emitAlignOutPtr(16);
    eeRecDispatch = emitGetOutPtr();
    emitMOV_r32_m32(x86::eax, pcAddr);
    emitMOV_r32_r32_legacy(3, 0);
    emitSHR_r32_i8_legacy(0, 16);
    emitSlotJump(x86::eax);

    emitAlignOutPtr(16);
    eeRecJitCompile = emitGetOutPtr();
    emitEndMmx(); // a chaining exit may have left MMX in use
    emitMOV_r32_m32(x86::esi, pcAddr);
    emitPUSH_r32(x86::esi);
    emitCALL_rel32(reinterpret_cast<const void*>(&compileThunk));
    emitADD_r32_i32_legacy(4, 4);
    recEmitPendingTest();
    emitMOV_r32_r32_legacy(3, 6);
    emitSHR_r32_i8_legacy(6, 16);
    emitSlotJump(x86::esi);

    emitAlignOutPtr(16);
    eeRecJitCompileInBlock = emitGetOutPtr();
    emitJumpTo(kJumpAlways, eeRecJitCompile);

    emitAlignOutPtr(16);
    eeRecDiscardStub = emitGetOutPtr();
    emitEndMmx();
    emitPUSH_r32(x86::edx);
    emitPUSH_r32(x86::ecx);
    emitCALL_rel32(reinterpret_cast<const void*>(&recGuarded<dyna_block_discard, uint32_t, uint32_t>));
    emitADD_r32_i32_legacy(4, 8);
    recEmitPendingTest();
    emitRET();

    emitAlignOutPtr(16);
    eeRecPageResetStub = emitGetOutPtr();
    emitEndMmx();
    emitPUSH_r32(x86::ecx);
    emitCALL_rel32(reinterpret_cast<const void*>(&recGuarded<eeRecPageReset, uint32_t>));
    emitADD_r32_i32_legacy(4, 4);
    recEmitPendingTest();
    emitRET();

    emitAlignOutPtr(16);
    eeRecStepStub = emitGetOutPtr();
    emitMOV_m8_i8(addr32(&recStepRequest), 1);
    emitRET();

    // Called from C++: keeps the callee-saved registers, which compiled code clobbers.
    emitAlignOutPtr(16);
    eeRecEnter = emitGetOutPtr();
    emitPUSH_r32(x86::ebx);
    emitPUSH_r32(x86::esi);
    emitPUSH_r32(x86::edi);
    emitPUSH_r32(x86::ebp);
    emitCALL_rel32(eeRecDispatch);
    emitEndMmx(); // every way back to the run loop passes here
    emitPOP_r32(x86::ebp);
    emitPOP_r32(x86::edi);
    emitPOP_r32(x86::esi);
    emitPOP_r32(x86::ebx);
    emitRET();

    recBlocksEE.setDefaultTarget(eeRecJitCompile);
}

void markSlotDirty(const uint32_t* slot)
{
    const uint32_t chunk = uint32_t(reinterpret_cast<const uint8_t*>(slot) - eeSlotArea) >> 16;
    recSlotDirty[chunk >> 3] |= uint8_t(1u << (chunk & 7));
}

void resetSlotRegion(uint32_t* slots, uint32_t bytes)
{
    const uint32_t first = uint32_t(reinterpret_cast<uint8_t*>(slots) - eeSlotArea) >> 16;
    for (uint32_t chunk = 0; chunk < bytes >> 16; ++chunk) {
        const uint32_t c = first + chunk;
        if ((recSlotDirty[c >> 3] >> (c & 7)) & 1) {
            fillSlots(slots + chunk * 0x4000, 0x10000, eeRecJitCompile);
            recSlotDirty[c >> 3] &= uint8_t(~(1u << (c & 7)));
        }
    }
}

// branchPending between two links of a chain of branches in delay slots: the instruction at
// pc is the next link's slot, its branch's target in slotTarget.
constexpr uint32_t kChainPaused = 2;

// A guest exception's register copy is taken where it is raised: inside a memory handler
// the caches still held guest values, which the block's fault path has written home since.
[[noreturn]] void rethrowWithHomes(const std::exception_ptr& pending)
{
    try {
        std::rethrow_exception(pending);
    } catch (R5900Exception::BaseExcept& ex) {
        std::memcpy(ex.cpuState.GPR, cpuRegs.GPR, sizeof(cpuRegs.GPR));
        ex.cpuState.HI = cpuRegs.HI;
        ex.cpuState.LO = cpuRegs.LO;
        throw;
    }
}

void runDispatchOnce()
{
    if (recResetPending != 0) {
        recResetPending = 0;
        eeRecResetState();
    }
    // The interpreter's step runs the next link, as its own loops resume a chain.
    if (cpuRegs.branchPending == kChainPaused) {
        eeInterpStepOnce();
        return;
    }
    eeRecCodeActive = 1;
    reinterpret_cast<void (*)()>(eeRecEnter)();
    eeRecCodeActive = 0;

    if (recCallPending != 0) {
        recCallPending = 0;
        std::exception_ptr pending = recCallException;
        recCallException = nullptr;
        rethrowWithHomes(pending);
    }
    if (recClearFailed != 0) {
        recClearFailed = 0;
        recResetPending = 1;
        conPutErr("Impossible block clearing failure");
        throw Exception::LogicError("EE recompiler: an invalidated range still overlaps compiled blocks");
    }
    if (recStepRequest != 0) {
        recStepRequest = 0;
        eeInterpStepOnce();
    }
    if (g_globalXMMSaved != 0 || g_globalMMXSaved != 0) {
        conPutErr("Kovra Foopah!  Frozen regs have not been restored!!!");
        conPrintErr(
            "g_globalXMMSaved = %d,g_globalMMXSaved = %d", 0, int(g_globalXMMSaved), int(g_globalMMXSaved));
    }
}

} // namespace

void recSlotStore(uint32_t* slot, const void* target)
{
    *slot = addr32(target);
    markSlotDirty(slot);
}

void eeRecReserve()
{
    if (hostCpu.hasMmx == 0)
        throw Exception::HardwareDeficiency(tr("Processor doesn't support MMX"));
    if (hostCpu.hasSse == 0)
        throw Exception::HardwareDeficiency(tr("Processor doesn't support SSE"));
    if (hostCpu.hasSse2 == 0)
        throw Exception::HardwareDeficiency(tr("Processor doesn't support SSE2"));

    if (recCodeBase == nullptr) {
        recCodeBase
            = static_cast<uint8_t*>(sysAllocAtAddress(0x20000000, kRecCodeSize, 0, "recAlloc(R5900)"));
        if (recCodeBase == nullptr)
            throw Exception::OutOfMemory("R5900-32 > failed to allocate recompiler memory.");
        recCodePtr = nullptr;
        recCodeHighWater = recCodeBase + kRecCodeBlocks;
        emitEntryRoutines();
    }
    if (eeSlotArea == nullptr) {
        eeSlotArea = static_cast<uint8_t*>(hostPagesMap(nullptr, kSlotAllocBytes));
        if (eeSlotArea == nullptr)
            throw Exception::OutOfMemory("R5900-32 Init > Failed to allocate memory for BASEBLOCK tables.");
        eeRamSlots = reinterpret_cast<uint32_t*>(eeSlotArea);
        eeRomSlots = reinterpret_cast<uint32_t*>(eeSlotArea + kRamSlotBytes);
        eeRom1Slots = reinterpret_cast<uint32_t*>(eeSlotArea + kRamSlotBytes + kRomSlotBytes);
        recStackBase = eeSlotArea + kRamSlotBytes + kRomSlotBytes + kRom1SlotBytes;
        eeCodeSnapshot = reinterpret_cast<uint32_t*>(recStackBase + kRecConstAreaSize);
        eeNoSlotPage = reinterpret_cast<uint32_t*>(eeSlotArea + kRecSlotAreaSize);
        std::memset(recSlotDirty, 0xff, sizeof(recSlotDirty));
    }
    if (pInstCache == nullptr) {
        instCacheCapacity = 128;
        pInstCache = new (std::nothrow) EeInstInfo[instCacheCapacity];
        if (pInstCache == nullptr) {
            instCacheCapacity = 0;
            throw Exception::OutOfMemory("R5900-32 Init > failed to allocate memory for pInstCache.");
        }
    }
    profAddSource("EERec", recCodeBase, kRecCodeSize);
    mmxStateUsed = 0;
}

void eeRecResetState()
{
    conPutInfo("Issuing EE/iR5900-32 Recompiler Reset [mem/structure cleanup]");
    // Nothing to reset before the reservation; the run loop refuses to run then.
    if (recCodeBase == nullptr || eeSlotArea == nullptr)
        return;
    recMaxCompiledPc = 0;
    recResetPending = 0;
    recClearFailed = 0;

    std::memset(recCodeBase, 0xcc, size_t(recCodeHighWater - recCodeBase));
    recCodeHighWater = recCodeBase;

    resetSlotRegion(eeRamSlots, kRamSlotBytes + kRomSlotBytes + kRom1SlotBytes);
    std::memset(recStackBase, 0, kRecConstAreaSize);
    recConst64Reset();
    std::memset(recPageExecCount, 0, sizeof(recPageExecCount));
    std::memset(recPageResets, 0, sizeof(recPageResets));
    fillSlots(eeNoSlotPage, kNoSlotPageBytes, eeRecStepStub);

    for (uint32_t i = 0; i < instCacheCapacity; ++i)
        pInstCache[i] = {};
    recBlocksEE.clear();
    mmapTrackingReset();
    endMmxOnHost();

    for (uint32_t page = 0; page < 65536; ++page) {
        eeBlockLut[page] = int32_t(addr32(eeNoSlotPage) - page * 0x10000);
        eePhysLut[page] = 0;
    }
    for (const MappedRange& r : kMappedRanges) {
        uint32_t* slots = r.region == 0 ? eeRamSlots : r.region == 1 ? eeRomSlots : eeRom1Slots;
        for (uint32_t p = 0; p < r.pages; ++p) {
            const uint32_t page = (r.base >> 16) + p;
            eeBlockLut[page] = int32_t(addr32(slots) - r.base);
            eePhysLut[page] = r.physDelta;
        }
    }

    emitSetOutPtr(recCodeBase);
    recCodePtr = recCodeBase;
    recStackPtr = recStackBase;
    mmxStateUsed = 0;
    recBranchState = 0;
    applyMxcsrConfig(emuSettings.sseMXCSR, emuSettings.sseVUMXCSR);
}

void eeRecStepOnce()
{
    const uint32_t pc = cpuRegs.pc;
    eeInterpStepOnce();
    if (recCodeBase != nullptr && eeHasSlots(pc))
        eeRecInvalidateRange(pc, 1);
}

void eeRecRunLoop()
{
    if (recCodeBase == nullptr)
        throw Exception::InvalidOperation("EE recompiler: run before its reservation");
    // A branch the interpreter stepped has run its own event check; its stop request is
    // kept. A chain it left paused gets no other check until its next link has run.
    for (;;) {
        eeInterpStop = 0;
        runDispatchOnce();
        if (cpuRegs.branchPending == kChainPaused) {
            if (eeInterpStop != 0)
                return;
            continue;
        }
        if ((eeEventCheck() | eeInterpStop) != 0)
            return;
    }
}

void eeRecRunSlice()
{
    if (recCodeBase == nullptr)
        throw Exception::InvalidOperation("EE recompiler: run before its reservation");
    runDispatchOnce();
    if (cpuRegs.branchPending != kChainPaused)
        eeEventCheck();
}

// Runs inside the host fault filter too: no allocation, no output, no exception.
void eeRecInvalidateRange(uint32_t address, uint32_t words)
{
    endMmxOnHost();
    if (address >= recMaxCompiledPc || !eeHasSlots(address))
        return;
    const uint32_t start = eePhysOf(address);
    const uint32_t end = start + 4 * words;
    int idx = recBlocksEE.lastStartingAtOrBelow(end - 4);
    if (idx < 0 || recBlocksEE.at(idx).startPc > end - 4)
        return;

    uint32_t lower = 0xffffffff;
    uint32_t upper = 0;
    uint32_t ceiling = 0xffffffff;
    if (idx + 1 < recBlocksEE.count())
        ceiling = recBlocksEE.at(idx + 1).startPc;

    const uint32_t compiling = recCurSlot != nullptr ? addr32(recCodePtr) : 0;
    for (; idx >= 0; --idx) {
        RecBlockInfo& b = recBlocksEE.at(idx);
        if (compiling != 0 && b.hostCode == compiling)
            continue;
        const uint32_t blockEnd = b.startPc + 4u * b.guestWords;
        if (blockEnd <= start) {
            lower = std::max(lower, blockEnd);
            break;
        }
        lower = std::min(lower, b.startPc);
        upper = std::max(upper, blockEnd);
        recSlotStore(eeSlotOf(b.startPc), eeRecJitCompileInBlock);
        recBlocksEE.retarget(b.startPc, addr32(eeRecJitCompile));
        *reinterpret_cast<uint8_t*>(uintptr_t(b.hostCode)) = 0xcc;
        recBlocksEE.remove(idx);
    }
    upper = std::min(upper, ceiling);

    for (int i = 0; i < recBlocksEE.count(); ++i) {
        const RecBlockInfo& b = recBlocksEE.at(i);
        if (compiling != 0 && b.hostCode == compiling)
            continue;
        const uint32_t blockEnd = b.startPc + 4u * b.guestWords;
        if ((b.startPc >= start && b.startPc < end) || (b.startPc < start && blockEnd > start))
            recClearFailed = 1;
    }

    if (upper > lower) {
        uint32_t* slot = eeSlotOf(lower);
        for (uint32_t i = 0; i < (upper - lower) / 4; ++i)
            slot[i] = addr32(eeRecJitCompile);
    }
}

void dyna_block_discard(uint32_t start, uint32_t words)
{
    conPrintLine("dyna_block_discard .. start=0x%08X  size=%d", 0, start, int(words * 4));
    eeRecInvalidateRange(start, words);
}

void eeRecPageReset(uint32_t start)
{
    eeRecInvalidateRange(start & ~0xfffu, 1024);
    ++recPageResets[(start & 0x1ffffff) >> 12];
    mmapProtectPage(start);
}

void eeRecRelease()
{
    profDropSource("EERec");
    recBlocksEE.clear();
    if (recCodeBase != nullptr)
        hostPagesUnmap(recCodeBase, kRecCodeSize);
    recCodeBase = nullptr;
    recCodePtr = nullptr;
    if (eeSlotArea != nullptr)
        hostPagesUnmap(eeSlotArea, kSlotAllocBytes);
    eeSlotArea = nullptr;
    recStackBase = nullptr;
    recStackPtr = nullptr;
    eeRamSlots = eeRomSlots = eeRom1Slots = nullptr;
    eeCodeSnapshot = nullptr;
    eeNoSlotPage = nullptr;
    delete[] pInstCache;
    pInstCache = nullptr;
    instCacheCapacity = 0;
}
