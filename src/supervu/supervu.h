// The superVU recompiler as the VU back ends use it. Stand-in: no code generator exists yet,
// so allocation fails and the operations that run code have nothing to work on. The tables
// that the block graph builder uses are real.
#pragma once

#include <cstdint>
#include <vector>

struct SvuBlock;
struct VuUnitState;

// Bytes of micro memory per unit; a unit has svuMicroSize / 8 instruction slots.
inline constexpr uint32_t svuMicroSize[2] = { 0x1000, 0x4000 };

// Stand-in for the compiled program record: what the builder reads of it.
struct SvuProgram {
    uint32_t startPc = 0xffffffff;
};

// Per unit, one block pointer per slot: the block holding the pair at that address.
extern SvuBlock** svuBlockSlots[2];
// Every block of the program being compiled, in creation order.
extern std::vector<SvuBlock*> svuBlocks;
// The unit (0 or 1) and program being compiled.
extern int svuCurVu;
extern SvuProgram* svuCurProgram;

// Allocates the code area and unit vuIndex's program tables; throws on failure.
void SuperVUAlloc(int vuIndex);
// Frees unit vuIndex's tables; -1 frees both and the code area.
void SuperVUFree(int vuIndex);
// Drops every compiled program of the unit; -1 resets the shared code position and table.
void SuperVUClearAll(int vuIndex);
// Drops the unit's compiled programs that overlap [addr, addr + size).
void SuperVUFlushRange(uint32_t addr, uint32_t size, int vuIndex);
// Runs the unit's micro program from byte address startPC until the compiled code stops.
void SuperVUExecuteProgram(uint32_t startPC, int vuIndex);
