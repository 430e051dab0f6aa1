// The IOP recompiler as an execution back end: reserve, reset and release of its memory,
// the entry routines, the run slice and the invalidation of compiled code.
#include "recompiler/iop_rec.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/execmem.h"
#include "foundation/hostmem.h"
#include "foundation/profiler.h"
#include "iop/events.h"
#include "iop/interpreter.h"
#include "iop/registers.h"
#include "recompiler/rec_call.h"
#include "x86emit/integer.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"

// Reserves a code area and a table of block slots, emits the entry routines, and runs guest code
// in slices bounded by a cycle budget. Compiled code finds its next block through a slot: the
// guest pc selects a page entry, and the slot holds the host address to jump to, which is the
// compiler, the step stub or a block. The tables are filled by the reset, so it has to follow the
// reservation and precede the first slice. Invalidation removes blocks and points their slots back
// at the compiler.
const IopCpuProvider iopRecProvider = {
    iopRecReserve,
    iopRecResetState,
    iopRecRunLoop,
    iopRecRunSlice,
    iopRecInvalidateRange,
    iopRecRelease,
};

uint8_t* iopRecCodeArea;
uint8_t* iopRecCodeNext;
uint8_t* iopSlotArea;
uint32_t* iopRamSlots;
uint32_t* iopRomSlots;
uint32_t* iopRom1Slots;
uint32_t* iopNoSlotPage;
int32_t iopBlockLut[65536];
uint32_t iopPhysLut[65536];
EeInstInfo* iopInstCache;
uint32_t iopInstCacheCapacity;
RecBlockMap recBlocksIOP(nullptr);
uint32_t iopRecMaxCompiledPc;

uint8_t* iopRecDispatch;
uint8_t* iopRecJitCompile;
uint8_t* iopRecJitCompileInBlock;
uint8_t* iopRecStepStub;

