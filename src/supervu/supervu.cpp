/*
 * Finds, compiles, keeps and runs the x86 code made from the micro programs of the two VU units. A
 * run goes from SuperVUExecuteProgram into the generated entry stub, which looks the program up,
 * compiling it if needed, and jumps to it; the end stub books the cycles and returns to the
 * caller. Both units share one code area that is filled front to back and emptied as a whole,
 * which drops the programs of both. SuperVUAlloc must have run for a unit before its programs are
 * looked up.
 */
#include "supervu/supervu.h"

#include <cstdlib>
#include <cstring>

#include "ee/registers.h"
#include "foundation/console.h"
#include "foundation/exceptions.h"
#include "foundation/execmem.h"
#include "foundation/hostmem.h"
#include "foundation/simdstate.h"
#include "recompiler/ee_rec.h"
#include "recompiler/rec_call.h"
#include "settings/settings.h"
#include "supervu/svu_builder.h"
#include "supervu/svu_emit.h"
#include "supervu/svu_passes.h"
#include "vu/vumicro.h"
#include "x86emit/integer_legacy.h"
#include "x86emit/jumps.h"
#include "x86emit/output.h"
#include "x86emit/sse.h"

std::vector<SvuBlock*> svuBlocks;
int svuCurVu = 0;
SvuProgram* svuCurProgram = nullptr;
// The builder's tables live in static storage, ready before the first reserve.
namespace {
SvuBlock* vu0BlockSlots[svuMicroSize[0] / 8];
SvuBlock* vu1BlockSlots[svuMicroSize[1] / 8];
} // namespace
SvuBlock** svuBlockSlots[2] = { vu0BlockSlots, vu1BlockSlots };

uint8_t* svuCodeBase = nullptr;
uint8_t* svuCodeWritePos = nullptr;
// Indexed by startPc / 8. The slots only point at programs; the active and retired lists own them.
SvuProgram** svuProgramSlots[2] = {};
std::list<SvuProgram*>* svuRetiredPrograms[2] = {};
std::list<SvuProgram*> svuActivePrograms[2];

// Cleared by the entry stub before its lookup, so a nonzero value tells SuperVUCompileProgram that
// it was called from inside a run.
uint32_t svuRunCycles = 0;
uint32_t svuReturnAddress = 0;
uint32_t svuSavedRegs[4] = {};
int32_t svuQWritePending = -1;
int32_t svuPWritePending = -1;

void (*SuperVUEnterProgram)(uint32_t, int) = nullptr;
uint8_t* SuperVUEndProgram = nullptr;

