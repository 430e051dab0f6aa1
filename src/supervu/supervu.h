// The superVU recompiler as the VU back ends use it. Stand-in: no code generator exists yet,
// so allocation fails and every other operation has nothing to work on.
#pragma once

#include <cstdint>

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