namespace {

constexpr uint32_t kNoSlotPageBytes = 0x10000;
constexpr uint32_t kSlotAllocBytes = kIopSlotAreaSize + kNoSlotPageBytes;
// The longest block: the word bound, then a branch and its delay slot.
constexpr uint32_t kMaxBlockBytes = 4 * (kIopRecMaxBlockWords + 1);

// RET at block depth: pending exceptions of guarded callees leave through it.
uint8_t* iopRecPendingExit;
// Called from C++: keeps the callee-saved registers, which compiled code clobbers.
uint8_t* iopRecEnter;
// Set when a compilation failed half-way: the tables are rebuilt before the next slice.
uint8_t iopRecResetPending;

uint32_t addr32(const void* p)
{
    return uint32_t(uintptr_t(p));
}

void fillSlots(uint32_t* slots, uint32_t count, const void* target)
{
    const uint32_t value = addr32(target);
    for (uint32_t i = 0; i < count; ++i)
        slots[i] = value;
}

bool chainPending()
{
    return iopCpuState.eventDelta[kIopSlotBranchWait] != 0;
}

// A link chain of branches in delay slots that the interpreter left waiting runs there to
// its end (or to the end of the budget) before compiled code sees the pc again.
void finishChain()
{
    while (chainPending() && iopEeCycleBudget > 0)
        iopInterpStep();
}

// Called from emitted code, which C++ exceptions can't unwind through, so a failure is kept here
// and rethrown by iopRecRunSlice. The half-built block may have left its slot and map entry
// behind, hence the reset request.
void compileThunk(uint32_t pc)
{
    try {
        iopRecCompileBlock(pc);
    } catch (...) {
        recCallKeepException();
        iopRecCurSlot = nullptr;
        iopRecCurBlock = nullptr;
        iopRecResetPending = 1;
    }
}

void stepThunk()
{
    try {
        iopInterpStep();
        finishChain();
    } catch (...) {
        recCallKeepException();
    }
}

X86MemOperand lutEntry(const X86Register32& page)
{
    X86Address a = page.timesScale(2);
    a.displacement = int32_t(addr32(iopBlockLut));
    return a.normalize();
}

// Expects the guest pc in EBX and its upper 16 bits in the page register; ECX is overwritten. The
// page entry plus the full pc is the slot's address.
void emitSlotJump(const X86Register32& page)
{
    emitMOV_r32_ri(x86::ecx, lutEntry(page));
    emitJMP_ri(X86MemOperand::fromBaseIndex(x86::ecx, x86::ebx));
}

void emitEntryRoutines()
{
    uint8_t* const start = iopRecCodeArea + kIopRecCodeBlocks;
    emitSetOutPtr(start);
    emitINT3Fill(int(kIopRecCodeSize - kIopRecCodeBlocks));
    emitSetOutPtr(start);
    const uint32_t pcAddr = addr32(&iopCpuState.pc);

    // Comes first because the pending tests emitted below jump to it. Blocks are entered by jumps,
    // so this RET returns to the instruction after the CALL in iopRecEnter.
    iopRecPendingExit = emitGetOutPtr();
    emitRET();

    emitAlignOutPtr(16);
    iopRecDispatch = emitGetOutPtr();
    emitMOV_r32_m32(x86::eax, pcAddr);
    emitMOV_r32_r32_legacy(3, 0);
    emitSHR_r32_i8_legacy(0, 16);
    emitSlotJump(x86::eax);

    emitAlignOutPtr(16);
    iopRecJitCompile = emitGetOutPtr();
    // ESI is callee-saved, so the pc survives the call to compileThunk and needs no second load.
    emitMOV_r32_m32(x86::esi, pcAddr);
    emitPUSH_r32(x86::esi);
    emitCALL_rel32(reinterpret_cast<const void*>(&compileThunk));
    // The argument has to be off the stack before the pending test, whose exit is a bare RET.
    emitADD_r32_i32_legacy(4, 4);
    iopRecEmitPendingTest();
    emitMOV_r32_r32_legacy(3, 6);
    emitSHR_r32_i8_legacy(6, 16);
    emitSlotJump(x86::esi);

    emitAlignOutPtr(16);
    // Compiles just like iopRecJitCompile but has its own address: iopRecInvalidateAt skips a word
    // whose slot equals iopRecJitCompile, and a slot holding this address passes that test.
    iopRecJitCompileInBlock = emitGetOutPtr();
    emitJumpTo(kJumpAlways, iopRecJitCompile);

    emitAlignOutPtr(16);
    iopRecStepStub = emitGetOutPtr();
    // The step moves the pc, so control goes back through iopRecDispatch, which reloads it. Once
    // the budget is down to zero or below, the RET ends the slice.
    emitCALL_rel32(reinterpret_cast<const void*>(&stepThunk));
    iopRecEmitPendingTest();
    emitCMP_m32_i32(addr32(&iopEeCycleBudget), 0);
    emitJumpTo(kCondG, iopRecDispatch);
    emitRET();

    emitAlignOutPtr(16);
    iopRecEnter = emitGetOutPtr();
    emitPUSH_r32(x86::ebx);
    emitPUSH_r32(x86::esi);
    emitPUSH_r32(x86::edi);
    emitPUSH_r32(x86::ebp);
    emitCALL_rel32(iopRecDispatch);
    emitPOP_r32(x86::ebp);
    emitPOP_r32(x86::edi);
    emitPOP_r32(x86::esi);
    emitPOP_r32(x86::ebx);
    emitRET();

    recBlocksIOP.setDefaultTarget(iopRecJitCompile);
}

// One window of guest addresses in 64 KB pages. segmentBase is what gets subtracted from an
// address in the window to form its block key.
struct MappedRange {
    uint32_t base;
    uint32_t pages;
    int region; // 0 RAM, 1 ROM, 2 ROM1
    uint32_t segmentBase;
};
constexpr MappedRange kMappedRanges[] = {
    { 0x00000000, 128, 0, 0 },
    { 0x80000000, 128, 0, 0x80000000 },
    { 0xa0000000, 128, 0, 0xa0000000 },
    { 0x1fc00000, 64, 1, 0 },
    { 0x9fc00000, 64, 1, 0x80000000 },
    { 0xbfc00000, 64, 1, 0xa0000000 },
    { 0x1e000000, 4, 2, 0 },
    { 0x9e000000, 4, 2, 0x80000000 },
    { 0xbe000000, 4, 2, 0xa0000000 },
};

void buildTables()
{
    for (uint32_t page = 0; page < 65536; ++page) {
        // The page's own base is subtracted in advance, so adding a full pc leaves just the offset
        // within the page. Unmapped pages all share the single no-slot page.
        iopBlockLut[page] = int32_t(addr32(iopNoSlotPage) - page * 0x10000);
        iopPhysLut[page] = 0;
    }
    for (const MappedRange& r : kMappedRanges) {
        uint32_t* slots = r.region == 0 ? iopRamSlots : r.region == 1 ? iopRomSlots : iopRom1Slots;
        for (uint32_t p = 0; p < r.pages; ++p) {
            const uint32_t page = (r.base >> 16) + p;
            // RAM repeats every 32 pages: the four mirrors share slots and keys.
            const uint32_t mapPage = r.region == 0 ? p % 32 : p;
            // A slot is 4 bytes, as is a guest word, so offsets match. For pc 0x80012340 the page
            // is 0x8001 and p is 1: the entry is slots + 0x10000 - 0x80010000, and adding the pc
            // gives slots + 0x12340.
            iopBlockLut[page] = int32_t(addr32(slots) + mapPage * 0x10000 - page * 0x10000);
            // For pc 0xa0212340, p is 33 and mapPage 1, so the entry is -0x200000 - 0xa0000000 and
            // the key comes out as 0x00012340.
            iopPhysLut[page] = (mapPage - p) * 0x10000 - r.segmentBase;
        }
    }
}

} // namespace