namespace {

// The entry and the end stub sit at the start of the area; rewinds keep them.
constexpr uint32_t kStubBytes = 256;

uint32_t addressOf(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

VuUnitState& unitState(int vu)
{
    return vu != 0 ? *vu1State : vu0State;
}

// Frees the heap side only: the generated code stays in the area until that is rewound, and the
// caller must also take the program out of its list.
void destroyProgram(SvuProgram* prog)
{
    for (SvuCodeRange& r : prog->ranges)
        std::free(r.copy);
    delete prog;
}

// The entry pops its return address into svuReturnAddress, which leaves startPc and vuIndex on top
// of the stack as the arguments of the lookup. They stay there through the run, so
// SuperVUEndAccounting finds the same two, and the last jump acts as the return.
void emitStubs()
{
    uint8_t* saved = emitGetOutPtr();
    emitSetOutPtr(svuCodeBase);
    SuperVUEnterProgram = reinterpret_cast<void (*)(uint32_t, int)>(emitGetOutPtr());
    // POP dword [svuReturnAddress]
    emitWrite8(0x8f);
    emitWrite8(0x05);
    emitWrite32(addressOf(&svuReturnAddress));
    emitMOV_m32_i32(addressOf(&svuRunCycles), 0);
    emitCALL_rel32(reinterpret_cast<const void*>(&svuFindProgramGuarded));
    // Saved after the lookup, which preserves them; the moves leave its result in EAX alone. A
    // failed lookup returns the end stub, which then finds valid values to restore.
    emitMOV_m32_r32_legacy(addressOf(&svuSavedRegs[0]), 6); // ESI
    emitMOV_m32_r32_legacy(addressOf(&svuSavedRegs[1]), 7); // EDI
    emitMOV_m32_r32_legacy(addressOf(&svuSavedRegs[2]), 3); // EBX
    emitMOV_m32_r32_legacy(addressOf(&svuSavedRegs[3]), 5); // EBP
    // Loaded only after the lookup, so a compile started there doesn't run under the VU's control
    // word. The end stub loads the EE's before it calls C++.
    emitLDMXCSR_m32_legacy(X86AbsAddress(&activeVuMxcsr));
    emitMOV_m32_i32(addressOf(&svuQWritePending), -1);
    emitMOV_m32_i32(addressOf(&svuPWritePending), -1);
    emitJMP_r32(0);

    emitAlignOutPtr(16);
    SuperVUEndProgram = emitGetOutPtr();
    emitLDMXCSR_m32_legacy(X86AbsAddress(&activeEeMxcsr));
    emitMOV_r32_m32_legacy(6, addressOf(&svuSavedRegs[0]));
    emitMOV_r32_m32_legacy(7, addressOf(&svuSavedRegs[1]));
    emitMOV_r32_m32_legacy(3, addressOf(&svuSavedRegs[2]));
    emitMOV_r32_m32_legacy(5, addressOf(&svuSavedRegs[3]));
    emitCALL_rel32(reinterpret_cast<const void*>(&SuperVUEndAccounting));
    emitJMP_m32(addressOf(&svuReturnAddress));
    if (emitGetOutPtr() > svuCodeBase + kStubBytes)
        throw Exception::LogicError("superVU: entry stubs overflow their area");
    emitSetOutPtr(saved);
}

void clearShared()
{
    svuClearFlagCells();
    svuCodeWritePos = svuCodeBase + kStubBytes;
}

} // namespace

// The lookup as compiled code calls it: nothing may unwind into generated code, so a
// failing compile ends the run at the end stub, the unit restarting at startPc.
uint8_t* svuFindProgramGuarded(uint32_t startPc, int vuIndex)
{
    // A program entered through the lookup comes from no block of it.
    svuLastBlockPc = 0xffffffffu;
    try {
        return SuperVUFindProgram(startPc, vuIndex);
    } catch (...) {
        recCallKeepException();
        unitState(vuIndex).vi[kVuRegTpc].u = startPc;
        return SuperVUEndProgram;
    }
}

void SuperVUAlloc(int vuIndex)
{
    if (svuCodeBase == nullptr) {
        void* area = sysAllocAtAddress(kSvuCodeBase, kSvuCodeSize, kSvuCodeBound, "SuperVUAlloc");
        if (area == nullptr)
            throw Exception::OutOfMemory(
                "SuperVU Error > failed to allocate recompiler memory (addr: 0x0)");
        svuCodeBase = static_cast<uint8_t*>(area);
        svuCodeWritePos = svuCodeBase + kStubBytes;
        emitStubs();
    }
    const uint32_t slots = svuMicroSize[vuIndex] / 8;
    if (svuProgramSlots[vuIndex] == nullptr)
        svuProgramSlots[vuIndex] = new SvuProgram*[slots]();
    if (svuRetiredPrograms[vuIndex] == nullptr)
        svuRetiredPrograms[vuIndex] = new std::list<SvuProgram*>[slots];
}

void SuperVUFree(int vuIndex)
{
    if (vuIndex < 0) {
        SuperVUFree(0);
        SuperVUFree(1);
        if (svuCodeBase != nullptr) {
            hostPagesUnmap(svuCodeBase, kSvuCodeSize);
            svuCodeBase = nullptr;
            svuCodeWritePos = nullptr;
            SuperVUEnterProgram = nullptr;
            SuperVUEndProgram = nullptr;
        }
        svuFreeFlagCells();
        return;
    }
    delete[] svuProgramSlots[vuIndex];
    svuProgramSlots[vuIndex] = nullptr;
    if (svuRetiredPrograms[vuIndex] != nullptr) {
        for (uint32_t s = 0; s < svuMicroSize[vuIndex] / 8; ++s)
            for (SvuProgram* p : svuRetiredPrograms[vuIndex][s])
                destroyProgram(p);
        delete[] svuRetiredPrograms[vuIndex];
        svuRetiredPrograms[vuIndex] = nullptr;
    }
    for (SvuProgram* p : svuActivePrograms[vuIndex])
        destroyProgram(p);
    svuActivePrograms[vuIndex].clear();
}

void SuperVUClearAll(int vuIndex)
{
    if (svuCodeBase == nullptr)
        return;
    // Covers only what the units share: the flag cells and the write position. Programs go with
    // the calls for 0 and 1, which emptyArea makes first, because new code then overwrites theirs.
    if (vuIndex < 0) {
        clearShared();
        return;
    }
    const uint32_t slots = svuMicroSize[vuIndex] / 8;
    if (svuProgramSlots[vuIndex] != nullptr)
        std::memset(svuProgramSlots[vuIndex], 0, slots * sizeof(SvuProgram*));
    std::memset(svuBlockSlots[vuIndex], 0, slots * sizeof(SvuBlock*));
    if (svuRetiredPrograms[vuIndex] != nullptr) {
        for (uint32_t s = 0; s < slots; ++s) {
            for (SvuProgram* p : svuRetiredPrograms[vuIndex][s])
                destroyProgram(p);
            svuRetiredPrograms[vuIndex][s].clear();
        }
    }
    for (SvuProgram* p : svuActivePrograms[vuIndex])
        destroyProgram(p);
    svuActivePrograms[vuIndex].clear();
}

void SuperVUFlushRange(uint32_t addr, uint32_t size, int vuIndex)
{
    if (svuProgramSlots[vuIndex] == nullptr)
        return;
    // Rounds the size down to whole 8-byte steps and adds one: for addr 0x100, a size of 12 ends
    // at 0x110 and a size of 16 at 0x118.
    const uint32_t end = addr + (size - size % 8) + 8;
    auto& active = svuActivePrograms[vuIndex];
    for (auto it = active.begin(); it != active.end();) {
        SvuProgram* prog = *it;
        bool overlap = false;
        for (const SvuCodeRange& r : prog->ranges) {
            if (addr < uint32_t(r.start) + r.size && r.start < end) {
                overlap = true;
                break;
            }
        }
        if (!overlap) {
            ++it;
            continue;
        }
        const uint32_t slot = prog->startPc / 8;
        // The program is retired, not freed: if the same micro code comes back, SuperVUFindProgram
        // reuses it without a compile. Past kSvuRetiredMax the oldest goes first.
        svuProgramSlots[vuIndex][slot] = nullptr;
        auto& retired = svuRetiredPrograms[vuIndex][slot];
        retired.push_back(prog);
        if (retired.size() > kSvuRetiredMax) {
            destroyProgram(retired.front());
            retired.pop_front();
        }
        it = active.erase(it);
    }
}

// A filled slot is returned without comparing micro memory, so changes there must be announced
// through SuperVUFlushRange. startPc indexes the slots directly and must lie inside the unit's
// micro memory.
uint8_t* SuperVUFindProgram(uint32_t startPc, int vuIndex)
{
    const uint32_t slot = startPc >> 3;
    if (SvuProgram* p = svuProgramSlots[vuIndex][slot])
        return p->entry;
    const uint8_t* micro = unitState(vuIndex).microMem;
    auto& retired = svuRetiredPrograms[vuIndex][slot];
    for (auto it = retired.begin(); it != retired.end(); ++it) {
        SvuProgram* prog = *it;
        bool same = true;
        for (const SvuCodeRange& r : prog->ranges) {
            if (std::memcmp(micro + r.start, r.copy, r.size) != 0) {
                same = false;
                break;
            }
        }
        if (!same)
            continue;
        svuProgramSlots[vuIndex][slot] = prog;
        svuActivePrograms[vuIndex].push_back(prog);
        retired.erase(it);
        return prog->entry;
    }
    SvuProgram* prog = SuperVUCompileProgram(vuIndex, startPc);
    // compileProgram has already put the program on the active list, so only the slot is set here.
    svuProgramSlots[vuIndex][slot] = prog;
    if (prog == nullptr) {
        unitState(vuIndex).vi[kVuRegTpc].u = startPc;
        return SuperVUEndProgram;
    }
    return prog->entry;
}

namespace {
SvuProgram* compileProgram(int vuIndex, uint32_t startPc);

void emptyArea()
{
    SuperVUClearAll(0);
    SuperVUClearAll(1);
    if (svuCodeBase != nullptr)
        clearShared();
}

void dropBlocks()
{
    for (SvuBlock* b : svuBlocks)
        SuperVUBlockDestroy(b);
    svuBlocks.clear();
}
} // namespace

// A compile that reaches the end of the area is dropped and made again in an emptied area,
// except inside a run, whose code the emptying retires: that run ends.
SvuProgram* SuperVUCompileProgram(int vuIndex, uint32_t startPc)
{
    if (uint32_t(svuCodeWritePos - svuCodeBase) >= kSvuCodeRewind) {
        emptyArea();
        if (svuRunCycles != 0)
            return nullptr;
    }
    // At most two rounds: the first overflow empties the area, and a second one means that the
    // program doesn't fit even there.
    for (bool retried = false;; retried = true) {
        try {
            return compileProgram(vuIndex, startPc);
        } catch (const SvuAreaFull&) {
            dropBlocks();
            emptyArea();
            if (retried)
                throw Exception::LogicError("superVU: a program overflows the code area");
            if (svuRunCycles != 0)
                return nullptr;
        }
    }
}

namespace {
SvuProgram* compileProgram(int vuIndex, uint32_t startPc)
{
    svuCurVu = vuIndex;
    svuCurVuState = &unitState(vuIndex);
    auto* prog = new SvuProgram;
    svuCurProgram = prog;
    // Listed before anything is emitted, so that when SvuAreaFull cuts the compile short,
    // emptyArea frees the unfinished program with the others.
    svuActivePrograms[vuIndex].push_back(prog);
    prog->startPc = startPc;

    // The slots may still point at blocks that dropBlocks destroyed after an earlier compile.
    std::memset(svuBlockSlots[vuIndex], 0, svuMicroSize[vuIndex] / 8 * sizeof(SvuBlock*));
    svuBlocks.clear();
    SvuPipeSnapshot snapshot;
    SuperVUScanBlock(nullptr, startPc, snapshot);
    for (SvuBlock* b : svuBlocks)
        for (SvuBlock* child : b->children)
            child->parents.push_back(b);
    svuBlocks.front()->flags |= kSvuBlockEntry;
    SuperVUComputeEdgeStalls();
    for (SvuBlock* b : svuBlocks)
        SuperVUSeedLiveness(b);
    SuperVUPropagateLiveness();
    SuperVUPruneFlagWrites();
    SuperVUAssignRegs();

    emitSetOutPtr(svuCodeWritePos);
    recBranchState = 0;
    SuperVUEmitProgram();
    svuCodeWritePos = emitGetOutPtr();

    prog->ranges.reserve(svuBlocks.size());
    const uint8_t* micro = svuCurVuState->microMem;
    for (SvuBlock* b : svuBlocks) {
        SvuCodeRange r;
        r.start = b->startPc;
        // endPc is exclusive: a block from 0x40 to 0x58 gives 24 bytes. SuperVUFindProgram later
        // compares the copy with micro memory, and SuperVUFlushRange tests the range for overlap.
        r.size = uint16_t(b->endPc - b->startPc);
        r.copy = static_cast<uint8_t*>(std::malloc(r.size != 0 ? r.size : 1));
        std::memcpy(r.copy, micro + r.start, r.size);
        prog->ranges.push_back(r);
    }
    dropBlocks();
    return prog;
}
} // namespace

// The first parameter is unused but holds the place of startPc on the stack, so that vuIndex is
// read from the right spot.
void SuperVUEndAccounting(uint32_t, int vuIndex)
{
    VuUnitState& vu = unitState(vuIndex);
    vu.cycle += svuRunCycles;
    svuCurVuState = &vu;
    // The cap applies to the EE's share only: with VUCycleSteal at 2, a run of 5000 cycles adds
    // 6000 to the EE, while the unit's own counter gets all 5000.
    const uint32_t run = svuRunCycles >= 3000 ? 3000u : svuRunCycles;
    cpuRegs.cycle += uint32_t(emuSettings.VUCycleSteal) * run;
    // The entry stub sets both marks to -1; a value above 0 means that a result has yet to reach
    // its register when the run ends.
    if (svuQWritePending > 0)
        std::memcpy(&vu.vi[kVuRegQ], &vu.q, sizeof(VuSlot));
    // The P of the unit that ran: a VU0 run must neither lose its own result nor
    // overwrite VU1's.
    if (svuPWritePending > 0)
        std::memcpy(&vu.vi[kVuRegP], &vu.p, sizeof(VuSlot));
}

void SuperVUExecuteProgram(uint32_t startPC, int vuIndex)
{
    svuClipLast = (vuIndex != 0 ? *vu1State : vu0State).vi[kVuRegClip].u;
    SuperVUEnterProgram(startPC, vuIndex);
    // An exception can't unwind through generated code, so it is kept and thrown here, back in
    // C++. Both fields are reset first so that the next run doesn't raise it again.
    if (recCallPending != 0) {
        recCallPending = 0;
        std::exception_ptr e = recCallException;
        recCallException = nullptr;
        std::rethrow_exception(e);
    }
}
