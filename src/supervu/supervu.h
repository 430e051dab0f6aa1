// The superVU recompiler as the VU back ends use it: the code area, the cache of compiled
// programs per start address (active, or retired by micro-memory writes and reused when the
// same bytes come back), and the entry into and exit from compiled code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

struct SvuBlock;
struct VuUnitState;

// Bytes of micro memory per unit; a unit has svuMicroSize / 8 instruction slots.
inline constexpr uint32_t svuMicroSize[2] = { 0x1000, 0x4000 };

// Where the code area goes, its size, and the address it must stay below.
inline constexpr uint32_t kSvuCodeBase = 0x0f1e0000;
inline constexpr uint32_t kSvuCodeSize = 0x800000;
inline constexpr uint32_t kSvuCodeBound = 0x10000000;
// A compile that finds less than this left of the area empties the cache first.
inline constexpr uint32_t kSvuCodeRewind = 0x7c0000;
// The emission stops a compile that comes this near the area's end (one pair's code and a
// block's exit always fit in it); the compile starts again in an emptied area.
inline constexpr uint32_t kSvuCodeSlack = 0x10000;
struct SvuAreaFull {};
// Retired programs kept per start slot.
inline constexpr size_t kSvuRetiredMax = 30;

// The micro code one block of a program was compiled from, as it was then.
struct SvuCodeRange {
    uint16_t start;
    uint16_t size;
    uint8_t* copy;
};

struct SvuProgram {
    uint32_t startPc = 0xffffffff;
    uint8_t* entry = nullptr;
    std::vector<SvuCodeRange> ranges;
};

// Per unit, one block pointer per slot: the block holding the pair at that address.
extern SvuBlock** svuBlockSlots[2];
// Every block of the program being compiled, in creation order.
extern std::vector<SvuBlock*> svuBlocks;
// The unit (0 or 1) and program being compiled.
extern int svuCurVu;
extern SvuProgram* svuCurProgram;

extern uint8_t* svuCodeBase;
extern uint8_t* svuCodeWritePos;
extern SvuProgram** svuProgramSlots[2];
extern std::list<SvuProgram*>* svuRetiredPrograms[2];
extern std::list<SvuProgram*> svuActivePrograms[2];

// Run-time cells of compiled code.
extern uint32_t svuRunCycles;
extern uint32_t svuReturnAddress;
extern uint32_t svuSavedRegs[4];
extern int32_t svuQWritePending;
extern int32_t svuPWritePending;

// The generated entry (cdecl: startPc, vuIndex) and the end stub every exit jumps to.
extern void (*SuperVUEnterProgram)(uint32_t startPc, int vuIndex);
extern uint8_t* SuperVUEndProgram;

// Allocates the code area and unit vuIndex's program tables; throws on failure.
void SuperVUAlloc(int vuIndex);
// Frees unit vuIndex's tables; -1 frees both and the code area.
void SuperVUFree(int vuIndex);
// Drops every compiled program of the unit; -1 rewinds the shared code area.
void SuperVUClearAll(int vuIndex);
// Retires the unit's compiled programs that overlap a write of size bytes at addr.
void SuperVUFlushRange(uint32_t addr, uint32_t size, int vuIndex);
// The code of the program at startPc: cached, reactivated or compiled.
uint8_t* SuperVUFindProgram(uint32_t startPc, int vuIndex);
// The lookup compiled code calls: a throwing compile ends the run at the end stub, the
// unit to restart at startPc, and the exception waits in recCallException.
uint8_t* svuFindProgramGuarded(uint32_t startPc, int vuIndex);
SvuProgram* SuperVUCompileProgram(int vuIndex, uint32_t startPc);
// Called by the end stub: cycles to the unit and the EE, Q and P still in flight.
void SuperVUEndAccounting(uint32_t startPc, int vuIndex);
// Runs the unit's micro program from byte address startPC until the compiled code stops;
// rethrows what a compile inside the run threw.
void SuperVUExecuteProgram(uint32_t startPC, int vuIndex);