// Emit this only where the stack is at block depth, with nothing pushed, because the exit taken is
// a plain RET.
void iopRecEmitPendingTest()
{
    emitGroup1MI(kX86Cmp, kX86Size8, X86MemOperand::fromAddress(&recCallPending), 0);
    emitJumpTo(kCondNE, iopRecPendingExit);
}

// Can be called again: whatever is already allocated is kept, so a call after a failed one picks
// up where that stopped.
void iopRecReserve()
{
    if (iopRecCodeArea == nullptr) {
        iopRecCodeArea
            = static_cast<uint8_t*>(sysAllocAtAddress(0x28000000, kIopRecCodeSize, 0, "recAlloc(R3000a)"));
        if (iopRecCodeArea == nullptr)
            throw Exception::OutOfMemory("R3000a Init > failed to allocate memory for the recompiler.");
        iopRecCodeNext = iopRecCodeArea;
        emitEntryRoutines();
    }
    if (iopSlotArea == nullptr) {
        iopSlotArea = static_cast<uint8_t*>(hostPagesMap(nullptr, kSlotAllocBytes));
        if (iopSlotArea == nullptr)
            throw Exception::OutOfMemory(
                "R3000a Init > Failed to allocate memory for baseblock lookup tables.");
    }
    iopRamSlots = reinterpret_cast<uint32_t*>(iopSlotArea);
    // The RAM slots take 0x200000 bytes (32 pages), ROM 0x400000 (64 pages) and ROM1 0x40000 (4
    // pages), which adds up to kIopSlotAreaSize.
    iopRomSlots = reinterpret_cast<uint32_t*>(iopSlotArea + 0x200000);
    iopRom1Slots = reinterpret_cast<uint32_t*>(iopSlotArea + 0x600000);
    iopNoSlotPage = reinterpret_cast<uint32_t*>(iopSlotArea + kIopSlotAreaSize);
    if (iopInstCache == nullptr) {
        iopInstCacheCapacity = 128;
        iopInstCache = new (std::nothrow) EeInstInfo[iopInstCacheCapacity];
        if (iopInstCache == nullptr) {
            // A zero capacity keeps the loop in iopRecResetState off the null array.
            iopInstCacheCapacity = 0;
            throw Exception::OutOfMemory("R3000a Init > Failed to allocate memory for pInstCache.");
        }
    }
    profAddSource("IOPRec", iopRecCodeArea, kIopRecCodeSize);
}

void iopRecResetState()
{
    conPutInfo("iR3000A Resetting recompiler memory and structures");
    if (iopRecCodeArea == nullptr || iopSlotArea == nullptr)
        return;
    // Stops short of the entry routines at the end of the area, which are emitted once per
    // reservation and must outlive resets.
    std::memset(iopRecCodeArea, 0xcc, kIopRecCodeBlocks);
    fillSlots(reinterpret_cast<uint32_t*>(iopSlotArea), kIopSlotAreaSize / 4, iopRecJitCompile);
    fillSlots(iopNoSlotPage, kNoSlotPageBytes / 4, iopRecStepStub);
    buildTables();
    for (uint32_t i = 0; i < iopInstCacheCapacity; ++i)
        iopInstCache[i] = {};
    recBlocksIOP.clear();
    iopRecMaxCompiledPc = 0;
    iopRecBranchState = 0;
    iopRecCodeNext = iopRecCodeArea;
    iopRecResetPending = 0;
}

void iopRecRunLoop() { }

// Returns the budget left plus the cycles in iopCyclesCut, which is cleared on entry. A budget of
// zero or less comes back unchanged and nothing runs.
int32_t iopRecRunSlice(int32_t budget)
{
    iopCyclesCut = 0;
    iopEeCycleBudget = budget;
    if (budget <= 0)
        return budget;
    if (iopRecCodeArea == nullptr)
        throw Exception::InvalidOperation("IOP recompiler: run before its reservation");
    if (iopRecResetPending != 0)
        iopRecResetState();
    finishChain();
    if (iopEeCycleBudget > 0) {
        reinterpret_cast<void (*)()>(iopRecEnter)();
        if (recCallPending != 0) {
            // Both the flag and the stored exception are cleared before the rethrow; otherwise the
            // next slice would leave at its first pending test and throw the old exception again.
            recCallPending = 0;
            std::exception_ptr pending = recCallException;
            recCallException = nullptr;
            std::rethrow_exception(pending);
        }
    }
    return iopEeCycleBudget + iopCyclesCut;
}

