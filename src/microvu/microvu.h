// The microVU recompiler as the VU back ends use it. Stand-in: no code generator exists yet,
// so initialisation fails and every other operation has nothing to work on.
#pragma once

#include <cstdint>

struct VuUnitState;

// Allocates and resets the unit's instance (code cache, dispatchers, program slots).
void microVUInit(VuUnitState& unit, int vuIndex);
void microVUClose(int vuIndex);
// Empties the unit's program cache and compile state.
void microVUResetState(int vuIndex);
// Marks the unit's whole program cache cleared, whatever range changed.
void microVUInvalidateRange(int vuIndex);
// Runs the unit's micro code from byte address startPC for at most cycles VU cycles.
void microVURunProgram(uint32_t startPC, uint32_t cycles, int vuIndex);

// Ages the unit's program cache once per field.
void microVUVsyncAge(int vuIndex);