void iopRecInvalidateRange(uint32_t address, uint32_t words)
{
    const uint32_t end = address + 4 * words;
    for (uint32_t pc = address; pc < end;) {
        const uint32_t step = iopRecInvalidateAt(pc);
        // The sum wraps at the top of the address space; without this test the loop would start
        // over from low addresses.
        if (pc + step < pc)
            break;
        pc += step;
    }
}

// Removes the blocks that cover the word at pc, along with those overlapping them, and returns how
// many bytes from pc on are dealt with, at least 4.
uint32_t iopRecInvalidateAt(uint32_t pc)
{
    if (iopRecCodeArea == nullptr || !iopHasSlots(pc))
        return 4;
    const uint32_t key = iopKeyOf(pc);
    if (key >= iopRecMaxCompiledPc || *iopSlotOf(pc) == addr32(iopRecJitCompile))
        return 4;
    uint32_t lower = key;
    uint32_t upper = key + 4;

    int idx = recBlocksIOP.lastStartingAtOrBelow(key);
    if (idx >= 0 && !RecBlockMap::contains(recBlocksIOP.at(idx), key))
        idx = -1;
    if (idx >= 0) {
        // Blocks nest (a block compiled at a jump target inside an older one), so the walk
        // goes on past blocks that end below the word, down to where no block can reach it.
        for (int j = idx - 1; j >= 0; --j) {
            const RecBlockInfo& b = recBlocksIOP.at(j);
            if (b.startPc + kMaxBlockBytes <= lower)
                break;
            // With the word at key 0x1010, an older block at 0x1000 of 10 words ends at 0x1028 and
            // so covers it: lower drops to 0x1000 and removal starts from that block. The lower
            // bound also lets the walk reach further down.
            if (b.startPc + 4u * b.guestWords > lower) {
                lower = std::min(lower, b.startPc);
                idx = j;
            }
        }
        // The index stays put because remove brings the next block to it. The upper bound grows
        // with each block removed, so later blocks that overlap the span go too.
        while (idx < recBlocksIOP.count() && recBlocksIOP.at(idx).startPc < upper) {
            RecBlockInfo& b = recBlocksIOP.at(idx);
            lower = std::min(lower, b.startPc);
            upper = std::max(upper, b.startPc + 4u * b.guestWords);
            // Jumps linked to the block are sent to the compiler before its first byte becomes
            // INT3. The entry is removed last, since b refers to it.
            recBlocksIOP.retarget(b.startPc, addr32(iopRecJitCompile));
            *reinterpret_cast<uint8_t*>(uintptr_t(b.hostCode)) = 0xcc;
            recBlocksIOP.remove(idx);
        }
    }
    for (int i = 0; i < recBlocksIOP.count(); ++i) {
        if (RecBlockMap::contains(recBlocksIOP.at(i), key) && recBlocksIOP.at(i).guestWords != 0) {
            conPutErr("Impossible block clearing failure");
            iopRecResetPending = 1;
            throw Exception::LogicError("IOP recompiler: an invalidated word still lies in a compiled block");
        }
    }
    // Moving back from pc rather than using the key stays in the caller's segment view; the views
    // share their slots, so one fill serves them all.
    if (upper - lower >= 4)
        fillSlots(iopSlotOf(pc - (key - lower)), (upper - lower) / 4, iopRecJitCompile);
    // In the example above, upper 0x1028 and key 0x1010 give 0x18, so iopRecInvalidateRange skips
    // the six words already handled.
    return upper - key;
}

// Works after a partial reservation and when repeated, as each area is tested first. The entry
// routines go with the code area; clearing its pointer makes the next reservation emit them anew.
void iopRecRelease()
{
    profDropSource("IOPRec");
    recBlocksIOP.clear();
    if (iopRecCodeArea != nullptr)
        hostPagesUnmap(iopRecCodeArea, kIopRecCodeSize);
    iopRecCodeArea = nullptr;
    iopRecCodeNext = nullptr;
    if (iopSlotArea != nullptr)
        hostPagesUnmap(iopSlotArea, kSlotAllocBytes);
    iopSlotArea = nullptr;
    iopRamSlots = iopRomSlots = iopRom1Slots = iopNoSlotPage = nullptr;
    delete[] iopInstCache;
    iopInstCache = nullptr;
    iopInstCacheCapacity = 0;
}
